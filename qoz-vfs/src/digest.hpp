#pragma once
// The 32-byte digest and the domain-framed digest every stored or compared
// record is hashed with: "qoz" NUL, u64-LE context length, context, u64-LE
// data length, data.
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <map>
#include <string_view>
#include <variant>
#include <vector>

#include "obrix-types/src/bytes_io.hpp"
#include "qoz-vfs/src/blake3.hpp"
#include "qoz-vfs/src/stamp.hpp"
#include "qoz-vfs/src/vpath.hpp"

namespace qoz {

struct Digest {
  std::array<std::uint8_t, 32> bytes{};

  std::string hex() const { return to_hex(bytes); }
  // Parses exactly 64 lowercase or uppercase hexadecimal characters.
  static std::optional<Digest> from_hex(std::string_view text);

  friend bool operator==(const Digest&, const Digest&) = default;
  friend auto operator<=>(const Digest&, const Digest&) = default;
};

using TransactionId = Digest;

// Plain BLAKE3 of the bytes, no framing (content digests, checksums, blob keys).
Digest blake3_hash(std::string_view data) noexcept;
Digest blake3_hash(const void* data, std::size_t len) noexcept;

// The domain-separated digest of `data` under `context`.
Digest domain_digest(std::string_view context, std::string_view data) noexcept;

// Incremental form of domain_digest for data assembled in pieces: the total
// data length must be known before the data is fed.
class DomainHasher {
 public:
  DomainHasher(std::string_view context, std::uint64_t data_length) noexcept;
  void update(std::string_view data) noexcept { h_.update(data); }
  void update(const void* data, std::size_t len) noexcept { h_.update(data, len); }
  Digest finalize() const noexcept;

 private:
  Blake3Hasher h_;
};

// ---------------------------------------------------------------------------
// Node states and the canonical encodings. Every byte below is a contract:
// the store, the commit and recovery recompute these digests from stored data.

// A directory the program created has no content identity.
struct NoContent {
  friend bool operator==(const NoContent&, const NoContent&) = default;
};

// What identifies a node's content: nothing, the plain BLAKE3 digest of its
// bytes (a symlink's target text), or the stamp captured from the host while
// its bytes have not been loaded.
using ContentIdentity = std::variant<NoContent, Digest, FileStamp>;

struct NodeState {
  NodeKind kind = NodeKind::File;
  std::uint64_t size = 0;
  std::uint32_t mode = 0;
  ContentIdentity identity;

  // Equal in every field, mode included (two stamps equal in every field).
  friend bool operator==(const NodeState&, const NodeState&) = default;

  // The state of a captured node: kind, size and mode from the stamp, the
  // stamp itself as identity.
  static NodeState from_stamp(const FileStamp& stamp) {
    return NodeState{stamp.kind, stamp.size, stamp.mode, stamp};
  }
};

// 14 bytes (no content), 46 (digest), 60 (stamp without ctime), 76 (with).
void encode_node_state(obrix::ByteWriter& out, const NodeState& state);
// Same kind, size and identity; the mode is not compared.
bool node_state_eq(const NodeState& a, const NodeState& b) noexcept;

// Byte totals saturate instead of wrapping.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t r = a + b;
  return r < a ? UINT64_MAX : r;
}

// ---------------------------------------------------------------------------
// Read and write sets: what a run observed of the snapshot and the snapshot's
// state of every path before the run first changed it.

struct MetadataObservation {
  enum class Kind : std::uint8_t { NotObserved = 0, Absent = 1, Present = 2 };
  Kind kind = Kind::NotObserved;
  std::optional<NodeState> state;  // set exactly when kind is Present

  static MetadataObservation absent() { return {Kind::Absent, std::nullopt}; }
  static MetadataObservation present(NodeState s) { return {Kind::Present, std::move(s)}; }
  friend bool operator==(const MetadataObservation&, const MetadataObservation&) = default;
};

struct ReadDependency {
  MetadataObservation metadata;
  std::optional<Digest> content;  // content digest of the snapshot file read
  std::optional<Digest> listing;  // listing digest of the snapshot directory listed
  friend bool operator==(const ReadDependency&, const ReadDependency&) = default;
};

// The snapshot's state at the path, or none when the snapshot had no node.
using WriteDependency = std::optional<NodeState>;

using ReadSet = std::map<VPath, ReadDependency>;
using WriteSet = std::map<VPath, WriteDependency>;

void encode_read_set(obrix::ByteWriter& out, const ReadSet& reads);
void encode_write_set(obrix::ByteWriter& out, const WriteSet& writes);
Digest digest_read_set(const ReadSet& reads);
Digest digest_write_set(const WriteSet& writes);

// ---------------------------------------------------------------------------
// Diff entries.

enum class DiffKind : std::uint8_t { Create = 0, Delete = 1, Modify = 2, MetadataChange = 3 };
// "create", "delete", "modify", "metadata_change".
std::string_view diff_kind_name(DiffKind kind) noexcept;

struct DiffEntry {
  VPath path;
  DiffKind kind = DiffKind::Create;
  std::optional<NodeState> before;  // the state in the snapshot
  std::optional<NodeState> after;   // the state the run leaves
  friend bool operator==(const DiffEntry&, const DiffEntry&) = default;
};

void encode_diff_entry(obrix::ByteWriter& out, const DiffEntry& entry);
// "diff-v1" over the concatenated encoded entries (no count).
Digest diff_digest(std::string_view encoded_entries) noexcept;

// ---------------------------------------------------------------------------
// Small digest routines, one context each.

// "directory-v1" over an encoded listing: per child in ascending order, u64
// length of the child's full path, the path, its encoded NodeState.
Digest directory_digest(std::string_view encoded_listing) noexcept;
// Appends one child to a listing encoding.
void encode_listing_child(obrix::ByteWriter& out, const VPath& child, const NodeState& state);
// "runtime-config-v1" over one configuration fingerprint record.
Digest runtime_config_digest(std::string_view record) noexcept;
// "principal-v1" over an approving principal's name.
Digest principal_digest(std::string_view principal) noexcept;
// "approval-v1" over the 80-byte record: transaction id, principal digest,
// u64 issued_at_unix_ms, u64 expires_at_unix_ms.
Digest approval_digest(const TransactionId& transaction, const Digest& principal,
                       std::uint64_t issued_at_unix_ms, std::uint64_t expires_at_unix_ms) noexcept;

}  // namespace qoz
