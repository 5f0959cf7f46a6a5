// Text forms of file objects and paths.
#include "obrix/src/types/repr_body.hpp"

namespace obrix::repr_detail {

void repr_file(const OpenFile& f, TextOut& out) {
  static constexpr std::string_view kText[] = {"r", "r+", "w", "w+", "a", "a+"};
  static constexpr std::string_view kBinary[] = {"rb", "rb+", "wb", "wb+", "ab", "ab+"};
  // An index of 6 or more falls back to 0, the plain read mode, which keeps both table lookups in
  // bounds.
  std::uint8_t m = f.mode_kind < 6 ? f.mode_kind : 0;
  std::string_view cls = "_io.TextIOWrapper";
  // Binary files only: 0 (rb) is the reader, 2 and 4 (wb, ab) the writer, and the "+" modes 1, 3
  // and 5 the random class.
  if (f.binary) cls = m == 0 ? "_io.BufferedReader" : (m == 2 || m == 4) ? "_io.BufferedWriter" : "_io.BufferedRandom";
  out.put('<');
  out.put(cls);
  out.put(" name=");
  write_str_literal(f.path, out);
  out.put(" mode=");
  write_str_literal(f.binary ? kBinary[m] : kText[m], out);
  out.put('>');
}

void repr_path(const PathData& p, TextOut& out) {
  out.put("PosixPath(");
  write_str_literal(p.text, out);
  out.put(')');
}

}  // namespace obrix::repr_detail
