#include "obrix/src/types/list_tuple/sorting.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <absl/container/inlined_vector.h>

#include "obrix/src/bytecode/vm/quick_paths.hpp"
#include "obrix/src/bytecode/vm/vm.hpp"
#include "obrix/src/values/equality.hpp"
#include "obrix/src/values/ordering.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

// ---- the merge sort ----------------------------------------------------------
//
// Natural runs (strictly descending ones reversed in place), short runs
// extended by binary insertion to a minimum length, a stack of pending runs
// merged under the usual length invariants, and merges that switch to
// galloping when one side keeps winning. `Less` may answer inconsistently
// (NaN, or every pair "equal" once an error was recorded): every index stays
// within its run, so the array always ends up a permutation of its input.
template <class T, class Less>
class MergeSorter {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  MergeSorter(T* a, std::size_t n, Less& less) : a_(a), n_(n), less_(less) {}

  void sort() {
    if (n_ < 2) return;
    // A merge copies out at most half the items: one buffer of that size
    // (its pages touched only as merges reach them) rather than a new one
    // at every larger merge.
    if (n_ >= 128) tmp_.reserve(n_ / 2 + 1);
    const std::size_t minrun = min_run(n_);
    std::size_t lo = 0, remaining = n_;
    while (remaining > 0) {
      std::size_t run = count_run(lo, lo + remaining);
      if (run < minrun) {
        std::size_t force = std::min(minrun, remaining);
        binary_insertion(lo, lo + force, lo + run);
        run = force;
      }
      found_new_run(run);
      runs_.push_back(Run{lo, run, 0});
      lo += run;
      remaining -= run;
    }
    while (runs_.size() > 1) {
      std::size_t n = runs_.size() - 2;
      if (n > 0 && runs_[n - 1].len < runs_[n + 1].len) --n;
      merge_at(n);
    }
  }

 private:
  struct Run {
    std::size_t base, len;
    int power;
  };
  static constexpr std::size_t kMinGallop = 7;

  static std::size_t min_run(std::size_t n) {
    std::size_t r = 0;
    while (n >= 64) {
      r |= n & 1;
      n >>= 1;
    }
    return n + r;
  }

  // The run starting at lo (at most hi - lo items), made ascending in place:
  // an ascending prefix, or a descending run whose stretches of equal items
  // keep their order, possibly extended by an ascending suffix.
  std::size_t count_run(std::size_t lo, std::size_t hi) {
    T* a = a_ + lo;
    const std::size_t remaining = hi - lo;
    std::size_t n = 1;
    for (; n < remaining; ++n)
      if (less_(a[n], a[n - 1])) break;
    if (n == remaining) return n;
    if (n > 1) {
      if (less_(a[0], a[n - 1])) return n;
      std::reverse(a, a + n);  // all equal so far: may start a descending run
    }
    ++n;
    std::size_t neq = 0;
    auto reverse_last_equal = [&]() {
      if (neq == 0) return;
      ++neq;
      std::reverse(a + n - neq, a + n);
      neq = 0;
    };
    for (; n < remaining; ++n) {
      if (less_(a[n], a[n - 1])) {
        reverse_last_equal();
      } else if (less_(a[n - 1], a[n])) {
        break;
      } else {
        ++neq;
      }
    }
    reverse_last_equal();
    std::reverse(a, a + n);
    for (; n < remaining; ++n)
      if (less_(a[n], a[n - 1])) break;
    return n;
  }

  // a[lo, start) is sorted; inserts a[start, hi) one by one.
  void binary_insertion(std::size_t lo, std::size_t hi, std::size_t start) {
    if (start == lo) ++start;
    for (; start < hi; ++start) {
      T pivot = a_[start];
      std::size_t l = lo, r = start;
      while (l < r) {
        std::size_t m = l + ((r - l) >> 1);
        if (less_(pivot, a_[m])) r = m;
        else l = m + 1;
      }
      std::memmove(static_cast<void*>(a_ + l + 1), a_ + l, (start - l) * sizeof(T));
      a_[l] = pivot;
    }
  }

  // Powersort's merge policy: the depth of the boundary between the top
  // run and the new one decides which pending runs are merged first.
  int power_of(std::size_t s1, std::size_t n1, std::size_t n2) const {
    int result = 0;
    std::size_t a = 2 * s1 + n1, b = a + n1 + n2;
    const std::size_t n = n_;
    for (;;) {
      ++result;
      if (a >= n) {
        a -= n;
        b -= n;
      } else if (b >= n) {
        break;
      }
      a <<= 1;
      b <<= 1;
    }
    return result;
  }

  void found_new_run(std::size_t n2) {
    if (runs_.empty()) return;
    const int power = power_of(runs_.back().base, runs_.back().len, n2);
    while (runs_.size() > 1 && runs_[runs_.size() - 2].power > power) merge_at(runs_.size() - 2);
    runs_.back().power = power;
  }

  // Position k in [0, n] with base[k-1] < key <= base[k], searched from `hint`.
  std::size_t gallop_left(const T& key, const T* base, std::size_t n, std::size_t hint) {
    std::size_t lastofs = 0, ofs = 1;
    std::ptrdiff_t lo, hi;
    if (less_(base[hint], key)) {
      const std::size_t maxofs = n - hint;
      while (ofs < maxofs && less_(base[hint + ofs], key)) {
        lastofs = ofs;
        ofs = (ofs << 1) + 1;
      }
      if (ofs > maxofs) ofs = maxofs;
      lo = static_cast<std::ptrdiff_t>(hint + lastofs);
      hi = static_cast<std::ptrdiff_t>(hint + ofs);
    } else {
      const std::size_t maxofs = hint + 1;
      while (ofs < maxofs && !less_(base[hint - ofs], key)) {
        lastofs = ofs;
        ofs = (ofs << 1) + 1;
      }
      if (ofs > maxofs) ofs = maxofs;
      lo = static_cast<std::ptrdiff_t>(hint) - static_cast<std::ptrdiff_t>(ofs);
      hi = static_cast<std::ptrdiff_t>(hint - lastofs);
    }
    // base[lo] < key <= base[hi]; lo may be -1.
    ++lo;
    while (lo < hi) {
      std::ptrdiff_t m = lo + ((hi - lo) >> 1);
      if (less_(base[m], key)) lo = m + 1;
      else hi = m;
    }
    return static_cast<std::size_t>(hi);
  }

  // Position k in [0, n] with base[k-1] <= key < base[k], searched from `hint`.
  std::size_t gallop_right(const T& key, const T* base, std::size_t n, std::size_t hint) {
    std::size_t lastofs = 0, ofs = 1;
    std::ptrdiff_t lo, hi;
    if (less_(key, base[hint])) {
      const std::size_t maxofs = hint + 1;
      while (ofs < maxofs && less_(key, base[hint - ofs])) {
        lastofs = ofs;
        ofs = (ofs << 1) + 1;
      }
      if (ofs > maxofs) ofs = maxofs;
      lo = static_cast<std::ptrdiff_t>(hint) - static_cast<std::ptrdiff_t>(ofs);
      hi = static_cast<std::ptrdiff_t>(hint - lastofs);
    } else {
      const std::size_t maxofs = n - hint;
      while (ofs < maxofs && !less_(key, base[hint + ofs])) {
        lastofs = ofs;
        ofs = (ofs << 1) + 1;
      }
      if (ofs > maxofs) ofs = maxofs;
      lo = static_cast<std::ptrdiff_t>(hint + lastofs);
      hi = static_cast<std::ptrdiff_t>(hint + ofs);
    }
    ++lo;
    while (lo < hi) {
      std::ptrdiff_t m = lo + ((hi - lo) >> 1);
      if (less_(key, base[m])) hi = m;
      else lo = m + 1;
    }
    return static_cast<std::size_t>(hi);
  }

  void merge_at(std::size_t i) {
    std::size_t base_a = runs_[i].base, len_a = runs_[i].len;
    std::size_t base_b = runs_[i + 1].base, len_b = runs_[i + 1].len;
    runs_[i].len = len_a + len_b;
    runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    // Items of A already below B's first item, and of B above A's last, stay.
    std::size_t k = gallop_right(a_[base_b], a_ + base_a, len_a, 0);
    base_a += k;
    len_a -= k;
    if (len_a == 0) return;
    len_b = gallop_left(a_[base_a + len_a - 1], a_ + base_b, len_b, len_b - 1);
    if (len_b == 0) return;
    if (len_a <= len_b) merge_lo(base_a, len_a, base_b, len_b);
    else merge_hi(base_a, len_a, base_b, len_b);
  }

  void copy(T* dst, const T* src, std::size_t n) { std::memmove(static_cast<void*>(dst), src, n * sizeof(T)); }

  // Merges the adjacent runs A (copied out) and B, front to back; na <= nb.
  void merge_lo(std::size_t pa, std::size_t na, std::size_t pb, std::size_t nb) {
    tmp_.assign(a_ + pa, a_ + pa + na);
    T* t = tmp_.data();
    std::size_t dest = pa, ia = 0, ib = pb;
    a_[dest++] = a_[ib++];
    --nb;
    std::size_t min_gallop = min_gallop_;
    if (nb == 0) goto finish;
    if (na == 1) goto copy_b;
    for (;;) {
      std::size_t acount = 0, bcount = 0;
      do {
        if (less_(a_[ib], t[ia])) {
          a_[dest++] = a_[ib++];
          ++bcount;
          acount = 0;
          if (--nb == 0) goto finish;
        } else {
          a_[dest++] = t[ia++];
          ++acount;
          bcount = 0;
          if (--na == 1) goto copy_b;
        }
      } while ((acount | bcount) < min_gallop);
      ++min_gallop;
      do {
        min_gallop -= min_gallop > 1;
        min_gallop_ = min_gallop;
        acount = gallop_right(a_[ib], t + ia, na, 0);
        if (acount > 0) {
          copy(a_ + dest, t + ia, acount);
          dest += acount;
          ia += acount;
          na -= acount;
          if (na == 1) goto copy_b;
          if (na == 0) goto finish;  // only with an inconsistent order
        }
        a_[dest++] = a_[ib++];
        if (--nb == 0) goto finish;
        bcount = gallop_left(t[ia], a_ + ib, nb, 0);
        if (bcount > 0) {
          copy(a_ + dest, a_ + ib, bcount);
          dest += bcount;
          ib += bcount;
          nb -= bcount;
          if (nb == 0) goto finish;
        }
        a_[dest++] = t[ia++];
        if (--na == 1) goto copy_b;
      } while (acount >= kMinGallop || bcount >= kMinGallop);
      ++min_gallop;
      min_gallop_ = min_gallop;
    }
  copy_b:
    // The last item of A goes after what is left of B.
    copy(a_ + dest, a_ + ib, nb);
    a_[dest + nb] = t[ia];
    min_gallop_ = std::max<std::size_t>(min_gallop, 1);
    return;
  finish:
    if (na > 0) copy(a_ + dest, t + ia, na);
    min_gallop_ = std::max<std::size_t>(min_gallop, 1);
  }

  // Merges A and the copied-out B back to front; nb <= na.
  void merge_hi(std::size_t pa, std::size_t na, std::size_t pb, std::size_t nb) {
    tmp_.assign(a_ + pb, a_ + pb + nb);
    T* t = tmp_.data();
    std::ptrdiff_t dest = static_cast<std::ptrdiff_t>(pb + nb) - 1;
    std::ptrdiff_t ia = static_cast<std::ptrdiff_t>(pa + na) - 1;
    std::ptrdiff_t ib = static_cast<std::ptrdiff_t>(nb) - 1;
    const T* base_a = a_ + pa;
    a_[dest--] = a_[ia--];
    --na;
    std::size_t min_gallop = min_gallop_;
    if (na == 0) goto finish;
    if (nb == 1) goto copy_a;
    for (;;) {
      std::size_t acount = 0, bcount = 0;
      do {
        if (less_(t[ib], a_[ia])) {
          a_[dest--] = a_[ia--];
          ++acount;
          bcount = 0;
          if (--na == 0) goto finish;
        } else {
          a_[dest--] = t[ib--];
          ++bcount;
          acount = 0;
          if (--nb == 1) goto copy_a;
        }
      } while ((acount | bcount) < min_gallop);
      ++min_gallop;
      do {
        min_gallop -= min_gallop > 1;
        min_gallop_ = min_gallop;
        std::size_t k = gallop_right(t[ib], base_a, na, na - 1);
        acount = na - k;
        if (acount > 0) {
          dest -= static_cast<std::ptrdiff_t>(acount);
          ia -= static_cast<std::ptrdiff_t>(acount);
          copy(a_ + dest + 1, a_ + ia + 1, acount);
          na -= acount;
          if (na == 0) goto finish;
        }
        a_[dest--] = t[ib--];
        if (--nb == 1) goto copy_a;
        if (nb == 0) goto finish;
        k = gallop_left(a_[ia], t, nb, nb - 1);
        bcount = nb - k;
        if (bcount > 0) {
          dest -= static_cast<std::ptrdiff_t>(bcount);
          ib -= static_cast<std::ptrdiff_t>(bcount);
          copy(a_ + dest + 1, t + ib + 1, bcount);
          nb -= bcount;
          if (nb == 1) goto copy_a;
          if (nb == 0) goto finish;  // only with an inconsistent order
        }
        a_[dest--] = a_[ia--];
        if (--na == 0) goto finish;
      } while (acount >= kMinGallop || bcount >= kMinGallop);
      ++min_gallop;
      min_gallop_ = min_gallop;
    }
  copy_a:
    // The first item of B goes before what is left of A.
    dest -= static_cast<std::ptrdiff_t>(na);
    ia -= static_cast<std::ptrdiff_t>(na);
    copy(a_ + dest + 1, a_ + ia + 1, na);
    a_[dest] = t[ib];
    min_gallop_ = std::max<std::size_t>(min_gallop, 1);
    return;
  finish:
    if (nb > 0) copy(a_ + dest - static_cast<std::ptrdiff_t>(nb) + 1, t, nb);
    min_gallop_ = std::max<std::size_t>(min_gallop, 1);
  }

  T* a_;
  std::size_t n_;
  Less& less_;
  std::vector<T> tmp_;
  std::size_t min_gallop_ = kMinGallop;
  absl::InlinedVector<Run, 48> runs_;
};

template <class T, class Less>
void merge_sort(T* a, std::size_t n, Less& less) {
  MergeSorter<T, Less> s(a, n, less);
  s.sort();
}

// ---- comparisons -------------------------------------------------------------

// The comparisons of one sort: the first error is recorded and every later
// pair answers "not less" at once. `reverse` is applied around the sort.
struct SortState {
  ValueContext& ctx;
  bool reverse;
  bool tick;
  std::optional<ExecError> error;
};

std::optional<SeqRead> tuple_view(const Value& v, Heap& heap) {
  if (!v.is_ref()) return std::nullopt;
  HeapData& d = heap.get(v.heap_id());
  if (heap_kind(d) == HeapKind::Tuple || heap_kind(d) == HeapKind::NamedTuple) return tuple_like_read(d);
  return std::nullopt;
}
std::optional<SeqRead> list_view(const Value& v, Heap& heap) {
  if (!v.is_ref()) return std::nullopt;
  HeapData& d = heap.get(v.heap_id());
  if (heap_kind(d) != HeapKind::List) return std::nullopt;
  return list_read(heap_get<HeapKind::List>(d).items);
}

// Where a comparison found no ordering: the innermost pair's type names,
// taken while both items are surely alive.
struct Incomparable {
  std::string left, right;
  bool set = false;
  void note(const Value& a, const Value& b, ValueContext& ctx) {
    if (set) return;
    left = value_type_name(a, ctx.heap, ctx.interner);
    right = value_type_name(b, ctx.heap, ctx.interner);
    set = true;
  }
  ExecError error() const { return compare_not_supported_error("<", left, right); }
};

// Three-way comparison with direct paths for ints, floats and strs, and
// tuples compared item by item as CPython does (the first unequal items
// decide), so that an incomparable pair inside tuples is named by its own
// types. Anything else is `py_cmp`.
Result<CmpOutcome, ExecError> sort_cmp(const Value& a, const Value& b, ValueContext& ctx, Incomparable& bad) {
  if (a.tag == ValueTag::Int && b.tag == ValueTag::Int)
    return a.i < b.i ? CmpOutcome::Less : a.i > b.i ? CmpOutcome::Greater : CmpOutcome::Equal;
  if (a.tag == ValueTag::Float && b.tag == ValueTag::Float) {
    if (a.f < b.f) return CmpOutcome::Less;
    if (a.f > b.f) return CmpOutcome::Greater;
    return a.f == b.f ? CmpOutcome::Equal : CmpOutcome::Unordered;
  }
  Heap& heap = ctx.heap;
  // Texts by their UTF-8 bytes (byte order is code point order): the common
  // case inside tuple keys, without the general dispatch.
  if (auto ta = str_text(a, heap, ctx.interner)) {
    if (auto tb = str_text(b, heap, ctx.interner)) {
      const int c = ta->compare(*tb);
      return c < 0 ? CmpOutcome::Less : c > 0 ? CmpOutcome::Greater : CmpOutcome::Equal;
    }
  }
  // Tuples with tuples, lists with lists.
  auto view = tuple_view;
  auto ta = view(a, heap);
  if (!ta) {
    view = list_view;
    ta = view(a, heap);
  }
  auto tb = ta ? view(b, heap) : std::nullopt;
  if (!ta || !tb) {
    auto c = OBRIX_TRY(py_cmp(a, b, ctx));
    if (c == CmpOutcome::NotComparable) bad.note(a, b, ctx);
    return c;
  }
  OBRIX_ENTER_NESTED(ctx);
  for (std::size_t i = 0;; ++i) {
    // Re-read at every item: an item's __eq__ may change a list meanwhile.
    auto x = view(a, heap);
    auto y = view(b, heap);
    if (i >= x->size() || i >= y->size())
      return x->size() < y->size() ? CmpOutcome::Less : x->size() > y->size() ? CmpOutcome::Greater : CmpOutcome::Equal;
    const Value p = (*x)[i], q = (*y)[i];
    if (p.eq_immediate(q)) continue;
    // Held: a user __eq__ further down may drop them from a list.
    ValueGuard hp(heap, heap.clone_value(p)), hq(heap, heap.clone_value(q));
    CmpOutcome c = OBRIX_TRY(sort_cmp(p, q, ctx, bad));
    if (c == CmpOutcome::Equal) continue;
    if (c != CmpOutcome::NotComparable) return c;
    bool eq = OBRIX_TRY(py_eq_bool(p, q, ctx));
    if (!eq) return CmpOutcome::NotComparable;
    bad.set = false;
  }
}

bool general_less(const Value& a, const Value& b, SortState& st) {
  if (st.error) [[unlikely]]
    return false;
  if (st.tick) {
    if (auto e = st.ctx.tick()) [[unlikely]] {
      st.error = std::move(*e);
      return false;
    }
  }
  Incomparable bad;
  auto c = sort_cmp(a, b, st.ctx, bad);
  if (!c.ok()) [[unlikely]] {
    st.error = std::move(c).error();
    return false;
  }
  if (*c == CmpOutcome::NotComparable) [[unlikely]] {
    st.error = bad.error();
    return false;
  }
  return *c == CmpOutcome::Less;
}

// The direct comparisons take part in the time check once per 16: one
// count down per comparison. Only the time check stops them (the tuple
// sort checks the error its own fallback records itself), and once stopped
// every later call stops again at once.
struct TickEvery {
  SortState& st;
  unsigned left = 16;
  [[gnu::always_inline]] bool stopped() {
    if (--left != 0) [[likely]]
      return false;
    return check();
  }
  [[gnu::noinline]] bool check() {
    if (!st.error && st.tick) {
      if (auto e = st.ctx.tick()) st.error = std::move(*e);
    }
    left = st.error ? 1 : 16;
    return st.error.has_value();
  }
};

// What a sort orders: a value alone, or an item with its key.
struct Keyed {
  Value key;
  Value value;
};
struct TextItem {
  std::uint64_t prefix;  // the first 8 bytes, big-endian, zero-padded
  const char* data;
  std::size_t size;
  std::size_t index;
};

std::uint64_t text_prefix(std::string_view s) {
  unsigned char b[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  std::memcpy(b, s.data(), std::min<std::size_t>(s.size(), 8));
  std::uint64_t p = 0;
  for (unsigned char c : b) p = (p << 8) | c;
  return p;
}

const Value& key_of(const Value& v) { return v; }
const Value& key_of(const Keyed& k) { return k.key; }

enum class Shape : std::uint8_t { Ints, Floats, Texts, Tuples, General };

template <class T>
Shape shape_of(const std::vector<T>& items, Heap& heap) {
  const ValueTag first = key_of(items[0]).tag;
  if (first == ValueTag::Int || first == ValueTag::Float) {
    for (const T& x : items)
      if (key_of(x).tag != first) return Shape::General;
    return first == ValueTag::Int ? Shape::Ints : Shape::Floats;
  }
  bool texts = true, tuples = true;
  for (const T& x : items) {
    const Value& k = key_of(x);
    HeapKind kind = k.is_ref() ? heap.kind(k.heap_id()) : HeapKind::Str;
    texts = texts && (k.tag == ValueTag::InternString || (k.is_ref() && kind == HeapKind::Str));
    tuples = tuples && k.is_ref() && kind == HeapKind::Tuple;
    if (!texts && !tuples) return Shape::General;
  }
  return texts ? Shape::Texts : Shape::Tuples;
}

// Puts items[order[j].index] at j for every j, in place, one cycle of the
// permutation at a time (the indices are used up), then frees `order`:
// no second array of items while the sort's own array is held. The items
// end in storage of exactly their number, as a sorted copy would.
template <class T, class V>
void apply_order(std::vector<T>& items, std::vector<V>& order) {
  constexpr auto kDone = std::numeric_limits<decltype(V::index)>::max();
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (order[i].index == kDone) continue;
    const T first = items[i];
    std::size_t j = i;
    for (;;) {
      const std::size_t k = order[j].index;
      order[j].index = kDone;
      if (k == i) {
        items[j] = first;
        break;
      }
      items[j] = items[k];
      j = k;
    }
  }
  std::vector<V>().swap(order);
  if (items.capacity() != items.size()) std::vector<T>(items.begin(), items.end()).swap(items);
}

// A text's order word: its first 7 bytes, big-endian and zero-padded, over
// its size capped at 8. Unequal words order their texts; equal ones mean
// equal texts unless both are 8 bytes or longer and share 7 (the rest
// decides).
std::uint64_t text_word(std::string_view s) {
  return text_prefix(s.substr(0, 7)) | std::min<std::size_t>(s.size(), 8);
}

// Tuples: their item arrays are read once (tuples never change, and the
// sort holds every one of them). Leading columns that every tuple has, all
// ints or all texts, are copied into the sort's own array (an int, or a
// text's order word), so most comparisons touch no heap entry.
template <class T>
void sort_tuples(std::vector<T>& items, SortState& st) {
  constexpr std::size_t kCols = 2;
  enum class Col : std::uint8_t { Int, Text };
  // Small, for the sort moves these around: the tuple itself is found
  // again through `index` when the fast columns do not decide.
  struct TupleItem {
    std::uint64_t word[kCols];  // the int's bits, or the text's text_word
    std::uint32_t size;
    std::uint32_t index;
  };
  Heap& heap = st.ctx.heap;
  auto tuple_items = [&items, &heap](std::size_t i) -> SeqRead {
    return tuple_read(heap_get<HeapKind::Tuple>(heap.get(key_of(items[i]).heap_id())).items);
  };
  std::vector<TupleItem> views;
  views.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& t = heap_get<HeapKind::Tuple>(heap.get(key_of(items[i]).heap_id())).items;
    views.push_back(TupleItem{{0, 0}, static_cast<std::uint32_t>(t.size()), static_cast<std::uint32_t>(i)});
  }
  // The fast columns: a prefix of columns of one kind throughout.
  Col cols[kCols];
  std::size_t ncols = 0;
  for (; ncols < kCols; ++ncols) {
    bool ints = true, texts = true;
    for (const TupleItem& v : views) {
      if (v.size <= ncols) {
        ints = texts = false;
        break;
      }
      const Value& x = tuple_items(v.index)[ncols];
      ints = ints && x.tag == ValueTag::Int;
      texts = texts && (x.tag == ValueTag::InternString || (x.is_ref() && heap.kind(x.heap_id()) == HeapKind::Str));
      if (!ints && !texts) break;
    }
    if (!ints && !texts) break;
    cols[ncols] = ints ? Col::Int : Col::Text;
    for (TupleItem& v : views) {
      const Value& x = tuple_items(v.index)[ncols];
      if (ints) {
        v.word[ncols] = static_cast<std::uint64_t>(x.i);
      } else {
        v.word[ncols] = text_word(*str_text(x, heap, st.ctx.interner));
      }
    }
  }
  TickEvery ticks{st};
  auto less = [&st, &ticks, &cols, ncols, &tuple_items](const TupleItem& a, const TupleItem& b) {
    // After an error every pair answers "not less" at once, as CPython's
    // sort does (the list's order after a failed sort shows it).
    if (st.error || ticks.stopped()) [[unlikely]]
      return false;
    for (std::size_t c = 0; c < ncols; ++c) {
      if (cols[c] == Col::Int) {
        if (a.word[c] != b.word[c]) return static_cast<std::int64_t>(a.word[c]) < static_cast<std::int64_t>(b.word[c]);
        continue;
      }
      if (a.word[c] != b.word[c]) return a.word[c] < b.word[c];
      if ((a.word[c] & 0xff) < 8) continue;
      std::string_view x = *str_text(tuple_items(a.index)[c], st.ctx.heap, st.ctx.interner);
      std::string_view y = *str_text(tuple_items(b.index)[c], st.ctx.heap, st.ctx.interner);
      const int r = x.substr(7).compare(y.substr(7));
      if (r != 0) return r < 0;
    }
    if (ncols == std::min(a.size, b.size)) return a.size < b.size;
    if (st.tick) {
      if (auto e = st.ctx.tick()) [[unlikely]] {
        st.error = std::move(*e);
        return false;
      }
    }
    const std::size_t n = std::min(a.size, b.size);
    const SeqRead ai = tuple_items(a.index);
    const SeqRead bi = tuple_items(b.index);
    for (std::size_t i = ncols; i < n; ++i) {
      const Value p = ai[i];
      const Value q = bi[i];
      if (p.eq_immediate(q)) continue;
      if (p.tag == ValueTag::Int && q.tag == ValueTag::Int) return p.i < q.i;
      Incomparable bad;
      auto c = sort_cmp(p, q, st.ctx, bad);
      if (!c.ok()) [[unlikely]] {
        st.error = std::move(c).error();
        return false;
      }
      if (*c == CmpOutcome::Equal) continue;
      if (*c == CmpOutcome::NotComparable) {
        auto eq = py_eq_bool(p, q, st.ctx);
        if (!eq.ok()) {
          st.error = std::move(eq).error();
          return false;
        }
        if (*eq) continue;
        st.error = bad.error();
        return false;
      }
      return *c == CmpOutcome::Less;
    }
    return a.size < b.size;
  };
  merge_sort(views.data(), views.size(), less);
  apply_order(items, views);
}

// UTF-8 byte order is code point order. The texts cannot change while the
// sort runs: no user code runs between these comparisons.
template <class T>
void sort_texts(std::vector<T>& items, SortState& st) {
  std::vector<TextItem> texts;
  texts.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::string_view s = *str_text(key_of(items[i]), st.ctx.heap, st.ctx.interner);
    texts.push_back(TextItem{text_prefix(s), s.data(), s.size(), i});
  }
  TickEvery t{st};
  auto less = [&t](const TextItem& a, const TextItem& b) {
    if (t.stopped()) return false;
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    int c = std::memcmp(a.data, b.data, std::min(a.size, b.size));
    return c != 0 ? c < 0 : a.size < b.size;
  };
  merge_sort(texts.data(), texts.size(), less);
  apply_order(items, texts);
}

// Ints or floats (or items keyed by them): their 8-byte numbers are sorted
// in an array of their own, half the bytes every merge moves and copies
// compared with whole values. Equal ints are indistinguishable, so bare
// ints are written back in order; floats (0.0 and -0.0 compare equal) and
// keyed items keep their stable order, each number paired with its item's
// position. `reverse` as sort_any does it: the input read back to front,
// sorted ascending, the result written back to front.
template <class N>
N number_of(const Value& v) {
  if constexpr (std::is_same_v<N, double>) {
    return v.f;
  } else {
    return v.i;
  }
}
template <class N, class T>
void sort_numbers(std::vector<T>& items, SortState& st) {
  const std::size_t n = items.size();
  const bool rev = st.reverse;
  auto at = [&items, n, rev](std::size_t i) -> T& { return items[rev ? n - 1 - i : i]; };
  TickEvery t{st};
  if constexpr (std::is_same_v<T, Value>) {
    // Items that are their own keys sort as bare numbers: a float is
    // remade from its bits (-0.0 and every NaN stay as they were), and the
    // same comparisons give the same order as sorting the items would.
    std::vector<N> nums(n);
    for (std::size_t i = 0; i < n; ++i) {
      if constexpr (std::is_same_v<N, std::int64_t>) nums[i] = at(i).i;
      else nums[i] = at(i).f;
    }
    auto less = [&t](N a, N b) { return !t.stopped() && a < b; };
    merge_sort(nums.data(), n, less);
    // A stopped sort leaves the items as they were (its error is raised).
    if (st.error) return;
    for (std::size_t i = 0; i < n; ++i) {
      if constexpr (std::is_same_v<N, std::int64_t>) at(i) = Value::integer(nums[i]);
      else at(i) = Value::floating(nums[i]);
    }
  } else {
    struct NumItem {
      N num;
      std::size_t index;
    };
    std::vector<NumItem> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = NumItem{number_of<N>(key_of(at(i))), i};
    auto less = [&t](const NumItem& a, const NumItem& b) { return !t.stopped() && a.num < b.num; };
    merge_sort(order.data(), n, less);
    if (st.error) return;
    // Positions in the back-to-front view become positions in `items`.
    if (rev) {
      for (NumItem& o : order) o.index = n - 1 - o.index;
      std::reverse(order.begin(), order.end());
    }
    apply_order(items, order);
  }
}

// `reverse` as CPython does it: reverse, sort ascending, reverse again.
// Stable either way, and the same answer as CPython's even for orders that
// are not consistent (NaN) and for which incomparable pair is reported.
template <class T>
void sort_any(std::vector<T>& items, SortState& st) {
  if (items.size() < 2) return;
  Shape shape = shape_of(items, st.ctx.heap);
  if (shape == Shape::Ints) return sort_numbers<std::int64_t>(items, st);
  if (shape == Shape::Floats) return sort_numbers<double>(items, st);
  if (st.reverse) std::reverse(items.begin(), items.end());
  // The tuple sort numbers its items in 32 bits.
  if (shape == Shape::Tuples && items.size() > UINT32_MAX) shape = Shape::General;
  switch (shape) {
    case Shape::Texts: sort_texts(items, st); break;
    case Shape::Tuples: sort_tuples(items, st); break;
    default: {
      auto less = [&st](const T& a, const T& b) { return general_less(key_of(a), key_of(b), st); };
      merge_sort(items.data(), items.size(), less);
      break;
    }
  }
  if (st.reverse) std::reverse(items.begin(), items.end());
}

}  // namespace

Result<void, ExecError> sort_values(VM& vm, std::vector<Value>& items, const Value* key, bool reverse) {
  Heap& heap = vm.heap;
  SortState st{vm, reverse, true, std::nullopt};
  if (key == nullptr || key->is_none()) {
    sort_any(items, st);
    if (st.error) return unexpected(std::move(*st.error));
    return {};
  }
  // Every key first, in item order: a failing key leaves the items as they were.
  std::vector<Keyed> keyed;
  keyed.reserve(items.size());
  auto release_keys = [&]() {
    for (const Keyed& k : keyed) heap.drop_value(k.key);
  };
  // A builtin key (`key=len`) answers most items on the spot, as at a call
  // site; an item it declines is called in general.
  const bool builtin_key = key->tag == ValueTag::Builtin && key->builtins_kind() == BuiltinsKind::Function;
  const auto builtin = static_cast<BuiltinFunction>(key->builtin_function_number());
  for (const Value& v : items) {
    if (Value k; builtin_key && quick_builtin(vm, builtin, &v, 1, k)) {
      keyed.push_back(Keyed{k, v});
      continue;
    }
    CallArgs args(heap, heap.clone_value(v));
    auto k = call_function_sync(vm, "sorted() key argument", *key, args);
    if (!k.ok()) {
      release_keys();
      return unexpected(std::move(k).error());
    }
    keyed.push_back(Keyed{*k, v});
  }
  sort_any(keyed, st);
  if (st.error) {
    release_keys();
    return unexpected(std::move(*st.error));
  }
  for (std::size_t i = 0; i < keyed.size(); ++i) items[i] = keyed[i].value;
  release_keys();
  return {};
}

Result<std::vector<std::uint32_t>, ExecError> sort_positions(const std::vector<Value>& keys, bool reverse,
                                                             ValueContext& ctx) {
  std::vector<Keyed> keyed;
  keyed.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i)
    keyed.push_back(Keyed{keys[i], Value::integer(static_cast<std::int64_t>(i))});
  SortState st{ctx, reverse, true, std::nullopt};
  sort_any(keyed, st);
  if (st.error) return unexpected(std::move(*st.error));
  std::vector<std::uint32_t> order;
  order.reserve(keyed.size());
  for (const Keyed& k : keyed) order.push_back(static_cast<std::uint32_t>(k.value.i));
  return order;
}

}  // namespace obrix
