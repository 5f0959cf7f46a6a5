/*
 * Writes and reads back the log of a commit, together with the two marker files that belong to it.
 * A caller creates the journal once, then appends an intent and, after the operation, a done
 * record with the same index; the parser accepts only that alternation, with indexes counting up
 * from 0. Every record ends in a hash of its payload, so reading can tell a record cut off at the
 * end, which is tolerated, from a damaged one, which is an error. The markers are not parsed:
 * their bytes are rebuilt from the transaction id and compared whole.
 */
#include "qoz-commit/src/journal.hpp"

#include "obrix-types/src/bytes_io.hpp"

namespace qoz {

namespace {
using obrix::unexpected;

// Hashes a fixed label, the payload length and the payload. The label keeps journal hashes
// distinct from those of the plan and the commit marker. Its size, 29, is passed explicitly
// because the label contains NUL bytes, at which a plain C string would end.
Digest record_trailer(std::string_view payload) {
  Blake3Hasher h;
  h.update(std::string_view("qoz\0commit-journal-record-v1\0", 29));
  obrix::ByteWriter len;
  len.u64(payload.size());
  h.update(len.view());
  h.update(payload);
  Digest d;
  d.bytes = h.finalize();
  return d;
}

// A witness takes 17 bytes: the kind, then 8 bytes for each half of the file id. The kind is
// stored plus one, so a zero byte is never a valid kind. The record lengths that the parser
// accepts follow from this size.
void put_witness(obrix::ByteWriter& w, const NodeWitness& n) {
  w.u8(static_cast<std::uint8_t>(n.kind) + 1);
  w.u64(n.id.high);
  w.u64(n.id.low);
}

// nullopt for a kind byte outside 1 to 3.
std::optional<NodeWitness> get_witness(obrix::ByteReader& r) {
  // All three reads run before the check, so a refused kind still moves the reader past the whole
  // witness. A read beyond the end also gives nullopt.
  auto k = r.u8("kind");
  auto hi = r.u64("high");
  auto lo = r.u64("low");
  if (!k || !hi || !lo || *k < 1 || *k > 3) return std::nullopt;
  return NodeWitness{PlatformFileId{*hi, *lo}, static_cast<NodeKind>(*k - 1)};
}

CommitError jerr(JournalError e) { return CommitError::from(e); }
}  // namespace

// Creation is exclusive, so an existing journal is an error. The returned descriptor stays open
// just behind the magic, and since it is not in append mode, later records go wherever its offset
// stands.
SysResult<Fd> create_commit_journal(int transaction_dir) {
  auto fd = open_at(transaction_dir, "journal", OpenOptions::write_new());
  if (!fd) return fd;
  if (auto w = write_all(fd->get(), kJournalMagic); !w) return unexpected(std::move(w).error());
  if (auto s = sync_file(fd->get()); !s) return unexpected(std::move(s).error());
  if (auto s = sync_directory(transaction_dir); !s) return unexpected(std::move(s).error());
  return fd;
}

// A record is a 4-byte length, the payload and a 32-byte trailer, so 36 bytes more than the
// payload. One flush covers the three writes. A failure on the way can leave part of a record
// behind; nothing may be appended after that, because the parser would read the new bytes as the
// rest of the broken record.
SysResult<void> append_journal_record(int journal, std::string_view payload) {
  if (payload.size() > 4294967295u)
    return unexpected(SysError::custom(SysError::Kind::InvalidInput, "journal record too large"));
  obrix::ByteWriter len;
  len.u32(static_cast<std::uint32_t>(payload.size()));
  if (auto w = write_all(journal, len.view()); !w) return w;
  if (auto w = write_all(journal, payload); !w) return w;
  Digest t = record_trailer(payload);
  if (auto w = write_all(journal, std::string_view(reinterpret_cast<const char*>(t.bytes.data()), 32)); !w) return w;
  return sync_file(journal);
}

// The payload is tag 1, the index, a flags byte and the witnesses: 1 + 4 + 1 + 17 = 23 bytes with
// the parent alone (flags 2), or 40 with the staged node in front of it (flags 3). The parser
// checks the flags against the length.
SysResult<void> write_intent_record(int journal, std::uint32_t index, const std::optional<NodeWitness>& staged,
                                    const std::optional<NodeWitness>& parent) {
  obrix::ByteWriter w;
  w.u8(1);
  w.u32(index);
  obrix::invariant(parent.has_value(), "intent records carry a parent witness");
  w.u8(staged ? 3 : 2);
  if (staged) put_witness(w, *staged);
  put_witness(w, *parent);
  return append_journal_record(journal, w.view());
}

// Tag 2, the index and one witness: 1 + 4 + 17 = 22 bytes, the only length accepted for a done
// record.
SysResult<void> write_done_record(int journal, std::uint32_t index, const NodeWitness& witness) {
  obrix::ByteWriter w;
  w.u8(2);
  w.u32(index);
  put_witness(w, witness);
  return append_journal_record(journal, w.view());
}

// Stops at the first incomplete record, sets torn_tail and keeps everything before it; a complete
// but wrong record fails the whole journal. If pending_intent is still set in the result, the
// operation at last_index was announced but has no done record.
CommitResult<JournalContents> parse_commit_journal(std::string_view bytes, std::uint64_t max_journal_bytes) {
  if (bytes.size() > max_journal_bytes) return unexpected(jerr(JournalError::InvalidRecordLength));
  if (bytes.size() < 8 || bytes.substr(0, 8) != kJournalMagic) return unexpected(jerr(JournalError::UnknownFormat));
  JournalContents out;
  // Held in 64 bits so that the step past index 4294967295 does not wrap round to 0.
  std::uint64_t expected = 0;
  std::size_t pos = 8;
  while (pos < bytes.size()) {
    std::size_t left = bytes.size() - pos;
    if (left < 4) {
      out.torn_tail = true;
      break;
    }
    obrix::ByteReader lr(bytes.substr(pos, 4));
    std::uint32_t n = *lr.u32("length");
    // Tested before the torn-tail check, so an impossible length is an error even at the end of
    // the file.
    if (n > 64) return unexpected(jerr(JournalError::InvalidRecordLength));
    // With n = 23 the record needs 23 + 36 = 59 bytes; if only 58 are left, it counts as torn.
    if (left < std::size_t{n} + 36) {
      out.torn_tail = true;
      break;
    }
    std::string_view payload = bytes.substr(pos + 4, n);
    Digest t = record_trailer(payload);
    if (std::string_view(reinterpret_cast<const char*>(t.bytes.data()), 32) != bytes.substr(pos + 4 + n, 32))
      return unexpected(jerr(JournalError::ChecksumMismatch));
    pos += std::size_t{n} + 36;
    if (payload.empty() || (payload[0] != 1 && payload[0] != 2)) return unexpected(jerr(JournalError::UnknownRecordTag));
    obrix::ByteReader r(payload.substr(1));
    if (payload[0] == 2) {
      if (n != 22) return unexpected(jerr(JournalError::UnknownRecordTag));
      std::uint32_t index = *r.u32("index");
      // A done record must directly follow the intent with the same index.
      if (!out.pending_intent || index != out.last_index) return unexpected(jerr(JournalError::InvalidSequence));
      auto w = get_witness(r);
      if (!w) return unexpected(jerr(JournalError::UnknownRecordTag));
      out.dones[index] = *w;
      out.pending_intent = false;
      expected = std::uint64_t{index} + 1;
      continue;
    }
    // Two shorter forms are accepted besides the written ones: 5 bytes is tag and index with no
    // witness, and 22 adds a staged witness without a flags byte. In both, the parent stays empty.
    if (n != 5 && n != 22 && n != 23 && n != 40) return unexpected(jerr(JournalError::UnknownRecordTag));
    std::uint32_t index = *r.u32("index");
    if (out.pending_intent || index != expected) return unexpected(jerr(JournalError::InvalidSequence));
    IntentWitnesses iw;
    if (n == 22) {
      auto w = get_witness(r);
      if (!w) return unexpected(jerr(JournalError::UnknownRecordTag));
      iw.staged = w;
    } else if (n == 23 || n == 40) {
      std::uint8_t flags = *r.u8("flags");
      if (flags != 2 && flags != 3) return unexpected(jerr(JournalError::UnknownRecordTag));
      // Checks every witness on a copy of the reader, one for 23 bytes and two for 40. A bad kind
      // is thus reported as UnknownRecordTag before flags and length are compared, and `r` still
      // stands at the first witness.
      obrix::ByteReader probe = r;
      for (std::size_t i = 0; i < (n - 6) / 17; ++i)
        if (!get_witness(probe)) return unexpected(jerr(JournalError::UnknownRecordTag));
      if ((flags == 2) != (n == 23)) return unexpected(jerr(JournalError::InvalidRecordLength));
      if (flags == 3) iw.staged = get_witness(r);
      iw.parent = get_witness(r);
    }
    out.intents[index] = iw;
    out.pending_intent = true;
    out.last_index = index;
  }
  return out;
}

// The status check comes first so that an oversized journal is reported with its real size and
// without being read. Failures to open or read it become JournalError::Io.
CommitResult<JournalContents> read_commit_journal(int transaction_dir, std::uint64_t max_journal_bytes) {
  auto st = stat_at(transaction_dir, "journal");
  if (!st) return unexpected(CommitError::failure("inspect commit journal", std::move(st).error()));
  if (static_cast<std::uint64_t>(st->st_size) > max_journal_bytes)
    return unexpected(CommitError::plan_too_large(static_cast<std::uint64_t>(st->st_size), max_journal_bytes));
  auto fd = pin_file(transaction_dir, "journal", OpenOptions::read());
  if (!fd) return unexpected(jerr(JournalError::Io));
  auto bytes = read_up_to(fd->get(), max_journal_bytes + 1);
  if (!bytes) return unexpected(jerr(JournalError::Io));
  return parse_commit_journal(*bytes, max_journal_bytes);
}

// ---- markers

std::string commit_marker_bytes(const TransactionId& id) {
  // 72 bytes: 8 of magic, the 32-byte transaction id, and a hash over both.
  obrix::ByteWriter w;
  w.bytes(std::string_view("QOZDONE1"));
  w.bytes(id.bytes);
  Blake3Hasher h;
  h.update(std::string_view("qoz\0commit-marker-v1\0", 21));
  h.update(w.view());
  w.bytes(h.finalize());
  return std::string(w.view());
}

SysResult<void> write_commit_marker(int transaction_dir, const TransactionId& id) {
  // Written under a temporary name and renamed: a failed or torn write must
  // never leave an invalid marker, which would stop every later recovery.
  constexpr const char* tmp = "commit-complete.tmp";
  auto fd = open_at(transaction_dir, tmp, OpenOptions::write_new());
  if (!fd) return obrix::unexpected(std::move(fd).error());
  if (auto w = write_all(fd->get(), commit_marker_bytes(id)); !w) return w;
  // Flushed before the rename, so the final name can only ever lead to complete bytes. The rename
  // refuses an existing marker, and the directory sync then makes the new name durable.
  if (auto s = sync_file(fd->get()); !s) return s;
  fd->reset();
  if (auto r = rename_noreplace_at(transaction_dir, tmp, transaction_dir, kCommitMarkerName); !r) return r;
  return sync_directory(transaction_dir);
}

CommitResult<bool> read_commit_marker(int transaction_dir, const TransactionId& id) {
  auto fd = pin_file(transaction_dir, kCommitMarkerName, OpenOptions::read());
  if (!fd) {
    if (fd.error().is_not_found()) return false;
    return unexpected(jerr(JournalError::Io));
  }
  // One byte more than the 72 of a marker, so a longer file compares unequal. A marker of another
  // transaction is InvalidCommitMarker as well, not false.
  auto bytes = read_up_to(fd->get(), 73);
  if (!bytes) return unexpected(jerr(JournalError::Io));
  if (*bytes != commit_marker_bytes(id)) return unexpected(jerr(JournalError::InvalidCommitMarker));
  return true;
}

// Ties a created directory to one transaction and one index: 8 + 32 + 4 = 44 bytes, without a
// hash.
std::string ownership_marker_bytes(const TransactionId& id, std::uint32_t index) {
  obrix::ByteWriter w;
  w.bytes(std::string_view("QOZOWN01"));
  w.bytes(id.bytes);
  w.u32(index);
  return std::string(w.view());
}

SysResult<void> write_ownership_marker(int directory, const TransactionId& id, std::uint32_t index) {
  return write_durable_file(directory, kOwnershipMarkerName, ownership_marker_bytes(id, index));
}

// Wrong content gives false, like a missing marker; only host failures are errors. Reading up to
// 45 bytes exposes a file that is longer than the marker.
SysResult<bool> verify_ownership_marker(int directory, const TransactionId& id, std::uint32_t index) {
  auto fd = pin_file(directory, kOwnershipMarkerName, OpenOptions::read());
  if (!fd) {
    // Missing, or not a plain file: no proof of ownership.
    if (fd.error().is_not_found() || fd.error().kind == SysError::Kind::InvalidData) return false;
    return unexpected(std::move(fd).error());
  }
  auto bytes = read_up_to(fd->get(), 45);
  if (!bytes) return unexpected(std::move(bytes).error());
  return *bytes == ownership_marker_bytes(id, index);
}

}  // namespace qoz
