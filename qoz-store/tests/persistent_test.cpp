// State-control file, state logs and the store operations over them.
#include <sys/file.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>
#include <cstring>

#include <gtest/gtest.h>

#include "qoz-store/src/persistent/control.hpp"
#include "qoz-store/src/persistent/state_log.hpp"
#include "qoz-store/src/persistent/transaction_store.hpp"
#include "support.hpp"

namespace qoz {
namespace {

using S = TransactionState;
using testing::digest_of;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A frame is a 4-byte length, the payload and a 32-byte checksum, so 36 bytes go on top of the
// payload. 67 is two 32-byte digests plus three single bytes: the state and the flags for artifact
// and grant.
constexpr std::uint64_t kFrameNoArtifact = 67 + 36;
// The artifact digest adds 32 bytes to the payload, 67 + 32 = 99, which makes the frame 135 bytes.
// A grant would add another 48.
constexpr std::uint64_t kFrameArtifact = 99 + 36;

// Builds the same record for the same n, so a test can look it up later with digest_of(n). The
// offsets 1000 and 2000 keep the three digests of one record apart. No grant is set, so states
// that need one must have it added by the caller.
TransactionRecord rec(int n, S state = S::AutoApproved, bool artifact = false) {
  TransactionRecord r;
  r.transaction = digest_of(n);
  r.base_snapshot = digest_of(n + 1000);
  r.state = state;
  if (artifact) r.artifact = digest_of(n + 2000);
  return r;
}

// Reports a failed open through ADD_FAILURE, since ASSERT macros cannot be used in a function that
// returns a value. The handle is then null.
TransactionStoreHandle open_ok(const TempDir& dir, std::uint64_t max_log = kDefaultMaxLogSize,
                               std::uint64_t max_records = kDefaultMaxRecords) {
  auto s = open_transaction_store(dir.pin(), max_log, max_records);
  if (!s) ADD_FAILURE() << s.error().to_string();
  return s ? *s : nullptr;
}

// Drops parked caches first, so the open has to judge the bytes on disk and cannot reuse what an
// earlier handle replayed. A successful open yields "opened", which matches no expected error
// text.
std::string open_error(const TempDir& dir, std::uint64_t max_log = kDefaultMaxLogSize,
                       std::uint64_t max_records = kDefaultMaxRecords) {
  store_testing::forget_parked_caches();
  auto s = open_transaction_store(dir.pin(), max_log, max_records);
  return s ? "opened" : s.error().to_string();
}

std::string corrupt_text(std::uint64_t at, const char* why) {
  return "persistent transaction store is corrupt at byte " + std::to_string(at) + ": " + why;
}

// Slot 0 starts at byte 8 and slot 1 at byte 8 + 41 = 49, which are the offsets that the
// corruption messages name. With two 41-byte slots the file is 90 bytes long.
std::string control_bytes(const std::string& slot0, const std::string& slot1) {
  return std::string("QOZCT001") + slot0 + slot1;
}

// A slot of the right length that does not validate. Unlike the zero bytes of an unused slot in a
// fresh file, it stands for damage.
std::string bad_slot() { return std::string(41, '\x07'); }

// A store at generation 0 whose live log holds exactly `log`.
void write_store(const TempDir& dir, const std::string& log) {
  // Generation 0 lives in slot 0 and selects transactions.qoz, so the log written next is the one
  // that replay reads.
  write_file(dir.file("transactions.lock"), control_bytes(encode_control_slot(0, 0), std::string(41, '\0')));
  write_file(dir.file("transactions.qoz"), log);
}

// --- state-control file ---------------------------------------------------

TEST(StateControlTest, FreshStoreHasResetControlAndHeaderOnlyLog) {
  TempDir dir;
  auto store = open_ok(dir);
  auto control = read_file(dir.file("transactions.lock"));
  ASSERT_EQ(control.size(), 90u);
  EXPECT_EQ(control, control_bytes(encode_control_slot(0, 0), std::string(41, '\0')));
  EXPECT_EQ(read_file(dir.file("transactions.qoz")), "QOZST001");
  auto got = store->get(digest_of(1));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, StoreError::Kind::UnknownTransaction);
}

TEST(StateControlTest, ReadValidatesSlots) {
  // Even generations belong in slot 0 and odd ones in slot 1, and two valid slots must be exactly
  // one generation apart. So 6 beside 7 reads as 7/1 and 8 beside 7 as 8/0, while 6 beside 9 is
  // refused. A damaged slot is tolerated next to a valid one, but 3 in slot 0 is refused for its
  // parity.
  struct Case {
    std::string bytes;
    std::string expect;  // "gen/slot" or the error text
  } cases[] = {
      {control_bytes(encode_control_slot(4, 0), bad_slot()), "4/0"},
      {control_bytes(encode_control_slot(6, 0), encode_control_slot(9, 1)),
       corrupt_text(8, "state-control generations are not consecutive")},
      {control_bytes(encode_control_slot(6, 0), encode_control_slot(7, 1)), "7/1"},
      {control_bytes(encode_control_slot(8, 0), encode_control_slot(7, 1)), "8/0"},
      {control_bytes(encode_control_slot(3, 0), bad_slot()),
       corrupt_text(8, "state-control generation is in the wrong slot")},
      {control_bytes(bad_slot(), encode_control_slot(5, 0)), corrupt_text(49, "invalid state-control slot")},
      {control_bytes(bad_slot(), bad_slot()), corrupt_text(8, "state-control file has no valid slot")},
      {control_bytes(encode_control_slot(0, 0), bad_slot()) + "x", corrupt_text(0, "invalid state-control file length")},
      {"QOZCT002" + encode_control_slot(0, 0) + bad_slot(), corrupt_text(0, "invalid state-control header")},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir.file("c"), c.bytes);
    int fd = ::open(dir.file("c").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto pos = read_state_control(fd);
    ::close(fd);
    // Folds both outcomes into one string, so a single comparison covers the position as well as
    // the error text.
    std::string got = pos ? std::to_string(pos->generation) + "/" + std::to_string(pos->slot) : pos.error().to_string();
    EXPECT_EQ(got, c.expect);
  }
}

TEST(StateControlTest, AdvanceWritesOnlyTheNewSlot) {
  TempDir dir;
  // Generation 5 in slot 1 is the current position, so the one valid successor is generation 6 in
  // slot 0.
  auto before = control_bytes(encode_control_slot(4, 0), encode_control_slot(5, 1));
  write_file(dir.file("c"), before);
  int fd = ::open(dir.file("c").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);

  // Going from 5 to 7 skips a generation. Accepting it would leave a pair of slots that
  // read_state_control rejects as not consecutive.
  auto bad = advance_state_control(fd, {5, 1}, {7, 0});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), corrupt_text(8, "invalid state-control append"));
  // Generation 6 is the right number but slot 1 is the wrong place. Writing there would overwrite
  // the current position instead of the older one.
  bad = advance_state_control(fd, {5, 1}, {6, 1});
  ASSERT_FALSE(bad);
  EXPECT_EQ(read_file(dir.file("c")), before);
  // The step from 4 to 5 is well formed, but the file already stands at 5/1. The caller's idea of
  // the current position is compared with the file before anything is written.
  bad = advance_state_control(fd, {4, 0}, {5, 1});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), corrupt_text(8, "state-control changed while exclusively locked"));

  ASSERT_TRUE(advance_state_control(fd, {5, 1}, {6, 0}));
  auto after = read_file(dir.file("c"));
  EXPECT_EQ(after.substr(0, 8), before.substr(0, 8));
  EXPECT_EQ(after.substr(8, 41), encode_control_slot(6, 0));
  // The slot for generation 5 stays byte for byte the same, so the previous position is still on
  // disk while the new one is being written.
  EXPECT_EQ(after.substr(49), before.substr(49));
  auto pos = read_state_control(fd);
  ASSERT_TRUE(pos);
  EXPECT_EQ(pos->generation, 6u);
  EXPECT_EQ(pos->slot, 0);
  ::close(fd);
}

TEST(StateControlTest, OpenRepairsLengthAndResetsOnlyWithoutHistory) {
  {  // 50 bytes with a valid slot 0: extended, generation kept.
    TempDir dir;
    // The header and slot 0 end at byte 49, so slot 0 is whole and the open only has to extend the
    // file to 90 bytes. Resetting to generation 0 here would lose the generation 2 that the slot
    // records.
    write_file(dir.file("transactions.lock"), ("QOZCT001" + encode_control_slot(2, 0)).substr(0, 50));
    ASSERT_TRUE(open_ok(dir));
    auto control = read_file(dir.file("transactions.lock"));
    ASSERT_EQ(control.size(), 90u);
    EXPECT_EQ(control.substr(8, 41), encode_control_slot(2, 0));
  }
  {  // 50 bytes, no valid slot, no frames anywhere: a fresh control file.
    TempDir dir;
    // Without a valid slot the live log cannot be told. The reset is acceptable because the log
    // written next is a bare 8-byte header, so no record can be lost by starting at generation 0.
    write_file(dir.file("transactions.lock"), ("QOZCT001" + bad_slot()).substr(0, 50));
    write_file(dir.file("transactions.qoz"), "QOZST001");
    ASSERT_TRUE(open_ok(dir));
    EXPECT_EQ(read_file(dir.file("transactions.lock")), control_bytes(encode_control_slot(0, 0), std::string(41, '\0')));
  }
  {  // 90 bytes and no valid slot: never reset.
    TempDir dir;
    // The length is right, so this is not an unfinished creation. It is refused even though no log
    // exists beside it.
    write_file(dir.file("transactions.lock"), control_bytes(bad_slot(), bad_slot()));
    EXPECT_EQ(open_error(dir), corrupt_text(8, "state-control file has no valid slot"));
  }
  {  // A short header of other bytes.
    TempDir dir;
    // A short header may only be completed if its bytes are a prefix of the real one. "QOZX"
    // departs from "QOZCT001" at the fourth byte.
    write_file(dir.file("transactions.lock"), "QOZX");
    EXPECT_EQ(open_error(dir), corrupt_text(0, "invalid state-control header"));
  }
}

TEST(StateControlTest, DamagedControlNeverHidesLoggedHistory) {
  // The damage is an empty file, a cut header, and a whole header with a bad slot. The last one is
  // reset in the test above when the log holds no frames; here one frame is logged, so the open
  // must refuse instead.
  for (const std::string& damaged : {std::string(), std::string("QOZCT0"), ("QOZCT001" + bad_slot()).substr(0, 50)}) {
    TempDir dir;
    // The temporary handle is gone at the end of this statement, so the store is closed before its
    // control file is overwritten.
    ASSERT_TRUE(open_ok(dir)->insert(rec(1)));
    store_testing::forget_parked_caches();
    write_file(dir.file("transactions.lock"), damaged);
    auto err = open_error(dir);
    EXPECT_NE(err, "opened");
    EXPECT_NE(err.find("is corrupt at byte"), std::string::npos) << err;
    // The log is untouched.
    EXPECT_EQ(testing::file_size(dir.file("transactions.qoz")), 8 + kFrameNoArtifact);
  }
}

// --- state logs -------------------------------------------------------------

TEST(StateLogTest, PartialHeaderIsRepairedOtherBytesAreNot) {
  TempDir dir;
  // Five bytes that are a true prefix of the header are completed to eight. The second store has
  // the same length but foreign bytes, which must be reported and not overwritten.
  write_file(dir.file("transactions.qoz"), "QOZST");
  ASSERT_TRUE(open_ok(dir));
  EXPECT_EQ(read_file(dir.file("transactions.qoz")), "QOZST001");

  TempDir other;
  write_file(other.file("transactions.qoz"), "XXXXX");
  EXPECT_EQ(open_error(other), corrupt_text(0, "invalid state-log header"));
}

TEST(StateLogTest, TornTailIsCutAndTheNextAppendWritesThere) {
  TempDir dir;
  {
    auto s = open_ok(dir);
    ASSERT_TRUE(s->insert(rec(1)));
    ASSERT_TRUE(s->insert(rec(2)));
  }
  // 8 + 2 * 103 = 214 bytes. Cutting one byte leaves the second frame incomplete at 213, so the
  // open shortens the log to the end of the first frame, 8 + 103 = 111.
  const auto full = 8 + 2 * kFrameNoArtifact;
  ASSERT_EQ(testing::file_size(dir.file("transactions.qoz")), full);
  auto bytes = read_file(dir.file("transactions.qoz"));
  write_file(dir.file("transactions.qoz"), bytes.substr(0, full - 1));
  store_testing::forget_parked_caches();
  auto s = open_ok(dir);
  EXPECT_EQ(testing::file_size(dir.file("transactions.qoz")), 8 + kFrameNoArtifact);
  EXPECT_TRUE(s->get(digest_of(1)));
  EXPECT_FALSE(s->get(digest_of(2)));
  // The new frame starts at byte 111, where the torn one began, and brings the log back to 214.
  // Appending after leftover bytes would leave a broken frame in the middle, which replay refuses.
  ASSERT_TRUE(s->insert(rec(3)));
  EXPECT_EQ(testing::file_size(dir.file("transactions.qoz")), 8 + 2 * kFrameNoArtifact);
}

TEST(StateLogTest, BadChecksumIsATornTailOnlyAtTheEnd) {
  TempDir dir;
  {
    auto s = open_ok(dir);
    ASSERT_TRUE(s->insert(rec(1)));
    ASSERT_TRUE(s->insert(rec(2)));
  }
  const auto full = 8 + 2 * kFrameNoArtifact;
  auto good = read_file(dir.file("transactions.qoz"));

  // A flipped bit in the last frame that reaches the end of the file.
  auto last = good;
  // The offset is 8 + 103 + 10 = 121, past the 4 length bytes of the second frame and inside its
  // payload. The length still reads correctly, so it is the checksum that fails, in a frame ending
  // exactly at the end of the file.
  last[8 + kFrameNoArtifact + 10] ^= 0x01;
  write_file(dir.file("transactions.qoz"), last);
  store_testing::forget_parked_caches();
  {
    auto s = open_ok(dir);
    EXPECT_EQ(testing::file_size(dir.file("transactions.qoz")), 8 + kFrameNoArtifact);
    EXPECT_TRUE(s->get(digest_of(1)));
    EXPECT_FALSE(s->get(digest_of(2)));
  }

  // The same damage in the first frame, followed by a good one.
  auto first = good;
  // Byte 18 lies in the payload of the first frame, which has a complete frame after it. An
  // interrupted append cannot explain that, and cutting here would also drop the second record, so
  // the open fails.
  first[8 + 10] ^= 0x01;
  write_file(dir.file("transactions.qoz"), first);
  EXPECT_EQ(open_error(dir), corrupt_text(8, "state-frame checksum mismatch"));
  // A refused open must leave all 214 bytes in place.
  EXPECT_EQ(testing::file_size(dir.file("transactions.qoz")), full);
}

// The frame has its full announced size, so it is not short, and its checksum does not matter. The
// length must be rejected first, because a bad checksum in the last frame would be cut off as a
// torn tail instead of reported.
std::string frame_with_length(std::uint32_t len) {
  std::string f;
  for (int i = 0; i < 4; ++i) f.push_back(static_cast<char>(len >> (8 * i)));
  f += std::string(len + 32, '\0');
  return f;
}

// Computes a correct checksum over any payload, so replay gets past the frame checks and has to
// judge the record itself. The length is little-endian and is not covered by the checksum.
std::string raw_frame(const std::string& payload) {
  std::string f;
  auto n = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) f.push_back(static_cast<char>(n >> (8 * i)));
  f += payload;
  auto sum = blake3_hash(payload);
  f.append(reinterpret_cast<const char*>(sum.bytes.data()), 32);
  return f;
}

using testing::le64;

std::string digest_bytes(const Digest& d) { return std::string(reinterpret_cast<const char*>(d.bytes.data()), 32); }

TEST(StateLogTest, ReplayRefusesBadFrames) {
  auto id = digest_of(5);
  auto pending = rec(5, S::PendingApproval);
  auto approved = pending;
  approved.state = S::Approved;
  approved.approval = ApprovalGrant::make(id, digest_of(6), 10, 20);
  // Reserved is a legal successor of AutoApproved, so replay accepts the transition and has to
  // notice that a grant appeared which the earlier frame lacked.
  auto reserved_with_grant = rec(7, S::Reserved);
  reserved_with_grant.approval = ApprovalGrant::make(reserved_with_grant.transaction, digest_of(6), 10, 20);
  auto window = encode_state_payload(approved);
  // Without an artifact the payload ends with the expiry, so replacing the last 8 bytes changes
  // only that. The window then runs from 10 to 10, and an expiry must be later than the issue
  // time.
  window.replace(window.size() - 8, 8, le64(10));  // expires == issued
  auto moved_base = approved;
  moved_base.base_snapshot = digest_of(77);

  // 65 is one less than the smallest payload, two digests, a state and a grant flag in the older
  // layout (66). 148 is one more than the largest, artifact and grant together (99 + 48 = 147).
  // 100 lies in between but fits no record. In the two-frame cases the error names the start of
  // the second frame, such as 8 + 115 + 36 = 159.
  struct Case {
    std::string frames;
    std::string expect;
  } cases[] = {
      {frame_with_length(65), corrupt_text(8, "invalid state-frame length")},
      {frame_with_length(148), corrupt_text(8, "invalid state-frame length")},
      {raw_frame(std::string(100, '\0')), corrupt_text(8, "invalid transaction-record size")},
      {encode_state_frame_bytes(approved) + encode_state_frame_bytes(approved),
       corrupt_text(8 + 115 + 36, "invalid persisted transaction transition")},
      {encode_state_frame_bytes(rec(7, S::AutoApproved)) + encode_state_frame_bytes(reserved_with_grant),
       corrupt_text(8 + kFrameNoArtifact, "persisted approval binding changed")},
      {encode_state_frame_bytes(pending) + encode_state_frame_bytes(moved_base),
       corrupt_text(8 + kFrameNoArtifact, "transaction base snapshot changed")},
      {encode_state_frame_bytes(rec(5, S::PendingApproval, true)) + encode_state_frame_bytes(approved),
       corrupt_text(8 + kFrameArtifact, "transaction artifact binding changed")},
      {raw_frame(window), corrupt_text(8, "invalid persisted approval window")},
      {raw_frame(encode_state_payload(rec(5, S::Expired))), corrupt_text(8, "manual approval state lacks its grant")},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_store(dir, "QOZST001" + c.frames);
    EXPECT_EQ(open_error(dir), c.expect);
  }

  // A grant appearing with PendingApproval -> Approved is fine.
  TempDir dir;
  // The approved frame differs from the pending one in state and grant only. Approval is the step
  // that may add a grant; base and artifact must stay as they were.
  write_store(dir, "QOZST001" + encode_state_frame_bytes(pending) + encode_state_frame_bytes(approved));
  auto s = open_ok(dir);
  auto got = s->get(id);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, approved);
}

TEST(StateLogTest, OlderLayoutLoadsWithoutArtifact) {
  auto id = digest_of(9);
  // The older payload has no artifact flag: 32 + 32 + 1 + 1 + 32 + 8 + 8 = 114 bytes, against 115
  // for the same record now. Its size is how replay can tell the two layouts apart.
  std::string payload = digest_bytes(id) + digest_bytes(digest_of(10));
  payload.push_back(static_cast<char>(state_tag(S::Approved)));
  // The flag that says a grant follows.
  payload.push_back(1);
  payload += digest_bytes(digest_of(11)) + le64(100) + le64(200);
  ASSERT_EQ(payload.size(), 114u);
  TempDir dir;
  write_store(dir, "QOZST001" + raw_frame(payload));
  auto s = open_ok(dir);
  auto got = s->get(id);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->state, S::Approved);
  EXPECT_FALSE(got->artifact);
  ASSERT_TRUE(got->approval);
  // The payload carries no digest of the grant itself, so this equality also shows that the digest
  // is rebuilt from the transaction and the stored fields on load.
  EXPECT_EQ(*got->approval, ApprovalGrant::make(id, digest_of(11), 100, 200));
}

// --- operations -------------------------------------------------------------

TEST(TransactionStoreTest, OpenRefusesUnusableLimitsWithoutTouchingFiles) {
  TempDir dir;
  // An empty log already takes 8 bytes for its header, so a limit of 7 could never be met. Both
  // limits are checked before any file is created, which the empty directory shows at the end.
  EXPECT_EQ(open_error(dir, 7), "persistent transaction log would use 8 bytes; maximum is 7");
  EXPECT_EQ(open_error(dir, kDefaultMaxLogSize, 0), "persistent transaction store would retain 1 records; maximum is 0");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(TransactionStoreTest, InsertGetAndDuplicates) {
  TempDir dir;
  auto s = open_ok(dir);
  auto r = rec(1, S::PendingApproval, true);
  ASSERT_TRUE(s->insert(r));
  auto size = testing::file_size(dir.file("transactions.qoz"));
  EXPECT_EQ(size, 8 + kFrameArtifact);
  auto dup = s->insert(r);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().kind, StoreError::Kind::DuplicateTransaction);
  // The duplicate is refused before the append, so the log does not grow.
  EXPECT_EQ(testing::file_size(dir.file("transactions.qoz")), size);
  auto got = s->get(r.transaction);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, r);

  // An Approved record without a grant would be refused on replay, so insert rejects it up front.
  // The message names byte 0 rather than an offset in the log.
  auto bad = rec(2, S::Approved);
  auto refused = s->insert(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), corrupt_text(0, "manual approval state lacks its grant"));
}

TEST(TransactionStoreTest, TransitionsFollowTheTable) {
  TempDir dir;
  auto s = open_ok(dir);
  auto r = rec(1, S::AutoApproved);
  ASSERT_TRUE(s->insert(r));
  // The caller names the state it believes is current. The record is AutoApproved, not Approved,
  // so this is a conflict even though Approved to Reserved is a legal step.
  auto conflict = s->transition(r.transaction, S::Approved, S::Reserved);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().kind, StoreError::Kind::StateConflict);
  ASSERT_TRUE(s->transition(r.transaction, S::AutoApproved, S::Reserved));
  ASSERT_TRUE(s->transition(r.transaction, S::Reserved, S::Revalidating));
  ASSERT_TRUE(s->transition(r.transaction, S::Revalidating, S::Committing));
  // The expected state is right here, but the table has no step from Committing to Failed.
  // RecoveryRequired is allowed from the same state.
  auto refused = s->transition(r.transaction, S::Committing, S::Failed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "invalid transaction transition: Committing -> Failed");
  auto done = s->transition(r.transaction, S::Committing, S::RecoveryRequired);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->state, S::RecoveryRequired);
  auto all = s->records();
  ASSERT_TRUE(all);
  // Five frames were logged, one insert and four transitions, yet they describe one transaction
  // and replay to one record.
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].state, S::RecoveryRequired);
  auto unknown = s->transition(digest_of(99), S::Reserved, S::Failed);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, StoreError::Kind::UnknownTransaction);

  // With no parked cache, the second handle must rebuild the final state from the log.
  store_testing::forget_parked_caches();
  auto again = open_ok(dir);
  EXPECT_EQ(again->get(r.transaction)->state, S::RecoveryRequired);
}

TEST(TransactionStoreTest, ApproveAndReserveAroundTheExpiry) {
  TempDir dir;
  auto s = open_ok(dir);
  auto a = rec(1, S::PendingApproval, true), b = rec(2, S::PendingApproval, true);
  ASSERT_TRUE(s->insert(a));
  ASSERT_TRUE(s->insert(b));
  auto grant_a = ApprovalGrant::make(a.transaction, digest_of(50), 100, 200);
  auto approved = s->approve(a.transaction, grant_a);
  ASSERT_TRUE(approved);
  EXPECT_EQ(approved->state, S::Approved);
  auto twice = s->approve(a.transaction, grant_a);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().to_string(), StoreError::state_conflict(a.transaction, S::PendingApproval, S::Approved).to_string());

  // The expiry is exclusive: time 200 is already too late for a grant that expires at 200, while
  // 199 below still succeeds.
  auto expired = s->reserve(a.transaction, 200);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().to_string(), StoreError::approval_expired(a.transaction, 200, 200).to_string());
  // The failed reserve also records the Expired state, so this error comes with a lasting change.
  EXPECT_EQ(s->get(a.transaction)->state, S::Expired);

  ASSERT_TRUE(s->approve(b.transaction, ApprovalGrant::make(b.transaction, digest_of(50), 100, 200)));
  auto reserved = s->reserve(b.transaction, 199);
  ASSERT_TRUE(reserved);
  EXPECT_EQ(reserved->transaction, b.transaction);
  EXPECT_EQ(reserved->base_snapshot, b.base_snapshot);
  // Time 150 is well inside the window, so the refusal comes from the state alone. A grant can be
  // used for one reservation.
  auto second = s->reserve(b.transaction, 150);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_string(), StoreError::not_reservable(b.transaction, S::Reserved).to_string());

  // A grant for another transaction never reaches the log.
  auto c = rec(3, S::PendingApproval);
  ASSERT_TRUE(s->insert(c));
  auto size = testing::file_size(dir.file("transactions.qoz"));
  auto foreign = s->approve(c.transaction, ApprovalGrant::make(a.transaction, digest_of(50), 100, 200));
  ASSERT_FALSE(foreign);
  // The reported byte is the current log size, where the frame would have been written. The
  // unchanged size below shows that it was not.
  EXPECT_EQ(foreign.error().to_string(), corrupt_text(size, "approval does not bind its transaction"));
  EXPECT_EQ(testing::file_size(dir.file("transactions.qoz")), size);

  // Another process sees the same records, grant digests included.
  store_testing::forget_parked_caches();
  auto other = open_ok(dir);
  EXPECT_EQ(*other->get(a.transaction), *s->get(a.transaction));
  EXPECT_EQ(other->get(b.transaction)->approval->digest,
            ApprovalGrant::make(b.transaction, digest_of(50), 100, 200).digest);
}

TEST(TransactionStoreTest, RecordLimit) {
  TempDir dir;
  auto s = open_ok(dir, kDefaultMaxLogSize, 2);
  ASSERT_TRUE(s->insert(rec(1)));
  ASSERT_TRUE(s->insert(rec(2)));
  auto third = s->insert(rec(3));
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().to_string(), "persistent transaction store would retain 3 records; maximum is 2");
  // The limit counts transactions and not frames, so a full store can still move its records on.
  EXPECT_TRUE(s->transition(digest_of(1), S::AutoApproved, S::Reserved));
}

TEST(TransactionStoreTest, CompactionSwitchesLogsAndOtherInstancesCatchUp) {
  TempDir dir;
  // 8 + 3 * 103 = 317 bytes, room for three frames. A limit that is met exactly is allowed, so the
  // third insert does not compact.
  const std::uint64_t max = 8 + 3 * kFrameNoArtifact;
  auto s = open_ok(dir, max);
  auto other = open_ok(dir, max);
  ASSERT_TRUE(s->insert(rec(3)));
  ASSERT_TRUE(s->insert(rec(1)));
  ASSERT_TRUE(other->insert(rec(2)));  // exactly at the maximum
  EXPECT_EQ(testing::file_size(dir.file("transactions.qoz")), max);

  // A fourth frame would need 420 bytes, so the three records are written to the other log with
  // the new state already in place. That gives 317 bytes again, and the control file moves to
  // generation 1 in slot 1.
  ASSERT_TRUE(s->transition(digest_of(1), S::AutoApproved, S::Reserved));
  auto control = read_file(dir.file("transactions.lock"));
  EXPECT_EQ(control.substr(49, 41), encode_control_slot(1, 1));
  EXPECT_EQ(control.substr(8, 41), encode_control_slot(0, 0));
  EXPECT_EQ(testing::file_size(dir.file("transactions.alt.qoz")), max);

  // The second handle last read transactions.qoz. It must notice the new generation and replay the
  // other log, or it would return the old AutoApproved state.
  auto seen = other->get(digest_of(1));
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->state, S::Reserved);
  ASSERT_TRUE(other->transition(digest_of(2), S::AutoApproved, S::Reserved));  // compacts back to slot 0
  EXPECT_EQ(read_file(dir.file("transactions.lock")).substr(8, 41), encode_control_slot(2, 0));
  EXPECT_EQ(s->get(digest_of(2))->state, S::Reserved);
  EXPECT_EQ(s->get(digest_of(3))->state, S::AutoApproved);

  // A fourth record cannot fit even compacted: nothing changes.
  auto gen_before = read_file(dir.file("transactions.lock"));
  // Four records need 8 + 4 * 103 = 420 bytes even when compacted. The size is checked before the
  // control file is advanced, so the generation stays as it was.
  auto full = s->insert(rec(4));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().to_string(),
            "persistent transaction log would use " + std::to_string(8 + 4 * kFrameNoArtifact) +
                " bytes; maximum is " + std::to_string(max));
  EXPECT_EQ(read_file(dir.file("transactions.lock")), gen_before);
  EXPECT_FALSE(s->get(digest_of(4)));
}

TEST(TransactionStoreTest, FailedFlushNeverLeavesTheFrameBehind) {
  testing::FaultReset reset;
  TempDir dir;
  auto s = open_ok(dir);
  ASSERT_TRUE(s->insert(rec(1)));
  const auto size = testing::file_size(dir.file("transactions.qoz"));

  // The frame is written but its flush fails, so it may or may not be on disk. It is cut off
  // again, so a record reported as failed cannot turn up later.
  host_faults::arm(HostOp::Fsync, 1, EIO);
  auto failed = s->insert(rec(2));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "persistent transaction store sync state frame failed: uncategorized error");
  EXPECT_EQ(testing::file_size(dir.file("transactions.qoz")), size);
  EXPECT_FALSE(s->get(digest_of(2)));
  ASSERT_TRUE(s->insert(rec(3)));  // still usable

  // The cut itself fails too: the store refuses everything until reopened.
  host_faults::arm(HostOp::Fsync, 1, EIO);
  // With the flush and the cut both failing, the end of the log is unknown, so even reads are
  // refused. Nothing is asserted about record 4 after reopening; record 3 was acknowledged and
  // must be there.
  store_testing::fail_cut_backs(1);
  ASSERT_FALSE(s->insert(rec(4)));
  auto refused = s->get(digest_of(1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StoreError::Kind::LockPoisoned);
  s.reset();
  auto reopened = open_ok(dir);
  EXPECT_TRUE(reopened->get(digest_of(3)));
}

// A process that dies at any flush of a compaction leaves a store that opens
// with every acknowledged record.
TEST(TransactionStoreTest, CrashDuringCompactionLosesNothingAcknowledged) {
  // The log is full after three inserts, so the transition in the child is forced to compact.
  const std::uint64_t max = 8 + 3 * kFrameNoArtifact;
  for (int crash_at = 1; crash_at <= 3; ++crash_at) {  // compacted log, directory, control slot
    TempDir dir;
    {
      auto s = open_ok(dir, max);
      for (int i = 1; i <= 3; ++i) ASSERT_TRUE(s->insert(rec(i)));
    }
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The hook is a lambda without captures, so the counter has to be static for it to be
      // reachable.
      static int countdown;
      countdown = crash_at;
      auto s = open_transaction_store(dir.pin(), max, kDefaultMaxRecords);
      if (!s) ::_exit(10);
      // Installed after the open, so flushes made while opening are not counted. _exit skips
      // destructors, so the child neither closes the store in order nor removes the directory the
      // parent still needs.
      host_faults::set_hook([](HostOp op, std::uint64_t) {
        if (op == HostOp::Fsync && --countdown == 0) ::_exit(0);
      });
      (void)(*s)->transition(digest_of(1), S::AutoApproved, S::Reserved);
      ::_exit(11);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // 0 means the child died at the chosen flush. 10 means its open failed, and 11 that the
    // transition ended before the countdown did.
    ASSERT_EQ(WEXITSTATUS(status), 0) << crash_at;
    store_testing::forget_parked_caches();
    auto s = open_ok(dir, max);
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(s->get(digest_of(i))) << crash_at;
    // The interrupted transition either happened entirely or not at all, and
    // the store goes on working.
    auto one = s->get(digest_of(1));
    ASSERT_TRUE(one);
    // The outcome depends on whether the new control slot became visible before the exit, so both
    // states are accepted and the transition is finished here if needed.
    if (one->state == S::AutoApproved) {
      ASSERT_TRUE(s->transition(digest_of(1), S::AutoApproved, S::Reserved));
    }
    EXPECT_EQ(s->get(digest_of(1))->state, S::Reserved);
  }
}

TEST(TransactionStoreTest, ReplayIsIncrementalAcrossOpens) {
  TempDir dir;
  {
    auto s = open_ok(dir);
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(s->insert(rec(i)));
  }
  auto again = open_ok(dir);
  // Closing the first handle parked its cache, which already covers all 50 frames, so this open
  // has nothing to replay.
  EXPECT_EQ(again->replayed_bytes(), 0u);
  EXPECT_TRUE(again->get(digest_of(49)));
  auto writer = open_ok(dir);  // no cache to reuse: reads everything
  EXPECT_EQ(writer->replayed_bytes(), 50 * kFrameNoArtifact);
  ASSERT_TRUE(writer->insert(rec(50)));
  EXPECT_TRUE(again->get(digest_of(50)));
  // The reused cache goes on from where it stopped and reads just the 103 bytes the other handle
  // appended.
  EXPECT_EQ(again->replayed_bytes(), kFrameNoArtifact);
}

TEST(TransactionStoreTest, ThreadsSharingStoresLoseNothing) {
  TempDir dir;
  // 32 inserts and 32 transitions need 8 + 64 * 103 = 6600 bytes, more than the 4096 allowed,
  // while the 32 final records take 3304. The run has to compact but can still finish.
  auto a = open_ok(dir, 4 * 1024), b = open_ok(dir, 4 * 1024);  // compacts on the way
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Two threads share each handle, so calls on one handle compete as well as two handles on
      // the same files. The ids t * 100 + i do not overlap, so any failure is lost or stale state
      // and not a duplicate.
      auto& s = t % 2 == 0 ? b : a;
      for (int i = 0; i < 8; ++i) {
        if (!s->insert(rec(t * 100 + i))) ++failures;
        if (!s->transition(digest_of(t * 100 + i), S::AutoApproved, S::Reserved)) ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  auto all = a->records();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 32u);
  EXPECT_EQ(b->records()->size(), 32u);
}

TEST(TransactionStoreTest, TwoProcessesInterleavingLoseNothing) {
  TempDir dir;
  // 160 frames would take 8 + 160 * 103 = 16488 bytes against a maximum of 12288, while 80
  // compacted records take 8248 and fit.
  const std::uint64_t max = 12 * 1024;  // forces compactions along the way
  constexpr int kPerChild = 40;
  pid_t kids[2];
  for (int k = 0; k < 2; ++k) {
    // Each child opens its own store after the fork, so the two share nothing but the files.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int status = 0;
      auto s = open_transaction_store(dir.pin(), max, kDefaultMaxRecords);
      if (!s) ::_exit(10);
      for (int i = 0; i < kPerChild && status == 0; ++i) {
        // Disjoint ids, 0 to 39 and 1000 to 1039, so neither child can cause a duplicate or a
        // conflict in the other.
        int n = k * 1000 + i;
        if (!(*s)->insert(rec(n))) status = 11;
        else if (!(*s)->transition(digest_of(n), S::AutoApproved, S::Reserved)) status = 12;
      }
      ::_exit(status);
    }
    kids[k] = pid;
  }
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  // The parent reads the result from disk, and each record must have reached Reserved whichever
  // child compacted the log.
  store_testing::forget_parked_caches();
  auto s = open_ok(dir, max);
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < kPerChild; ++i) {
      auto got = s->get(digest_of(k * 1000 + i));
      ASSERT_TRUE(got) << k << "/" << i;
      EXPECT_EQ(got->state, S::Reserved);
    }
  // Both logs were live at some point.
  EXPECT_GT(read_file(dir.file("transactions.lock")).size(), 0u);
  EXPECT_TRUE(std::filesystem::exists(dir.file("transactions.alt.qoz")));
}

}  // namespace
}  // namespace qoz
