// The seed inputs of the decoders' fuzz corpora, made by the real encoders,
// and the regression inputs of faults found by fuzzing:
//   qoz-fuzz-seeds write <source-root>   (re)writes them into the corpora
//   qoz-fuzz-seeds check <source-root>   fails when a committed seed differs
// The check runs in ctest so the seeds stay valid encodings when a format
// changes; inputs the fuzzer found and that were committed by hand are left
// alone.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "obrix-proto/src/events.hpp"
#include "obrix-proto/src/requests.hpp"
#include "obrix-types/src/bytes_io.hpp"
#include "qoz-commit/src/journal.hpp"
#include "qoz-commit/src/plan.hpp"
#include "qoz-store/src/lib/pending.hpp"
#include "qoz-store/src/lib/result_value.hpp"
#include "qoz-store/src/persistent/control.hpp"
#include "qoz-store/src/persistent/state_log.hpp"

namespace qoz {
namespace {

// One corpus file held in memory. The seed functions append these to a shared vector, and main
// alone decides whether they are written out or compared.
struct Seed {
  std::string path;  // below the source root
  std::string bytes;
};

// Ends the process with status 1, the same status as a stale seed, so a test run fails either way.
// Callers rely on it not returning: they use the checked value straight afterwards.
[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "qoz-fuzz-seeds: %s\n", why.c_str());
  std::exit(1);
}

// Builds a path through the real normaliser and stops the tool if it is refused. Seeds that need a
// path the normaliser would change or refuse use VPath::unchecked instead.
VPath vp(std::string_view s) {
  auto p = normalize_virtual_path(s);
  if (!p) fail("bad seed path " + std::string(s));
  return *p;
}
// A made-up digest that depends on n alone, so repeated runs give the same bytes and the check can
// compare them. Byte i is (n * 31 + i * 7) mod 256: n = 1 starts 31, 38, 45. As 31 is odd, values
// of n from 0 to 255 have different first bytes and so different digests.
Digest digest_of(int n) {
  Digest d;
  for (int i = 0; i < 32; ++i) d.bytes[i] = static_cast<std::uint8_t>(n * 31 + i * 7);
  return d;
}
NodeState file_state(int n, std::uint64_t size) { return NodeState{NodeKind::File, size, 0644, digest_of(n)}; }
NodeState dir_state(std::uint32_t mode = 0755) { return NodeState{NodeKind::Directory, 0, mode, NoContent{}}; }
// Everything but the inode is fixed, so two calls with the same number give equal states. The
// samples depend on this when they repeat one file's state in the diff, the read set and the write
// set.
NodeState host_file(std::uint64_t ino) {
  return NodeState::from_stamp(FileStamp{NodeKind::File, 3, 0644, 100, __int128{200}, PlatformFileId{1, ino}});
}
// A string with its length in front as a 64-bit integer: "b/c" becomes 8 + 3 = 11 bytes.
// rewrite_path searches for this form, so it has to match how the set encoders store a path.
std::string le64_string(std::string_view s) {
  obrix::ByteWriter w;
  w.u64(s.size());
  w.bytes(s);
  return std::string(w.view());
}

// ---- virtual paths

void vpath_seeds(std::vector<Seed>& out) {
  // These inputs are plain text with no encoder behind them, so the bytes here are the file
  // contents. By the usual dot rules "./a//b/../c/." comes down to a/c, while "a/../../b" climbs
  // above its starting point.
  const std::pair<const char*, const char*> texts[] = {
      {"seed-nested", "a/b/c.txt"},
      {"seed-dots", "./a//b/../c/."},
      {"seed-backslashes", "a\\b\\..\\c"},
      {"seed-runtime", ".qoz-runtime/commit.lock"},
      {"seed-drive-like-name", "C:x/a/C:"},
      {"seed-escape", "a/../../b"},
      {"seed-absolute", "/workspace/a"},
      {"seed-utf8", "d\xc3\xa9j\xc3\xa0/\xe2\x82\xac"},
      // Drive prefixes that only became first once "." or ".." were dropped.
      {"regress-drive-after-dot", "./C:"},
      {"regress-drive-after-empty", ".//Q:"},
      {"regress-drive-after-climb", "a/../z:"},
      {"regress-drive-then-name", "./C:/x"},
  };
  for (const auto& [name, text] : texts) out.push_back({std::string("qoz-vfs/fuzz/vpath_corpus/") + name, text});
}

// ---- pending artifacts

PendingArtifact sample_artifact(bool pending, bool detail) {
  // Builds an artifact whose parts agree with each other. `pending` adds a reason to the binding
  // and a pending decision to the receipt; `detail` copies the diff entries into the receipt. The
  // order matters: the binding is computed from the diff digest and both sets, so these must be
  // complete first.
  PendingArtifact a;
  // One entry has no state before it and one has both states, so the optional fields are encoded
  // in their empty and filled forms.
  std::vector<DiffEntry> entries = {
      {vp("a.txt"), DiffKind::Create, std::nullopt, file_state(1, 5)},
      {vp("b/c"), DiffKind::Modify, host_file(7), file_state(3, 4)},
  };
  auto diff = validate_diff(entries);
  if (!diff) fail("sample diff");
  a.diff = std::move(diff).value();
  a.read_set[vp("a.txt")] = ReadDependency{MetadataObservation::absent(), std::nullopt, std::nullopt};
  a.read_set[vp("b")] = ReadDependency{MetadataObservation::present(dir_state()), std::nullopt, digest_of(9)};
  a.read_set[vp("b/c")] = ReadDependency{MetadataObservation::present(host_file(7)), digest_of(8), std::nullopt};
  // The write set repeats the state each diff entry had before the change: nothing for a.txt,
  // host_file(7) for b/c. Changing an entry above means changing its line here too.
  a.write_set[vp("a.txt")] = std::nullopt;
  a.write_set[vp("b/c")] = host_file(7);
  a.binding = bind_transaction(a.diff.digest, a.read_set, a.write_set, "print(1)", digest_of(50), digest_of(51),
                               digest_of(52), pending ? std::optional<std::string_view>("why") : std::nullopt);
  auto& r = a.receipt;
  if (detail) r.diff = a.diff.entries;
  r.stdout_text = "hello\n";
  r.result = obrix::ObrixObject::list({obrix::ObrixObject::integer(1), obrix::ObrixObject::string("x")});
  if (pending) {
    r.decision.tag = PolicyDecision::Tag::PendingApproval;
    r.decision.flags = {RiskFlag::Deletion, RiskFlag::LargeByteChange};
    r.decision.stats = ChangeStats{2, 1, 1, 0, 0, 9, 0, 0, 0};
    // The same number as the first digest given to bind_transaction above, so the decision and the
    // binding name one policy digest.
    r.decision.policy_digest = digest_of(50);
  }
  // The values all differ, so an encoder that swapped two of these fields would produce other
  // bytes and the check would notice.
  r.counters = {1, 2, 3, 4, 5, 6, 7};
  r.timings = {11, 12, 13, 14, 15, 16, 17};
  return a;
}

std::string encode_artifact(const PendingArtifact& a) {
  auto bytes = encode_pending_artifact(a, {});
  if (!bytes) fail("encode pending artifact: " + bytes.error().to_string());
  return std::move(bytes).value();
}

// Rewrites one stored dependency path; `section` is where the search starts.
std::string rewrite_path(std::string bytes, std::size_t section, std::string_view from, std::string_view to) {
  // The length prefix is part of the search, so the text is matched as a whole stored string. It
  // is replaced together with the text, because the length may change: "a.txt" to "./x/../a.txt"
  // goes from 5 to 12 and makes the artifact 7 bytes longer. Nothing else is touched, the binding
  // digests included.
  auto at = bytes.find(le64_string(from), section);
  if (at == std::string::npos) fail("path to rewrite not found");
  bytes.replace(at, le64_string(from).size(), le64_string(to));
  return bytes;
}

void pending_seeds(std::vector<Seed>& out) {
  const std::string dir = "qoz-store/fuzz/pending_artifact_corpus/";
  // An artifact with default fields apart from the result, which is set to an explicit none value
  // before encoding.
  PendingArtifact minimal;
  minimal.receipt.result = obrix::ObrixObject::none();
  out.push_back({dir + "seed-minimal", encode_artifact(minimal)});
  out.push_back({dir + "seed-auto-approved", encode_artifact(sample_artifact(false, false))});
  out.push_back({dir + "seed-pending-full-detail", encode_artifact(sample_artifact(true, true))});

  // Non-canonical dependency paths that still match the binding digests.
  auto a = sample_artifact(false, false);
  auto bytes = encode_artifact(a);
  // The sets are encoded again on their own just to learn their sizes. The offsets are then
  // counted back from the end, which holds only while an artifact ends with the read set followed
  // by the write set. With 1000 bytes in all, 200 of reads and 100 of writes, the sections start
  // at 700 and 900. Anything added after the write set would shift both.
  obrix::ByteWriter reads, writes;
  encode_read_set(reads, a.read_set);
  encode_write_set(writes, a.write_set);
  const std::size_t reads_at = bytes.size() - reads.view().size() - writes.view().size();
  const std::size_t writes_at = bytes.size() - writes.view().size();
  // Each call gets its own copy of `bytes`, so every seed carries a single altered path. The start
  // offset matters because a.txt is in both sets: searching for it from reads_at finds the read
  // set's copy, from writes_at the write set's.
  out.push_back({dir + "regress-read-set-not-canonical", rewrite_path(bytes, reads_at, "a.txt", "./x/../a.txt")});
  out.push_back({dir + "regress-write-set-not-canonical", rewrite_path(bytes, writes_at, "b/c", "b//c")});
  out.push_back({dir + "regress-write-set-drive-after-dot", rewrite_path(bytes, writes_at, "a.txt", "./C:")});

  // What the writer produced for a diff entry at "./C:" while the normaliser
  // let it through as "C:".
  PendingArtifact drive;
  drive.receipt.result = obrix::ObrixObject::none();
  // vp() would end the tool on this path, so the entry is made unchecked. It does not go through
  // validate_diff either, which is why the digest is computed by hand on the next line, before the
  // binding that takes it in.
  drive.diff.entries = {{VPath::unchecked("C:"), DiffKind::Create, std::nullopt, file_state(1, 5)}};
  drive.diff.digest = digest_diff_entries(drive.diff.entries);
  drive.write_set[VPath::unchecked("C:")] = std::nullopt;
  drive.binding = bind_transaction(drive.diff.digest, drive.read_set, drive.write_set, "", digest_of(1), digest_of(2),
                                   digest_of(3), std::nullopt);
  out.push_back({dir + "regress-diff-drive-path", encode_artifact(drive)});
}

// ---- commit plans and journals

std::string encode_plan(const CommitPlan& p) {
  auto bytes = encode_commit_plan(p);
  if (!bytes) fail("encode commit plan: " + bytes.error().to_string());
  return std::move(bytes).value();
}

// Builds one plan with the real planner, then damages copies of it. The damaged plans still go
// through the ordinary encoder, so only the path inside them is out of form.
void plan_seeds(std::vector<Seed>& out) {
  const std::string dir = "qoz-commit/fuzz/commit_plan_corpus/";
  std::vector<DiffEntry> diff;
  WriteSet writes;
  // Adds one change to the diff and the write set together, so the two cannot disagree about the
  // state before it. The kind is derived from the two states and not given by hand.
  auto add = [&](const char* path, std::optional<NodeState> before, std::optional<NodeState> after) {
    diff.push_back({vp(path), derive_diff_kind(before, after), before, after});
    writes[vp(path)] = before;
  };
  // Between them the entries replace a file with a directory, create a file inside that directory,
  // delete a file, and create a symlink and two nested directories. A parent is listed before what
  // lies inside it.
  add("a", host_file(7), dir_state(0750));
  add("a/f", std::nullopt, file_state(4, 5));
  add("gone", host_file(9), std::nullopt);
  add("link", std::nullopt, NodeState{NodeKind::Symlink, 6, 0777, digest_of(5)});
  add("x", std::nullopt, dir_state());
  add("x/y", std::nullopt, dir_state(0700));
  auto plan = build_commit_plan(diff, writes, digest_of(20), digest_of(21), 100000, 16384);
  if (!plan) fail("build commit plan: " + plan.error().to_string());
  out.push_back({dir + "seed-mixed", encode_plan(*plan)});
  // No operations and no final states, only a transaction digest: the plan with empty lists.
  CommitPlan empty;
  empty.transaction = digest_of(22);
  out.push_back({dir + "seed-empty", encode_plan(empty)});

  // Paths the decoder used to normalise, or that only a dropped "." made.
  auto odd = *plan;
  // By the dot and slash rules this path means x/y, but it is not spelled that way. The copy is
  // taken afresh from the plan before the next change, so each regression seed has just one odd
  // path.
  odd.final_states.back().path = VPath::unchecked("./x//y/");
  out.push_back({dir + "regress-final-state-not-canonical", encode_plan(odd)});
  odd = *plan;
  odd.operations.front().path = VPath::unchecked("C:");
  out.push_back({dir + "regress-drive-path", encode_plan(odd)});
}

// A file that can't be opened gives an empty string and no error. In check mode a missing seed is
// therefore found by the comparison, since it differs from any seed that has bytes.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The journal functions write to a file descriptor, so these seeds are made on disk in a temporary
// directory and read back. The file goes after each journal and the directory at the end.
void journal_seeds(std::vector<Seed>& out) {
  const std::string dir = "qoz-commit/fuzz/journal_corpus/";
  std::string tmpl = (std::filesystem::temp_directory_path() / "qoz-fuzz-seeds-XXXXXX").string();
  // mkdtemp replaces the six X characters inside the string itself, so from here on `tmpl` holds
  // the real directory name.
  if (!::mkdtemp(tmpl.data())) fail("mkdtemp");
  // Fixed device and inode numbers stand in for real nodes, because those of actual files would
  // change the bytes on each run.
  const NodeWitness parent{PlatformFileId{1, 2}, NodeKind::Directory};
  const NodeWitness staged{PlatformFileId{1, 3}, NodeKind::File};
  const NodeWitness link{PlatformFileId{1, 4}, NodeKind::Symlink};
  // Each journal takes the records up to `records` of one commit.
  auto journal = [&](int records, std::string_view tail) {
    Fd d(::open(tmpl.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto j = create_commit_journal(d.get());
    if (!j) fail("create journal");
    bool ok = true;
    // The count works as a cut-off in the order of one commit: intent 0, done 0, intent 1, done 1,
    // intent 2. A value of 3 stops after intent 1 with no done record for it; 4 finishes both
    // operations. Once a write fails, `ok` stays false and the later ones are not tried.
    if (records > 0) ok = ok && write_intent_record(j->get(), 0, std::nullopt, parent).ok();
    if (records > 1) ok = ok && write_done_record(j->get(), 0, parent).ok();
    if (records > 2) ok = ok && write_intent_record(j->get(), 1, staged, parent).ok();
    if (records > 3) ok = ok && write_done_record(j->get(), 1, staged).ok();
    if (records > 4) ok = ok && write_intent_record(j->get(), 2, link, parent).ok();
    // The tail goes in as raw bytes after the last whole record, without any record framing. An
    // empty tail adds nothing.
    if (!ok || !write_all(j->get(), tail).ok()) fail("write journal");
    std::string path = tmpl + "/journal";
    // Read before the unlink that follows. Removing the file lets the next call start a new
    // journal under the same name and leaves the directory empty for the final rmdir.
    std::string bytes = read_all(path);
    ::unlink(path.c_str());
    return bytes;
  };
  out.push_back({dir + "seed-empty", journal(0, "")});
  out.push_back({dir + "seed-complete", journal(4, "")});
  out.push_back({dir + "seed-pending-intent", journal(5, "")});
  // The explicit length of 2 keeps the zero byte, which would otherwise end the string. These two
  // bytes follow an intent without its done record, like a write cut short.
  out.push_back({dir + "seed-torn-tail", journal(3, std::string("\x17\x00", 2))});
  ::rmdir(tmpl.c_str());
}

// ---- worker events

std::string encode_event(const obrix::ChildEvent& e) {
  // The buffer gets exactly the length the encoder's size function predicts, and full() then
  // confirms that encoding used all of it. A size function that counts too much would otherwise
  // leave zero bytes at the end of the seed.
  std::string out(obrix::child_event_encoded_len(e), '\0');
  obrix::wire::Writer w(reinterpret_cast<std::uint8_t*>(out.data()), out.size());
  obrix::encode_child_event(e, w);
  if (!w.full()) fail("event encoding does not fill its length");
  return out;
}

void event_seeds(std::vector<Seed>& out) {
  using namespace obrix;
  const std::string dir = "obrix-proto/fuzz/event_decoder_corpus/";
  auto event = [](ChildEventKind kind) {
    ChildEvent e;
    e.kind = std::move(kind);
    return e;
  };
  // Arms that carry just a path fill `path` and leave the payload at its default; the others pass
  // an empty path and put their data in the payload message.
  auto os_call = [&](OsCallArm arm, std::string path, decltype(OsCallEvent::payload) payload = {}) {
    OsCallEvent c;
    c.call_id = 3;
    c.arm = arm;
    c.path = std::move(path);
    c.payload = std::move(payload);
    return event(std::move(c));
  };
  ExternalCallEvent call;
  call.function_name = "fetch";
  // The arguments mix scalars with a list and a tuple, so the value encoding is used at more than
  // one depth. The bytes value needs its length spelled out because it begins with a zero byte.
  call.args = {ObrixObject::integer(-7),
               ObrixObject::list({ObrixObject::string("s"), ObrixObject::bytes(std::string("\x00\xff", 2))}),
               ObrixObject::tuple({ObrixObject::floating(1.5), ObrixObject::boolean(true), ObrixObject::none()})};
  call.kwargs.emplace_back(ObrixObject::string("k"), ObrixObject::integer(1));
  call.call_id = 9;
  call.method_call = true;

  RaisedException exc;
  exc.exc_type = "ValueError";
  exc.message = "bad value";
  StackFrameMsg frame;
  frame.filename = "main.py";
  frame.frame_name = "<module>";
  frame.preview_line = "raise ValueError('bad value')";
  exc.traceback.push_back(frame);

  ChildEvent complete =
      event(CompleteEvent{ValueSlot(ObrixObject::list({ObrixObject::integer(1), ObrixObject::string("x")}))});
  // These three belong to the event itself and not to its kind, so they are set on the finished
  // event. No other seed here sets them.
  complete.total_execution_micros = 1234;
  complete.max_duration_micros = 5000000;
  complete.restored_script_name = "main.py";

  // Each entry becomes a file named "seed-" plus the label. In the futures list, 300 is there
  // beside 1 and 2 because it does not fit in the 7 bits of a one-byte varint and takes two bytes.
  const std::pair<const char*, ChildEvent> events[] = {
      {"print", event(PrintEvent{1, "hello\n"})},
      {"external-call", event(std::move(call))},
      {"os-read-text", os_call(OsCallArm::ReadText, "data/in.txt")},
      {"os-write-text", os_call(OsCallArm::WriteText, "", TextWriteCall{"out.txt", "x"})},
      {"os-open", os_call(OsCallArm::Open, "", OpenCall{"f", "rb"})},
      {"os-mkdir", os_call(OsCallArm::Mkdir, "", MkdirCall{"d/e", true, true})},
      {"os-rename", os_call(OsCallArm::Rename, "", RenameCall{"a", "b"})},
      {"os-getenv", os_call(OsCallArm::Getenv, "", GetenvCall{"HOME", ValueSlot(ObrixObject::string("/"))})},
      {"os-datetime-now", os_call(OsCallArm::DatetimeNow, "", DateTimeNowCall{TimeZoneMsg{3600, "CET"}})},
      {"os-environ", os_call(OsCallArm::Environ, "")},
      {"name-lookup", event(NameLookupEvent{"helper"})},
      {"resolve-futures", event(ResolveFuturesEvent{{1, 2, 300}})},
      {"complete", std::move(complete)},
      {"error", event(ErrorEvent{exc})},
      {"typing-error", event(TypingErrorEvent{"main.py:1: error"})},
      {"dump-result", event(DumpResultEvent{"state"})},
      {"ack", event(AckEvent{})},
      {"fatal-error", event(FatalErrorEvent{"out of memory"})},
      {"shutdown-dump", event(ShutdownDumpEvent{"dump"})},
  };
  for (const auto& [name, e] : events) out.push_back({dir + "seed-" + name, encode_event(e)});
}

// ---- worker requests

std::string encode_request(const obrix::WorkerRequest& r) {
  // The same exact-length check as for events, applied to the request encoder.
  std::string out(obrix::request_encoded_len(r), '\0');
  obrix::wire::Writer w(reinterpret_cast<std::uint8_t*>(out.data()), out.size());
  obrix::encode_request(r, w);
  if (!w.full()) fail("request encoding does not fill its length");
  return out;
}

void request_seeds(std::vector<Seed>& out) {
  using namespace obrix;
  const std::string dir = "obrix-proto/fuzz/worker_request_corpus/";
  // The argument's type selects the alternative of the request variant, so one helper serves every
  // kind of request below.
  auto request = [](auto arm) {
    WorkerRequest r;
    r.request = std::move(arm);
    return r;
  };
  Configure configure;
  configure.script_name = "main.py";
  // The third limit is left unset while its neighbours have values, so the seed includes a gap
  // among the optional fields.
  configure.limits = ConfigureLimits{5000000, 64u << 20, std::nullopt, 200};
  configure.interpreter_version = std::string(kInterpreterVersion);
  RaisedException exc;
  exc.exc_type = "FileNotFoundError";
  exc.message = "[Errno 2] No such file or directory: 'a.txt'";
  // The three call results differ in outcome: a value, an exception, and none at all. The last one
  // sends a call id without an outcome, a shape the decoder can meet on the wire.
  const std::pair<const char*, WorkerRequest> requests[] = {
      {"configure", request(configure)},
      {"start-run", request(StartRun{"print('hi')\n", false})},
      {"os-call-value",
       request(OsCallResult{4, CallOutcome{ValueSlot(ObrixObject::tuple(
                                  {ObrixObject::string("x"), ObrixObject::integer(-3), ObrixObject::none()}))}})},
      {"os-call-raised", request(OsCallResult{5, CallOutcome{exc}})},
      {"os-call-empty", request(OsCallResult{6, std::nullopt})},
      {"name-lookup-value", request(NameLookupResult{ValueSlot(ObrixObject::floating(2.5))})},
      {"name-lookup-undefined", request(NameLookupResult{NameLookupUndefined{}})},
      {"reset", request(ResetRequest{})},
  };
  for (const auto& [name, r] : requests) out.push_back({dir + "seed-" + name, encode_request(r)});
}

// ---- stored result values

void result_value_seeds(std::vector<Seed>& out) {
  using obrix::ObrixObject;
  const std::string dir = "qoz-store/fuzz/result_value_corpus/";
  // Sizing and encoding are separate steps and either can fail. The buffer is given exactly the
  // computed size, so the two have to agree about the value.
  auto encode = [](const ObrixObject& v) {
    auto size = encoded_result_value_size(v);
    if (!size) fail("result value size: " + size.error());
    std::string bytes(*size, '\0');
    if (!encode_result_value(v, reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()))
      fail("encode result value");
    return bytes;
  };
  const std::pair<const char*, ObrixObject> values[] = {
      {"none", ObrixObject::none()},
      {"int", ObrixObject::integer(-123456789)},
      {"float", ObrixObject::floating(-0.5)},
      {"text", ObrixObject::string("d\xc3\xa9j\xc3\xa0")},
      {"bytes", ObrixObject::bytes(std::string("\x00\xff", 2))},
      {"nested", ObrixObject::list({ObrixObject::tuple({ObrixObject::boolean(true), ObrixObject::integer(1)}),
                                    ObrixObject::list({ObrixObject::string("x")})})},
  };
  for (const auto& [name, v] : values) out.push_back({dir + "seed-" + name, encode(v)});
}

// ---- state log records and the state-control file

void state_seeds(std::vector<Seed>& out) {
  const std::string dir = "qoz-store/fuzz/state_payload_corpus/";
  // The three records follow one transaction. Each starts as a copy of the one before and adds to
  // it, so the transaction and base snapshot digests stay the same, and the approval is made for
  // that same transaction.
  TransactionRecord created;
  created.transaction = digest_of(30);
  created.base_snapshot = digest_of(31);
  out.push_back({dir + "seed-created", encode_state_payload(created)});
  TransactionRecord pending = created;
  pending.state = TransactionState::PendingApproval;
  pending.artifact = digest_of(32);
  out.push_back({dir + "seed-pending", encode_state_payload(pending)});
  TransactionRecord approved = pending;
  approved.state = TransactionState::Approved;
  approved.approval = ApprovalGrant::make(approved.transaction, digest_of(33), 1000, 2000);
  out.push_back({dir + "seed-approved", encode_state_payload(approved)});

  const std::string control = "qoz-store/fuzz/state_control_corpus/";
  // The layout is 8 magic bytes followed by two slots. Here the second slot is all zeros, as long
  // as a real one so the file has its full size; the next seed fills both.
  std::string fresh = std::string(kControlMagic, 8) + encode_control_slot(0, 0) + std::string(kControlSlotSize, '\0');
  out.push_back({control + "seed-fresh", fresh});
  std::string switched = std::string(kControlMagic, 8) + encode_control_slot(2, 0) + encode_control_slot(3, 1);
  out.push_back({control + "seed-switched", switched});
}

// ---- protected-path globs

void glob_seeds(std::vector<Seed>& out) {
  // Each input is two lines, a glob and then a path, stored as written.
  const std::pair<const char*, const char*> texts[] = {
      {"seed-basename", ".env\nsub/.env"},
      {"seed-globstar", "**/secrets/*.key\na/secrets/x.key"},
      {"seed-star", "build/*\nbuild/out.o"},
      {"seed-parent", "../x\nx"},
  };
  for (const auto& [name, text] : texts) out.push_back({std::string("qoz-policy/fuzz/glob_corpus/") + name, text});
}

}  // namespace
}  // namespace qoz

int main(int argc, char** argv) {
  // With a wrong argument count the mode stays empty and falls into the usage branch, so argv[2]
  // is not read unless it is there.
  const std::string mode = argc == 3 ? argv[1] : "";
  if (mode != "write" && mode != "check") {
    std::fprintf(stderr, "usage: %s write|check <source-root>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root(argv[2]);
  // All seeds are built before the first file is touched, so an encoder that fails ends the run
  // with the corpora as they were.
  std::vector<qoz::Seed> seeds;
  qoz::vpath_seeds(seeds);
  qoz::pending_seeds(seeds);
  qoz::plan_seeds(seeds);
  qoz::journal_seeds(seeds);
  qoz::event_seeds(seeds);
  qoz::request_seeds(seeds);
  qoz::result_value_seeds(seeds);
  qoz::state_seeds(seeds);
  qoz::glob_seeds(seeds);
  int stale = 0;
  // Write mode creates missing directories and replaces old contents. Check mode changes nothing
  // and goes on after a mismatch, so one run names every stale seed.
  for (const auto& s : seeds) {
    const auto path = root / s.path;
    if (mode == "write") {
      std::filesystem::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary | std::ios::trunc).write(s.bytes.data(), static_cast<std::streamsize>(s.bytes.size()));
    } else if (qoz::read_all(path.string()) != s.bytes) {
      std::fprintf(stderr, "stale or missing seed %s\n", s.path.c_str());
      ++stale;
    }
  }
  // The count only grows in check mode. Status 1 means stale seeds, while 2 is kept for wrong
  // usage.
  if (stale) {
    std::fprintf(stderr, "%d seeds differ from their encoders; rerun: %s write <source-root>\n", stale, argv[0]);
    return 1;
  }
  std::printf("%zu seeds %s\n", seeds.size(), mode == "write" ? "written" : "current");
  return 0;
}
