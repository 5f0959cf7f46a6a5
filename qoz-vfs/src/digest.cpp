/*
 * Defines the byte encodings of node states, read and write sets, listings and diff entries, and
 * the digests taken over them. Encoders append to a ByteWriter, and the finished bytes go through
 * domain_digest, which frames them with a context name and both lengths before hashing. Optional
 * parts are preceded by a tag byte and collections by their count, so absent and present values
 * encode differently. Changing a tag, a width or the order of fields changes the resulting
 * digests.
 */
#include "qoz-vfs/src/digest.hpp"

#include <cstring>

#include "obrix-types/src/internal_error.hpp"

namespace qoz {
namespace {

// Shifts instead of copying memory, so the bytes are little-endian on any host: 258 becomes 02 01
// followed by six zeros.
void put_u64(Blake3Hasher& h, std::uint64_t v) {
  std::uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  h.update(b, 8);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<Digest> Digest::from_hex(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  Digest d;
  for (std::size_t i = 0; i < 32; ++i) {
    // Either case is accepted and the first character is the high nibble: "3a" gives 3 << 4 | 10 =
    // 58.
    int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    d.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return d;
}

Digest blake3_hash(const void* data, std::size_t len) noexcept { return Digest{blake3(data, len)}; }
Digest blake3_hash(std::string_view data) noexcept { return blake3_hash(data.data(), data.size()); }

// The explicit length 4 keeps the NUL, which a view made from the literal would drop. For
// "diff-v1" the frame is 4 + 8 + 7 + 8 = 27 bytes. The length goes in before the data, so the
// caller must then feed exactly data_length bytes to match domain_digest.
DomainHasher::DomainHasher(std::string_view context, std::uint64_t data_length) noexcept {
  h_.update("qoz\0", 4);
  put_u64(h_, context.size());
  h_.update(context);
  put_u64(h_, data_length);
}

Digest DomainHasher::finalize() const noexcept { return Digest{h_.finalize()}; }

Digest domain_digest(std::string_view context, std::string_view data) noexcept {
  DomainHasher h(context, data.size());
  h.update(data);
  return h.finalize();
}

// Kind, size, mode and an identity tag take 1 + 8 + 4 + 1 = 14 bytes. Tag 1 adds the 32 digest
// bytes; tag 2 adds the stamp, whose optional ctime has a tag of its own, so the two stamp lengths
// cannot be confused.
void encode_node_state(obrix::ByteWriter& out, const NodeState& state) {
  out.u8(static_cast<std::uint8_t>(state.kind) + 1);
  out.u64(state.size);
  out.u32(state.mode);
  if (const auto* d = std::get_if<Digest>(&state.identity)) {
    out.u8(1);
    out.bytes(d->bytes);
  } else if (const auto* st = std::get_if<FileStamp>(&state.identity)) {
    out.u8(2);
    out.u8(static_cast<std::uint8_t>(st->kind) + 1);
    out.u64(st->size);
    out.u32(st->mode);
    out.i128(st->mtime_ns);
    if (st->ctime_ns) {
      out.u8(1);
      out.i128(*st->ctime_ns);
    } else {
      out.u8(0);
    }
    out.u64(st->file_id.high);
    out.u64(st->file_id.low);
  } else {
    out.u8(0);
  }
}

// Identities of different forms are unequal even for the same bytes: a node known by its stamp
// does not match one known by its digest.
bool node_state_eq(const NodeState& a, const NodeState& b) noexcept {
  if (a.kind != b.kind || a.size != b.size) return false;
  return a.identity == b.identity;
}

namespace {

void encode_optional_digest(obrix::ByteWriter& out, const std::optional<Digest>& d) {
  if (d) {
    out.u8(1);
    out.bytes(d->bytes);
  } else {
    out.u8(0);
  }
}

}  // namespace

// The map iterates in ascending path order, so the order in which a run made its observations does
// not affect the bytes. An empty set is still encoded, as a zero count.
void encode_read_set(obrix::ByteWriter& out, const ReadSet& reads) {
  out.u64(reads.size());
  for (const auto& [path, dep] : reads) {
    out.lp_bytes(path.view());
    switch (dep.metadata.kind) {
      case MetadataObservation::Kind::NotObserved: out.u8(0); break;
      case MetadataObservation::Kind::Absent: out.u8(1); break;
      case MetadataObservation::Kind::Present:
        out.u8(2);
        // Kind and state are separate fields, so this stops a Present observation without a state
        // before it is dereferenced.
        obrix::invariant(dep.metadata.state.has_value(), "present observation carries a state");
        encode_node_state(out, *dep.metadata.state);
        break;
    }
    encode_optional_digest(out, dep.content);
    encode_optional_digest(out, dep.listing);
  }
}

void encode_write_set(obrix::ByteWriter& out, const WriteSet& writes) {
  out.u64(writes.size());
  for (const auto& [path, dep] : writes) {
    out.lp_bytes(path.view());
    // An empty dependency means the snapshot had no node at the path, and is recorded as 0 rather
    // than left out.
    if (dep) {
      out.u8(1);
      encode_node_state(out, *dep);
    } else {
      out.u8(0);
    }
  }
}

Digest digest_read_set(const ReadSet& reads) {
  obrix::ByteWriter w;
  encode_read_set(w, reads);
  return domain_digest("read-set-v1", w.view());
}

Digest digest_write_set(const WriteSet& writes) {
  obrix::ByteWriter w;
  encode_write_set(w, writes);
  return domain_digest("write-set-v1", w.view());
}

std::string_view diff_kind_name(DiffKind kind) noexcept {
  switch (kind) {
    case DiffKind::Create: return "create";
    case DiffKind::Delete: return "delete";
    case DiffKind::Modify: return "modify";
    case DiffKind::MetadataChange: return "metadata_change";
  }
  // Reached only by a value outside the enumeration, since the switch returns for each named kind.
  return "create";
}

void encode_diff_entry(obrix::ByteWriter& out, const DiffEntry& entry) {
  out.lp_bytes(entry.path.view());
  out.u8(static_cast<std::uint8_t>(entry.kind) + 1);
  // Looping over pointers avoids copying the states. For a created file with a digest, the bytes
  // after the path are the kind 1, the tag 0 for before, the tag 1 for after and 46 bytes of
  // state.
  for (const auto* side : {&entry.before, &entry.after}) {
    if (*side) {
      out.u8(1);
      encode_node_state(out, **side);
    } else {
      out.u8(0);
    }
  }
}

Digest diff_digest(std::string_view encoded_entries) noexcept { return domain_digest("diff-v1", encoded_entries); }

Digest directory_digest(std::string_view encoded_listing) noexcept {
  return domain_digest("directory-v1", encoded_listing);
}

void encode_listing_child(obrix::ByteWriter& out, const VPath& child, const NodeState& state) {
  out.lp_bytes(child.view());
  encode_node_state(out, state);
}

Digest runtime_config_digest(std::string_view record) noexcept { return domain_digest("runtime-config-v1", record); }

Digest principal_digest(std::string_view principal) noexcept { return domain_digest("principal-v1", principal); }

Digest approval_digest(const TransactionId& transaction, const Digest& principal, std::uint64_t issued_at_unix_ms,
                       std::uint64_t expires_at_unix_ms) noexcept {
  // Fixed layout: transaction at 0, principal at 32, issue time at 64, expiry at 72, both times
  // little-endian. With all widths constant, no inner lengths or tags are needed.
  std::uint8_t rec[80];
  std::memcpy(rec, transaction.bytes.data(), 32);
  std::memcpy(rec + 32, principal.bytes.data(), 32);
  for (int i = 0; i < 8; ++i) {
    rec[64 + i] = static_cast<std::uint8_t>(issued_at_unix_ms >> (8 * i));
    rec[72 + i] = static_cast<std::uint8_t>(expires_at_unix_ms >> (8 * i));
  }
  return domain_digest("approval-v1", std::string_view(reinterpret_cast<const char*>(rec), 80));
}

}  // namespace qoz
