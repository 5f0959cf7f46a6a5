// Display texts of the runtime error and of the result-conversion checks.
#include <gtest/gtest.h>

#include "qoz-runtime/src/error.hpp"
#include "qoz-runtime/src/in_process.hpp"
#include "qoz-runtime/src/pipeline.hpp"

namespace qoz {
namespace {

// Whole texts are compared rather than fragments, so a changed word, number or separator in a
// message fails here.
TEST(NativeErrorText, FixedTexts) {
  TransactionId ab;
  // Filled with one repeated byte so that its hex form cannot be confused with a default id, which
  // prints as 64 zeros.
  ab.bytes.fill(0xAB);
  RecoverySummary one;
  // The recovery text gives only the number of conflicts; the single entry here is what makes it
  // 1.
  one.conflicts.push_back(RecoveryConflictEntry{std::nullopt, "x", TransactionId{}, {}});
  // Argument order and text order can differ: ProjectionDepthExceeded takes the limit first (200,
  // 201) but prints "201 > 200", and ApprovalWindow takes issuance first but prints expiry first.
  // The path ending in byte FF is not valid UTF-8, so that byte must come out as the replacement
  // character EF BF BD.
  const std::pair<NativeError, std::string> cases[] = {
      {native_error(NativeError::PreviewCapacity{64, 64, 1048576, 134217728}),
       "process-local preview capacity exceeded: 64/64 entries, 1048576/134217728 encoded bytes"},
      {native_error(NativeError::AmbiguousRecovery{one}), "startup recovery left 1 ambiguous transaction(s)"},
      {native_error(NativeError::NoPendingArtifact{TransactionId{}}),
       "no durable pending artifact for transaction " + std::string(64, '0')},
      {native_error(NativeError::PendingArtifactExists{ab}), "pending artifact already exists for " + ab.hex()},
      {native_error(NativeError::ApprovalWindow{2000, 1000}), "approval expiry 1000 must follow issuance 2000"},
      {native_error(ResultConversion::from(ResultConversionError{ProjectionDepthExceeded{200, 201}})),
       "Python result depth exceeds converter limit: 201 > 200"},
      {native_error(ResultConversion::from(ResultConversionError{NoProjection{"dict_keys"}})),
       "Obrix type object dict_keys has no faithful Python projection"},
      {native_error(NativeError::DataDirectoryOverlap{"/w", "/w/d\xff"}),
       "trusted data directory /w/d\xEF\xBF\xBD must be disjoint from workspace /w"},
      {native_error(PendingArtifactError::binding_mismatch()),
       "pending artifact diff or dependencies do not match its transaction binding"},
      {native_error(NativeError::PendingLockPoisoned{}), "pending artifact lock was poisoned"},
      {native_error(NativeError::PendingArtifactMismatch{TransactionId{}, ab}),
       "pending artifact for " + std::string(64, '0') + " decodes to transaction " + ab.hex()},
      {io_error("open trusted data directory", "/d", SysError::os(ENOENT)),
       "open trusted data directory at /d: No such file or directory (os error 2)"},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(e.to_string(), text);
  // The id is printed in full, two hex digits for each byte, and is not shortened.
  EXPECT_EQ(fmt_transaction_id(ab).size(), 64u);
}

// The tag numbers are pinned as literals, so inserting or reordering alternatives in the variant
// shows up here.
TEST(NativeErrorText, TagsFollowTheVariantOrder) {
  EXPECT_EQ(native_error(NativeError::PendingLockPoisoned{}).tag(), 16);
  EXPECT_EQ(native_error(ResultConversion{}).tag(), 9);
  // Two default conflicts are enough, since stale_conflicts reports their number. Being stale does
  // not ask for recovery, whereas the recovery_required error below does.
  NativeError stale = native_error(CommitError::stale({DependencyConflict{}, DependencyConflict{}}));
  EXPECT_EQ(stale.stale_conflicts(), 2u);
  EXPECT_FALSE(stale.triggers_recovery());
  EXPECT_TRUE(native_error(CommitError::recovery_required(TransactionId{}, "x")).triggers_recovery());
}

TEST(UndefinedName, SuggestsTheModuleImport) {
  // The import hint is added for json but not for foo, so it depends on the name being a known
  // module.
  EXPECT_EQ(undefined_name_exception("json").message, "name 'json' is not defined. Did you forget to import 'json'?");
  EXPECT_EQ(undefined_name_exception("foo").message, "name 'foo' is not defined");
  EXPECT_EQ(undefined_name_exception("foo").exc_type, obrix::ExcType::NameError);
}

}  // namespace
}  // namespace qoz
