#pragma once
// Runs a program in-process for the container tests: values built by the
// test can be handed in as input names, and every case checks that the
// heap's live-entry count is back at its baseline once the VM is gone.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "obrix/src/bytecode/vm/vm.hpp"
#include "obrix/src/compile/compile_program.hpp"
#include "obrix/src/types/dict/dict_ops.hpp"
#include "obrix/src/types/set/set_ops.hpp"

namespace obrix::testing {

struct RunResult {
  std::string out;    // printed output
  std::string error;  // "TypeError: message" of an uncaught exception, else empty
};

// A named input: its value is built once the VM exists (owned by the VM).
struct Input {
  std::string name;
  std::function<Value(VM&)> make;
};

inline Value builtin_type_value(TypeKind k) { return Value::builtin_type(static_cast<std::uint8_t>(k)); }

inline RunResult run_with_inputs(const std::string& source, const std::vector<Input>& inputs = {},
                             HeapLimits limits = {}) {
  std::vector<std::string> names;
  for (const Input& i : inputs) names.push_back(i.name);
  auto compiled = compile_program(source, "test.py", names);
  if (!compiled.ok()) {
    ADD_FAILURE() << "does not compile: " << source;
    return {};
  }
  Heap heap(limits);
  const std::size_t baseline = heap.live_count();
  RunResult result;
  {
    PrintWriter writer = PrintWriter::collect(result.out);
    VM vm(heap, *compiled, writer);
    for (std::size_t i = 0; i < inputs.size(); ++i) vm.globals[i] = inputs[i].make(vm);
    vm.start_module();
    heap.start_segment();
    VmExit exit = run_vm(vm);
    heap.end_segment();
    if (exit.kind == VmExit::Kind::Return) {
      heap.drop_value(exit.value);
    } else if (exit.kind == VmExit::Kind::Error) {
      const ExecError& e = *exit.error;
      if (e.is_internal()) {
        result.error = "internal: " + e.internal_message();
      } else {
        result.error = std::string(exc_type_name(e.exc_type())) + ": " + e.raise().exc.arg.value_or("");
      }
    } else {
      result.error = "host call";
    }
    if (exit.host && exit.host->args) exit.host->args->clear();
  }
  heap.collect_cycles();
  EXPECT_EQ(heap.live_count(), baseline) << "entries leaked by: " << source;
  return result;
}

// Runs and expects no uncaught exception; returns the output.
inline std::string run_ok(const std::string& source, const std::vector<Input>& inputs = {},
                          HeapLimits limits = {}) {
  RunResult r = run_with_inputs(source, inputs, limits);
  EXPECT_EQ(r.error, "") << source;
  return r.out;
}

// A Counter, defaultdict or plain dict entry (flavour given), empty.
inline Value flavoured_dict(Heap& heap, std::optional<DictFlavourKind> kind, Value factory = Value::undefined()) {
  Dict d;
  if (kind) {
    d.flavour = std::make_unique<DictFlavour>();
    d.flavour->kind = *kind;
    d.flavour->default_factory = factory;
    if (factory.is_ref()) d.contains_refs = true;
  }
  return heap.allocate_value(make_heap_data<HeapKind::Dict>(std::move(d)));
}

// A frozenset of small ints.
inline Input frozenset_input(std::string name, std::vector<std::int64_t> items) {
  return Input{std::move(name), [items](VM& vm) {
                 SetStorage s;
                 for (std::int64_t i : items) EXPECT_TRUE(set_add(s, Value::integer(i), vm).ok());
                 return vm.heap.allocate_value(make_heap_data<HeapKind::FrozenSet>(FrozenSetData{std::move(s), 0}));
               }};
}

// A list of small ints.
inline Value int_list(Heap& heap, const std::vector<std::int64_t>& items) {
  ListData l;
  for (std::int64_t i : items) l.items.push_back(Value::integer(i));
  return heap.allocate_value(make_heap_data<HeapKind::List>(std::move(l)));
}

}  // namespace obrix::testing
