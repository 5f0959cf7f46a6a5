/*
 * Pins the exact text of exception type names, decode error messages and traceback frames, along
 * with the size bound, copying and equality of exception data. Expected strings are written out in
 * full, so a change of even one space fails. The frame helper builds the StackFrame values for the
 * frame and equality tests, and each test makes its own objects, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "obrix-types/src/exceptions.hpp"

namespace obrix {
namespace {

TEST(ExcTypeTest, NamesAndNumbers) {
  EXPECT_EQ(exc_type_name(ExcType::JsonDecodeError), "json.JSONDecodeError");
  EXPECT_EQ(exc_type_name(ExcType::UnsupportedOperation), "io.UnsupportedOperation");
  EXPECT_EQ(exc_type_name(ExcType::RePatternError), "re.PatternError");
  EXPECT_EQ(exc_type_debug_name(ExcType::RePatternError), "RePatternError");
  // All others print their variant name; names are distinct.
  for (int i = 0; i < kExcTypeCount; ++i) {
    auto t = static_cast<ExcType>(i);
    // Variants are skipped by position, so inserting or moving an enumerator ahead of them means
    // updating these numbers.
    if (i != 20 && i != 29 && i != 36) {
      EXPECT_EQ(exc_type_name(t), exc_type_debug_name(t));
    }
    // Stopping at j < i compares each pair once and never a type with itself.
    for (int j = 0; j < i; ++j) EXPECT_NE(exc_type_name(t), exc_type_name(static_cast<ExcType>(j)));
  }
  // Fixes the numeric values, so reordering the enum fails here even when the names still match.
  EXPECT_EQ(static_cast<int>(ExcType::SyntaxError), 34);
  EXPECT_EQ(static_cast<int>(ExcType::TypeError), 35);
  // Width and alignment must apply to the name: eight letters in a field of 12 leave four spaces.
  EXPECT_EQ(fmt::format("[{:>12}]", ExcType::KeyError), "[    KeyError]");
  EXPECT_EQ(fmt::format("[{:<10}]", ExcType::OSError), "[OSError   ]");
}

TEST(UnicodeErrorTest, DecodeMessages) {
  // The end is exclusive, so 3 to 4 is a single byte and the message shows its value.
  EXPECT_EQ(unicode_decode_error_message("utf-8", 0xff, 3, 4, "invalid start byte"),
            "'utf-8' codec can't decode byte 0xff in position 3: invalid start byte");
  EXPECT_EQ(unicode_decode_error_message("utf-8", 0x0a, 0, 1, "x"),
            "'utf-8' codec can't decode byte 0x0a in position 0: x");
  // Several bytes give a range with an inclusive end, 6 becoming 5, and the byte value is left
  // out.
  EXPECT_EQ(unicode_decode_error_message("utf-8", 0xe2, 3, 6, "unexpected end of data"),
            "'utf-8' codec can't decode bytes in position 3-5: unexpected end of data");
}

// The bound is inclusive: 65536 bytes are kept, while one more yields a null pointer instead of
// truncated data.
TEST(UnicodeErrorTest, ExtraDataSizeBoundAndCopies) {
  std::string exact(65536, 'a');
  std::string over(65537, 'a');
  auto d = UnicodeErrorData::new_decode("utf-8", exact, 1, 2, "r");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->object.kind, UnicodeErrorObject::Kind::Bytes);
  EXPECT_EQ(d->object.data.size(), 65536u);
  EXPECT_EQ(UnicodeErrorData::new_decode("utf-8", over, 1, 2, "r"), nullptr);
  auto e = UnicodeErrorData::new_encode("ascii", "h\xC3\xA9", 1, 2, "ordinal not in range(128)");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->object.kind, UnicodeErrorObject::Kind::Str);
  EXPECT_EQ(UnicodeErrorData::new_encode("ascii", over, 0, 1, "r"), nullptr);

  ExcExtraData extra(std::move(e));
  ExcExtraData copy = extra;  // deep
  ASSERT_NE(copy.unicode(), nullptr);
  // Different addresses with equal contents show that the copy owns its own data.
  EXPECT_NE(copy.unicode(), extra.unicode());
  EXPECT_EQ(copy, extra);
  // Asking for the kind that is not held gives null.
  EXPECT_EQ(copy.json(), nullptr);
  ExcExtraData json(JsonErrorData{"Expecting value", std::string("x"), 0, 1, 1});
  EXPECT_EQ(json.kind(), ExcExtraData::Kind::Json);
  EXPECT_FALSE(json == copy);
}

// Without a preview, preview_line stays null, which is how a frame with no source line is
// represented.
StackFrame frame(std::optional<std::string> preview, CodeLoc start, CodeLoc end) {
  StackFrame f;
  f.filename = "main.py";
  f.start = start;
  f.end = end;
  if (preview) f.preview_line = std::make_shared<const std::string>(*preview);
  return f;
}

TEST(StackFrameTest, TextForms) {
  // Module level, no preview.
  StackFrame f = frame(std::nullopt, {3, 1}, {3, 2});
  EXPECT_EQ(f.text(), "  File \"main.py\", line 3, in <module>\n");
  f.frame_name = "foo";
  EXPECT_EQ(f.text(), "  File \"main.py\", line 3, in foo\n");
  // frame_name is still "foo" here, so the flag must override a name that is set.
  f.hide_frame_name = true;
  EXPECT_EQ(f.text(), "  File \"main.py\", line 3\n");

  // Trimmed single-line preview: 8 spaces removed, columns 9..14.
  StackFrame g = frame("        x = foo()", {2, 9}, {2, 14});
  // Column 9 less the 8 removed spaces is column 1, right after the four-space indent. The
  // exclusive end gives 14 - 9 = 5 tildes.
  EXPECT_EQ(g.text(), "  File \"main.py\", line 2, in <module>\n    x = foo()\n    ~~~~~\n");
  g.hide_caret = true;
  // Hiding the caret drops the marker line only; the preview remains.
  EXPECT_EQ(g.text(), "  File \"main.py\", line 2, in <module>\n    x = foo()\n");

  // Zero-length range: one tilde; column not past the removed white space: 4 spaces.
  StackFrame h = frame("  abc", {1, 2}, {1, 2});
  EXPECT_EQ(h.text(), "  File \"main.py\", line 1, in <module>\n    abc\n    ~\n");
  StackFrame k = frame("abc", {1, 2}, {1, 4});
  // Nothing is trimmed, so column 2 adds one space to the indent of four, and 4 - 2 gives two
  // tildes.
  EXPECT_EQ(k.text(), "  File \"main.py\", line 1, in <module>\n    abc\n     ~~\n");

  // Multi-line preview: every line indented, no marker line; "\r\n" is one break.
  StackFrame m = frame("f(1,\r\n  2)", {1, 1}, {2, 5});
  // The second line keeps its own two spaces after the indent, six in all.
  EXPECT_EQ(m.text(), "  File \"main.py\", line 1, in <module>\n    f(1,\n      2)\n");
}

TEST(StackFrameTest, MarkerLineCountsCharacters) {
  // Columns are characters; the marker must line up under them even when
  // the line holds multi-byte characters before the range or in it.
  struct Case {
    const char* preview;
    CodeLoc start, end;
    const char* marker;
  };
  // Marker padding is 4 + column - 1 - trimmed columns. In the third row that is 4 + 7 - 1 - 2 = 8
  // spaces, and in the last 4 + 4 - 1 - 1 = 6.
  const Case cases[] = {
      {"\xC3\xA9 = 1/0", {1, 5}, {1, 8}, "        ~~~\n"},           // é = 1/0
      {"s = \"\xC3\xBC\" + 1", {1, 5}, {1, 12}, "        ~~~~~~~\n"},  // s = "ü" + 1
      // two ideographic spaces (3 bytes each) of indentation are two columns
      {"\xE3\x80\x80\xE3\x80\x80x = 1/0", {1, 7}, {1, 10}, "        ~~~\n"},
      // a no-break space (2 bytes) as indentation: f(x) with x marked
      {"\xC2\xA0" "f(x)", {1, 4}, {1, 5}, "      ~\n"},
  };
  for (const Case& c : cases) {
    StackFrame f = frame(c.preview, c.start, c.end);
    std::string text = f.text();
    // The search starts before the final newline, so it finds the break ahead of the marker line.
    std::string marker = text.substr(text.rfind('\n', text.size() - 2) + 1);
    EXPECT_EQ(marker, c.marker) << c.preview;
  }
}

TEST(StackFrameTest, ExceptionRecordEquality) {
  ObrixException a(ExcType::ValueError, "bad");
  a.traceback.push_back(frame("x", {1, 1}, {1, 2}));
  ObrixException b = a;
  EXPECT_EQ(a, b);
  // Points b at another string; a still holds "x", so a difference inside one traceback frame must
  // make the exceptions unequal.
  b.traceback[0].preview_line = std::make_shared<const std::string>("y");
  EXPECT_FALSE(a == b);
}

}  // namespace
}  // namespace obrix
