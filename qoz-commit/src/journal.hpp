#pragma once
// The commit journal ("QOZLOG01"): an intent record before and a done record
// after every plan operation, each flushed before the commit goes on; and the
// two marker files, commit-complete ("QOZDONE1") and the ownership marker of
// created directories ("QOZOWN01").
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "qoz-commit/src/errors.hpp"
#include "qoz-commit/src/host.hpp"

namespace qoz {

struct NodeWitness {
  PlatformFileId id;
  NodeKind kind = NodeKind::File;
  friend bool operator==(const NodeWitness&, const NodeWitness&) = default;
  static NodeWitness of(const FileStamp& s) { return NodeWitness{s.file_id, s.kind}; }
  bool matches(const FileStamp& s) const noexcept { return s.file_id == id && s.kind == kind; }
};

struct IntentWitnesses {
  std::optional<NodeWitness> staged;
  std::optional<NodeWitness> parent;
  friend bool operator==(const IntentWitnesses&, const IntentWitnesses&) = default;
};

struct JournalContents {
  std::map<std::uint32_t, IntentWitnesses> intents;
  std::map<std::uint32_t, NodeWitness> dones;
  bool pending_intent = false;
  std::uint32_t last_index = 0;
  bool torn_tail = false;
};

inline constexpr std::string_view kJournalMagic = "QOZLOG01";

SysResult<Fd> create_commit_journal(int transaction_dir);
SysResult<void> append_journal_record(int journal, std::string_view payload);
SysResult<void> write_intent_record(int journal, std::uint32_t index, const std::optional<NodeWitness>& staged,
                                    const std::optional<NodeWitness>& parent);
SysResult<void> write_done_record(int journal, std::uint32_t index, const NodeWitness& witness);
CommitResult<JournalContents> read_commit_journal(int transaction_dir, std::uint64_t max_journal_bytes);
// The same over bytes already read (the whole file, magic included).
CommitResult<JournalContents> parse_commit_journal(std::string_view bytes, std::uint64_t max_journal_bytes);

// ---- commit-complete marker

inline constexpr const char* kCommitMarkerName = "commit-complete";
std::string commit_marker_bytes(const TransactionId& id);
SysResult<void> write_commit_marker(int transaction_dir, const TransactionId& id);
// false when absent; JournalError::Io or InvalidCommitMarker otherwise.
CommitResult<bool> read_commit_marker(int transaction_dir, const TransactionId& id);

// ---- ownership marker

inline constexpr const char* kOwnershipMarkerName = ".qoz-runtime-owner";
std::string ownership_marker_bytes(const TransactionId& id, std::uint32_t index);
SysResult<void> write_ownership_marker(int directory, const TransactionId& id, std::uint32_t index);
// true only for exactly the 44 expected bytes; a missing marker is false.
SysResult<bool> verify_ownership_marker(int directory, const TransactionId& id, std::uint32_t index);

}  // namespace qoz
