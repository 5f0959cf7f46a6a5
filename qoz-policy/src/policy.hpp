#pragma once
// What happens to a run's changes: denied with a reason, approved
// automatically, or pending a human approval with risk flags.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "obrix-types/src/result.hpp"
#include "qoz-policy/src/glob.hpp"
#include "qoz-vfs/src/binding.hpp"
#include "qoz-vfs/src/diff.hpp"
#include "qoz-vfs/src/policy_types.hpp"
#include "qoz-vfs/src/vfs.hpp"

namespace qoz {

enum class ThresholdError : std::uint8_t {
  TouchedPathThreshold = 0,
  ChangedByteThreshold = 1,
  DeleteThreshold = 2,
  DeleteRatio = 3,
};
std::string_view threshold_error_name(ThresholdError e) noexcept;

struct Policy {
  ProtectedPatterns patterns;
  PolicyThresholds thresholds;
  Digest digest;  // "policy-v1"
  PolicyProfile profile = PolicyProfile::Balanced;
};

PolicyThresholds profile_thresholds(PolicyProfile profile) noexcept;
// "balanced", "strict" or "paranoid"; none for any other name.
std::optional<PolicyProfile> parse_policy_profile(std::string_view name) noexcept;

// Requires large_touched_set <= touched_path_limit, large_byte_change <=
// changed_byte_limit, delete_ratio_min_deletes <= delete_path_limit and a
// ratio of at most 10,000 basis points.
obrix::Result<void, ThresholdError> validate_thresholds(const PolicyThresholds& t) noexcept;

Digest digest_policy(PolicyProfile profile, const PolicyThresholds& thresholds, const ProtectedPatterns& patterns);
Policy build_policy(PolicyProfile profile);
// The balanced policy.
const Policy& builtin_policy();

struct PolicyInputs {
  const Diff& diff;
  const EffectLog& effects;
  const std::vector<ProtectedHit>& refused;  // in the order they happened
  std::uint64_t snapshot_nodes = 0;          // the root included
};

ChangeStats compute_change_stats(const Diff& diff, const EffectLog& effects, std::uint64_t snapshot_nodes);
PolicyDecision evaluate_policy(const Policy& policy, const PolicyInputs& inputs);

AccessKind access_for_diff_kind(DiffKind kind) noexcept;

// The transaction binding of a judged run: the policy's digest with the
// diff's, the dependency sets', the program's and the configuration's.
inline TransactionBinding bind_transaction(const Diff& diff, const ReadSet& reads, const WriteSet& writes,
                                           std::string_view program_source, const Policy& policy,
                                           const Digest& base_snapshot, const Digest& runtime_config,
                                           std::optional<std::string_view> intent) {
  return bind_transaction(diff.digest, reads, writes, program_source, policy.digest, base_snapshot, runtime_config,
                          intent);
}

}  // namespace qoz
