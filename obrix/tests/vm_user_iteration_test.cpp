// `for` over instances whose class's __next__ is a Python function runs the
// method as a frame of the same loop; StopIteration leaving it ends the
// loop. Each case is a program run end to end: what it prints, and the
// heap back to its baseline (the iterator, the frame's values and the
// exceptions it was handling all released on every way out).
#include <gtest/gtest.h>

#include "obrix/tests/vm_fixture.hpp"

namespace obrix::testing {
namespace {

// Runs programs that loop over iterators written in Python and checks their output, an empty final
// error and the heap balance. Each source is appended to a shared prelude that defines Count and
// stop, so a case contains only what is particular to it. Count hands out [1], [2] and so on up to
// its n, then finishes in the way its `how` argument selects. Since no case may end in an error, a
// program that provokes one has to catch it itself.
struct UserIterCase {
  const char* name;
  const char* source;
  const char* output;
};

// Holds no state: each row is a separate program with its own copy of the prelude, so a case that
// replaces Count.__next__ does not affect the others.
class UserIteration : public ::testing::TestWithParam<UserIterCase> {};

// GoogleTest finds this by argument-dependent lookup when it describes a parameter, so the name
// and signature must stay as they are. Without it the struct would be printed as raw bytes.
void PrintTo(const UserIterCase& c, std::ostream* os) { *os << c.name; }

TEST_P(UserIteration, Runs) {
  const UserIterCase& c = GetParam();
  // Count adds to i before comparing, so Count(3) returns three items and finishes on the fourth
  // call, and Count(2, 'value') raises ValueError(3). The items are new lists and the iterator
  // also owns the list in held, which gives the balance check references to miss if an exit path
  // fails to release them.
  RunOutcome r = run_vm_program(std::string("class Count:\n"
                                            "    def __init__(self, n, how='raise'):\n"
                                            "        self.i = 0\n"
                                            "        self.n = n\n"
                                            "        self.how = how\n"
                                            "        self.held = [n]\n"
                                            "    def __iter__(self):\n"
                                            "        return self\n"
                                            "    def __next__(self):\n"
                                            "        self.i += 1\n"
                                            "        if self.i <= self.n:\n"
                                            "            return [self.i]\n"
                                            "        if self.how == 'call':\n"
                                            "            stop()\n"
                                            "        if self.how == 'handler':\n"
                                            "            try:\n"
                                            "                {}['k']\n"
                                            "            except KeyError:\n"
                                            "                raise StopIteration\n"
                                            "        if self.how == 'value':\n"
                                            "            raise ValueError(self.i)\n"
                                            "        raise StopIteration\n"
                                            "def stop():\n"
                                            "    raise StopIteration\n") +
                                c.source);
  EXPECT_EQ(r.output, c.output) << r.traceback;
  // Checked apart from the output, because a program could print all it should and still fail
  // afterwards, for instance by letting a StopIteration escape.
  EXPECT_EQ(r.error, "") << r.traceback;
  EXPECT_TRUE(r.balanced) << "heap entries leaked or released twice";
}

// The first case prints e.__context__ after each loop: None shows that the StopIteration, or the
// KeyError behind it in 'handler', is no longer being handled. In the replacement case the
// instance's own __next__ is ignored, since the lookup goes to the class; after [1] the new
// function gives -2, -3 and -4, then stops when i reaches 5. In the last case Args keeps counting
// through failures: calls two, three and four all raise, the third is replaced by 'dflt', and the
// fourth carries (4, [4]).
const UserIterCase kUserIterCases[] = {
    {"loop_ends_each_way",
     "for how in ['raise', 'call', 'handler']:\n"
     "    out = []\n"
     "    for x in Count(3, how):\n"
     "        out.append(x)\n"
     "    print(how, out, [x for x in Count(2, how)], list(Count(2, how)))\n"
     "    try:\n"
     "        raise TypeError\n"
     "    except TypeError as e:\n"
     "        print(repr(e.__context__))\n",
     "raise [[1], [2], [3]] [[1], [2]] [[1], [2]]\nNone\n"
     "call [[1], [2], [3]] [[1], [2]] [[1], [2]]\nNone\n"
     "handler [[1], [2], [3]] [[1], [2]] [[1], [2]]\nNone\n"},
    {"other_exception_and_break",
     "def f():\n"
     "    for x in Count(2, 'value'):\n"
     "        pass\n"
     "try:\n"
     "    f()\n"
     "except ValueError as e:\n"
     "    print('value', e)\n"
     "for x in Count(5):\n"
     "    if x == [2]:\n"
     "        break\n"
     "print(x, [(a, b) for a in Count(2) for b in Count(1)])\n",
     "value 3\n[2] [([1], [1]), ([2], [1])]\n"},
    {"replaced_on_class_shadowed_on_instance",
     "def neg(self, step=1):\n"
     "    self.i += step\n"
     "    if self.i > 4:\n"
     "        raise StopIteration\n"
     "    return -self.i\n"
     "c = Count(2)\n"
     "c.__next__ = lambda: 99\n"
     "seen = []\n"
     "for x in c:\n"
     "    seen.append(x)\n"
     "    Count.__next__ = neg\n"
     "print(seen, list(Count(0)))\n",
     "[[1], -2, -3, -4] [-1, -2, -3, -4]\n"},
    {"recursion_limit_through_next",
     "class Deep:\n"
     "    def __init__(self):\n"
     "        self.done = False\n"
     "    def __iter__(self):\n"
     "        return self\n"
     "    def __next__(self):\n"
     "        if self.done:\n"
     "            raise StopIteration\n"
     "        self.done = True\n"
     "        return [x for x in Deep()]\n"
     "try:\n"
     "    for x in Deep():\n"
     "        pass\n"
     "except RecursionError:\n"
     "    print('limit')\n"
     "print([x for x in Count(2)])\n",
     "limit\n[[1], [2]]\n"},
    // next(x) enters the method as a frame too; its StopIteration, args and
    // all, is the caller's to catch.
    {"next_of_user_iterator",
     "class Args:\n"
     "    def __init__(self):\n"
     "        self.i = 0\n"
     "    def __next__(self):\n"
     "        self.i += 1\n"
     "        if self.i > 1:\n"
     "            raise StopIteration(self.i, [self.i])\n"
     "        return self.i\n"
     "class Outer:\n"
     "    def __init__(self):\n"
     "        self.inner = Count(2)\n"
     "    def __iter__(self):\n"
     "        return self\n"
     "    def __next__(self):\n"
     "        return next(self.inner) * 2\n"
     "def f(it):\n"
     "    out = [next(it)]\n"
     "    try:\n"
     "        out.append(next(it))\n"
     "    except StopIteration as e:\n"
     "        out.append(e.args)\n"
     "    return out\n"
     "a = Args()\n"
     "print(f(a), next(a, 'dflt'), next(Count(0, 'call'), None))\n"
     "try:\n"
     "    next(a)\n"
     "except StopIteration as e:\n"
     "    print(e.args)\n"
     "print([x for x in Outer()], list(Outer()), next(Count(1)), next(Count(0, 'handler'), 'h'))\n",
     "[1, (2, [2])] dflt None\n(4, [4])\n[[1, 1], [2, 2]] [[1, 1], [2, 2]] [1] h\n"},
};

// The row's name becomes the end of the test name, so it must be unique in the table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(ForLoops, UserIteration, ::testing::ValuesIn(kUserIterCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace obrix::testing
