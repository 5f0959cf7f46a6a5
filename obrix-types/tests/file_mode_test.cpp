/*
 * Table-driven checks of FileMode::parse and of what a FileMode reports about itself. Parsing is
 * tested from both sides: accepted strings must give the expected kind and binary flag, refused
 * strings the exact error text. The last test builds its values directly, since the plus strings
 * tried here are refused by parse and the plus kinds still need their text and access flags
 * checked.
 */
#include <gtest/gtest.h>

#include "obrix-types/src/file_mode.hpp"

namespace obrix {
namespace {

TEST(FileModeTest, ParsesAcceptedModes) {
  struct Case {
    const char* text;
    FileModeKind kind;
    bool binary;
  };
  // Letter order doesn't matter, and 't' only spells out the default: "br" equals "rb", and "rt"
  // equals "r" with binary false.
  const Case cases[] = {
      {"r", FileModeKind::Read, false},  {"rb", FileModeKind::Read, true},   {"br", FileModeKind::Read, true},
      {"rt", FileModeKind::Read, false}, {"tr", FileModeKind::Read, false},  {"w", FileModeKind::Write, false},
      {"wb", FileModeKind::Write, true}, {"a", FileModeKind::Append, false}, {"ab", FileModeKind::Append, true},
  };
  for (const auto& c : cases) {
    auto r = FileMode::parse(c.text);
    ASSERT_TRUE(r.ok()) << c.text;
    EXPECT_EQ(r.value(), (FileMode{c.kind, c.binary})) << c.text;
  }
}

TEST(FileModeTest, RefusalMessages) {
  const char* kMissing = "Must have exactly one of create/read/write/append mode and at most one plus";
  const char* kTwoLetters = "must have exactly one of create/read/write/append mode";
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // The rows also pin which complaint wins. "tb" lacks a mode letter too, yet reports the
  // text/binary clash. A stray character is echoed whole, so a two-byte é appears as both bytes.
  // The NUL row needs explicit lengths: 14 bytes of prefix plus the NUL make 15.
  const Case cases[] = {
      {"", kMissing},
      {"b", kMissing},
      {"tb", "can't have text and binary mode at once"},
      {"rw", kTwoLetters},
      {"rr", kTwoLetters},
      {"rbb", "invalid mode: binary mode specified twice"},
      {"rtt", "invalid mode: text mode specified twice"},
      {"rtb", "can't have text and binary mode at once"},
      {"r+", "update modes ('+') are not yet supported"},
      {"rb+", "update modes ('+') are not yet supported"},
      {"x", "exclusive creation mode is not supported"},
      {"xb", "exclusive creation mode is not supported"},
      {"rx", "exclusive creation mode is not supported"},
      {"xr", "exclusive creation mode is not supported"},
      {"rz", "invalid mode: z"},
      {"U", "invalid mode: U"},
      {"r\xC3\xA9", "invalid mode: \xC3\xA9"},
      {std::string_view("r\0", 2), std::string_view("invalid mode: \0", 15)},
  };
  for (const auto& c : cases) {
    auto r = FileMode::parse(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.message) << c.text;
  }
}

TEST(FileModeTest, CanonicalTextAndAccess) {
  struct Case {
    FileModeKind kind;
    const char* text;
    const char* binary_text;
    bool readable;
    bool writable;
  };
  const Case cases[] = {
      {FileModeKind::Read, "r", "rb", true, false},       {FileModeKind::ReadPlus, "r+", "rb+", true, true},
      {FileModeKind::Write, "w", "wb", false, true},      {FileModeKind::WritePlus, "w+", "wb+", true, true},
      {FileModeKind::Append, "a", "ab", false, true},     {FileModeKind::AppendPlus, "a+", "ab+", true, true},
  };
  // The binary flag adds a 'b' before any plus ("rb+") and must not affect access, so readable is
  // checked with it set and writable with it clear.
  for (const auto& c : cases) {
    EXPECT_EQ((FileMode{c.kind, false}).text(), c.text);
    EXPECT_EQ((FileMode{c.kind, true}).text(), c.binary_text);
    EXPECT_EQ((FileMode{c.kind, true}).readable(), c.readable) << c.text;
    EXPECT_EQ((FileMode{c.kind, false}).writable(), c.writable) << c.text;
  }
  EXPECT_EQ(current_dir_string(), ".");
}

}  // namespace
}  // namespace obrix
