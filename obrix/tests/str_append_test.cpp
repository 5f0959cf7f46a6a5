// `s += t` and `s = s + t` growing the variable's own str in place: never
// visible through another reference, the hash and character positions
// learnt again, the growth charged to the running total and held against
// the memory limit.
#include <gtest/gtest.h>

#include <string>

#include "obrix/src/heap/footprint.hpp"
#include "obrix/src/types/str/str_append.hpp"
#include "obrix/tests/heap_fixture.hpp"
#include "obrix/tests/str_run_fixture.hpp"

namespace obrix::testing {
namespace {

using strings::ProgramResult;
using strings::run_text_program;

TEST(StrAppend, OtherReferencesNeverSeeTheChange) {
  ProgramResult r = run_text_program(
      "def grow(n):\n"
      "    acc = ''\n"
      "    for i in range(n):\n"
      "        acc += str(i % 10)\n"
      "    return acc\n"
      "a = grow(3000)\n"
      "print(len(a), a[:12], a[-3:])\n"
      "k = 'ab' * 2\n"
      "alias = k\n"
      "k += 'x'\n"
      "d = {k: 1}\n"
      "k += 'y'\n"
      "items = [k]\n"
      "k = k + 'z'\n"
      "t = (k,)\n"
      "k += 'w'\n"
      "print(alias, d, items, t, k)\n"
      "def dflt(s='lit' 'eral'):\n"
      "    s += '!'\n"
      "    return s\n"
      "print(dflt(), dflt())\n"
      "it = 'abcd' * 2\n"
      "for c in it:\n"
      "    it += c.upper()\n"
      "print(it)\n");
  EXPECT_EQ(r.out,
            "3000 012345678901 789\n"
            "abab {'ababx': 1} ['ababxy'] ('ababxyz',) ababxyzw\n"
            "literal! literal!\n"
            "abcdabcdABCDABCD\n");
  EXPECT_FALSE(r.exc);
}

TEST(StrAppend, HashAndCharacterPositionsFollowTheNewText) {
  ProgramResult r = run_text_program(
      "s = 'é' * 20000\n"
      "h = hash(s)\n"
      "print(len(s), s[19999])\n"
      "s += 'x'\n"
      "print(len(s), s[20000], s[-2], hash(s) == hash('é' * 20000 + 'x'), hash(s) != h)\n"
      "d = {}\n"
      "d[s] = 1\n"
      "print(d['é' * 20000 + 'x'])\n");
  EXPECT_EQ(r.out, "20000 é\n20001 x é True True\n1\n");
  EXPECT_FALSE(r.exc);
}

TEST(StrAppend, GrowthIsHeldAgainstTheMemoryLimit) {
  HeapLimits limits;
  limits.memory_limit = 2'000'000;
  // Built in place, a text of most of the limit fits.
  ProgramResult fits = run_text_program(
      "s = 'ab'\n"
      "for i in range(1200):\n"
      "    s += 'x' * 1000\n"
      "print(len(s))\n",
      limits);
  EXPECT_EQ(fits.out, "1200002\n");
  EXPECT_FALSE(fits.exc);
  ProgramResult over = run_text_program(
      "s = 'ab'\n"
      "while True:\n"
      "    s += 'x' * 1000\n",
      limits);
  ASSERT_TRUE(over.exc);
  EXPECT_EQ(*over.exc, ExcType::MemoryError);
  EXPECT_TRUE(over.uncatchable);
}

class StrAppendHeap : public HeapTest {};

TEST_F(StrAppendHeap, ChargesTheBufferExactlyAndOnlyForATwiceHeldStr) {
  const std::uint64_t before = heap.used_bytes();
  Value s = str("start of a text");
  const Value tail = str("-0123456789");
  auto text = [&]() -> const StrText& { return heap_get<HeapKind::Str>(heap.get(s.heap_id())).text; };
  // Held once (a temporary) or three times (shared): left alone.
  EXPECT_FALSE(append_str_in_place(heap, interner, s, tail));
  heap.inc_ref(s.heap_id());
  heap.inc_ref(s.heap_id());
  EXPECT_FALSE(append_str_in_place(heap, interner, s, tail));
  heap.dec_ref(s.heap_id());
  {
    HeapView borrowed = heap.read(s.heap_id());
    EXPECT_FALSE(append_str_in_place(heap, interner, s, tail));
  }
  const std::uint64_t with_entries = heap.used_bytes() - text().footprint();
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(append_str_in_place(heap, interner, s, tail));
    ASSERT_EQ(heap.used_bytes(), with_entries + text().footprint());
  }
  EXPECT_EQ(text().size(), 15u + 200 * 11);
  EXPECT_EQ(text().view().substr(text().size() - 11), "-0123456789");
  EXPECT_FALSE(append_str_in_place(heap, interner, s, Value::integer(1)));
  heap.dec_ref(s.heap_id());
  heap.dec_ref(s.heap_id());
  heap.dec_ref(tail.heap_id());
  EXPECT_EQ(heap.used_bytes(), before + 2 * Heap::kEntryOverhead);
}

// `a + b` on a temporary: only a str held once and by no reader, only
// while its room lasts (a short text inside its entry), never a growth.
TEST_F(StrAppendHeap, TemporaryGrowsOnlyWhileHeldOnceAndWithinItsRoom) {
  const std::uint64_t before = heap.used_bytes();
  Value s = str("twenty bytes of text");
  const Value tail = str("-0123456789");
  auto text = [&]() -> const StrText& { return heap_get<HeapKind::Str>(heap.get(s.heap_id())).text; };
  heap.inc_ref(s.heap_id());
  EXPECT_FALSE(append_to_temporary_str(heap, interner, s, tail));  // held twice
  heap.dec_ref(s.heap_id());
  {
    HeapView borrowed = heap.read(s.heap_id());
    EXPECT_FALSE(append_to_temporary_str(heap, interner, s, tail));
  }
  EXPECT_FALSE(append_to_temporary_str(heap, interner, s, Value::integer(1)));
  EXPECT_FALSE(append_to_temporary_str(heap, interner, s, s));
  const std::uint64_t used = heap.used_bytes();
  ASSERT_TRUE(append_to_temporary_str(heap, interner, s, tail));
  ASSERT_TRUE(append_to_temporary_str(heap, interner, s, tail));  // 42 bytes: still inside the entry
  EXPECT_EQ(heap.used_bytes(), used);
  EXPECT_FALSE(append_to_temporary_str(heap, interner, s, tail));  // 53 bytes would need a buffer
  EXPECT_EQ(text().view(), "twenty bytes of text-0123456789-0123456789");
  EXPECT_TRUE(text().is_inline());
  heap.dec_ref(s.heap_id());
  heap.dec_ref(tail.heap_id());
  EXPECT_EQ(heap.used_bytes(), before + 2 * Heap::kEntryOverhead);
}

// Up to 47 bytes a str lives in its entry and charges nothing more; past
// that its buffer is charged as the allocator sizes it.
TEST_F(StrAppendHeap, ShortTextsChargeOnlyTheirEntry) {
  for (std::size_t n : {0u, 16u, 39u, 40u, 47u, 48u, 200u}) {
    Value s = str(std::string(n, 'q'));
    const StrText& t = heap_get<HeapKind::Str>(heap.get(s.heap_id())).text;
    EXPECT_EQ(t.is_inline(), n <= StrText::kInlineMax) << n;
    EXPECT_EQ(t.view(), std::string(n, 'q'));
    const std::uint64_t extra = n <= StrText::kInlineMax ? 0 : malloc_footprint(n + 1);
    EXPECT_EQ(heap.entries().slot(s.heap_id()).charged(), extra) << n;
    heap.dec_ref(s.heap_id());
  }
}

}  // namespace
}  // namespace obrix::testing
