/*
 * Builds and compares the extra data of Unicode and JSON errors, and renders traceback frames as
 * text. new_decode and new_encode return null for oversized input, and callers must test for that
 * before wrapping the record, because the ExcExtraData constructors reject null. A moved-from
 * ExcExtraData does hold a null pointer, which copying and comparison accept.
 */
#include "obrix-types/src/exceptions.hpp"

#include "obrix-types/src/internal_error.hpp"
#include "obrix-types/src/unicode/unicode.hpp"
#include "obrix-types/src/utf8.hpp"

namespace obrix {

std::unique_ptr<UnicodeErrorData> UnicodeErrorData::new_decode(std::string_view encoding,
                                                               std::string_view input, std::size_t start,
                                                               std::size_t end, std::string_view reason) {
  // Tested before anything is copied. An input of exactly 65536 bytes is kept, and one of 65537
  // gives null.
  if (input.size() > kMaxObjectBytes) return nullptr;
  auto d = std::make_unique<UnicodeErrorData>();
  d->encoding = std::string(encoding);
  d->object = UnicodeErrorObject{UnicodeErrorObject::Kind::Bytes, std::string(input)};
  d->start = start;
  d->end = end;
  d->reason = std::string(reason);
  return d;
}

std::unique_ptr<UnicodeErrorData> UnicodeErrorData::new_encode(std::string_view encoding,
                                                               std::string_view input, std::size_t start,
                                                               std::size_t end, std::string_view reason) {
  // The input is UTF-8 text and the limit counts its bytes, so 30000 three-byte characters (90000
  // bytes) are already too long.
  if (input.size() > kMaxObjectBytes) return nullptr;
  auto d = std::make_unique<UnicodeErrorData>();
  d->encoding = std::string(encoding);
  d->object = UnicodeErrorObject{UnicodeErrorObject::Kind::Str, std::string(input)};
  d->start = start;
  d->end = end;
  d->reason = std::string(reason);
  return d;
}

ExcExtraData::ExcExtraData(std::unique_ptr<UnicodeErrorData> d) : v_(std::move(d)) {
  // Looks at v_ rather than d, which is null once it has been moved from.
  invariant(std::get<0>(v_) != nullptr, "ExcExtraData: null Unicode error data");
}
ExcExtraData::ExcExtraData(std::unique_ptr<JsonErrorData> d) : v_(std::move(d)) {
  invariant(std::get<1>(v_) != nullptr, "ExcExtraData: null JSON error data");
}

// The variant holds unique_ptr and cannot be copied, so start from a null record and let the
// assignment clone the other one.
ExcExtraData::ExcExtraData(const ExcExtraData& other) : v_(std::unique_ptr<UnicodeErrorData>()) {
  *this = other;
}

ExcExtraData& ExcExtraData::operator=(const ExcExtraData& other) {
  if (this == &other) return *this;
  if (other.kind() == Kind::Unicode) {
    const auto* u = other.unicode();
    // The clone is complete before the old record is released, so a failed allocation leaves this
    // object unchanged. A null source stays null and keeps its kind.
    v_ = u ? std::make_unique<UnicodeErrorData>(*u) : std::unique_ptr<UnicodeErrorData>();
  } else {
    const auto* j = other.json();
    v_ = j ? std::make_unique<JsonErrorData>(*j) : std::unique_ptr<JsonErrorData>();
  }
  return *this;
}

const UnicodeErrorData* ExcExtraData::unicode() const noexcept {
  auto* p = std::get_if<0>(&v_);
  return p ? p->get() : nullptr;
}
const JsonErrorData* ExcExtraData::json() const noexcept {
  auto* p = std::get_if<1>(&v_);
  return p ? p->get() : nullptr;
}

bool operator==(const ExcExtraData& a, const ExcExtraData& b) {
  if (a.kind() != b.kind()) return false;
  if (a.kind() == ExcExtraData::Kind::Unicode) {
    const auto *x = a.unicode(), *y = b.unicode();
    // Pointer equality settles the case of two nulls; otherwise both records must exist and match
    // in content.
    return x == y || (x && y && *x == *y);
  }
  const auto *x = a.json(), *y = b.json();
  return x == y || (x && y && *x == *y);
}

std::string unicode_decode_error_message(std::string_view encoding, std::uint8_t byte, std::size_t start,
                                         std::size_t end, std::string_view reason) {
  // end is exclusive: 4 and 5 print "position 4", while 4 and 6 print "position 4-5". The byte
  // value appears only in the first form.
  if (end == start + 1)
    return fmt::format("'{}' codec can't decode byte 0x{:02x} in position {}: {}", encoding, byte, start,
                       reason);
  // end > start for every real failure; an empty range still prints sanely.
  std::size_t last = end > 0 ? end - 1 : 0;
  return fmt::format("'{}' codec can't decode bytes in position {}-{}: {}", encoding, start, last, reason);
}

namespace {

// Byte length of the leading white space of `s`.
std::size_t leading_white_space(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    char32_t cp = 0;
    utf8::Utf8Error err{};
    std::size_t n = utf8::decode_one(s, pos, cp, err);
    // A length of 0 means the bytes did not decode. Stopping there treats them as text and keeps
    // the loop from standing still.
    if (n == 0 || !unicode::is_white_space(cp)) break;
    pos += n;
  }
  return pos;
}

}  // namespace

void StackFrame::write_text(std::string& out) const {
  if (hide_frame_name)
    fmt::format_to(std::back_inserter(out), "  File \"{}\", line {}", filename, start.line);
  else
    fmt::format_to(std::back_inserter(out), "  File \"{}\", line {}, in {}", filename, start.line,
                   frame_name ? std::string_view(*frame_name) : std::string_view("<module>"));
  out.push_back('\n');
  if (!preview_line) return;
  std::string_view preview = *preview_line;
  // A range over several lines prints the whole preview with its own indentation and no marker
  // line, whatever hide_caret says.
  if (start.line != end.line) {
    // Each line of the preview, split like text lines: "\r\n" is one break.
    std::size_t pos = 0;
    // A final line feed adds no empty line: "a\nb\n" prints two lines, because pos then equals the
    // size.
    while (pos < preview.size()) {
      std::size_t nl = preview.find('\n', pos);
      std::string_view line =
          preview.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
      if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
      out.append("    ");
      out.append(line);
      out.push_back('\n');
      if (nl == std::string_view::npos) break;
      pos = nl + 1;
    }
    return;
  }
  // The source indentation is replaced by a fixed four spaces, so the marker position below has to
  // be shifted by the same amount.
  std::size_t removed_bytes = leading_white_space(preview);
  out.append("    ");
  out.append(preview.substr(removed_bytes));
  out.push_back('\n');
  if (hide_caret) return;
  // Columns count characters, so the removed indentation must too: a
  // multi-byte space (U+3000, U+00A0) is one column, not two or three.
  std::size_t removed = utf8::count_code_points(preview.substr(0, removed_bytes));
  std::size_t c = start.column;
  // Columns start at 1, hence 3 and not 4. With 8 characters removed, column 9 gives 4 spaces,
  // right under the first printed character, and column 13 gives 8. A start inside the removed
  // indentation also falls back to 4.
  std::size_t spaces = c > removed ? c - removed + 3 : 4;
  // A range that ends before it starts cannot come from the source map;
  // mark one character rather than underflow.
  std::size_t tildes = end.column > start.column ? end.column - start.column : 1;
  out.append(spaces, ' ');
  // The end column is exclusive, so columns 9 to 12 get three marks.
  out.append(tildes, '~');
  out.push_back('\n');
}

std::string StackFrame::text() const {
  std::string out;
  write_text(out);
  return out;
}

bool operator==(const StackFrame& a, const StackFrame& b) {
  // Frames can share one preview string, so equal pointers, or two nulls, avoid comparing the
  // text; separate copies with the same text are equal too.
  bool same_preview = a.preview_line == b.preview_line ||
                      (a.preview_line && b.preview_line && *a.preview_line == *b.preview_line);
  return a.filename == b.filename && a.start == b.start && a.end == b.end && a.frame_name == b.frame_name &&
         same_preview && a.hide_caret == b.hide_caret && a.hide_frame_name == b.hide_frame_name;
}

}  // namespace obrix
