// The body scan and capture analysis that fix a function's slot layout
// before its body is prepared.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "obrix/src/parse/front_end.hpp"
#include "obrix/src/compile/prepare_scan.hpp"

namespace obrix {
namespace {

struct Scanned {
  FrontEnd fe;
  BodyScan scan;

  // The set's names as sorted texts, for readable comparisons.
  std::set<std::string> texts(const NameSet& s) const {
    std::set<std::string> out;
    for (StringId id : s) out.emplace(fe.ctx.interner.get_str(id));
    return out;
  }
};

// Scans the body of the first top-level def of `source`.
Scanned scan_first_def(const std::string& source) {
  auto fe = run_front_end(source, "t.py");
  if (!fe.ok()) throw std::runtime_error("front end: " + fe.error().message);
  Scanned s{std::move(*fe), {}};
  for (const auto& st : s.fe.block)
    if (auto* d = std::get_if<StmtFunctionDef>(&st.v)) {
      s.scan = scan_function_body(d->body, param_names(d->signature));
      return s;
    }
  throw std::runtime_error("no def");
}

using Names = std::set<std::string>;

TEST(BodyScan, BindingsDeclarationsAndFreeNames) {
  auto s = scan_first_def(
      "def f(p, *a, k, **kw):\n"
      "    global g\n"
      "    g = 1\n"
      "    x = y\n"
      "    if c:\n"
      "        for i, (j, *r) in z: pass\n"
      "    try: pass\n"
      "    except E as e: pass\n"
      "    import m.n as mn, q\n"
      "    from w import v\n"
      "    n += 1\n"
      "    def inner(): h = 1; return u\n"
      "    print(p)\n");
  EXPECT_EQ(s.texts(s.scan.declared_globals), (Names{"g"}));
  EXPECT_EQ(s.texts(s.scan.assigned), (Names{"g", "x", "i", "j", "r", "e", "mn", "q", "v", "n", "inner"}));
  // Reads that are neither bound, parameters nor declared; `print` is a name
  // here too (builtins are decided later), `h` is the inner function's own.
  EXPECT_EQ(s.texts(s.scan.implicit_free), (Names{"y", "c", "z", "E", "u", "print"}));
  EXPECT_TRUE(s.scan.captured.empty());
}

TEST(BodyScan, WalrusBindsInFunctionButNotInLambda) {
  auto s = scan_first_def(
      "def f():\n"
      "    ys = [(w := x) for x in xs]\n"
      "    g = lambda: (v := 1)\n");
  EXPECT_EQ(s.texts(s.scan.assigned), (Names{"ys", "w", "g"}));
  EXPECT_EQ(s.texts(s.scan.implicit_free), (Names{"xs"}));
}

TEST(CaptureAnalysis, Cases) {
  struct Case {
    const char* source;
    Names captured;
  };
  const Case cases[] = {
      {"def f():\n    x = 1\n    return lambda: x\n", {"x"}},
      {"def f():\n    x = 1\n    return lambda x: x\n", {}},
      {"def f():\n    x = 1\n    def g():\n        nonlocal x\n        x = 2\n", {"x"}},
      {"def f():\n    x = 1\n    def g():\n        def h(): return x\n", {"x"}},
      {"def f():\n    x = 1\n    def g():\n        x = 3\n        def h(): return x\n", {}},
      // The class body binds `a` itself: its methods are not taken to read f's `a`
      // (such a class is refused when prepared).
      {"def f(a):\n    class C:\n        a = 1\n        def m(self): return a\n", {}},
      {"def f(a):\n    class C:\n        def m(self): return a\n", {"a"}},
      {"def f():\n    return lambda x: lambda: x\n", {}},
      {"def f():\n    x = 1\n    assert (lambda: x)()\n", {"x"}},
      {"def f():\n    x = 1\n    def g(d=x): pass\n", {"x"}},
      {"def f(p):\n    return [lambda: p for _ in r]\n", {"p"}},
  };
  for (const auto& c : cases) {
    auto s = scan_first_def(c.source);
    EXPECT_EQ(s.texts(s.scan.captured), c.captured) << c.source;
  }
}

TEST(BodyScan, ModuleBoundNames) {
  auto fe = run_front_end(
      "for i in r:\n"
      "    len(i)\n"
      "    len = str\n"
      "if c:\n"
      "    def open(): pass\n"
      "def f():\n"
      "    global print\n"
      "    print = 1\n"
      "x = max(1, 2)\n",
      "t.py");
  ASSERT_TRUE(fe.ok());
  NameSet bound = module_bound_names(fe->block);
  std::set<std::string> texts;
  for (StringId id : bound) texts.emplace(fe->ctx.interner.get_str(id));
  EXPECT_EQ(texts, (Names{"i", "len", "open", "f", "print", "x"}));
}

}  // namespace
}  // namespace obrix
