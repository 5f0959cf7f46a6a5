// Frames from a hostile worker: whatever the bytes, decoding either yields
// an event or a decode error; it never crashes or throws.
#include <gtest/gtest.h>

#include <random>

#include "obrix-proto/src/events.hpp"
#include "obrix-proto/src/frame.hpp"
#include "obrix-proto/tests/pb_builder.hpp"

using namespace obrix;
using pb::lf;
using pb::vf;

namespace {

// Well-formed events to mutate.
std::vector<std::string> seeds() {
  // Body of the exception carried by the error event below: type, message, one traceback frame and
  // unicode-error data, so mutations can land at several nesting levels.
  std::string exc = lf(1, "ValueError") + lf(2, "m") + lf(3, lf(1, "<qoz>") + lf(2, vf(1, 3)) + lf(4, "f")) +
                    lf(4, lf(1, lf(1, "utf-8") + lf(2, "\xff") + vf(5, 1)));
  return {
      lf(1, vf(1, 1) + lf(2, "hello")),
      lf(2, lf(1, "f") + lf(2, vf(3, 1)) + lf(3, lf(1, lf(7, "k")) + lf(2, vf(4, 3)))),
      lf(6, lf(1, lf(12, lf(1, lf(1, lf(15, vf(1, 2024) + vf(2, 2) + vf(3, 29))) +
                             lf(2, lf(16, vf(1, 1) + vf(2, 1) + vf(3, 1) + vf(8, 0) + lf(9, "UTC"))))))),
      lf(6, lf(1, lf(24, lf(1, "D") + lf(3, "a") + lf(4, "") + vf(5, 1)))),
      lf(6, lf(1, lf(5, vf(1, 1) + lf(2, "\x01\x00")))),
      lf(3, vf(1, 7) + lf(14, lf(1, "p") + lf(2, "d"))),
      lf(3, lf(21, lf(1, "K") + lf(2, lf(2, "")))),
      lf(3, lf(24, lf(1, vf(1, 60) + lf(2, "UTC")))),
      lf(5, lf(1, "\x01\x02\x03") + vf(1, 4)),
      lf(6, lf(1, lf(9, lf(1, lf(9, lf(1, std::string("\x12\x00", 2))))))),
      lf(7, lf(1, exc)) + vf(20, 99) + vf(21, 5) + lf(22, "s"),
      lf(10, ""),
      lf(12, lf(1, "dump")),
  };
}

// Runs both decoders on the same bytes without comparing outcomes, since one may reject what the
// other accepts. A failed full decode must still carry a description.
void check(const std::string& body) {
  // Neither may throw; both may fail.
  auto kind = prescan_event_kind(body);
  auto ev = decode_child_event(body);
  if (!ev.ok()) {
    EXPECT_FALSE(ev.error().description.empty());
  }
  (void)kind;
}

}  // namespace

TEST(EventRobustness, RandomBytesAndMutations) {
  // The constant seed repeats the same bytes on each run, so a failing iteration can be
  // reproduced.
  std::mt19937 rng(20240229);
  auto seed_list = seeds();
  // Confirm that the unmodified seeds decode; otherwise their mutations might be turned away early
  // and leave the deeper code untried.
  for (const auto& s : seed_list) {
    auto ev = decode_child_event(s);
    ASSERT_TRUE(ev.ok()) << ev.error().to_string();
  }
  for (int i = 0; i < 20000; ++i) {
    std::string body;
    // One round in four uses 0 to 63 random bytes; the others edit a seed.
    if (i % 4 == 0) {
      body.resize(rng() % 64);
      for (auto& c : body) c = static_cast<char>(rng());
    } else {
      body = seed_list[rng() % seed_list.size()];
      int edits = 1 + static_cast<int>(rng() % 4);
      // Stop once an edit empties the body, because the position below is taken modulo its size.
      for (int e = 0; e < edits && !body.empty(); ++e) {
        std::size_t at = rng() % body.size();
        switch (rng() % 4) {
          case 0: body[at] = static_cast<char>(rng()); break;
          case 1: body.erase(at, 1 + rng() % 3); break;
          case 2: body.insert(at, 1, static_cast<char>(rng())); break;
          case 3: body = body.substr(0, at); break;
        }
      }
    }
    ASSERT_NO_THROW(check(body));
  }
}

TEST(EventRobustness, DeepAndHugeClaimsFailCleanly) {
  // Deeply nested unknown groups and messages use up the nesting allowance.
  std::string groups;
  // Key 30 * 8 + 3 = 243 opens a group, and none is closed, so each of the 5000 sits inside the
  // one before.
  for (int i = 0; i < 5000; ++i) groups += pb::key(30, 3);
  EXPECT_EQ(decode_child_event(groups).error().description, "recursion limit reached");
  std::string nested = std::string("\x12\x00", 2);
  // Each pass puts one more list around the value; either outcome is accepted as long as nothing
  // throws.
  for (int i = 0; i < 300; ++i) nested = lf(9, lf(1, nested));
  ASSERT_NO_THROW(check(lf(6, lf(1, nested))));
  // A length claiming far more than the frame holds allocates nothing.
  EXPECT_EQ(decode_child_event(pb::key(1, 2) + pb::varint(1ull << 40)).error().description,
            "delimited length exceeded");
}
