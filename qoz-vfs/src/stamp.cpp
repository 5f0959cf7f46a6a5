/*
 * Turns node kinds, 128-bit times and whole stamps into the text that messages show, and compares
 * two stamps field by field, file identity and both times included, so that a change in one field
 * is enough to make them differ.
 */
#include "qoz-vfs/src/stamp.hpp"

namespace qoz {

std::string_view node_kind_name(NodeKind kind) noexcept {
  switch (kind) {
    case NodeKind::File: return "File";
    case NodeKind::Directory: return "Directory";
    case NodeKind::Symlink: return "Symlink";
  }
  return "File";
}

// The standard to_string has no __int128 overload, so digits are peeled off from the lowest up and
// reversed at the end: -17 collects '7', '1', '-' and comes out as "-17".
std::string i128_to_string(__int128 v) {
  bool neg = v < 0;
  // Work on the magnitude as unsigned so the most negative value is exact.
  unsigned __int128 m = neg ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(v)
                            : static_cast<unsigned __int128>(v);
  std::string digits;
  // The body runs before the test so that zero still yields the single digit "0".
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  } while (m != 0);
  if (neg) digits.push_back('-');
  return std::string(digits.rbegin(), digits.rend());
}

std::string FileStamp::debug() const {
  std::string s = "FileStamp { kind: ";
  s += node_kind_name(kind);
  s += ", size: " + std::to_string(size);
  s += ", mode: " + std::to_string(mode);
  s += ", mtime_ns: " + i128_to_string(mtime_ns);
  s += ", ctime_ns: ";
  s += ctime_ns ? "Some(" + i128_to_string(*ctime_ns) + ")" : std::string("None");
  s += ", file_id: PlatformFileId { high: " + std::to_string(file_id.high) +
       ", low: " + std::to_string(file_id.low) + " } }";
  return s;
}

bool stamp_matches(const FileStamp& a, const FileStamp& b) noexcept {
  return a.kind == b.kind && a.size == b.size && a.mode == b.mode && a.file_id == b.file_id &&
         a.mtime_ns == b.mtime_ns && a.ctime_ns == b.ctime_ns;
}

}  // namespace qoz
