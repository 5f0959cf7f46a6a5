#include "qoz-obrix/src/worker_run.hpp"

#include <sstream>

#include "qoz-obrix/tests/fake_worker_fixture.hpp"
#include "qoz-obrix/tests/os_service_fixture.hpp"
#include "obrix-types/src/text.hpp"
#include "qoz-vfs/src/diff.hpp"

using namespace qoz;
using obrix::OsCallArm;

namespace {

// Frame bodies, as hex, for the fake worker's scripts.
const std::string kConfigureDefaults =
    "0A200A053C716F7A3E120D08C0843D108080808001208004"
    "2A06302E302E32314801";
const std::string kAck = "5200";
const std::string kCompleteNone = "32040A021200";
const std::string kPrintHi = "0A060801120268 69";

// Every script built here passes the handshake first: the configure frame must match the expected
// bytes, the acknowledgement follows, and one more request is read before the test's own steps
// begin. The closing hold keeps the process alive, so a failure seen by the host comes from the
// steps and not from the worker's exit.
std::string start(const std::string& more) {
  return "expect " + kConfigureDefaults + "\nsend " + kAck + "\nread 3\n" + more + "\nhold\n";
}

std::string to_hex(std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are taken as unsigned because a plain char may be signed, and 0xC3 would then shift
  // to a negative index. Here 0xC3 gives 12 and 3, which is "C3".
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string from_hex(std::string_view h) {
  std::string out;
  // Two digits make one byte, so "5200" becomes 0x52 0x00. A last digit without a partner is
  // dropped, and stoi throws when a pair does not begin with a hex digit.
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

// A script line sending one OS-call event.
std::string send_os(obrix::OsCallEvent call) {
  obrix::ChildEvent e;
  e.kind = std::move(call);
  // The buffer gets exactly the encoded length before the writer fills it, because the whole
  // buffer is turned into hex and any slack would become extra zero bytes in the frame.
  std::string buf(obrix::child_event_encoded_len(e), '\0');
  obrix::wire::Writer w(reinterpret_cast<std::uint8_t*>(buf.data()), buf.size());
  obrix::encode_child_event(e, w);
  return "send " + to_hex(buf) + "\n";
}
obrix::OsCallEvent os(std::uint32_t id, OsCallArm arm, std::string path) {
  obrix::OsCallEvent c;
  c.call_id = id;
  c.arm = arm;
  c.path = std::move(path);
  return c;
}
// For arms whose arguments travel in a typed payload; os() above fills the plain path field
// instead.
template <class Payload>
obrix::OsCallEvent osp(std::uint32_t id, OsCallArm arm, Payload payload) {
  obrix::OsCallEvent c;
  c.call_id = id;
  c.arm = arm;
  c.payload = std::move(payload);
  return c;
}

// The answers the fake worker relayed back as hex lines of its output:
// "#id -> value" or "#id raise Type: message".
std::vector<std::string> relayed_answers(const std::string& out) {
  std::vector<std::string> answers;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // Anything that is not a well-formed OS-call answer becomes a text entry instead of stopping
    // the loop, so one comparison of the whole list shows both the bad line and its place among
    // the good ones.
    auto req = obrix::decode_worker_request(from_hex(line));
    if (!req.ok()) {
      answers.push_back("undecodable " + req.error().to_string());
      continue;
    }
    auto* r = std::get_if<obrix::OsCallResult>(&req->request);
    if (!r || !r->outcome) {
      answers.push_back("not an OS-call answer");
      continue;
    }
    std::string a = "#" + std::to_string(r->call_id) + " ";
    if (auto* v = std::get_if<obrix::ValueSlot>(&r->outcome->arm)) {
      a += "-> ";
      os_test::describe_value(a, v->value);
    } else if (auto* e = std::get_if<obrix::RaisedException>(&r->outcome->arm)) {
      a += "raise " + e->exc_type + (e->message ? ": " + *e->message : "");
      // Frames or data on a raised exception are marked in the text, so an expected line without
      // the mark also checks that the host sent neither.
      if (!e->traceback.empty() || e->data) a += " (with frames or data)";
    }
    answers.push_back(std::move(a));
  }
  return answers;
}

os_test::Workspace worker_sample() {
  os_test::Workspace ws;
  ws.file("a.txt", "alpha").file(".env", "SECRET=1").dir("sub").file("sub/b.txt", "beta");
  return ws;
}

class RunLoopTest : public FakeWorkerTest {
 protected:
  // Each call makes its own engine and worker, but the workspace in ws_ is the fixture's and
  // outlives them. A test that runs several scripts therefore sees the effects of the earlier
  // ones. The same configuration goes to the engine and to the run, and the timeout covers this
  // run alone.
  RunResult<WorkerRunOutcome> run(const std::string& script, const ObrixConfig& config,
                                  TimeSpan timeout = TimeSpan{10, 0}) {
    WorkerEngineConfig c;
    c.run_config = config;
    c.worker_path = worker(script);
    auto e = WorkerEngine::create(std::move(c));
    EXPECT_TRUE(e.ok());
    auto w = (*e)->acquire();
    EXPECT_TRUE(w.ok());
    return run_on_worker(**w, "print('hi')", ws_.vfs, config, timeout);
  }
  std::string run_error(const std::string& script, const ObrixConfig& config) {
    auto r = run(script, config);
    return r.ok() ? "ok" : r.error().to_string();
  }
  ObrixConfig config_ = default_obrix_config("/workspace");
  os_test::TestRun ws_{worker_sample()};
};

}  // namespace

// The frames can be read by hand. 22030A0178 is event kind 4 asking for the name "x". In the
// expected answer 220808071204 0A021801, the pair 0807 carries call id 7 back and 1801 at the end
// is the value True.
TEST_F(RunLoopTest, ServesEventsUntilComplete) {
  // A print, a name lookup (answered "undefined"), an OS call (answered
  // True, with its call id), then the result.
  std::string script = start("send " + kPrintHi + "\nsend 22030A0178\nexpect 2A021200\n" + send_os(os(7, OsCallArm::Exists, "a.txt")) +
                             "expect 220808071204 0A021801\nsend " + kCompleteNone);
  auto r = run(script, config_);
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(r->stdout_text, "hi");
  EXPECT_EQ(r->stdout_bytes, 2u);
  EXPECT_EQ(r->os_calls, 1u);
  EXPECT_EQ(r->result, obrix::ObrixObject::none());
  // The result is not counted by its size on the wire, since the whole completing frame is 6 bytes
  // long.
  EXPECT_EQ(r->result_bytes, 88u);
}

TEST_F(RunLoopTest, OsCallsAreServedAgainstTheWorkspace) {
  std::string script;
  // Each call is followed by a relay step, so its answer is printed before the next call is sent
  // and the answers stay in call order.
  auto call = [&](obrix::OsCallEvent c) { script += send_os(std::move(c)) + "relay\n"; };
  call(osp(1, OsCallArm::WriteText, obrix::TextWriteCall{"new.txt", "h\xc3\xa9llo"}));
  call(os(2, OsCallArm::ReadText, "new.txt"));
  call(os(3, OsCallArm::Iterdir, "/workspace"));
  call(os(4, OsCallArm::ReadText, ".env"));
  call(osp(5, OsCallArm::AppendBytes, obrix::BytesWriteCall{"a.txt", "!!"}));
  call(os(6, OsCallArm::ReadBytes, "missing.txt"));
  call(osp(7, OsCallArm::Open, obrix::OpenCall{"/etc/passwd", "r"}));
  call(osp(8, OsCallArm::Getenv, obrix::GetenvCall{"HOME", obrix::ValueSlot(obrix::ObrixObject::none())}));
  call(os(9, OsCallArm::Unlink, "sub/b.txt"));
  call(osp(10, OsCallArm::DatetimeNow, obrix::DateTimeNowCall{}));
  auto r = run(start(script + "send " + kCompleteNone), config_);
  ASSERT_TRUE(r.ok()) << r.error().to_string();

  EXPECT_EQ(relayed_answers(r->stdout_text),
            (std::vector<std::string>{
                "#1 -> 5",
                "#2 -> 'h\xc3\xa9llo'",
                // .env is listed (and counted) but hidden.
                "#3 -> [Path(/workspace/a.txt), Path(/workspace/new.txt), Path(/workspace/sub)]",
                "#4 raise PermissionError: [Errno 13] Permission denied: '.env'",
                "#5 -> 2",
                "#6 raise FileNotFoundError: [Errno 2] No such file or directory: 'missing.txt'",
                "#7 raise PermissionError: [Errno 13] Permission denied: '/etc/passwd'",
                "#8 -> '/home/qoz'",
                "#9 -> None",
                "#10 raise RuntimeError: 'datetime.now' is not supported in this environment",
            }));
  // Calls that end in a Python exception count too: the two refused paths, the missing file and
  // the unsupported datetime.now are all among the ten.
  EXPECT_EQ(r->os_calls, 10u);
  // Bytes are counted, not characters: "h\xc3\xa9llo" is 5 characters, which is what the worker is
  // told, but 6 bytes, and the append adds 2.
  EXPECT_EQ(r->write_bytes, 6u + 2);
  EXPECT_EQ(r->read_bytes, 6u + 5);  // new.txt, and a.txt (5 bytes) read by its append
  EXPECT_EQ(r->directory_entries, 4u);
  // The refused open of /etc/passwd is not in this count, which covers paths matched by a
  // protected pattern. Listing the directory that holds .env adds nothing to it either.
  EXPECT_EQ(r->denied_accesses, 1u);
  ASSERT_EQ(r->denied.size(), 1u);
  EXPECT_EQ(r->denied[0], (ProtectedAccess{".env", "**/.env", AccessKind::Read}));

  // The served calls are the run's changes.
  auto diff = compute_diff(ws_.vfs);
  ASSERT_TRUE(diff.ok()) << diff.error().display();
  // Each entry is the path and the numeric change kind: 2 for the file that was appended to, 0 for
  // the new one and 1 for the removed one.
  std::vector<std::string> changes;
  for (const auto& e : diff->entries) changes.push_back(e.path.text() + " " + std::to_string(static_cast<int>(e.kind)));
  EXPECT_EQ(changes, (std::vector<std::string>{"a.txt 2", "new.txt 0", "sub/b.txt 1"}));
  // Effects made while serving a call carry the mark, and the mark on the workspace itself must be
  // cleared again once the run is over.
  for (const Effect& e : ws_.vfs.effects()) EXPECT_TRUE(e.in_os_call);
  EXPECT_FALSE(ws_.vfs.in_os_call());
}

TEST_F(RunLoopTest, BudgetAndVfsFailuresEndTheRun) {
  // The path limit ends the run even for a predicate; nothing is answered
  // and nothing recorded.
  auto r = run(start(send_os(os(1, OsCallArm::Exists, std::string(16'385, 'p'))) + "relay"), config_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "execution budget failure: path bytes limit exceeded: 16385 > 16384");
  EXPECT_TRUE(ws_.vfs.effects().empty());

  ObrixConfig small = config_;
  // The file holds "alpha", 5 bytes, so a single read passes the limit of 4.
  small.max_io_call_bytes = 4;
  EXPECT_EQ(run_error(start(send_os(os(1, OsCallArm::ReadBytes, "a.txt"))), small),
            "execution budget failure: read call bytes limit exceeded: 5 > 4");
  // The write limit adds up over the run. Each write is 2 bytes and fits the per-call limit, but
  // the second brings the total to 4, even though it replaces the same file.
  small.max_write_bytes = 3;
  EXPECT_EQ(run_error(start(send_os(osp(1, OsCallArm::WriteBytes, obrix::BytesWriteCall{"x", "ab"})) + "relay\n" +
                            send_os(osp(2, OsCallArm::WriteBytes, obrix::BytesWriteCall{"x", "cd"}))),
                      small),
            "execution budget failure: write bytes limit exceeded: 4 > 3");

  // With no OS call allowed, the first one ends the run before the service.
  ObrixConfig no_calls = config_;
  no_calls.max_os_calls = 0;
  // The earlier runs in this test used the same workspace, so the check compares with the count
  // before this run and not with zero.
  auto effects = ws_.vfs.effects().size();
  EXPECT_EQ(run_error(start(send_os(os(1, OsCallArm::Exists, "a.txt"))), no_calls),
            "execution budget failure: OS calls limit exceeded: 1 > 0");
  EXPECT_EQ(ws_.vfs.effects().size(), effects);

  // A storage failure ends the run instead of reaching the worker as an exception. The flag stays
  // set on the shared store, so any later run in this test would fail its writes as well.
  ws_.blobs->fail_puts = true;
  EXPECT_EQ(run_error(start(send_os(osp(1, OsCallArm::WriteText, obrix::TextWriteCall{"n.txt", "x"}))), config_),
            "internal VFS failure: blob store failure: " + BlobStoreFailure{"disk full"}.display());
}

TEST_F(RunLoopTest, ProtectedPatternsComeFromTheConfiguration) {
  ObrixConfig open = config_;
  open.protected_patterns.clear();
  auto r = run(start(send_os(os(1, OsCallArm::ReadText, ".env")) + "relay\nsend " + kCompleteNone), open);
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(relayed_answers(r->stdout_text), (std::vector<std::string>{"#1 -> 'SECRET=1'"}));
  EXPECT_EQ(r->denied_accesses, 0u);
}

// These events decode as frames but make no valid call. The two Getenv cases differ: in one the
// default is absent, in the other it is present but holds a value without a kind, and each names
// its own missing field.
TEST_F(RunLoopTest, MalformedOsCallEvents) {
  const std::string p = "Obrix worker Protocol failure: ";
  struct Case {
    obrix::OsCallEvent call;
    std::string error;
  } cases[] = {
      {os(1, OsCallArm::None, ""), p + "OS call has no typed arm"},
      {osp(1, OsCallArm::Open, obrix::OpenCall{"a.txt", "r+"}), p + "invalid file mode r+"},
      {osp(1, OsCallArm::Open, obrix::OpenCall{"a.txt", "+r"}), p + "invalid file mode +r"},
      {osp(1, OsCallArm::Getenv, obrix::GetenvCall{"K", obrix::ValueSlot()}), p + "missing required field Getenv.default"},
      {osp(1, OsCallArm::Getenv, obrix::GetenvCall{"K", obrix::ValueSlot::no_kind()}),
       p + "missing required field ObrixObject.kind"},
  };
  for (auto& c : cases) EXPECT_EQ(run_error(start(send_os(c.call)), config_), c.error);
  // The refused calls were never counted nor served.
  EXPECT_TRUE(ws_.vfs.effects().empty());
}

// Checks the conversion by itself, with no worker. Arms that carry just a path share one argument
// type, so the function is what tells them apart.
TEST(OsCallFromEventTest, ArmsMapToFunctions) {
  using obrix::OsFunction;
  struct Case {
    OsCallArm arm;
    OsFunction f;
  } cases[] = {
      {OsCallArm::Exists, OsFunction::PathExists},   {OsCallArm::IsSymlink, OsFunction::PathIsSymlink},
      {OsCallArm::Stat, OsFunction::PathStat},       {OsCallArm::Absolute, OsFunction::PathAbsolute},
      {OsCallArm::Unlink, OsFunction::PathUnlink},   {OsCallArm::Rmdir, OsFunction::PathRmdir},
  };
  for (const auto& c : cases) {
    auto call = os_call_from_event(os(1, c.arm, "p"));
    ASSERT_TRUE(call.ok());
    EXPECT_EQ(call->function(), c.f);
    EXPECT_EQ(call->args_as<obrix::os_args::PathOnly>().path, "p");
  }
  auto append = os_call_from_event(osp(1, OsCallArm::AppendText, obrix::TextWriteCall{"p", "t"}));
  EXPECT_EQ(append->function(), OsFunction::PathAppendText);
  auto wb = os_call_from_event(osp(1, OsCallArm::WriteBytes, obrix::BytesWriteCall{"p", "b"}));
  EXPECT_EQ(wb->function(), OsFunction::PathWriteBytes);
  auto open = os_call_from_event(osp(1, OsCallArm::Open, obrix::OpenCall{"p", "ab"}));
  EXPECT_EQ(open->args_as<obrix::os_args::Open>().mode.text(), "ab");
  // The two flags differ on purpose, so that swapping them in the conversion would fail the checks
  // below.
  auto mk = os_call_from_event(osp(1, OsCallArm::Mkdir, obrix::MkdirCall{"p", true, false}));
  EXPECT_TRUE(mk->args_as<obrix::os_args::Mkdir>().parents);
  EXPECT_FALSE(mk->args_as<obrix::os_args::Mkdir>().exist_ok);
  auto rn = os_call_from_event(osp(1, OsCallArm::Rename, obrix::RenameCall{"s", "d"}));
  EXPECT_EQ(rn->args_as<obrix::os_args::Rename>().dst, "d");
  EXPECT_EQ(os_call_from_event(os(1, OsCallArm::Environ, ""))->function(), OsFunction::OsEnviron);
  EXPECT_EQ(os_call_from_event(os(1, OsCallArm::DateToday, ""))->function(), OsFunction::DateToday);
  auto now = os_call_from_event(osp(1, OsCallArm::DatetimeNow, obrix::DateTimeNowCall{obrix::TimeZoneMsg{3600, "CET"}}));
  const auto& tz = now->args_as<obrix::os_args::DateTimeNow>().tz;
  ASSERT_TRUE(tz);
  EXPECT_EQ(tz->offset_seconds, 3600);
  EXPECT_EQ(tz->name, "CET");
}

TEST_F(RunLoopTest, FailuresEndTheRun) {
  ObrixConfig small = config_;
  small.max_output_bytes = 2;
  const std::string p = "Obrix worker Protocol failure: ";
  // The cases hold pointers to the configurations above, which must outlive the table. Most
  // scripts fail after the handshake; the last three do not use start() and fail while the host
  // still waits for the answer to configure. The "ok" case prints exactly the 2 bytes allowed, and
  // the one after it prints a third and fails.
  struct Case {
    std::string script;
    const ObrixConfig* config;
    std::string error;
  } cases[] = {
      {start("send -"), &config_, p + "child event has no kind"},
      {start("send 0A0608021202 6869"), &config_, p + "child emitted an unsupported print stream"},
      {start("send " + kPrintHi + "\nsend " + kCompleteNone), &small, "ok"},
      {start("send " + kPrintHi + "\nsend 0A050801120178"), &small,
       "execution budget failure: output bytes limit exceeded: 3 > 2"},
      {start("send 12030A0166"), &config_, "unsupported Obrix external function call: f"},
      {start("send 2A00"), &config_, "unsupported Obrix future resolution"},
      {start("send 3200"), &config_, p + "complete event has no value"},
      {start("send 32020A00"), &config_, p + "missing required field ObrixObject.kind"},
      {start("send 3A100A0E0A0A56616C75654572726F721200"), &config_, "Obrix Runtime failure: ValueError: "},
      {start("send 3A090A070A054572726F72"), &config_, p + "unknown exception type Error"},
      {start("send 3A00"), &config_, p + "error event has no exception"},
      {start("send 5200"), &config_, p + "unexpected child event during execution"},
      {start("send 4200"), &config_, p + "unexpected child event during execution"},
      {start("send 5A060A04646F6F6D"), &config_, "Obrix worker Crashed failure: doom"},
      {"read 1\nsend 5A020A00\nhold", &config_, "Obrix worker Crashed failure: "},
      {"read 1\nsend 0A00\nhold", &config_, p + "unexpected child response to configure"},
      {"read 1\nexit 0", &config_, "Obrix worker Crashed failure: worker exited before a turn-ending event"},
  };
  for (const auto& c : cases) EXPECT_EQ(run_error(c.script, *c.config), c.error) << c.script;
}

TEST_F(RunLoopTest, EventLimit) {
  // The completing event counts toward the limit: 16,383 prints and the completion make 16,384
  // events and pass, while one more print makes 16,385 and fails.
  EXPECT_EQ(run_error(start("prints 16383\nsend " + kCompleteNone), config_), "ok");
  EXPECT_EQ(run_error(start("prints 16384\nsend " + kCompleteNone), config_),
            "Obrix worker Protocol failure: worker event limit exceeded");
}

TEST_F(RunLoopTest, DeadlineAndDurations) {
  auto r = run(start(""), config_, TimeSpan{0, 100'000'000});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "Obrix worker Timeout failure: worker wall-clock deadline exceeded");
  // A time span too large for the clock is refused with its own message, where a wrapped sum would
  // give a deadline in the past or at a random point.
  r = run(start(""), config_, TimeSpan{UINT64_MAX, 999'999'999});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "Obrix worker Timeout failure: worker deadline overflow");

  // Conversion to microseconds rounds down, so 999 nanoseconds become 0, and a product too large
  // for 64 bits stays at the maximum instead of wrapping.
  EXPECT_EQ((TimeSpan{1, 500'000'000}.micros_saturating()), 1'500'000u);
  EXPECT_EQ((TimeSpan{0, 999}.micros_saturating()), 0u);
  EXPECT_EQ((TimeSpan{UINT64_MAX, 0}.micros_saturating()), UINT64_MAX);
}

TEST_F(RunLoopTest, WorkerTextsInFailuresAreCut) {
  obrix::ChildEvent e;
  e.kind = obrix::ExternalCallEvent{std::string(5000, 'f'), {}, {}, 1, false};
  std::string buf(obrix::child_event_encoded_len(e), '\0');
  obrix::wire::Writer w(reinterpret_cast<std::uint8_t*>(buf.data()), buf.size());
  obrix::encode_child_event(e, w);
  // Where the cut applies differs between the two messages. Here the name is cut first and the
  // fixed prefix is added to it; below, the text "invalid file mode" is part of what is cut.
  EXPECT_EQ(run_error(start("send " + to_hex(buf)), config_),
            "unsupported Obrix external function call: " + obrix::cut_outside_text(std::string(5000, 'f')));
  EXPECT_EQ(run_error(start(send_os(osp(1, OsCallArm::Open, obrix::OpenCall{"a", std::string(5000, 'x')}))), config_),
            "Obrix worker Protocol failure: " + obrix::cut_outside_text("invalid file mode " + std::string(5000, 'x')));
}
