#include <gtest/gtest.h>

#include <fmt/format.h>

#include "qoz-vfs/src/diff.hpp"
#include "qoz-vfs/src/vfs.hpp"
#include "qoz-vfs/tests/doubles.hpp"

namespace qoz {
namespace {

using testing::P;
using testing::Workspace;

// A short, readable form of a state: size, the start of its identity's
// digest ("stamp" for a captured file not yet loaded), mode.
std::string state_text(const NodeState& s) {
  std::string id = "none";
  if (const auto* d = std::get_if<Digest>(&s.identity)) id = d->hex().substr(0, 8);
  if (std::holds_alternative<FileStamp>(s.identity)) id = "stamp";
  return fmt::format("{}:{}:{:o}", s.size, id, s.mode);
}

std::string effect_text(const Effect& e) {
  std::string head = fmt::format("{}{} ", e.sequence, e.in_os_call ? "*" : "");
  if (const auto* m = e.as<EffectMetadata>())
    return head + "M " + m->path.text() + " " + (m->observed ? state_text(*m->observed) : "absent");
  if (const auto* r = e.as<EffectReadFile>()) return head + "R " + r->path.text() + " " + r->content.hex().substr(0, 8);
  if (const auto* w = e.as<EffectWrite>())
    return head + "W " + w->path.text() + " " + state_text(w->before) + " " + state_text(w->after);
  if (const auto* c = e.as<EffectCreate>()) return head + "C " + c->path.text() + " " + state_text(c->state);
  return head + "other";
}

std::string h(std::string_view content) { return blake3_hash(content).hex().substr(0, 8); }
std::string file(std::string_view content) { return fmt::format("{}:{}:644", content.size(), h(content)); }

// Appends are kept compactly in the log; every way of reading it back must
// give exactly the entries the operations recorded, numbered without gaps.
TEST(EffectLogTest, AppendsReadBackAsTheEntriesTheyRecorded) {
  Workspace ws;
  ws.dir("a").file("a/x", "xx");
  auto snap = ws.seal();
  Vfs vfs(snap);
  const VPath n = P("n"), x = P("a/x");
  ASSERT_TRUE(vfs.write_file(n, ""));
  // Observed appends (as the OS service makes them), then bare ones.
  for (std::string_view piece : {"a", "b"}) {
    ASSERT_TRUE(vfs.metadata(n));
    ASSERT_TRUE(vfs.append_file(n, piece));
  }
  ASSERT_TRUE(vfs.append_file(n, "c"));
  ASSERT_TRUE(vfs.append_file(n, "d"));
  // An observation made outside the call, of another path, and of a file
  // whose content was not loaded yet each stay entries of their own.
  ASSERT_TRUE(vfs.metadata(n));
  vfs.set_in_os_call(true);
  ASSERT_TRUE(vfs.append_file(n, "e"));
  ASSERT_TRUE(vfs.metadata(x));
  ASSERT_TRUE(vfs.append_file(n, "f"));
  ASSERT_TRUE(vfs.metadata(x));
  ASSERT_TRUE(vfs.append_file(x, "y"));
  ASSERT_TRUE(vfs.metadata(x));
  ASSERT_TRUE(vfs.append_file(x, "z"));
  ASSERT_TRUE(vfs.metadata(n));
  ASSERT_TRUE(vfs.append_file(n, "g"));
  ASSERT_TRUE(vfs.read_file(n));
  ASSERT_TRUE(vfs.append_file(n, "h"));

  const std::string stamp = "2:stamp:644";
  const std::vector<std::string> want = {
      "0 C n " + file(""),
      "1 M n " + file(""),    "2 R n " + h(""),       "3 W n " + file("") + " " + file("a"),
      "4 M n " + file("a"),   "5 R n " + h("a"),      "6 W n " + file("a") + " " + file("ab"),
      "7 R n " + h("ab"),     "8 W n " + file("ab") + " " + file("abc"),
      "9 R n " + h("abc"),    "10 W n " + file("abc") + " " + file("abcd"),
      "11 M n " + file("abcd"),
      "12* R n " + h("abcd"), "13* W n " + file("abcd") + " " + file("abcde"),
      "14* M a/x " + stamp,
      "15* R n " + h("abcde"), "16* W n " + file("abcde") + " " + file("abcdef"),
      "17* M a/x " + stamp,
      "18* R a/x " + h("xx"), "19* W a/x " + file("xx") + " " + file("xxy"),
      "20* M a/x " + file("xxy"), "21* R a/x " + h("xxy"), "22* W a/x " + file("xxy") + " " + file("xxyz"),
      "23* M n " + file("abcdef"), "24* R n " + h("abcdef"), "25* W n " + file("abcdef") + " " + file("abcdefg"),
      "26* R n " + h("abcdefg"),
      "27* R n " + h("abcdefg"), "28* W n " + file("abcdefg") + " " + file("abcdefgh"),
  };
  std::vector<std::string> by_index, by_iteration;
  const EffectLog& log = vfs.effects();
  for (std::size_t i = 0; i < log.size(); ++i) by_index.push_back(effect_text(log[i]));
  for (const Effect& e : log) by_iteration.push_back(effect_text(e));
  EXPECT_EQ(by_index, want);
  EXPECT_EQ(by_iteration, want);
  EXPECT_EQ(effect_text(log.back()), want.back());

  // Numbering goes on without a gap after the runs.
  ASSERT_TRUE(vfs.metadata(P("nope")).error().kind == VfsError::Kind::NotFound);
  EXPECT_EQ(effect_text(vfs.effects().back()), "29* M nope absent");
}

// Every entry in full (whole digests), for comparing two logs.
std::vector<std::string> full_text(const EffectLog& log) {
  std::vector<std::string> out;
  for (const Effect& e : log) {
    std::string t = effect_text(e);
    if (const auto* m = e.as<EffectMetadata>(); m && m->observed) {
      if (const auto* d = std::get_if<Digest>(&m->observed->identity)) t += " " + d->hex();
    }
    if (const auto* r = e.as<EffectReadFile>()) t += " " + r->content.hex();
    if (const auto* w = e.as<EffectWrite>()) {
      for (const NodeState* st : {&w->before, &w->after})
        if (const auto* d = std::get_if<Digest>(&st->identity)) t += " " + d->hex();
    }
    out.push_back(std::move(t));
  }
  return out;
}

// A file appended to in place keeps later versions by size until the log is
// read or the content leaves the file. A program's writes extended that way
// must leave the log, the read and write sets and the diff exactly as the
// observation and append they stand for.
TEST(EffectLogTest, AppendsExtendedInPlaceRecordWhatObservedAppendsRecord) {
  // One snapshot each: loading a captured file is shared through its node.
  auto seal = [] {
    Workspace ws;
    ws.dir("a").file("a/x", "xx");
    return ws.seal();
  };
  Vfs general(seal()), extended(seal());
  int in_place = 0;
  // What the OS service does for one write to an existing file.
  auto write = [&](const VPath& p, const std::string& bytes) {
    ASSERT_TRUE(general.metadata(p));
    ASSERT_TRUE(general.append_file(p, bytes));
    if (extended.extend_appending(p, bytes)) {
      ++in_place;
      return;
    }
    ASSERT_TRUE(extended.metadata(p));
    ASSERT_TRUE(extended.append_file(p, bytes));
  };
  auto both = [&](auto op) {
    op(general);
    op(extended);
  };
  auto piece = [](int i) { return fmt::format("{:05} {}\n", i, std::string(34, static_cast<char>('a' + i % 26))); };
  const VPath n = P("n"), m = P("m"), x = P("a/x"), r = P("a/r");

  both([&](Vfs& v) { ASSERT_TRUE(v.write_file(n, "")); });
  // Past the size an incremental hasher takes over, the log read midway.
  for (int i = 0; i < 150; ++i) write(n, piece(i));
  EXPECT_EQ(full_text(extended.effects()), full_text(general.effects()));
  for (int i = 150; i < 200; ++i) write(n, piece(i));
  // A read, a call flag change, a snapshot file, and two files in turn.
  both([&](Vfs& v) { ASSERT_TRUE(v.read_file(n)); });
  for (int i = 0; i < 5; ++i) write(n, piece(i));
  both([&](Vfs& v) { v.set_in_os_call(true); });
  for (int i = 0; i < 5; ++i) write(n, piece(i));
  for (int i = 0; i < 5; ++i) write(x, piece(i));
  both([&](Vfs& v) { ASSERT_TRUE(v.write_file(m, "m")); });
  for (int i = 0; i < 6; ++i) write(i % 2 ? m : n, piece(i));
  // Content replaced, moved and removed after appends it still owes digests.
  for (int i = 0; i < 20; ++i) write(m, piece(i));
  both([&](Vfs& v) { ASSERT_TRUE(v.write_file(m, "new")); });
  for (int i = 0; i < 20; ++i) write(m, piece(i));
  for (int i = 0; i < 20; ++i) write(x, piece(i));
  both([&](Vfs& v) { ASSERT_TRUE(v.rename(x, r)); });
  for (int i = 0; i < 3; ++i) write(r, piece(i));
  for (int i = 0; i < 20; ++i) write(n, piece(i));
  both([&](Vfs& v) { ASSERT_TRUE(v.remove_file(n)); });
  both([&](Vfs& v) { ASSERT_TRUE(v.metadata(m)); });

  EXPECT_GT(in_place, 250);
  EXPECT_EQ(full_text(extended.effects()), full_text(general.effects()));
  EXPECT_EQ(extended.reads(), general.reads());
  EXPECT_EQ(extended.writes(), general.writes());
  auto dg = compute_diff(general), de = compute_diff(extended);
  ASSERT_TRUE(dg && de);
  EXPECT_EQ(de->entries, dg->entries);
  EXPECT_EQ(de->digest, dg->digest);
  EXPECT_EQ(extended.read_file(r).value(), general.read_file(r).value());
}

}  // namespace
}  // namespace qoz
