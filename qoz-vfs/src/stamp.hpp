#pragma once
// The metadata stamp of a host node: what capture records for every node and
// what later reads compare against to notice that the host moved under us.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qoz {

enum class NodeKind : std::uint8_t { File = 0, Directory = 1, Symlink = 2 };

// "File", "Directory", "Symlink": the kind as messages show it.
std::string_view node_kind_name(NodeKind kind) noexcept;

// Identity of a host object: (st_dev, st_ino), compared as a pair.
struct PlatformFileId {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  friend bool operator==(const PlatformFileId&, const PlatformFileId&) = default;
};

struct FileStamp {
  NodeKind kind = NodeKind::File;
  std::uint64_t size = 0;
  std::uint32_t mode = 0;  // permission bits only (st_mode & 0o7777)
  __int128 mtime_ns = 0;
  std::optional<__int128> ctime_ns;  // absent only in stamps decoded from old records
  PlatformFileId file_id;

  // Equality of every field, the presence of ctime_ns included.
  friend bool operator==(const FileStamp&, const FileStamp&) = default;

  // FileStamp { kind: File, size: 5, mode: 420, mtime_ns: 17, ctime_ns: Some(17),
  //   file_id: PlatformFileId { high: 1, low: 2 } }
  std::string debug() const;
};

// True only when kind, size, mode, file identity, modification time and
// change time all agree (two absent change times agree).
bool stamp_matches(const FileStamp& a, const FileStamp& b) noexcept;

// Decimal text of a signed 128-bit value.
std::string i128_to_string(__int128 v);

}  // namespace qoz
