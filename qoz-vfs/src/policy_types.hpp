#pragma once
// The values of a policy decision, shared by the policy, the store (which
// keeps decisions in pending artifacts) and the runtime.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qoz-vfs/src/digest.hpp"

namespace qoz {

// Kind k is bit k of an access mask.
enum class AccessKind : std::uint8_t {
  Metadata = 0,
  Read = 1,
  List = 2,
  Create = 3,
  Write = 4,
  Delete = 5,
  RenameFrom = 6,
  RenameTo = 7,
};
constexpr std::uint16_t access_bit(AccessKind k) noexcept { return static_cast<std::uint16_t>(1u << static_cast<unsigned>(k)); }
std::string_view access_kind_name(AccessKind k) noexcept;

// One refused or protected access: the path text, the matching pattern's
// text and the access kind.
struct ProtectedHit {
  std::string path;
  std::string pattern;
  AccessKind access = AccessKind::Metadata;
  friend bool operator==(const ProtectedHit&, const ProtectedHit&) = default;
};

enum class PolicyProfile : std::uint8_t { Balanced = 0, Strict = 1, Paranoid = 2 };
std::string_view policy_profile_name(PolicyProfile p) noexcept;  // "balanced", ...

struct PolicyThresholds {
  std::uint64_t large_touched_set = 0;
  std::uint64_t large_byte_change = 0;
  std::uint64_t touched_path_limit = 0;
  std::uint64_t changed_byte_limit = 0;
  std::uint64_t delete_path_limit = 0;
  std::uint64_t delete_ratio_min_deletes = 0;
  std::uint16_t delete_ratio_limit_bps = 0;
  friend bool operator==(const PolicyThresholds&, const PolicyThresholds&) = default;
};

struct ChangeStats {
  std::uint64_t touched = 0;
  std::uint64_t creates = 0;
  std::uint64_t modifications = 0;  // modify and metadata_change
  std::uint64_t deletes = 0;
  std::uint64_t renames = 0;        // rename effects of the run
  std::uint64_t changed_bytes = 0;  // saturating
  std::uint64_t executable_changes = 0;
  std::uint64_t symlink_changes = 0;
  std::uint16_t delete_ratio_bps = 0;
  friend bool operator==(const ChangeStats&, const ChangeStats&) = default;
};

enum class DenyReason : std::uint8_t {
  ProtectedAccessAttempt = 0,
  ProtectedMutation = 1,
  TouchedPathLimit = 2,
  ChangedByteLimit = 3,
  DeletePathLimit = 4,
  DeleteRatioLimit = 5,
};
// "protected_access_attempt", "protected_mutation", "touched_path_limit",
// "changed_byte_limit", "delete_path_limit", "delete_ratio_limit".
std::string_view deny_reason_name(DenyReason r) noexcept;

enum class RiskFlag : std::uint8_t {
  Mutation = 0,
  Deletion = 1,
  Rename = 2,
  ExecutableChange = 3,
  SymlinkChange = 4,
  LargeTouchedSet = 5,
  LargeByteChange = 6,
};
// "mutation", "deletion", "rename", "executable_change", "symlink_change",
// "large_touched_set", "large_byte_change".
std::string_view risk_flag_name(RiskFlag f) noexcept;

struct PolicyDecision {
  // Tags 0..5 are the deny reasons (same values as DenyReason).
  enum class Tag : std::uint8_t {
    DeniedProtectedAccessAttempt = 0,
    DeniedProtectedMutation = 1,
    DeniedTouchedPathLimit = 2,
    DeniedChangedByteLimit = 3,
    DeniedDeletePathLimit = 4,
    DeniedDeleteRatioLimit = 5,
    AutoApproved = 6,
    PendingApproval = 7,
  };
  Tag tag = Tag::AutoApproved;
  ProtectedHit hit;             // tags 0, 1
  std::uint64_t limit = 0;      // tags 2..5 (tag 5: basis points)
  std::uint64_t actual = 0;     // tags 2..5
  std::vector<RiskFlag> flags;  // tag 7: ascending, each once
  ChangeStats stats;            // every tag but 6
  Digest policy_digest;         // every tag but 6

  bool denied() const noexcept { return static_cast<std::uint8_t>(tag) <= 5; }
  DenyReason deny_reason() const noexcept { return static_cast<DenyReason>(tag); }
  // "denied", "auto_approved" or "pending_approval".
  std::string_view name() const noexcept;
  friend bool operator==(const PolicyDecision&, const PolicyDecision&) = default;
};

}  // namespace qoz
