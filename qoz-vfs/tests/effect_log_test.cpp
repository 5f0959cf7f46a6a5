#include <gtest/gtest.h>

#include <fmt/format.h>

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

}  // namespace
}  // namespace qoz
