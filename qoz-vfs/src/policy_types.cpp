/*
 * Turns policy enum values into fixed text. The tables are indexed by the enum's number, so their
 * order must follow the declarations in the header.
 */
#include "qoz-vfs/src/policy_types.hpp"

namespace qoz {

std::string_view access_kind_name(AccessKind k) noexcept {
  static constexpr std::string_view names[] = {"Metadata", "Read",   "List",       "Create",
                                               "Write",    "Delete", "RenameFrom", "RenameTo"};
  // The mask keeps the index within the eight names: a value of 9 would give entry 1, "Read".
  return names[static_cast<unsigned>(k) & 7];
}

std::string_view policy_profile_name(PolicyProfile p) noexcept {
  switch (p) {
    case PolicyProfile::Balanced: return "balanced";
    case PolicyProfile::Strict: return "strict";
    case PolicyProfile::Paranoid: return "paranoid";
  }
  return "balanced";
}

std::string_view deny_reason_name(DenyReason r) noexcept {
  static constexpr std::string_view names[] = {"protected_access_attempt", "protected_mutation",
                                               "touched_path_limit",       "changed_byte_limit",
                                               "delete_path_limit",        "delete_ratio_limit"};
  auto i = static_cast<unsigned>(r);
  // A value past the last reason falls back to the first name, so the table is never read out of
  // bounds.
  return i < 6 ? names[i] : names[0];
}

std::string_view risk_flag_name(RiskFlag f) noexcept {
  static constexpr std::string_view names[] = {"mutation",       "deletion",          "rename",
                                               "executable_change", "symlink_change", "large_touched_set",
                                               "large_byte_change"};
  auto i = static_cast<unsigned>(f);
  return i < 7 ? names[i] : names[0];
}

std::string_view PolicyDecision::name() const noexcept {
  // Tags 0 to 5 end here, which leaves the two approval tags to tell apart below.
  if (denied()) return "denied";
  return tag == Tag::AutoApproved ? "auto_approved" : "pending_approval";
}

}  // namespace qoz
