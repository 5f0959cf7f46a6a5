// itertools objects: each kind's steps, exhaustion, and the argument checks
// of their creation (islice's bounds above all).
#include <gtest/gtest.h>

#include "obrix/src/modules/module_functions.hpp"
#include "obrix/src/types/itertools/itertools_iter.hpp"
#include "obrix/tests/containers_program.hpp"

namespace obrix::testing {
namespace {

// Creates itertools objects by calling the module function directly from C++, then either steps
// them in a Python program or checks the error their creation gives. Tests describe arguments as
// Arg records, which hold no VM values; make turns them into values and passes them on by
// position. Steps defers that work through it_input until its program's VM exists, while
// CreationErrors calls make on a VM of its own. The enumerators are handed to the module function
// as its selector, so their order must agree with the numbering it expects.
enum Fn : std::uint8_t { Count = 0, Repeat, Pairwise, Compress, Islice, Chain, Cycle };

// An argument as the module function receives it.
struct Arg {
  enum Kind { Int, Float, Bool, None, Str, IntList } kind;
  std::int64_t i = 0;
  double f = 0;
  std::vector<std::int64_t> list;
  // Bool stays a separate kind from Int so that bool arguments can be tested as such: repeat('x',
  // True) yields one item, and islice rejects a step of False as it does 0. Str ignores the
  // payload fields and gives 'x'.
  Value make(VM& vm) const {
    switch (kind) {
      case Int: return Value::integer(i);
      case Float: return Value::floating(f);
      case Bool: return Value::boolean(i != 0);
      case None: return Value::none();
      case Str: return Value::intern_string('x');
      case IntList: return int_list(vm.heap, list);
    }
    // Reached only if kind holds something other than a named enumerator, as each case above
    // returns.
    return Value::none();
  }
};
Arg I(std::int64_t i) { return Arg{Arg::Int, i}; }
Arg L(std::vector<std::int64_t> l) { return Arg{Arg::IntList, 0, 0, std::move(l)}; }
const Arg kNone{Arg::None};
const Arg kTrue{Arg::Bool, 1};
const Arg kFalse{Arg::Bool, 0};
const Arg kX{Arg::Str};

Result<Value, ExecError> make(VM& vm, Fn fn, const std::vector<Arg>& args) {
  CallArgs call(vm.heap);
  for (const Arg& a : args) call.push_pos(a.make(vm));
  return call_itertools_module_function(vm, fn, call);
}

Input it_input(const char* name, Fn fn, std::vector<Arg> args) {
  return Input{name, [fn, args](VM& vm) {
                 auto r = make(vm, fn, args);
                 // A failed creation is recorded here and None is bound to the name instead,
                 // because *r may be read only when r holds a value.
                 EXPECT_TRUE(r.ok());
                 return r.ok() ? *r : Value::none();
               }};
}

// compress pairs six items with seven selectors and stops at the shorter side, giving [1, 3, 5,
// 6]. islice with start 2, stop 8 and step 2 gives [2, 4, 6], and start 5 with stop 3 gives
// nothing. The non-iterable 1 in cb is accepted at creation and fails only when chain reaches it.
TEST(Itertools, Steps) {
  const std::vector<std::int64_t> ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<Input> inputs = {
      it_input("c", Count, {I(5), I(2)}),
      it_input("cf", Count, {Arg{Arg::Float, 0, 1.5}, Arg{Arg::Float, 0, 0.5}}),
      it_input("ct", Count, {kTrue}),
      it_input("r", Repeat, {kX, I(3)}),
      it_input("rn", Repeat, {I(1), I(-5)}),
      it_input("rt", Repeat, {kX, kTrue}),
      it_input("pw", Pairwise, {L({1, 2, 3})}),
      it_input("p1", Pairwise, {L({1})}),
      it_input("cp", Compress, {L({1, 2, 3, 4, 5, 6}), L({1, 0, 1, 0, 1, 1, 1})}),
      it_input("i1", Islice, {L(ten), I(2), I(8), I(2)}),
      it_input("i2", Islice, {L(ten), I(3)}),
      it_input("i3", Islice, {L(ten), I(1), kNone}),
      it_input("i4", Islice, {L(ten), I(5), I(3)}),
      it_input("ch", Chain, {L({1, 2}), L({}), L({3})}),
      it_input("cb", Chain, {I(1), L({2})}),
      it_input("cy", Cycle, {L({1, 2})}),
      it_input("ce", Cycle, {L({})}),
  };
  // The objects keep their state between lines: a second list(r), list(pw) or list(ch) must be
  // empty, and the closing loop expects StopIteration from iterators that earlier lines have used
  // up.
  const char* source =
      "E = (TypeError, StopIteration)\n"
      "print(next(c), next(c), next(c), next(cf), next(cf), next(ct))\n"
      "print(list(r), list(rn), list(rt), list(r))\n"
      "print(list(pw), list(pw), list(p1))\n"
      "print(list(cp), list(i1), list(i2), list(i3), list(i4))\n"
      "print(list(ch), list(ch))\n"
      "try:\n"
      "    list(cb)\n"
      "except E as e:\n"
      "    print(repr(e).partition('(')[0], e)\n"
      "print([next(cy) for _ in range(5)], list(ce))\n"
      "for it in (i1, p1, ce):\n"
      "    try:\n"
      "        next(it)\n"
      "    except E as e:\n"
      "        print(repr(e).partition('(')[0])\n"
      ;
  EXPECT_EQ(run_ok(source, inputs),
            "5 7 9 1.5 2.0 1\n"
            "['x', 'x', 'x'] [] ['x'] []\n"
            "[(1, 2), (2, 3)] [] []\n"
            "[1, 3, 5, 6] [2, 4, 6] [0, 1, 2] [1, 2, 3, 4, 5, 6, 7, 8, 9] []\n"
            "[1, 2, 3] []\n"
            "TypeError 'int' object is not iterable\n"
            "[1, 2, 1, 2, 1] []\n"
            "StopIteration\n"
            "StopIteration\n"
            "StopIteration\n");
}

TEST(Itertools, CreationErrors) {
  struct Case {
    Fn fn;
    std::vector<Arg> args;
    const char* error;
  };
  const std::vector<std::int64_t> one = {1};
  // With two arguments the second is islice's stop and has its own message; with three, a bad
  // start or a bad stop gives the shared Indices message.
  const Case cases[] = {
      {Count, {kX}, "TypeError: a number is required"},
      {Count, {I(1), I(2), I(3)}, "TypeError: count() takes at most 2 arguments (3 given)"},
      {Repeat, {}, "TypeError: repeat() missing required argument 'object' (pos 1)"},
      {Repeat, {I(1), kNone}, "TypeError: 'NoneType' object cannot be interpreted as an integer"},
      {Islice, {L(one)}, "TypeError: islice expected at least 2 arguments, got 1"},
      {Islice, {L(one), I(-1)}, "ValueError: Stop argument for islice() must be None or an integer: 0 <= x <= sys.maxsize."},
      {Islice, {L(one), kX}, "ValueError: Stop argument for islice() must be None or an integer: 0 <= x <= sys.maxsize."},
      {Islice, {L(one), I(0), I(-1)}, "ValueError: Indices for islice() must be None or an integer: 0 <= x <= sys.maxsize."},
      {Islice, {L(one), kX, I(5)}, "ValueError: Indices for islice() must be None or an integer: 0 <= x <= sys.maxsize."},
      {Islice, {L(one), I(0), I(5), I(0)}, "ValueError: Step for islice() must be a positive integer or None."},
      {Islice, {L(one), I(0), I(5), kFalse}, "ValueError: Step for islice() must be a positive integer or None."},
      // The bounds are checked before the iterable.
      {Islice, {I(5), kX}, "ValueError: Stop argument for islice() must be None or an integer: 0 <= x <= sys.maxsize."},
      {Islice, {I(5), I(2)}, "TypeError: 'int' object is not iterable"},
      {Pairwise, {}, "TypeError: pairwise expected 1 argument, got 0"},
      {Cycle, {I(1)}, "TypeError: 'int' object is not iterable"},
      {Compress, {L(one)}, "TypeError: compress() missing required argument 'selectors' (pos 2)"},
  };
  auto compiled = compile_program("pass\n", "t.py", {});
  ASSERT_TRUE(compiled.ok());
  Heap heap;
  // Taken before the VM exists, so whatever the VM and the failed calls allocate has to be
  // released for the final count to match.
  const std::size_t baseline = heap.live_count();
  {
    std::string out;
    PrintWriter w = PrintWriter::collect(out);
    VM vm(heap, *compiled, w);
    for (const Case& c : cases) {
      auto r = make(vm, c.fn, c.args);
      // This has to stop the test on an unexpected success, since the next line reads r.error().
      ASSERT_FALSE(r.ok()) << c.error;
      std::string got = std::string(exc_type_name(r.error().exc_type())) + ": " + r.error().raise().exc.arg.value_or("");
      EXPECT_EQ(got, c.error);
    }
  }
  // The inner block has ended by now, so the VM is destroyed and no longer holds objects that
  // would raise the count.
  EXPECT_EQ(heap.live_count(), baseline);
}

}  // namespace
}  // namespace obrix::testing
