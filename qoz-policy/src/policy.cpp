/*
 * Judges a run's changes against a profile's limits and the protected patterns. build_policy joins
 * thresholds, patterns and a digest over them; evaluate_policy counts the diff with
 * compute_change_stats, then tries the denials in a fixed order. Only when none applies does it
 * collect the risk flags that hold a run for approval, and a run without flags gets a
 * default-constructed decision.
 */
#include "qoz-policy/src/policy.hpp"

#include <algorithm>

#include "obrix-types/src/bytes_io.hpp"
#include "obrix-types/src/internal_error.hpp"

namespace qoz {

std::string_view threshold_error_name(ThresholdError e) noexcept {
  switch (e) {
    case ThresholdError::TouchedPathThreshold: return "TouchedPathThreshold";
    case ThresholdError::ChangedByteThreshold: return "ChangedByteThreshold";
    case ThresholdError::DeleteThreshold: return "DeleteThreshold";
    case ThresholdError::DeleteRatio: return "DeleteRatio";
  }
  return "DeleteRatio";
}

PolicyThresholds profile_thresholds(PolicyProfile profile) noexcept {
  switch (profile) {
    // The numbers follow the order in which digest_policy writes the fields. Here 100 touched
    // paths raise a flag and more than 10000 are denied; the last value is in basis points, so
    // 5000 is half.
    case PolicyProfile::Strict: return {100, 8388608, 10000, 268435456, 2000, 25, 5000};
    case PolicyProfile::Paranoid: return {25, 1048576, 5000, 134217728, 500, 10, 2500};
    case PolicyProfile::Balanced: break;
  }
  // Balanced and any value outside the enum end here.
  return {500, 67108864, 50000, 1073741824, 10000, 100, 7500};
}

std::optional<PolicyProfile> parse_policy_profile(std::string_view name) noexcept {
  if (name == "balanced") return PolicyProfile::Balanced;
  if (name == "strict") return PolicyProfile::Strict;
  if (name == "paranoid") return PolicyProfile::Paranoid;
  return std::nullopt;
}

// A flag level above its hard limit could never raise a flag, because the run would already be
// denied. Equal values pass, since the limits deny only above themselves. The first failing check
// decides the error.
obrix::Result<void, ThresholdError> validate_thresholds(const PolicyThresholds& t) noexcept {
  if (t.large_touched_set > t.touched_path_limit) return obrix::unexpected(ThresholdError::TouchedPathThreshold);
  if (t.large_byte_change > t.changed_byte_limit) return obrix::unexpected(ThresholdError::ChangedByteThreshold);
  if (t.delete_ratio_min_deletes > t.delete_path_limit) return obrix::unexpected(ThresholdError::DeleteThreshold);
  if (t.delete_ratio_limit_bps > 10000) return obrix::unexpected(ThresholdError::DeleteRatio);
  return {};
}

// The digest depends on the order and width of every write, so a reordered pattern list gives
// another digest. Compiled segments are left out because they follow from the text.
Digest digest_policy(PolicyProfile profile, const PolicyThresholds& t, const ProtectedPatterns& patterns) {
  obrix::ByteWriter w(1024);
  w.lp_bytes("qoz-policy-v1");
  // The profile is written one higher than its enum value, so Balanced is 1.
  w.u8(static_cast<std::uint8_t>(profile) + 1);
  for (std::uint64_t v : {t.large_touched_set, t.large_byte_change, t.touched_path_limit, t.changed_byte_limit,
                          t.delete_path_limit, t.delete_ratio_min_deletes})
    w.u64(v);
  w.u16(t.delete_ratio_limit_bps);
  w.u64(patterns.size());
  for (const auto& p : patterns) {
    w.lp_bytes(p.text);
    w.u16(p.mask);
  }
  return domain_digest("policy-v1", w.view());
}

Policy build_policy(PolicyProfile profile) {
  Policy p;
  p.profile = profile;
  p.thresholds = profile_thresholds(profile);
  obrix::invariant(validate_thresholds(p.thresholds).ok(), "built-in policy thresholds are valid");
  p.patterns = builtin_patterns();
  // This must come after the thresholds and patterns are set, as it covers both.
  p.digest = digest_policy(profile, p.thresholds, p.patterns);
  return p;
}

const Policy& builtin_policy() {
  static const Policy policy = build_policy(PolicyProfile::Balanced);
  return policy;
}

AccessKind access_for_diff_kind(DiffKind kind) noexcept {
  switch (kind) {
    case DiffKind::Create: return AccessKind::Create;
    case DiffKind::Delete: return AccessKind::Delete;
    case DiffKind::Modify:
    // A change of metadata alone is judged as a write to the path.
    case DiffKind::MetadataChange: break;
  }
  return AccessKind::Write;
}

namespace {

// A directory's 0o111 bits are its search bits: a new plain folder (0o755)
// is no executable change.
bool executable(const std::optional<NodeState>& s) {
  // An absent side counts as not executable, and any one of the three bits is enough. A symlink
  // with mode 0777 therefore counts too.
  return s && s->kind != NodeKind::Directory && (s->mode & 0111) != 0;
}

}  // namespace

ChangeStats compute_change_stats(const Diff& diff, const EffectLog& effects, std::uint64_t snapshot_nodes) {
  ChangeStats st;
  st.touched = diff.entries.size();
  for (const auto& e : diff.entries) {
    switch (e.kind) {
      case DiffKind::Create: ++st.creates; break;
      case DiffKind::Delete: ++st.deletes; break;
      case DiffKind::Modify:
      case DiffKind::MetadataChange: ++st.modifications; break;
    }
    // Both sides count in full, so a 3-byte file that only changes mode adds 6. Saturating keeps a
    // huge total from wrapping to a value under the limit.
    if (e.before) st.changed_bytes = saturating_add(st.changed_bytes, e.before->size);
    if (e.after) st.changed_bytes = saturating_add(st.changed_bytes, e.after->size);
    // Gaining and losing the executable bits both count.
    if (executable(e.before) != executable(e.after)) ++st.executable_changes;
    if ((e.before && e.before->kind == NodeKind::Symlink) || (e.after && e.after->kind == NodeKind::Symlink))
      ++st.symlink_changes;
  }
  // Renames come from the effect log, so one that was later undone still counts though the diff no
  // longer shows it.
  st.renames = effects.count<EffectRename>();
  // The count includes the root, which is taken off below. A snapshot of the root alone leaves the
  // ratio at 0 and avoids dividing by zero.
  if (snapshot_nodes >= 2) {
    // 100 deletes among 121 nodes give 1000000 / 120 = 8333. The wide product cannot overflow.
    unsigned __int128 prod = static_cast<unsigned __int128>(st.deletes) * 10000u;
    std::uint64_t p = prod > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(prod);
    std::uint64_t ratio = p / (snapshot_nodes - 1);
    // Deletes can outnumber the snapshot's nodes, so the cap also keeps the value within 16 bits.
    st.delete_ratio_bps = static_cast<std::uint16_t>(std::min<std::uint64_t>(10000, ratio));
  }
  return st;
}

PolicyDecision evaluate_policy(const Policy& policy, const PolicyInputs& in) {
  using Tag = PolicyDecision::Tag;
  PolicyDecision d;
  d.stats = compute_change_stats(in.diff, in.effects, in.snapshot_nodes);
  d.policy_digest = policy.digest;
  const ChangeStats& st = d.stats;
  const PolicyThresholds& t = policy.thresholds;
  // Stats and digest are already in d, so each limit denial carries them along with the two
  // numbers compared.
  auto deny = [&](Tag tag, std::uint64_t limit, std::uint64_t actual) {
    d.tag = tag;
    d.limit = limit;
    d.actual = actual;
    return d;
  };

  // A refused access denies the run even when the diff is empty, and the earliest one is reported.
  if (!in.refused.empty()) {
    d.tag = Tag::DeniedProtectedAccessAttempt;
    d.hit = in.refused.front();
    return d;
  }
  for (const auto& e : in.diff.entries) {
    if (auto hit = match_protected(policy.patterns, e.path, access_for_diff_kind(e.kind))) {
      d.tag = Tag::DeniedProtectedMutation;
      d.hit = std::move(*hit);
      return d;
    }
  }
  // A value equal to its limit still passes here and in the next two checks.
  if (st.touched > t.touched_path_limit) return deny(Tag::DeniedTouchedPathLimit, t.touched_path_limit, st.touched);
  if (st.changed_bytes > t.changed_byte_limit)
    return deny(Tag::DeniedChangedByteLimit, t.changed_byte_limit, st.changed_bytes);
  if (st.deletes > t.delete_path_limit) return deny(Tag::DeniedDeletePathLimit, t.delete_path_limit, st.deletes);
  // The ratio counts only from a minimum number of deletes, so removing one of two files is no
  // denial. Unlike the limits above, reaching the ratio limit is enough.
  if (st.deletes >= t.delete_ratio_min_deletes && st.delete_ratio_bps >= t.delete_ratio_limit_bps)
    return deny(Tag::DeniedDeleteRatioLimit, t.delete_ratio_limit_bps, st.delete_ratio_bps);

  // An automatic approval carries nothing.
  if (in.diff.entries.empty()) return PolicyDecision{};
  std::vector<RiskFlag> flags;
  // Under the other two profiles any non-empty diff gets this flag, so only Balanced can approve
  // changes by itself.
  if (policy.profile != PolicyProfile::Balanced) flags.push_back(RiskFlag::Mutation);
  if (st.deletes > 0) flags.push_back(RiskFlag::Deletion);
  if (st.renames > 0) flags.push_back(RiskFlag::Rename);
  if (st.executable_changes > 0) flags.push_back(RiskFlag::ExecutableChange);
  if (st.symlink_changes > 0) flags.push_back(RiskFlag::SymlinkChange);
  if (st.touched >= t.large_touched_set) flags.push_back(RiskFlag::LargeTouchedSet);
  if (st.changed_bytes >= t.large_byte_change) flags.push_back(RiskFlag::LargeByteChange);
  if (flags.empty()) return PolicyDecision{};
  d.tag = Tag::PendingApproval;
  d.flags = std::move(flags);
  return d;
}

}  // namespace qoz
