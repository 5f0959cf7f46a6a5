// Functions called through their class (`Base.method(self, x)`), which the
// run loop enters in place like a plain function, and method calls whose
// arguments are locals: the same answers, errors and tracebacks as the
// general paths, and every heap value released once.
#include <gtest/gtest.h>

#include "obrix/tests/vm_fixture.hpp"

namespace obrix::testing {
namespace {

// Runs short Python programs on the VM and compares what they print, how they end and the heap's
// live count with a table. Each table row is a ProgramCase that the empty fixture carries to the
// one test body, which hands it to expect_program; that builds a new heap and machine per row, so
// rows share no state and can run in any order. Many programs repeat one call site in a loop and
// some then change what it reaches, such as the class's function, its __init__ or the arguments,
// since whatever held on earlier passes must not decide the later ones.
class VmClassCalls : public ::testing::TestWithParam<ProgramCase> {};

// Output is compared even when the program ends in an uncaught error, so text printed before the
// raise counts, and the error must equal the whole last traceback line, exception type included.
// The live count is read only after the VM is destroyed and cycles are collected, so a class or
// instance that is part of a reference cycle is not taken for a leak. A value left behind while a
// raise or a RecursionError unwinds many frames does show up there, which is why several rows
// catch an error and then run on or fail a second time.
TEST_P(VmClassCalls, AnswerAndReleaseLikeTheGeneralPath) { expect_program(GetParam()); }

// An empty last column means the program must run to its end. In base_methods_results pass i adds
// 16i from s.total(2, scale=3), 2i from Base.total(s) and 2i*i from k=i, so 40 passes give 14040 +
// 41080 = 55120. In class_function_replaced_mid_loop the same K.f(k, i) gives 2 at i=2, 30 at i=3
// and 11 at i=6; still entering the first function would give 3 and 6 instead. In
// init_defaults_filled_in_place 'd' sees a box length of 6, because 'c' brought its own list and
// left the shared default with five names.
const ProgramCase kClassCallCases[] = {
    {"base_methods_results",
     "class Base:\n"
     "    def __init__(self, x, y=10):\n"
     "        self.x = x\n"
     "        self.y = y\n"
     "    def total(self, k=1, *, scale=1):\n"
     "        return (self.x + self.y) * k * scale\n"
     "class Sub:\n"
     "    def __init__(self, x):\n"
     "        Base.__init__(self, x, y=[x][0])\n"
     "    def total(self, k=1, *, scale=1):\n"
     "        return Base.total(self, k) + Base.total(self, k, scale=scale)\n"
     "acc = 0\n"
     "for i in range(40):\n"
     "    s = Sub(i)\n"
     "    acc += s.total(2, scale=3) + Base.total(s) + Base.total(s, k=i)\n"
     "print(acc, Base.__init__(s, 'a', 'b'), s.x + s.y, Base.__name__)\n",
     "55120 None ab Base\n", ""},
    {"class_function_replaced_mid_loop",
     "class K:\n"
     "    def f(self, a):\n"
     "        return a\n"
     "    def mk(n):\n"
     "        def g(self, a):\n"
     "            return a * n\n"
     "        return g\n"
     "    def h(self, a, b=[5]):\n"
     "        return a + b[0]\n"
     "k = K()\n"
     "out = []\n"
     "for i in range(9):\n"
     "    if i == 3:\n"
     "        K.f = K.mk(10)\n"
     "    if i == 6:\n"
     "        K.f = K.h\n"
     "    out.append(K.f(k, i))\n"
     "print(out)\n",
     "[0, 1, 2, 30, 40, 50, 11, 12, 13]\n", ""},
    {"class_function_wrong_arguments",
     "class K:\n"
     "    def f(self, a):\n"
     "        return a\n"
     "k = K()\n"
     "for i in range(5):\n"
     "    K.f(k, i)\n"
     "K.f(k)\n",
     "", "TypeError: f() missing 1 required positional argument: 'a'"},
    {"class_function_keyword_after_positional",
     "class K:\n"
     "    def f(self, a, b=2):\n"
     "        return a * b\n"
     "k = K()\n"
     "t = 0\n"
     "for i in range(6):\n"
     "    t += K.f(k, i) + K.f(k, i, b=i) + K.f(k, b=1, a=i)\n"
     "print(t)\n"
     "K.f(k, 1, a=2)\n",
     "100\n", "TypeError: f() got multiple values for argument 'a'"},
    {"class_function_raises_through_frames",
     "class K:\n"
     "    def f(self, n):\n"
     "        if n == 0:\n"
     "            raise ValueError('deep ' + str(len([self])))\n"
     "        return K.f(self, n - 1)\n"
     "k = K()\n"
     "try:\n"
     "    K.f(k, 5)\n"
     "except ValueError as e:\n"
     "    print('caught', e)\n"
     "K.f(k, 3)\n",
     "caught deep 1\n", "ValueError: deep 1"},
    {"class_function_recursion_limit",
     "class K:\n"
     "    def f(self, n):\n"
     "        return K.f(self, n + 1)\n"
     "try:\n"
     "    K.f(K(), 0)\n"
     "except RecursionError:\n"
     "    print('limit')\n",
     "limit\n", ""},
    {"class_non_functions_left_to_general_path",
     "class K:\n"
     "    v = [1, 2]\n"
     "    g = len\n"
     "    lam = lambda a, b=3: a * b\n"
     "class Inner:\n"
     "    def __init__(self, a):\n"
     "        self.a = a\n"
     "K.Inner = Inner\n"
     "K.h = lambda *a, **k: (len(a), sorted(k))\n"
     "print(K.h(), K.h(1, 2), K.h(1, x=2, y=3))\n"
     "print([(K.g([i] * i), K.Inner(i).a, K.lam(i)) for i in range(3)], K.v.index(2))\n"
     "K.v(1)\n",
     "(0, []) (2, []) (1, ['x', 'y'])\n[(0, 0, 0), (1, 1, 3), (2, 2, 6)] 1\n", "TypeError: 'list' object is not callable"},
    {"method_calls_with_local_arguments",
     "class A:\n"
     "    def m(self, x, y):\n"
     "        return [x, y]\n"
     "def f():\n"
     "    a, xs, d, t = A(), [1, 2, 3], {'k': 1, 2: 'v'}, 0\n"
     "    k, i = 'k', 1\n"
     "    for n in range(30):\n"
     "        r = a.m(xs, d)\n"
     "        t += len(r) + xs[i] + d[k] + len(d[i + 1]) + xs[i - 1]\n"
     "        xs[i] = n\n"
     "        d[k] = xs[i]\n"
     "    return t, xs, d\n"
     "print(f())\n",
     "(935, [1, 29, 3], {'k': 29, 2: 'v'})\n", ""},
    {"not_of_immediates",
     "vals = [True, False, 0, 7, None, -1, [], 'a', 0.0]\n"
     "print([not v for v in vals], sum(not (i % 3) for i in range(30)))\n",
     "[False, True, True, False, True, False, True, False, True] 10\n", ""},
    // Classes whose __init__ has defaults are made in place too: the
    // defaults fill the parameters not given, shared as Python shares them.
    {"init_defaults_filled_in_place",
     "class V:\n"
     "    def __init__(self, name, value=0, box=[]):\n"
     "        box.append(name)\n"
     "        self.t = (name, value, len(box))\n"
     "def outer(z):\n"
     "    class C:\n"
     "        def __init__(self, x, y=z * 2):\n"
     "            self.s = [x, y, z]\n"
     "    return C\n"
     "C = outer(5)\n"
     "out = [V(i).t for i in range(3)] + [V('a', 7).t, V('b', value=8).t, V('c', box=[]).t, V(name='d').t]\n"
     "print(out, [C(i).s for i in range(2)], C(1, 2).s)\n",
     "[(0, 0, 1), (1, 0, 2), (2, 0, 3), ('a', 7, 4), ('b', 8, 5), ('c', 0, 1), ('d', 0, 6)] "
     "[[0, 10, 5], [1, 10, 5]] [1, 2, 5]\n",
     ""},
    {"init_defaults_replaced_mid_loop",
     "class K:\n"
     "    def __init__(self, a, b=1):\n"
     "        self.v = a + b\n"
     "def plain(self, a, b):\n"
     "    self.v = a * b\n"
     "def more(self, a, b=10, c=100):\n"
     "    self.v = a + b + c\n"
     "out = []\n"
     "for i in range(9):\n"
     "    if i == 3:\n"
     "        K.__init__ = more\n"
     "    if i == 6:\n"
     "        K.__init__ = plain\n"
     "    out.append(K(i, 2).v + K(i).v if i < 6 else K(i, 2).v)\n"
     "print(out)\n"
     "K(1)\n",
     "[3, 5, 7, 218, 220, 222, 12, 14, 16]\n",
     "TypeError: plain() missing 1 required positional argument: 'b'"},
    {"init_defaults_errors_and_limit",
     "class E:\n"
     "    def __init__(self, a, b=1):\n"
     "        raise ValueError(str([a, b]))\n"
     "class D:\n"
     "    def __init__(self, n, d=None):\n"
     "        self.d = D(n + 1)\n"
     "try:\n"
     "    E('x')\n"
     "except ValueError as e:\n"
     "    print('caught', e)\n"
     "try:\n"
     "    D(0)\n"
     "except RecursionError:\n"
     "    print('limit')\n"
     "E()\n",
     "caught ['x', 1]\nlimit\n", "TypeError: __init__() missing 1 required positional argument: 'a'"},
    // Stores that add an instance's next attribute, appended without a
    // scan when the site added the name at that position before: orders
    // that differ by instance, and a name already set elsewhere.
    {"attribute_appends_by_position",
     "class P:\n"
     "    def __init__(self, first, flip):\n"
     "        if flip:\n"
     "            self.b = 'B'\n"
     "        self.a = first\n"
     "        self.b = [first]\n"
     "        self.c = self.a\n"
     "def grow(o, names):\n"
     "    for n in names:\n"
     "        setattr(o, n, len(n))\n"
     "    o.z = 'z'\n"
     "    return o\n"
     "ps = [P(i, i % 3 == 1) for i in range(7)]\n"
     "print([(p.a, p.b, p.c, [getattr(p, n, None) for n in \"abcxyz\"]) for p in ps])\n"
     "qs = [grow(P(0, False), ns) for ns in (['x'], ['x', 'y'], [], ['y'], ['z'])]\n"
     "print([[getattr(q, n, None) for n in \"abcxyz\"] for q in qs])\n",
     "[(0, [0], 0, [0, [0], 0, None, None, None]), (1, [1], 1, [1, [1], 1, None, None, None]), (2, [2], 2, [2, [2], 2, None, None, None]), (3, [3], 3, [3, [3], 3, None, None, None]), (4, [4], 4, [4, [4], 4, None, None, None]), (5, [5], 5, [5, [5], 5, None, None, None]), (6, [6], 6, [6, [6], 6, None, None, None])]\n"
     "[[0, [0], 0, 1, None, 'z'], [0, [0], 0, 1, 1, 'z'], [0, [0], 0, None, None, 'z'], [0, [0], 0, None, 1, 'z'], [0, [0], 0, None, None, 'z']]\n",
     ""},
};

// The row's name becomes the end of the test's name, as in
// ClassCalls/VmClassCalls.AnswerAndReleaseLikeTheGeneralPath/not_of_immediates, so a single
// program can be picked with --gtest_filter. GoogleTest takes only letters, digits and underscores
// there and rejects duplicates, so a new row needs its own name of that form. Without the lambda
// the tests would be numbered by position, and inserting a row would renumber the ones after it.
// ValuesIn copies the structs but not the text they point to, which holds because the rows use
// string literals that live as long as the program.
INSTANTIATE_TEST_SUITE_P(ClassCalls, VmClassCalls, ::testing::ValuesIn(kClassCallCases),
                         [](const ::testing::TestParamInfo<ProgramCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace obrix::testing
