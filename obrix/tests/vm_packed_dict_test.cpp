// Packed dict storage against a wide twin put through the same steps (the
// entries, holes, order, lookups and counted bytes agree at every size
// around the small-dict limit), the ways a packed dict turns wide, and
// programs whose records are packed, with the heap's live count checked.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "obrix/src/types/dict/dict_storage.hpp"
#include "obrix/src/values/hashing.hpp"
#include "obrix/tests/containers_program.hpp"

namespace obrix::testing {
namespace {

// The live entries, in order, as (key, value, hash) words.
std::vector<std::uint64_t> dump(const Dict& d) {
  std::vector<std::uint64_t> out;
  for (std::size_t pos = d.live_from(0); pos < d.end_pos(); pos = d.live_from(pos + 1)) {
    out.push_back(static_cast<std::uint64_t>(d.key_at(pos).i));
    out.push_back(static_cast<std::uint64_t>(d.value_at(pos).i));
    out.push_back(d.hash_at(pos));
  }
  return out;
}

// The position `probe` finds for an int key, -1 when none; the walk by
// cached hash and key must find the same.
std::int64_t find(const Dict& d, std::int64_t k) {
  std::int64_t at = -1, hashed = -1;
  d.probe(hash_int(k), [&](std::uint32_t pos) {
    if (!d.key_is(pos, Value::integer(k))) return true;
    at = pos;
    return false;
  });
  d.probe_hashed(hash_int(k), [&](std::uint32_t pos, const Value& key) {
    if (!key.eq_immediate(Value::integer(k))) return true;
    hashed = pos;
    return false;
  });
  EXPECT_EQ(at, hashed) << k;
  return at;
}

void append_int(Dict& d, std::int64_t k, std::int64_t v) {
  d.append(DictEntry{Value::integer(k), Value::integer(v), hash_int(k)});
}

TEST(PackedDict, AgreesWithWideTwinAcrossSizes) {
  for (const std::size_t n : {1u, 4u, 5u, 6u, 8u, 9u, 17u}) {
    SCOPED_TRACE(n);
    Dict packed, wide;
    packed.make_packed();
    auto both = [&](auto&& step) {
      step(packed);
      step(wide);
      ASSERT_EQ(dump(packed), dump(wide));
      ASSERT_EQ(packed.end_pos(), wide.end_pos());
      ASSERT_EQ(packed.len(), wide.len());
      // Counted as if wide, so turning wide never changes the heap's count.
      ASSERT_EQ(packed.storage_bytes(), wide.storage_bytes());
    };
    both([&](Dict& d) {
      for (std::size_t i = 0; i < n; ++i) append_int(d, static_cast<std::int64_t>(i), static_cast<std::int64_t>(i) * 10);
    });
    EXPECT_EQ(packed.is_packed(), n <= Dict::kLinearMax);
    // Every other entry taken out (holes, a trailing one trimmed), then
    // values rebound, then new entries appended behind the holes.
    both([&](Dict& d) {
      for (std::size_t i = 0; i < n; i += 2) {
        const DictEntry e = d.take(static_cast<std::size_t>(find(d, static_cast<std::int64_t>(i))));
        EXPECT_EQ(e.value.i, static_cast<std::int64_t>(i) * 10);
      }
    });
    both([&](Dict& d) {
      for (std::size_t i = 1; i < n; i += 2) {
        const Value old = d.exchange_value(static_cast<std::size_t>(find(d, static_cast<std::int64_t>(i))), Value::integer(-1));
        EXPECT_EQ(old.i, static_cast<std::int64_t>(i) * 10);
      }
    });
    both([&](Dict& d) {
      for (std::int64_t k = 100; k < 103; ++k) append_int(d, k, k);
    });
    for (std::int64_t k = 0; k < 103; ++k) EXPECT_EQ(find(packed, k), find(wide, k)) << k;
  }
}

TEST(PackedDict, TurnsWideForEntriesInPlaceOrThatDoNotPack) {
  struct Case {
    const char* what;
    void (*step)(Dict&);
  };
  const Case cases[] = {
      {"a float value", [](Dict& d) { EXPECT_EQ(d.exchange_value(3, Value::floating(0.5)).i, 30); }},
      {"a key past a word", [](Dict& d) {
         d.append(DictEntry{Value::integer(std::int64_t{1} << 62), Value::integer(7), 99});
       }},
      {"growth past the limit", [](Dict& d) {
         for (std::int64_t k = 10; k < 10 + static_cast<std::int64_t>(Dict::kLinearMax); ++k) append_int(d, k, k);
       }},
      {"an entry asked for in place", [](Dict& d) { EXPECT_EQ(d.at(2).value.i, 20); }},
      {"the live range", [](Dict& d) {
         std::size_t n = 0;
         for (const DictEntry& e : static_cast<const Dict&>(d).live()) n += e.key.is_undefined() ? 0 : 1;
         EXPECT_EQ(n, d.len());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dict d;
    d.make_packed();
    for (std::int64_t k = 0; k < 4; ++k) append_int(d, k, k * 10);
    d.take(0);  // a hole the wide form must keep at its position
    ASSERT_TRUE(d.is_packed());
    c.step(d);
    EXPECT_FALSE(d.is_packed());
    const std::vector<std::uint64_t> e = dump(d);
    ASSERT_GE(e.size(), 9u);
    EXPECT_EQ(std::vector<std::uint64_t>(e.begin(), e.begin() + 6),
              (std::vector<std::uint64_t>{1, 10, hash_int(1), 2, 20, hash_int(2)}));
    EXPECT_EQ(find(d, 0), -1);
    EXPECT_EQ(d.key_at(static_cast<std::size_t>(find(d, 3))).i, 3);
    // In-place rebinding never widens: it refuses instead.
    Dict p;
    p.make_packed();
    append_int(p, 1, 1);
    Value old;
    EXPECT_FALSE(p.exchange_value_in_place(0, Value::floating(1.0), old));
    EXPECT_TRUE(p.exchange_value_in_place(0, Value::integer(2), old));
    EXPECT_EQ(old.i, 1);
    EXPECT_TRUE(p.is_packed());
  }
}

TEST(PackedDict, ProbeGoesOnWhenTheCallbackWidens) {
  // Entries filed under one hash word: the walk must reach each of them
  // though the first visit turns the storage wide under it.
  Dict d;
  d.make_packed();
  for (std::int64_t k = 0; k < 6; ++k) d.append(DictEntry{Value::integer(k), Value::integer(k), 42});
  std::vector<std::uint32_t> seen;
  d.probe(42, [&](std::uint32_t pos) {
    seen.push_back(pos);
    EXPECT_EQ(d.at(pos).key.i, static_cast<std::int64_t>(pos));
    return true;
  });
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_FALSE(d.is_packed());
}

TEST(PackedDictPrograms, RecordsReadRebindAndChangeForm) {
  struct Case {
    const char* source;
    const char* out;
  };
  // Outputs as CPython prints them.
  const Case cases[] = {
      // Records by display: read and rebound through globals and locals,
      // one value turned float, one key removed and put back.
      {"recs = [{'id': i, 'name': 'n' + str(i), 'qty': i % 4, 'ok': True, 'tag': None} for i in range(30)]\n"
       "def bump(rs):\n"
       "    k = 'qty'\n"
       "    for r in rs:\n"
       "        r[k] += 1\n"
       "        r['id'] = r['id'] * 3\n"
       "    return sum(r[k] for r in rs)\n"
       "print(bump(recs), bump(recs))\n"
       "recs[3]['qty'] = 0.5\n"
       "recs[4].pop('name'); recs[4]['name'] = 'back'\n"
       "print(recs[3], recs[4], list(recs[4]), recs[5] == dict(recs[5]))\n",
       "73 103\n"
       "{'id': 27, 'name': 'n3', 'qty': 0.5, 'ok': True, 'tag': None} {'id': 36, 'qty': 2, 'ok': True, 'tag': None, 'name': 'back'} ['id', 'qty', 'ok', 'tag', 'name'] True\n"},
      // Sizes around the limit by display, dict() and comprehension, each
      // emptied from the front and filled again; a record holding itself.
      {"for n in (4, 5, 6, 8, 9, 17):\n"
       "    for d in ({f'k{i}': i for i in range(n)}, dict((f'k{i}', i) for i in range(n)), dict(a=1, b=2, c=3, d=4)):\n"
       "        ks = list(d)\n"
       "        for k in ks[:-1]:\n"
       "            d.pop(k)\n"
       "        for i in range(n):\n"
       "            d[i] = str(i)\n"
       "        print(n, len(d), list(d)[:3], d.get(n - 1), ks[-1] in d, 2**65 in d)\n"
       "me = {'a': 1, 'b': 2, 'c': 3, 'd': 4, 'e': 5}\n"
       "me['self'] = me\n"
       "print(len(me), me['self']['self'] is me)\n",
       "4 5 ['k3', 0, 1] 3 True False\n"
       "4 5 ['k3', 0, 1] 3 True False\n"
       "4 5 ['d', 0, 1] 3 True False\n"
       "5 6 ['k4', 0, 1] 4 True False\n"
       "5 6 ['k4', 0, 1] 4 True False\n"
       "5 6 ['d', 0, 1] 4 True False\n"
       "6 7 ['k5', 0, 1] 5 True False\n"
       "6 7 ['k5', 0, 1] 5 True False\n"
       "6 7 ['d', 0, 1] 5 True False\n"
       "8 9 ['k7', 0, 1] 7 True False\n"
       "8 9 ['k7', 0, 1] 7 True False\n"
       "8 9 ['d', 0, 1] 7 True False\n"
       "9 10 ['k8', 0, 1] 8 True False\n"
       "9 10 ['k8', 0, 1] 8 True False\n"
       "9 10 ['d', 0, 1] 8 True False\n"
       "17 18 ['k16', 0, 1] 16 True False\n"
       "17 18 ['k16', 0, 1] 16 True False\n"
       "17 18 ['d', 0, 1] 16 True False\n"
       "6 True\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(run_ok(c.source), c.out) << c.source;
}

}  // namespace
}  // namespace obrix::testing
