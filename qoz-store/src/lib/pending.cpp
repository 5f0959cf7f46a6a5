/*
 * Turns a pending artifact into one byte string and back, with strict bounds in both directions.
 * Encoding runs through a Writer that appends to a size-capped buffer, and decoding runs through a
 * Reader whose single cursor moves only when a read succeeds. Both sides walk the fields in the
 * same fixed order, with no field names or padding, so a change to one must be mirrored in the
 * other. The first failure ends the work and is returned as a PendingArtifactError. Decoding
 * checks form and limits only; it does not compare the contents with the binding digests it reads.
 */
#include "qoz-store/src/lib/pending.hpp"

#include <cstring>
#include <new>
#include <stdexcept>

#include <fmt/format.h>

#include "obrix-types/src/bytes_io.hpp"
#include "obrix-types/src/utf8.hpp"

namespace qoz {

namespace {

// Exactly eight bytes: the decoder compares and skips a literal 8, so a marker of another length
// would need those literals changed as well.
constexpr std::string_view kPendingMagic = "QOZPND01";
// Stops the decoder's flag loop before a huge stored count can drive it. With seven known tags in
// strictly rising order, no more than seven flags can pass anyway.
constexpr std::uint64_t kMaxRiskFlags = 32;

using Err = PendingArtifactError;

}  // namespace

// --- errors -------------------------------------------------------------------

Err Err::too_large(const char* what, std::uint64_t size, std::uint64_t maximum) {
  // The error keeps the bare pointer, not a copy, so `what` must outlive it; the callers here pass
  // string literals.
  Err e;
  e.kind = Kind::TooLarge;
  e.what = what;
  e.size = size;
  e.maximum = maximum;
  return e;
}
// `size` carries the number of bytes requested. `unrepresentable` selects the message: true when
// the string type can't hold that many bytes, false when the allocator refused them.
Err Err::allocation_failed(const char* what, std::uint64_t bytes, bool unrepresentable) {
  Err e;
  e.kind = Kind::AllocationFailed;
  e.what = what;
  e.size = bytes;
  e.message = unrepresentable
                  ? "memory allocation failed because the computed capacity exceeded the collection's maximum"
                  : "memory allocation failed because the memory allocator returned an error";
  return e;
}
// `size` is reused for the byte offset, which is how to_string prints it for this kind.
Err Err::corrupt(std::uint64_t offset, const char* reason) {
  Err e;
  e.kind = Kind::Corrupt;
  e.size = offset;
  e.reason = reason;
  return e;
}
Err Err::result_value(const char* operation, std::string message) {
  Err e;
  e.kind = Kind::ResultValue;
  e.operation = operation;
  e.message = std::move(message);
  return e;
}
Err Err::unsupported(std::string text) {
  Err e;
  e.kind = Kind::UnsupportedValue;
  e.message = std::move(text);
  return e;
}
Err Err::binding_mismatch() {
  Err e;
  e.kind = Kind::BindingMismatch;
  return e;
}

// Which fields mean anything depends on `kind`: `size` is a size, a byte count or an offset. The
// switch has no default, so a compiler can warn about an unhandled kind, and the last return
// covers a value outside the enumeration.
std::string Err::to_string() const {
  switch (kind) {
    case Kind::TooLarge: return fmt::format("pending artifact {} is {}; maximum is {}", what, size, maximum);
    case Kind::AllocationFailed:
      return fmt::format("cannot allocate {} bytes for pending artifact {}: {}", size, what, message);
    case Kind::Corrupt: return fmt::format("pending artifact is corrupt at byte {}: {}", size, reason);
    case Kind::ResultValue: return fmt::format("cannot {} pending result value: {}", operation, message);
    case Kind::UnsupportedValue: return fmt::format("pending artifact contains an unsupported value: {}", message);
    case Kind::BindingMismatch: return "pending artifact diff or dependencies do not match its transaction binding";
  }
  return "pending artifact error";
}

// --- writer -------------------------------------------------------------------

PendingResult<void> ArtifactBuffer::append(const void* data, std::size_t n) {
  const std::uint64_t l = bytes_.size();
  // Compares by subtraction because l + n could wrap; `bytes_` never exceeds `max_`, so max_ - l
  // can't. Once this passes, l + n below can't overflow either. The sum in the error saturates for
  // the same reason.
  if (n > max_ - l) return obrix::unexpected(Err::too_large("pending artifact", saturating_add(l, n), max_));
  if (l + n > cap_) {
    // At least doubles, with a first step of 4096, and is clipped to the maximum. For example,
    // with 4000 bytes held in a capacity of 4096, appending 200 needs 4200, so the capacity
    // becomes 8192. A single append larger than the doubled size gets just what it needs.
    std::uint64_t grown = std::min(std::max<std::uint64_t>(l + n, 2 * std::max<std::uint64_t>(cap_, 2048)), max_);
    if (grown > bytes_.max_size()) return obrix::unexpected(Err::allocation_failed("pending artifact", grown, true));
    try {
      bytes_.reserve(static_cast<std::size_t>(grown));
    } catch (const std::bad_alloc&) {
      return obrix::unexpected(Err::allocation_failed("pending artifact", grown, false));
    } catch (const std::length_error&) {
      return obrix::unexpected(Err::allocation_failed("pending artifact", grown, true));
    }
    // Updated only after reserve succeeded, so a failed append leaves both the bytes and the
    // recorded capacity as they were.
    cap_ = grown;
  }
  bytes_.append(static_cast<const char*>(data), n);
  return {};
}

namespace {

// Adds the format's primitive encodings on top of ArtifactBuffer: little-endian integers, raw
// 32-byte digests, strings with a 64-bit length prefix, and optionals with a one-byte presence
// tag. The size cap lives in the buffer, so every write can fail and its result must be checked.
class Writer {
 public:
  Writer(std::uint64_t max, const PendingArtifactLimits& limits) : buf_(max), limits_(limits) {}

  PendingResult<void> raw(std::string_view s) { return buf_.append(s); }
  PendingResult<void> u8(std::uint8_t v) { return buf_.append(&v, 1); }
  // Low byte first, built by shifting so the result doesn't depend on the host's byte order. A
  // ratio of 2500 is 0x09C4 and is stored as C4 09.
  PendingResult<void> u16(std::uint16_t v) {
    std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    return buf_.append(b, 2);
  }
  PendingResult<void> u64(std::uint64_t v) {
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    return buf_.append(b, 8);
  }
  PendingResult<void> digest(const Digest& d) { return buf_.append(d.bytes.data(), 32); }
  PendingResult<void> opt_digest(const std::optional<Digest>& d) {
    // An empty optional takes one byte, 0; a present one is 1 followed by its 32 bytes. The reader
    // rejects any other tag.
    OBRIX_TRY(u8(d ? 1 : 0));
    if (d) OBRIX_TRY(digest(*d));
    return {};
  }
  PendingResult<void> string(std::string_view s) {
    OBRIX_TRY(u64(s.size()));
    return raw(s);
  }
  PendingResult<void> path(const VPath& p) {
    // Checked before the length prefix goes out, against the same limit the reader applies, so an
    // artifact written under given limits doesn't fail this check when read under them.
    if (p.text().size() > limits_.max_artifact_path_bytes)
      return obrix::unexpected(Err::too_large("path", p.text().size(), limits_.max_artifact_path_bytes));
    return string(p.text());
  }
  PendingResult<void> node_state(const NodeState& s) {
    obrix::ByteWriter w(80);
    encode_node_state(w, s);
    return raw(w.view());
  }
  PendingResult<void> opt_node_state(const std::optional<NodeState>& s) {
    OBRIX_TRY(u8(s ? 1 : 0));
    if (s) OBRIX_TRY(node_state(*s));
    return {};
  }
  ArtifactBuffer& buffer() { return buf_; }

 private:
  ArtifactBuffer buf_;
  // Held by reference, so the limits must outlive the writer.
  const PendingArtifactLimits& limits_;
};

// An auto-approved decision is just the tag 1: its statistics, flags and policy digest are not
// stored. A pending one is the tag 2 followed by all of them, in the order read_decision expects.
PendingResult<void> write_decision(Writer& w, const PolicyDecision& d) {
  using Tag = PolicyDecision::Tag;
  // A denied decision has no tag in the format, so it is refused rather than stored as one of the
  // other two.
  if (d.denied()) return obrix::unexpected(Err::unsupported("denied transactions cannot be pending"));
  if (d.tag == Tag::AutoApproved) return w.u8(1);
  OBRIX_TRY(w.u8(2));
  const auto& s = d.stats;
  for (std::uint64_t v : {s.touched, s.creates, s.modifications, s.deletes, s.renames, s.changed_bytes})
    OBRIX_TRY(w.u64(v));
  OBRIX_TRY(w.u16(s.delete_ratio_bps));
  OBRIX_TRY(w.u64(s.executable_changes));
  OBRIX_TRY(w.u64(s.symlink_changes));
  OBRIX_TRY(w.u64(d.flags.size()));
  // Shifted by one so that a stored flag is never 0; read_decision accepts 1 to 7 and subtracts
  // the one again.
  for (RiskFlag f : d.flags) OBRIX_TRY(w.u8(static_cast<std::uint8_t>(static_cast<std::uint8_t>(f) + 1)));
  return w.digest(d.policy_digest);
}

// Works in two passes: the size is computed and checked against the limit first, so an oversized
// value is refused before memory is allocated for its encoding. The value is then encoded into a
// string of exactly that size.
PendingResult<void> write_result(Writer& w, const ResultValue& value, const PendingArtifactLimits& limits) {
  auto size = encoded_result_value_size(value);
  if (!size) return obrix::unexpected(Err::result_value("size", std::move(size).error()));
  if (*size > limits.max_result_value_bytes)
    return obrix::unexpected(Err::too_large("result value", *size, limits.max_result_value_bytes));
  std::string encoded;
  try {
    encoded.assign(*size, '\0');
  } catch (const std::bad_alloc&) {
    return obrix::unexpected(Err::allocation_failed("result value", *size, false));
  } catch (const std::length_error&) {
    return obrix::unexpected(Err::allocation_failed("result value", *size, true));
  }
  auto written = encode_result_value(value, reinterpret_cast<std::uint8_t*>(encoded.data()), encoded.size());
  if (!written) return obrix::unexpected(Err::result_value("encode", std::move(written).error()));
  // A shorter encoding would leave zero bytes at the end that the length prefix would count as
  // part of the value, so any difference from the computed size is an error.
  if (*written != encoded.size())
    return obrix::unexpected(Err::result_value("encode", "the encoding does not fill its computed size"));
  OBRIX_TRY(w.u64(encoded.size()));
  return w.raw(encoded);
}

}  // namespace

PendingResult<std::string> encode_pending_artifact(const PendingArtifact& a, const PendingArtifactLimits& limits) {
  Writer w(limits.max_artifact_bytes, limits);
  OBRIX_TRY(w.raw(kPendingMagic));
  const auto& b = a.binding;
  // The order of this list is the file layout, and the decoder's list must match it. Digests carry
  // no tags, so two swapped entries would decode without an error at this point.
  for (const Digest* d : {&b.base_snapshot, &b.diff, &b.read_set, &b.write_set, &b.program, &b.policy,
                          &b.runtime_config})
    OBRIX_TRY(w.digest(*d));
  OBRIX_TRY(w.opt_digest(b.intent));
  // Records only whether the receipt carried a diff list, not the list itself; the entries written
  // further down come from `a.diff`.
  OBRIX_TRY(w.u8(a.receipt.diff.empty() ? 0 : 1));
  OBRIX_TRY(write_decision(w, a.receipt.decision));
  OBRIX_TRY(write_result(w, a.receipt.result, limits));
  if (a.receipt.stdout_text.size() > limits.max_stdout_bytes)
    return obrix::unexpected(Err::too_large("stdout", a.receipt.stdout_text.size(), limits.max_stdout_bytes));
  OBRIX_TRY(w.string(a.receipt.stdout_text));
  const auto& c = a.receipt.counters;
  for (std::uint64_t v : {c.os_calls, c.read_bytes, c.write_bytes, c.directory_entries, c.output_bytes,
                          c.denied_accesses, c.result_bytes})
    OBRIX_TRY(w.u64(v));
  const auto& t = a.receipt.timings;
  for (std::uint64_t v : {t.snapshot_ns, t.execute_ns, t.diff_ns, t.policy_ns, t.bind_and_store_ns, t.commit_ns,
                          t.total_ns})
    OBRIX_TRY(w.u64(v));

  const auto& entries = a.diff.entries;
  if (entries.size() > limits.max_diff_entries)
    return obrix::unexpected(Err::too_large("diff entries", entries.size(), limits.max_diff_entries));
  OBRIX_TRY(w.u64(entries.size()));
  for (const auto& e : entries) {
    OBRIX_TRY(w.path(e.path));
    OBRIX_TRY(w.opt_node_state(e.before));
    OBRIX_TRY(w.opt_node_state(e.after));
    // Kinds are stored from 1 up, so the decoder accepts 1 to 4 and treats 0 as corrupt.
    OBRIX_TRY(w.u8(static_cast<std::uint8_t>(static_cast<std::uint8_t>(e.kind) + 1)));
  }

  if (a.read_set.size() > limits.max_dependencies)
    return obrix::unexpected(Err::too_large("read dependencies", a.read_set.size(), limits.max_dependencies));
  OBRIX_TRY(w.u64(a.read_set.size()));
  for (const auto& [path, dep] : a.read_set) {
    OBRIX_TRY(w.path(path));
    // Unlike the other kinds, this one is stored unshifted, so the enumerator values are part of
    // the format. The decoder reads 1 as absent and 2 as present, and leaves the default
    // observation for 0.
    OBRIX_TRY(w.u8(static_cast<std::uint8_t>(dep.metadata.kind)));
    if (dep.metadata.kind == MetadataObservation::Kind::Present) {
      // Callers must supply a state with every present observation; the tag just written promises
      // the reader that one follows.
      obrix::invariant(dep.metadata.state.has_value(), "present observation without a node state");
      OBRIX_TRY(w.node_state(*dep.metadata.state));
    }
    OBRIX_TRY(w.opt_digest(dep.content));
    OBRIX_TRY(w.opt_digest(dep.listing));
  }

  if (a.write_set.size() > limits.max_dependencies)
    return obrix::unexpected(Err::too_large("write dependencies", a.write_set.size(), limits.max_dependencies));
  OBRIX_TRY(w.u64(a.write_set.size()));
  for (const auto& [path, dep] : a.write_set) {
    OBRIX_TRY(w.path(path));
    OBRIX_TRY(w.opt_node_state(dep));
  }
  // Moves the bytes out rather than copying them, which leaves the writer spent.
  return std::move(w.buffer()).take();
}

// --- reader -------------------------------------------------------------------

namespace {

// A forward-only cursor over the input. All reads go through take, which keeps `pos_` within the
// input, and the helpers above it add the range and tag checks. Returned views point into the
// input, so anything that must outlive it has to be copied.
class Reader {
 public:
  Reader(std::string_view bytes, const PendingArtifactLimits& limits) : b_(bytes), limits_(limits) {}

  std::uint64_t pos() const noexcept { return pos_; }
  bool at_end() const noexcept { return pos_ == b_.size(); }
  // Reports the current position, which is just past whatever was read last. An unknown tag at
  // byte 300 is therefore reported at byte 301, while a truncated field is reported at its start.
  auto fail(const char* reason) const { return obrix::unexpected(Err::corrupt(pos_, reason)); }

  PendingResult<std::string_view> take(std::uint64_t n) {
    if (n > UINT64_MAX - pos_) return fail("artifact offset overflow");
    // The subtraction can't wrap because `pos_` never passes the end. On failure the cursor stays
    // where it was.
    if (n > b_.size() - pos_) return fail("truncated pending artifact");
    auto out = b_.substr(pos_, n);
    pos_ += n;
    return out;
  }
  // Assembles `width` bytes, lowest first: C4 09 gives 0xC4 + (0x09 << 8) = 2500. The width must
  // be 1 to 8, since a longer one would shift past 64 bits.
  PendingResult<std::uint64_t> le(int width) {
    auto s = OBRIX_TRY(take(width));
    std::uint64_t v = 0;
    // The inner cast to an unsigned byte matters: where char is signed, C4 would widen to a
    // negative number and set all the higher bits.
    for (int i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(s[i])) << (8 * i);
    return v;
  }
  PendingResult<std::uint8_t> u8() { return static_cast<std::uint8_t>(OBRIX_TRY(le(1))); }
  PendingResult<std::uint64_t> u64() { return le(8); }
  // Low half first. The halves are joined as unsigned and converted at the end, so a negative time
  // comes back from its two's complement form without shifting a signed value.
  PendingResult<__int128> i128() {
    auto lo = OBRIX_TRY(le(8));
    auto hi = OBRIX_TRY(le(8));
    return static_cast<__int128>((static_cast<unsigned __int128>(hi) << 64) | lo);
  }
  PendingResult<Digest> digest() {
    auto s = OBRIX_TRY(take(32));
    Digest d;
    std::memcpy(d.bytes.data(), s.data(), 32);
    return d;
  }
  PendingResult<std::optional<Digest>> opt_digest() {
    auto tag = OBRIX_TRY(u8());
    if (tag == 0) return std::optional<Digest>{};
    if (tag != 1) return fail("unknown optional-digest tag");
    return std::optional<Digest>(OBRIX_TRY(digest()));
  }
  PendingResult<std::string_view> string(const char* what, std::uint64_t max) {
    auto n = OBRIX_TRY(u64());
    // The limit is tested before the bytes are taken, so an excessive length is reported as too
    // large even when the input is also too short for it.
    if (n > max) return obrix::unexpected(Err::too_large(what, n, max));
    auto s = OBRIX_TRY(take(n));
    if (!obrix::utf8::is_valid(s)) return fail("artifact string is not UTF-8");
    return s;
  }
  // The raw text and its normal form.
  PendingResult<std::pair<std::string_view, VPath>> path() {
    auto s = OBRIX_TRY(string("path", limits_.max_artifact_path_bytes));
    auto p = normalize_virtual_path(s);
    if (!p) return fail("artifact path is invalid");
    return std::pair<std::string_view, VPath>(s, std::move(p).value());
  }
  // A dependency path stored exactly as the writer writes it: the binding
  // digests cover the normal form, so a decoder that normalised would load
  // two different byte strings as one artifact.
  PendingResult<VPath> canonical_path(const char* not_canonical) {
    auto [raw, p] = OBRIX_TRY(path());
    if (raw != p.view()) return fail(not_canonical);
    // The explicit move is needed because `p` is a structured binding, which a plain return would
    // copy.
    return std::move(p);
  }
  PendingResult<NodeKind> kind(const char* bad) {
    auto k = OBRIX_TRY(u8());
    // Tags 1 to 3 map to the enumerators 0 to 2; checking first keeps the cast from producing a
    // kind that doesn't exist.
    if (k < 1 || k > 3) return fail(bad);
    return static_cast<NodeKind>(k - 1);
  }
  PendingResult<FileStamp> stamp() {
    FileStamp s;
    s.kind = OBRIX_TRY(kind("unknown stamp node-kind tag"));
    s.size = OBRIX_TRY(u64());
    s.mode = static_cast<std::uint32_t>(OBRIX_TRY(le(4)));
    s.mtime_ns = OBRIX_TRY(i128());
    auto ct = OBRIX_TRY(u8());
    if (ct == 1) s.ctime_ns = OBRIX_TRY(i128());
    else if (ct != 0) return fail("unknown optional ctime tag");
    s.file_id.high = OBRIX_TRY(u64());
    s.file_id.low = OBRIX_TRY(u64());
    return s;
  }
  // The content tag must suit the kind: 0 only for a directory of size 0, 1 with a digest only for
  // a file or symlink, and 2 with a metadata stamp for any kind. Other pairings, such as a
  // directory with a digest, are corrupt.
  PendingResult<NodeState> node_state() {
    NodeState n;
    n.kind = OBRIX_TRY(kind("unknown node-kind tag"));
    n.size = OBRIX_TRY(u64());
    n.mode = static_cast<std::uint32_t>(OBRIX_TRY(le(4)));
    auto content = OBRIX_TRY(u8());
    if (content == 0 && n.kind == NodeKind::Directory && n.size == 0) {
      n.identity = NoContent{};
    } else if (content == 1 && (n.kind == NodeKind::File || n.kind == NodeKind::Symlink)) {
      n.identity = OBRIX_TRY(digest());
    } else if (content == 2) {
      auto s = OBRIX_TRY(stamp());
      // The stamp repeats kind, size and mode, so the two copies must agree; otherwise one state
      // would describe two different nodes.
      if (s.kind != n.kind || s.size != n.size || s.mode != n.mode) return fail("node state and metadata stamp disagree");
      n.identity = s;
    } else {
      return fail("invalid node content encoding");
    }
    return n;
  }
  PendingResult<std::optional<NodeState>> opt_node_state() {
    auto tag = OBRIX_TRY(u8());
    if (tag == 0) return std::optional<NodeState>{};
    if (tag != 1) return fail("unknown optional-state tag");
    return std::optional<NodeState>(OBRIX_TRY(node_state()));
  }

 private:
  std::string_view b_;
  const PendingArtifactLimits& limits_;
  std::uint64_t pos_ = 0;
};

PendingResult<PolicyDecision> read_decision(Reader& r) {
  PolicyDecision d;
  auto tag = OBRIX_TRY(r.u8());
  if (tag == 1) {
    d.tag = PolicyDecision::Tag::AutoApproved;
    // Nothing but the tag was stored, so the statistics, flags and policy digest keep their
    // defaults.
    return d;
  }
  if (tag != 2) return r.fail("unknown runtime-decision tag");
  d.tag = PolicyDecision::Tag::PendingApproval;
  auto& s = d.stats;
  for (std::uint64_t* v : {&s.touched, &s.creates, &s.modifications, &s.deletes, &s.renames, &s.changed_bytes})
    *v = OBRIX_TRY(r.u64());
  s.delete_ratio_bps = static_cast<std::uint16_t>(OBRIX_TRY(r.le(2)));
  s.executable_changes = OBRIX_TRY(r.u64());
  s.symlink_changes = OBRIX_TRY(r.u64());
  auto n = OBRIX_TRY(r.u64());
  if (n > kMaxRiskFlags) return obrix::unexpected(Err::too_large("risk flags", n, kMaxRiskFlags));
  for (std::uint64_t i = 0; i < n; ++i) {
    auto f = OBRIX_TRY(r.u8());
    if (f < 1 || f > 7) return r.fail("unknown risk-flag tag");
    d.flags.push_back(static_cast<RiskFlag>(f - 1));
  }
  // Strict order also rules out duplicates, so a set of flags has one accepted byte form: tags 1,
  // 3 pass, while 3, 1 and 3, 3 fail.
  for (std::size_t i = 1; i < d.flags.size(); ++i)
    if (!(d.flags[i - 1] < d.flags[i])) return r.fail("risk flags are not strictly ordered");
  d.policy_digest = OBRIX_TRY(r.digest());
  return d;
}

}  // namespace

PendingResult<DecodedPendingArtifact> decode_pending_artifact_bytes(std::string_view bytes,
                                                                    const PendingArtifactLimits& limits) {
  // Tested apart from the marker comparison so that a short input is reported as truncated at byte
  // 0 and not as a wrong header.
  if (bytes.size() < 8) return obrix::unexpected(Err::corrupt(0, "truncated pending artifact"));
  if (bytes.substr(0, 8) != kPendingMagic) return obrix::unexpected(Err::corrupt(8, "invalid pending-artifact header"));
  // The reader gets the whole input and then skips the marker, so the offsets it reports count
  // from the start of the artifact. The skip can't fail, as at least eight bytes are known to be
  // there.
  Reader r(bytes, limits);
  (void)r.take(8);
  DecodedPendingArtifact out;
  PendingArtifact& a = out.artifact;
  auto& b = a.binding;
  for (Digest* d : {&b.base_snapshot, &b.diff, &b.read_set, &b.write_set, &b.program, &b.policy, &b.runtime_config})
    *d = OBRIX_TRY(r.digest());
  b.intent = OBRIX_TRY(r.opt_digest());
  auto detail = OBRIX_TRY(r.u8());
  if (detail > 1) return r.fail("invalid receipt-detail tag");
  // Only the flag is passed on; `a.receipt.diff` stays empty here even when the flag is set.
  out.full_receipt_detail = detail == 1;
  a.receipt.decision = OBRIX_TRY(read_decision(r));

  auto n = OBRIX_TRY(r.u64());
  if (n > limits.max_result_value_bytes)
    return obrix::unexpected(Err::too_large("result value", n, limits.max_result_value_bytes));
  // The decoder of the result value sees exactly the declared bytes, so it can't read into the
  // fields that follow.
  auto value_bytes = OBRIX_TRY(r.take(n));
  auto value = decode_result_value(value_bytes);
  if (!value) return obrix::unexpected(Err::result_value("decode", std::move(value).error()));
  a.receipt.result = std::move(value).value();

  a.receipt.stdout_text = std::string(OBRIX_TRY(r.string("stdout", limits.max_stdout_bytes)));
  auto& c = a.receipt.counters;
  for (std::uint64_t* v : {&c.os_calls, &c.read_bytes, &c.write_bytes, &c.directory_entries, &c.output_bytes,
                           &c.denied_accesses, &c.result_bytes})
    *v = OBRIX_TRY(r.u64());
  auto& t = a.receipt.timings;
  for (std::uint64_t* v : {&t.snapshot_ns, &t.execute_ns, &t.diff_ns, &t.policy_ns, &t.bind_and_store_ns,
                           &t.commit_ns, &t.total_ns})
    *v = OBRIX_TRY(r.u64());

  auto count = OBRIX_TRY(r.u64());
  if (count > limits.max_diff_entries)
    return obrix::unexpected(Err::too_large("diff entries", count, limits.max_diff_entries));
  std::vector<StoredDiffEntry> stored;
  // The count has passed its limit but has not yet been matched by actual bytes, so that limit is
  // what bounds this reservation.
  stored.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    StoredDiffEntry e;
    // Keeps the raw text, not the normal form, because validation has to see the path as it was
    // stored.
    e.path = std::string(OBRIX_TRY(r.path()).first);
    e.before = OBRIX_TRY(r.opt_node_state());
    e.after = OBRIX_TRY(r.opt_node_state());
    auto k = OBRIX_TRY(r.u8());
    if (k < 1 || k > 4) return r.fail("unknown diff-kind tag");
    e.kind = static_cast<DiffKind>(k - 1);
    stored.push_back(std::move(e));
  }
  // Stored paths must already be canonical: a tampered artifact cannot name
  // a path that only its normal form would make acceptable.
  auto diff = validate_stored_diff(std::move(stored));
  if (!diff) return r.fail("decoded diff is not canonical");
  // Replaces the raw entries with the diff that validation rebuilt from them.
  a.diff = std::move(diff).value();

  count = OBRIX_TRY(r.u64());
  if (count > limits.max_dependencies)
    return obrix::unexpected(Err::too_large("read dependencies", count, limits.max_dependencies));
  for (std::uint64_t i = 0; i < count; ++i) {
    VPath path = OBRIX_TRY(r.canonical_path("decoded read-set path is not canonical"));
    ReadDependency dep;
    auto tag = OBRIX_TRY(r.u8());
    if (tag == 1) {
      dep.metadata = MetadataObservation::absent();
    } else if (tag == 2) {
      dep.metadata = MetadataObservation::present(OBRIX_TRY(r.node_state()));
    } else if (tag != 0) {
      return r.fail("unknown metadata-observation tag");
    }
    dep.content = OBRIX_TRY(r.opt_digest());
    dep.listing = OBRIX_TRY(r.opt_digest());
    // emplace doesn't overwrite an existing key, so without this check a repeated path would be
    // dropped silently and two different inputs would load as the same artifact.
    if (!a.read_set.emplace(std::move(path), std::move(dep)).second) return r.fail("duplicate read dependency");
  }

  count = OBRIX_TRY(r.u64());
  if (count > limits.max_dependencies)
    return obrix::unexpected(Err::too_large("write dependencies", count, limits.max_dependencies));
  for (std::uint64_t i = 0; i < count; ++i) {
    VPath path = OBRIX_TRY(r.canonical_path("decoded write-set path is not canonical"));
    // An empty optional is a valid value here, so a write dependency with no node state is kept in
    // the map, not skipped.
    WriteDependency dep = OBRIX_TRY(r.opt_node_state());
    if (!a.write_set.emplace(std::move(path), std::move(dep)).second) return r.fail("duplicate write dependency");
  }
  // The cursor must land exactly on the end; otherwise extra bytes could be added without changing
  // what is decoded.
  if (!r.at_end()) return r.fail("trailing pending-artifact bytes");
  return out;
}

}  // namespace qoz
