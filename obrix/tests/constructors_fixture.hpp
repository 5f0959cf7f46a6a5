#pragma once
// A machine around an empty program for calling builtin types directly:
// argument builders, outcome checks, and the heap's live-entry count
// checked against its baseline after every test. `run_ctor_program` runs
// a whole program in-process for the paths that need compiled code.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "obrix/src/builtins/builtins.hpp"
#include "obrix/src/bytecode/vm/vm.hpp"
#include "obrix/src/compile/compile_program.hpp"
#include "obrix/src/run/exception_export.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix::testing {

class CtorTest : public ::testing::Test {
 protected:
  explicit CtorTest(HeapLimits limits = {})
      : program_(compile_program("", "t.py", {}).value()),
        heap(limits),
        writer_(PrintWriter::collect(output_)),
        vm(heap, program_, writer_) {}
  void SetUp() override { baseline = heap.live_count(); }
  void TearDown() override {
    heap.collect_cycles();
    EXPECT_EQ(heap.live_count(), baseline) << "leaked or double-released entries";
  }

  Value str(std::string s) { return heap.allocate_value(make_heap_data<HeapKind::Str>(StrData{std::move(s)})); }
  Value bytes(std::string s) {
    return heap.allocate_value(make_heap_data<HeapKind::Bytes>(BytesData{std::move(s), 0}));
  }
  Value big(const char* digits) {
    BigInt b;
    std::string err;
    EXPECT_TRUE(BigInt::parse(digits, 10, b, err));
    return heap.allocate_value(make_heap_data<HeapKind::LongInt>(LongIntData{std::move(b)}));
  }
  Value list(std::vector<Value> items) {
    ListData l;
    for (const Value& v : items) l.contains_refs |= v.is_ref();
    l.items = std::move(items);
    return heap.allocate_value(make_heap_data<HeapKind::List>(std::move(l)));
  }
  Value tuple(std::vector<Value> items) { return heap.alloc_tuple(std::move(items)); }
  static Value type(TypeKind k) { return Value::builtin_type(static_cast<std::uint8_t>(k)); }

  // Calls type `k` with owned positional values and keyword arguments.
  Result<Value, ExecError> call(TypeKind k, std::vector<Value> pos = {},
                                std::vector<std::pair<std::string, Value>> kw = {}) {
    CallArgs args(heap);
    for (const Value& v : pos) args.push_pos(v);
    for (auto& [name, v] : kw) args.push_kw(str(name), v);
    return call_builtin_type(vm, Type(k), args);
  }
  // The call's error as "TypeName: message" (the call must fail).
  std::string error_of(Result<Value, ExecError> r) {
    if (r.ok()) {
      heap.drop_value(*r);
      return "<no error>";
    }
    const ExecError& e = r.error();
    if (e.is_internal()) return "Internal: " + e.internal_message();
    std::string s(exc_type_name(e.exc_type()));
    if (e.raise().exc.arg) s += ": " + *e.raise().exc.arg;
    return s;
  }
  std::string fails(TypeKind k, std::vector<Value> pos = {}, std::vector<std::pair<std::string, Value>> kw = {}) {
    return error_of(call(k, std::move(pos), std::move(kw)));
  }
  // The result of a call that must succeed (owned by the caller).
  Value ok(Result<Value, ExecError> r) {
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().debug());
    return r.ok() ? *r : Value::none();
  }
  template <HeapKind K>
  auto& payload(const Value& v) {
    EXPECT_TRUE(v.is_ref() && heap.kind(v.heap_id()) == K);
    return heap_get<K>(heap.get(v.heap_id()));
  }
  std::string text_of(const Value& v) { return std::string(str_text(v, heap, vm.interner).value_or("<not str>")); }
  void drop(std::initializer_list<Value> vs) {
    for (const Value& v : vs) heap.drop_value(v);
  }

 private:
  CompiledProgram program_;
  std::string output_;

 protected:
  Heap heap;

 private:
  PrintWriter writer_;

 protected:
  VM vm;
  std::size_t baseline = 0;
};

struct CtorRun {
  std::string output;
  std::string error;  // the traceback's last line, empty on success
  bool balanced = true;
};

// Runs a program to its end; a host name lookup fails with NameError.
inline CtorRun run_ctor_program(const std::string& source, HeapLimits limits = {}) {
  CtorRun out;
  auto compiled = compile_program(source, "prog.py", {});
  if (!compiled.ok()) {
    out.error = "compile error";
    return out;
  }
  const CompiledProgram& program = *compiled;
  Heap heap(limits);
  const std::size_t baseline = heap.live_count();
  PrintWriter writer = PrintWriter::collect(out.output);
  {
    VM vm(heap, program, writer);
    vm.start_module();
    heap.start_segment();
    VmExit exit = run_vm(vm);
    while (exit.kind == VmExit::Kind::NameLookup) {
      auto r = handle_exception(vm, exc_error(ExcType::NameError, "name lookup"));
      if (!r.ok()) {
        exit = VmExit::fail(std::move(r).error());
        break;
      }
      exit = run_vm(vm);
    }
    heap.end_segment();
    if (exit.kind == VmExit::Kind::Return) heap.drop_value(exit.value);
    if (exit.kind == VmExit::Kind::Error) {
      std::string tb = traceback_text(export_error(*exit.error, program, "prog.py"));
      while (!tb.empty() && tb.back() == '\n') tb.pop_back();
      auto nl = tb.rfind('\n');
      out.error = nl == std::string::npos ? tb : tb.substr(nl + 1);
    }
    if (exit.host && exit.host->args) exit.host->args->clear();
  }
  heap.collect_cycles();
  out.balanced = heap.live_count() == baseline;
  return out;
}

}  // namespace obrix::testing
