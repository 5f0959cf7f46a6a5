// Heap, interning and hashing costs: allocate/free, reference counting,
// interning, value hashing and dict storage.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "obrix/src/values/hashing.hpp"
#include "obrix/src/heap/heap.hpp"
#include "obrix/src/values/intern.hpp"
#include "obrix/src/types/dict/dict_ops.hpp"
#include "obrix/src/value_context.hpp"

namespace {
using namespace obrix;

// Measures the interpreter's heap, interner, hashing and dict primitives one at a time, each
// benchmark on its own Heap or Interner. References are counted by hand, so what a loop allocates
// it must also give back, by dec_ref, drop_value, dict_release or a cycle collection; otherwise
// the heap would grow with the iteration count. Costly setup is kept out of the timing by pausing
// where the release is the thing measured.
void BM_AllocateFreeStr(benchmark::State& state) {
  Heap heap;
  for (auto _ : state) {
    HeapId id = heap.allocate(make_heap_data<HeapKind::Str>(StrData{"short text"}));
    heap.dec_ref(id);
  }
}
BENCHMARK(BM_AllocateFreeStr);

void BM_AllocateFreeTuple2(benchmark::State& state) {
  Heap heap;
  for (auto _ : state) {
    Value items[2] = {Value::integer(1), Value::integer(2)};
    Value t = heap.alloc_tuple(TupleItems(items, 2));
    heap.drop_value(t);
  }
}
BENCHMARK(BM_AllocateFreeTuple2);

// The reference from allocate is held throughout, so the count moves between 1 and 2 and the
// string is not freed until after the loop.
void BM_IncDecRef(benchmark::State& state) {
  Heap heap;
  HeapId id = heap.allocate(make_heap_data<HeapKind::Str>(StrData{"x"}));
  for (auto _ : state) {
    heap.inc_ref(id);
    heap.dec_ref(id);
  }
  heap.dec_ref(id);
}
BENCHMARK(BM_IncDecRef);

void BM_FreeNestedLists(benchmark::State& state) {
  Heap heap;
  for (auto _ : state) {
    state.PauseTiming();
    Value cur = heap.allocate_value(make_heap_data<HeapKind::List>());
    // Each pass moves the only reference to the previous list into a new one, so three passes give
    // four lists, one inside the other.
    for (int i = 0; i < state.range(0); ++i) {
      ListData l;
      l.items.push_back(cur);
      // Items are pushed straight into the data, so the flag saying that they hold references has
      // to be set by hand.
      l.contains_refs = true;
      cur = heap.allocate_value(make_heap_data<HeapKind::List>(std::move(l)));
    }
    state.ResumeTiming();
    // One drop of the outermost list releases the whole chain, 100,000 levels deep.
    heap.drop_value(cur);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FreeNestedLists)->Arg(100000);

void BM_CollectSelfCycles(benchmark::State& state) {
  Heap heap;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < state.range(0); ++i) {
      HeapId id = heap.allocate(make_heap_data<HeapKind::List>());
      auto& l = heap_get<HeapKind::List>(heap.get(id));
      // The clone adds a second reference, held by the list itself. After the dec_ref below only
      // that one remains, so counting alone can't free the list and collect_cycles has to find it.
      l.items.push_back(heap.clone_value(Value::ref(id)));
      l.contains_refs = true;
      heap.dec_ref(id);
    }
    state.ResumeTiming();
    heap.collect_cycles();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CollectSelfCycles)->Arg(10000);

void BM_Intern(benchmark::State& state) {
  std::vector<std::string> names;
  for (int i = 0; i < 1000; ++i) names.push_back("name_" + std::to_string(i));
  for (auto _ : state) {
    // A new Interner per iteration makes the first pass insert and the second find. With "append"
    // that is 1000 + 1000 + 1 = 2001 calls.
    Interner in;
    for (const auto& n : names) benchmark::DoNotOptimize(in.intern(n));
    for (const auto& n : names) benchmark::DoNotOptimize(in.intern(n));
    benchmark::DoNotOptimize(in.intern("append"));
  }
  state.SetItemsProcessed(state.iterations() * 2001);
}
BENCHMARK(BM_Intern);

void BM_HashInt(benchmark::State& state) {
  Heap heap;
  Interner in;
  ValueContext ctx(heap, in);
  std::int64_t n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(py_hash(Value::integer(n++), ctx).value());
}
BENCHMARK(BM_HashInt);

void BM_HashStrUncached(benchmark::State& state) {
  std::string text(static_cast<std::size_t>(state.range(0)), 'a');
  for (auto _ : state) benchmark::DoNotOptimize(hash_str(text));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HashStrUncached)->Arg(8)->Arg(64)->Arg(1024);

void BM_HashTupleUncached(benchmark::State& state) {
  Heap heap;
  Interner in;
  ValueContext ctx(heap, in);
  for (auto _ : state) {
    Value items[2] = {Value::integer(1), Value::floating(2.5)};
    // A new tuple per iteration means no hash can be left over from the last one; the time
    // therefore includes allocation and release.
    Value t = heap.alloc_tuple(TupleItems(items, 2));
    benchmark::DoNotOptimize(py_hash(t, ctx).value());
    heap.drop_value(t);
  }
}
BENCHMARK(BM_HashTupleUncached);

void BM_DictInsertLookupInts(benchmark::State& state) {
  Heap heap;
  Interner in;
  ValueContext ctx(heap, in);
  const std::int64_t n = state.range(0);
  for (auto _ : state) {
    Dict d;
    for (std::int64_t i = 0; i < n; ++i) (void)dict_set_item(d, Value::integer(i), Value::integer(i), ctx);
    for (std::int64_t i = 0; i < n; ++i) benchmark::DoNotOptimize(dict_find_key(d, Value::integer(i), ctx).value());
    // The Dict lives outside the heap, so its references are handed back explicitly before it goes
    // out of scope.
    dict_release(d, heap);
  }
  state.SetItemsProcessed(state.iterations() * n * 2);
}
BENCHMARK(BM_DictInsertLookupInts)->Arg(1000)->Arg(100000);

}  // namespace
