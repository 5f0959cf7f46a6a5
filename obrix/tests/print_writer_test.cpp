/*
 * Checks the places a PrintWriter can send text to: a string, a list of tagged entries, a host
 * callback, or nowhere. Text goes in piece by piece, and a capped writer compares the size it
 * would reach with the cap before appending, so a refused piece leaves the earlier output as it
 * was. The buffers and the Recorder belong to the test, which reads them directly afterwards.
 */
#include <gtest/gtest.h>

#include "obrix/src/run/print_writer.hpp"

namespace obrix {
namespace {

// print("a", "b") with the default separator and end.
Result<void, ObrixException> print_two(PrintWriter& w, std::string_view a, std::string_view b) {
  // The braced list makes the four pushes in order before the loop looks at a result, so the loop
  // only picks the first failure to hand back.
  for (auto r : {w.push_str(a), w.push_char(' '), w.push_str(b), w.push_char('\n')})
    if (!r) return r;
  return Result<void, ObrixException>();
}

TEST(PrintWriterTest, CollectWithoutCap) {
  std::string buf;
  PrintWriter w = PrintWriter::collect(buf);
  ASSERT_TRUE(print_two(w, "a", "b").ok());
  EXPECT_EQ(buf, "a b\n");
}

TEST(PrintWriterTest, CapIsCheckedPerPieceAndRefusedPieceIsNotAppended) {
  std::string buf;
  PrintWriter w = PrintWriter::collect(buf, 3);
  ASSERT_TRUE(w.push_str("ab").ok());
  ASSERT_TRUE(w.push_char('\n').ok());  // lands exactly on the cap
  EXPECT_EQ(buf, "ab\n");

  std::string buf2;
  PrintWriter w2 = PrintWriter::collect(buf2, 3);
  ASSERT_TRUE(w2.push_str("abc").ok());
  auto r = w2.push_char('\n');
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().exc_type, ExcType::MemoryError);
  EXPECT_EQ(r.error().message, std::optional<std::string>("memory limit exceeded: 4 bytes > 3 bytes"));
  EXPECT_TRUE(r.error().traceback.empty());
  EXPECT_FALSE(r.error().data.has_value());
  EXPECT_EQ(buf2, "abc");
  EXPECT_TRUE(w2.push_str("").ok());  // empty text always fits

  std::string buf3;
  // A cap of 0 is a real limit and does not mean unlimited: one byte is refused, while empty text
  // still passes.
  PrintWriter zero = PrintWriter::collect(buf3, 0);
  EXPECT_FALSE(zero.push_str("x").ok());
  EXPECT_TRUE(zero.push_str("").ok());
  EXPECT_EQ(buf3, "");
}

TEST(PrintWriterTest, CollectLinesJoinsProgramOutputAndCountsEveryKind) {
  std::vector<OutputEntry> lines;
  PrintWriter w = PrintWriter::collect_lines(lines, 10);
  ASSERT_TRUE(w.push_str("x\n").ok());
  ASSERT_TRUE(w.push_str("y\n").ok());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "x\ny\n");
  lines.push_back(OutputEntry{1, "err"});  // the owner's own entry
  ASSERT_TRUE(w.push_str("").ok());        // still starts a kind-0 entry
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], (OutputEntry{0, ""}));
  ASSERT_TRUE(w.push_str("ab").ok());  // 4 + 3 + 2 = 9
  auto r = w.push_str("cd");           // 11 > 10
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(*r.error().message, "memory limit exceeded: 11 bytes > 10 bytes");
  EXPECT_EQ(lines[2].text, "ab");
}

// Puts angle brackets round what arrives through write_char, so the recorded text shows which of
// the two calls carried a piece. The fail switch affects write_str alone.
struct Recorder : PrintCallback {
  std::string got;
  bool fail = false;
  Result<void, ObrixException> write_str(std::string text) override {
    if (fail) return unexpected(ObrixException(ExcType::ValueError, "host refused"));
    got += text;
    return Result<void, ObrixException>();
  }
  Result<void, ObrixException> write_char(char c) override {
    got += '<';
    got += c;
    got += '>';
    return Result<void, ObrixException>();
  }
};

TEST(PrintWriterTest, CallbackAndDisabled) {
  Recorder rec;
  PrintWriter w = PrintWriter::callback(rec);
  ASSERT_TRUE(print_two(w, "a", std::string("b")).ok());
  EXPECT_EQ(rec.got, "a< >b<\n>");
  rec.fail = true;
  auto r = w.push_str(std::string("c"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(*r.error().message, "host refused");

  PrintWriter off = PrintWriter::disabled();
  // The disabled writer has to accept eight pushes of 1 MiB each without an error.
  std::string big(1 << 20, 'x');
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(off.push_str(big).ok());
}

}  // namespace
}  // namespace obrix
