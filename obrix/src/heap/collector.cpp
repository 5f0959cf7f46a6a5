// Trial-deletion cycle collector: finds groups of entries whose counts are
// explained entirely by references among themselves and frees them. Runs
// between VM instructions; every walk uses explicit stacks.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "obrix/src/heap/heap.hpp"

namespace obrix {

namespace {
// A stack of ids whose push stays inline (a collection pushes every edge it
// walks); growth is out of line.
class IdStack {
 public:
  IdStack() = default;
  IdStack(const IdStack&) = delete;
  IdStack& operator=(const IdStack&) = delete;
  ~IdStack() { std::free(data_); }
  [[gnu::always_inline]] void push(HeapId id) {
    if (size_ == cap_) [[unlikely]]
      grow();
    data_[size_++] = id;
  }
  [[gnu::always_inline]] HeapId pop() noexcept { return data_[--size_]; }
  bool empty() const noexcept { return size_ == 0; }

 private:
  [[gnu::noinline]] void grow() {
    const std::size_t cap = cap_ == 0 ? 256 : cap_ * 2;
    void* p = std::realloc(data_, cap * sizeof(HeapId));
    if (p == nullptr) throw std::bad_alloc();
    data_ = static_cast<HeapId*>(p);
    cap_ = cap;
  }
  HeapId* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t cap_ = 0;
};
}  // namespace

// Flattened: the walks visit every edge of the garbage twice, and the child
// visitor with its per-kind bodies is worth inlining into each of them.
[[gnu::flatten]] void Heap::collect_cycles() {
  if (gc_candidates_ == 0) return;
  IdStack stack;
  // Entries the walks visit (each turns gray once): the pace below.
  std::uint64_t walked = 0;

  auto entry = [this](HeapId id) -> HeapEntry& {
    if (id >= entries_.next_id_) throw InternalError("HeapReader::read_ptr - id out of bounds");
    HeapEntry& e = entries_.slot(id);
    if (!e.occupied) throw InternalError("HeapPtr::entry: slot has been freed");
    return e;
  };
  // Ids on the walks' stacks were checked by `entry` when pushed (roots as
  // they are taken from the buffer), so they are read without a check.
  auto mark_gray = [&](HeapId id) {
    for_each_child(entries_.slot(id).data(), [&](HeapId c) {
      HeapEntry& ce = entry(c);
      --ce.refcount;
      if (ce.color() != GcColor::Gray) {
        ce.set_color(GcColor::Gray);
        ++walked;
        stack.push(c);
      }
    });
  };

  // 1. Mark roots: every purple entry not borrowed, with trial deletion of
  // the edges reachable from it. The purple entries are found in the buffer
  // that remembered them as they turned purple (some ids there have since
  // been freed or turned black), in that order. It is walked in place and
  // keeps only the roots, in the same order: nothing during a collection
  // turns an entry purple (freeing garbage never goes through dec_ref), and
  // the roots need no second buffer as large as the first.
  std::size_t root_count = 0;
  try {
    for (HeapId id : purple_) {
      HeapEntry& e = entries_.slot(id);
      e.gc_state &= static_cast<std::uint8_t>(~HeapEntry::kBuffered);
      if (!e.occupied || e.color() != GcColor::Purple) continue;
      if (e.readers() != 0) {
        e.set_color(GcColor::Black);
        continue;
      }
      purple_[root_count++] = id;
      e.set_color(GcColor::Gray);
      ++walked;
      mark_gray(id);
      while (!stack.empty()) mark_gray(stack.pop());
    }
  } catch (...) {
    purple_.clear();
    throw;
  }
  purple_.resize(root_count);

  // 2. Scan: entries still referenced from outside (or borrowed) restore
  // their subgraph to black; the rest turn white.
  IdStack black_stack;
  auto scan_black = [&](HeapId id) {
    for_each_child(entries_.slot(id).data(), [&](HeapId c) {
      HeapEntry& ce = entry(c);
      ++ce.refcount;
      if (ce.color() != GcColor::Black) {
        ce.set_color(GcColor::Black);
        black_stack.push(c);
      }
    });
  };
  // Every entry turned white is remembered (once: nothing turns gray again),
  // so the garbage is released from that list without a third walk of the
  // edges. Some of them turn black again when a later entry proves them
  // reachable; the release skips those. The roots are scanned one at a
  // time, newest first, so the walk's stack holds one root's subgraph rather
  // than every root at once. (The newest root is most often the one still
  // referenced from outside, as the head of a chain grown link by link:
  // scanning it first turns the chain black at once instead of listing
  // every link as white before the head proves them reachable.)
  std::vector<HeapId> whites;
  try {
    for (std::size_t r = purple_.size(); r-- > 0;) {
      stack.push(purple_[r]);
      while (!stack.empty()) {
        HeapId id = stack.pop();
        HeapEntry& e = entries_.slot(id);
        if (e.color() != GcColor::Gray) continue;
        if (e.refcount != 0 || e.readers() != 0) {
          e.set_color(GcColor::Black);
          scan_black(id);
          while (!black_stack.empty()) scan_black(black_stack.pop());
        } else {
          e.set_color(GcColor::White);
          whites.push_back(id);
          for_each_child(e.data(), [&](HeapId c) {
            if (entry(c).color() == GcColor::Gray) stack.push(c);
          });
        }
      }
    }
  } catch (...) {
    purple_.clear();
    throw;
  }
  purple_.clear();

  // 3. Release the white entries. Their edges need no release: trial
  // deletion already took each one's count off its target, whether that
  // target is garbage too or survives (black).
  free_garbage(whites);

  gc_candidates_ = 0;
  allocations_since_gc_ = 0;
  purple_limit_ = kMinPurpleLimit;
  // The next collection waits for the interval, for a quarter of the
  // cycle-capable entries that survived, and for half the entries this one
  // walked: a root that reaches a large live structure (a list of records
  // taking one more record at a time) is walked again only after its
  // walk's cost has been spread over as many new entries, so the
  // collector's work per allocation stays bounded. A configured interval
  // keeps its own pace (the walk is not counted).
  const std::uint64_t interval = gc_interval_.value_or(kDefaultGcInterval);
  gc_threshold_ = std::max({interval, live_cycle_ / 4, gc_interval_ ? 0 : walked / 2});
}

}  // namespace obrix
