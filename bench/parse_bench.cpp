// Front-end throughput: tokenize, parse and convert generated programs of
// ~1,000 and ~2,000 lines of the kind sandboxed runs submit (functions,
// classes, loops, comprehensions, f-strings, dict and list displays).
#include <benchmark/benchmark.h>

#include <string>

#include "obrix/src/parse/front_end.hpp"
#include "obrix/src/parse/parser.hpp"

namespace {

// Builds Python source text once per benchmark, then parses it over and over, either with the
// parser alone or with the full front end that also converts the tree. Each unit adds a function
// and a class, numbered so that their names differ, and 21 lines of text. The source is only
// parsed, not run. Throughput is reported in source bytes, with the line count as a counter.
std::string generated_program(int units) {
  std::string s = "import json\nfrom collections import defaultdict\n\n";
  for (int i = 0; i < units; ++i) {
    std::string n = std::to_string(i);
    s += "def process_" + n + "(items, limit=10, *, verbose=False):\n";
    s += "    \"\"\"Summarise the items of batch " + n + ".\"\"\"\n";
    s += "    totals = defaultdict(int)\n";
    s += "    for index, item in enumerate(items):\n";
    s += "        if index >= limit and not verbose:\n";
    s += "            break\n";
    s += "        elif item.get('kind') in ('a', 'b'):\n";
    s += "            totals[item['kind']] += item.get('size', 0) * 2 + 1\n";
    s += "        else:\n";
    s += "            totals['other'] += 1\n";
    s += "    squares = [x * x for x in range(limit) if x % 3 == 0]\n";
    s += "    report = {k: v / max(1, len(items)) for k, v in totals.items()}\n";
    // Packs a call, a conversion, a conditional expression and format specs into one f-string, to
    // exercise the nested parsing.
    s += "    print(f'batch " + n + ": {len(items)} items, {report!r:>20} ({squares[-1] if squares else 0:,.2f})')\n";
    s += "    return report\n\n";
    s += "class Record" + n + ":\n";
    s += "    kind = 'record'\n";
    s += "    def __init__(self, name, values):\n";
    s += "        self.name = name\n";
    s += "        self.values = sorted(values, key=lambda v: (-v, str(v)))\n\n";
  }
  // Refers to process_0, which exists only if there is at least one unit.
  s += "result = [process_0([{'kind': 'a', 'size': i} for i in range(5)])]\n";
  return s;
}

void BM_ParseModule(benchmark::State& state) {
  std::string src = generated_program(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto m = obrix::parse::parse_module(src);
    // Syntax errors come back inside the module, so the list has to be checked; a broken generator
    // would otherwise be timed on its error path.
    if (!m->errors.empty()) state.SkipWithError(m->errors.front().message.c_str());
    benchmark::DoNotOptimize(m->body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src.size()));
  // With 100 units this is 3 header lines, 100 * 21 and the closing one: 2104.
  state.counters["lines"] = static_cast<double>(std::count(src.begin(), src.end(), '\n'));
}
BENCHMARK(BM_ParseModule)->Arg(100)->Unit(benchmark::kMicrosecond);

// Parse and convert into the interpreter's syntax tree (what every run
// pays before the prepare pass and the compiler).
void BM_FrontEnd(benchmark::State& state) {
  std::string src = generated_program(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto r = obrix::run_front_end(src, "main.py");
    if (!r.ok()) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r.value().block.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src.size()));
  state.counters["lines"] = static_cast<double>(std::count(src.begin(), src.end(), '\n'));
}
// 50 units make 3 + 50 * 21 + 1 = 1054 lines.
BENCHMARK(BM_FrontEnd)->Arg(50)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
