/*
 * Pins the transaction lifecycle as callers of the store see it: which state may follow which, the
 * names and numeric tags of states, how a record's state and its approval grant must agree, and
 * the exact wording of store errors. The transition test compares can_transition with a
 * hand-written set over every pair, so a pair wrongly added fails just as one wrongly dropped
 * does. The record test changes a single record step by step, and its later checks rely on what
 * earlier ones left in it.
 */
#include "qoz-store/src/records.hpp"

#include <cerrno>
#include <set>
#include <utility>

#include <gtest/gtest.h>

#include "support.hpp"

namespace qoz {
namespace {

using S = TransactionState;

// The nested loops try 15 x 15 = 225 pairs, of which 23 are listed and the other 202 must be
// refused. No state may follow itself, and Denied, Expired, Stale, Committed and Failed have no
// way out. A new state needs both loop bounds raised as well as its pairs listed here.
TEST(TransactionStateTest, TransitionTableIsExactlyTheAllowedPairs) {
  const std::set<std::pair<S, S>> allowed = {
      {S::Created, S::Running},
      {S::Running, S::VirtualComplete},      {S::Running, S::Failed},
      {S::VirtualComplete, S::Denied},       {S::VirtualComplete, S::AutoApproved},
      {S::VirtualComplete, S::PendingApproval}, {S::VirtualComplete, S::Failed},
      {S::AutoApproved, S::Reserved},
      {S::PendingApproval, S::Denied},       {S::PendingApproval, S::Approved},
      {S::PendingApproval, S::Expired},      {S::PendingApproval, S::Failed},
      {S::Approved, S::Reserved},            {S::Approved, S::Expired},
      {S::Reserved, S::Revalidating},        {S::Reserved, S::Failed},
      {S::Revalidating, S::Committing},      {S::Revalidating, S::Stale},
      {S::Revalidating, S::Failed},
      {S::Committing, S::Committed},         {S::Committing, S::RecoveryRequired},
      {S::RecoveryRequired, S::Committed},   {S::RecoveryRequired, S::Failed},
  };
  for (int f = 0; f < 15; ++f)
    for (int t = 0; t < 15; ++t) {
      auto from = static_cast<S>(f), to = static_cast<S>(t);
      EXPECT_EQ(can_transition(from, to), allowed.contains({from, to}))
          << state_display_name(from) << " -> " << state_display_name(to);
    }
  // The loop covers this pair too; it is spelled out because a commit that has begun may already
  // have had effects, so it can reach Failed only by way of RecoveryRequired.
  EXPECT_FALSE(can_transition(S::Committing, S::Failed));
}

TEST(TransactionStateTest, NamesAndTags) {
  EXPECT_STREQ(state_display_name(S::RecoveryRequired), "RecoveryRequired");
  EXPECT_STREQ(state_python_name(S::RecoveryRequired), "recovery_required");
  EXPECT_STREQ(state_python_name(S::VirtualComplete), "virtual_complete");
  EXPECT_EQ(state_tag(S::Created), 1);
  EXPECT_EQ(state_tag(S::Failed), 15);
  // Tags run from 1 to 15, so 0 and 16 are the nearest values outside the range on either side,
  // and both give nullopt instead of a state.
  EXPECT_EQ(state_from_tag(0), std::nullopt);
  EXPECT_EQ(state_from_tag(16), std::nullopt);
  EXPECT_EQ(state_from_tag(7), S::Approved);
}

TEST(TransactionRecordTest, Invariants) {
  auto id = testing::digest_of(1);
  // Expired is reached only from PendingApproval or Approved, so an expired record without a grant
  // is inconsistent.
  TransactionRecord r{id, testing::digest_of(2), S::Expired, std::nullopt, std::nullopt};
  EXPECT_STREQ(record_invariant_violation(r), "manual approval state lacks its grant");
  r.state = S::Reserved;  // came from AutoApproved: no grant needed
  EXPECT_EQ(record_invariant_violation(r), nullptr);
  r.state = S::PendingApproval;
  // This grant names the record's own id, which leaves the too-early state as the one thing wrong.
  r.approval = ApprovalGrant::make(id, testing::digest_of(3), 1, 2);
  EXPECT_STREQ(record_invariant_violation(r), "approval exists before the approved state");
  // The state is still PendingApproval, so this record breaks two rules at once: the grant is
  // early and it names another transaction. The expected text shows that the binding is checked
  // first.
  r.approval = ApprovalGrant::make(testing::digest_of(9), testing::digest_of(3), 1, 2);
  EXPECT_STREQ(record_invariant_violation(r), "approval does not bind its transaction");
}

TEST(StoreErrorTest, DisplayTexts) {
  Digest a, b;
  // The two fills differ so that swapped digests show up in the binding mismatch text, and 0x01
  // proves that a leading zero is kept: 32 bytes always print as 64 hex digits.
  a.bytes.fill(0xab);
  b.bytes.fill(0x01);
  const std::string ha(64, 'a'), hb = std::string(64, '0');
  std::string ah;
  for (int i = 0; i < 32; ++i) ah += "ab";
  std::string bh;
  for (int i = 0; i < 32; ++i) bh += "01";
  // Texts are compared whole, so argument order counts: expected before actual, requested before
  // granted, limit after usage. The EINTR case pins the project's own wording for the error, not
  // the platform's message.
  struct Case {
    StoreError e;
    std::string text;
  } cases[] = {
      {StoreError::duplicate(a), "duplicate transaction: " + ah},
      {StoreError::unknown(a), "unknown transaction: " + ah},
      {StoreError::state_conflict(a, S::PendingApproval, S::Approved),
       "transaction " + ah + " state conflict: expected PendingApproval, got Approved"},
      {StoreError::invalid_transition(S::Committing, S::Failed),
       "invalid transaction transition: Committing -> Failed"},
      {StoreError::binding_mismatch(a, b), "approval binding mismatch: requested " + ah + ", grant covers " + bh},
      {StoreError::missing_grant(a), "transaction " + ah + " has no bound approval grant"},
      {StoreError::approval_expired(a, 10, 11), "transaction " + ah + " approval expired at 10; observed 11"},
      {StoreError::not_reservable(a, S::Reserved), "transaction " + ah + " is not reservable from Reserved"},
      {StoreError::io("acquire lock", SysError::os(EINTR)),
       "persistent transaction store acquire lock failed: operation interrupted"},
      {StoreError::corrupt(8, "state-control file has no valid slot"),
       "persistent transaction store is corrupt at byte 8: state-control file has no valid slot"},
      {StoreError::log_too_large(8, 7), "persistent transaction log would use 8 bytes; maximum is 7"},
      {StoreError::too_many_records(3, 2), "persistent transaction store would retain 3 records; maximum is 2"},
      {StoreError::lock_poisoned(), "transaction store lock is poisoned"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.to_string(), c.text);
}

}  // namespace
}  // namespace qoz
