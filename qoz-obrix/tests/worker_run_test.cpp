#include "qoz-obrix/src/worker_run.hpp"
#include "qoz-obrix/tests/fake_worker_fixture.hpp"

using namespace qoz;

namespace {

// Frame bodies, as hex, for the fake worker's scripts.
const std::string kConfigureDefaults =
    "0A200A053C716F7A3E120D08C0843D108080808001208004"
    "2A06302E302E32314801";
const std::string kAck = "5200";
const std::string kCompleteNone = "32040A021200";
const std::string kPrintHi = "0A060801120268 69";

std::string start(const std::string& more) {
  return "expect " + kConfigureDefaults + "\nsend " + kAck + "\nread 3\n" + more + "\nhold\n";
}

struct FakeServices : WorkerRunServices {
  std::vector<obrix::OsCallEvent> calls;
  RunResult<obrix::CallOutcome> serve_os_call(const obrix::OsCallEvent& call) override {
    calls.push_back(call);
    return obrix::CallOutcome{obrix::ValueSlot(obrix::ObrixObject::boolean(true))};
  }
  RunError program_raised(std::optional<obrix::RaisedException> e) override {
    return RunError::unsupported("raised", e ? e->exc_type : "nothing");
  }
};

class RunLoopTest : public FakeWorkerTest {
 protected:
  RunResult<WorkerRunOutcome> run(const std::string& script, const ObrixConfig& config,
                                  TimeSpan timeout = TimeSpan{10, 0}) {
    WorkerEngineConfig c;
    c.run_config = config;
    c.worker_path = worker(script);
    auto e = WorkerEngine::create(std::move(c));
    EXPECT_TRUE(e.ok());
    auto w = (*e)->acquire();
    EXPECT_TRUE(w.ok());
    return run_on_worker(**w, "print('hi')", config, timeout, services_);
  }
  std::string run_error(const std::string& script, const ObrixConfig& config) {
    auto r = run(script, config);
    return r.ok() ? "ok" : r.error().to_string();
  }
  ObrixConfig config_ = default_obrix_config("/workspace");
  FakeServices services_;
};

}  // namespace

TEST_F(RunLoopTest, ServesEventsUntilComplete) {
  // A print, a name lookup (answered "undefined"), an OS call (answered by
  // the service with its call id), then the result.
  std::string script = start("send " + kPrintHi + "\nsend 22030A0178\nexpect 2A021200\n" +
                             "send 1A050807120161\nexpect 220808071204 0A021801\nsend " + kCompleteNone);
  auto r = run(script, config_);
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(r->stdout_text, "hi");
  EXPECT_EQ(r->stdout_bytes, 2u);
  EXPECT_EQ(r->os_calls, 1u);
  EXPECT_EQ(r->result, obrix::ObrixObject::none());
  EXPECT_EQ(r->result_bytes, 88u);
  ASSERT_EQ(services_.calls.size(), 1u);
  EXPECT_EQ(services_.calls[0].arm, obrix::OsCallArm::Exists);
  EXPECT_EQ(services_.calls[0].path, "a");
}

TEST_F(RunLoopTest, FailuresEndTheRun) {
  ObrixConfig small = config_;
  small.max_output_bytes = 2;
  ObrixConfig no_calls = config_;
  no_calls.max_os_calls = 0;
  struct Case {
    std::string script;
    const ObrixConfig* config;
    std::string error;
  } cases[] = {
      {start("send -"), &config_, "Obrix worker Protocol failure: child event has no kind"},
      {start("send 0A0608021202 6869"), &config_,
       "Obrix worker Protocol failure: child emitted an unsupported print stream"},
      {start("send " + kPrintHi + "\nsend " + kCompleteNone), &small, "ok"},
      {start("send " + kPrintHi + "\nsend 0A050801120178"), &small,
       "execution budget failure: output bytes limit exceeded: 3 > 2"},
      {start("send 12030A0166"), &config_, "unsupported Obrix external function call: f"},
      {start("send 2A00"), &config_, "unsupported Obrix future resolution"},
      {start("send 3200"), &config_, "Obrix worker Protocol failure: complete event has no value"},
      {start("send 32020A00"), &config_, "Obrix worker Protocol failure: missing required field ObrixObject.kind"},
      {start("send 3A090A070A054572726F72"), &config_, "unsupported Obrix raised: Error"},
      {start("send 3A00"), &config_, "unsupported Obrix raised: nothing"},
      {start("send 5200"), &config_, "Obrix worker Protocol failure: unexpected child event during execution"},
      {start("send 4200"), &config_, "Obrix worker Protocol failure: unexpected child event during execution"},
      {start("send 5A060A04646F6F6D"), &config_, "Obrix worker Crashed failure: doom"},
      {start("send 1A020807"), &config_, "Obrix worker Protocol failure: OS call has no typed arm"},
      {start("send 1A0A9201070A017012022B72"), &config_, "Obrix worker Protocol failure: invalid file mode +r"},
      {start("send 1A06AA01030A014B"), &config_, "Obrix worker Protocol failure: missing required field Getenv.default"},
      {start("send 1A08AA01050A014B1200"), &config_,
       "Obrix worker Protocol failure: missing required field ObrixObject.kind"},
      {start("send 1A050807120161"), &no_calls, "execution budget failure: OS calls limit exceeded: 1 > 0"},
      {"read 1\nsend 5A020A00\nhold", &config_, "Obrix worker Crashed failure: "},
      {"read 1\nsend 0A00\nhold", &config_, "Obrix worker Protocol failure: unexpected child response to configure"},
      {"read 1\nexit 0", &config_, "Obrix worker Crashed failure: worker exited before a turn-ending event"},
  };
  for (const auto& c : cases) EXPECT_EQ(run_error(c.script, *c.config), c.error) << c.script;
  // Nothing was served for the calls that failed conversion or counting.
  EXPECT_TRUE(services_.calls.empty());
}

TEST_F(RunLoopTest, EventLimit) {
  EXPECT_EQ(run_error(start("prints 16383\nsend " + kCompleteNone), config_), "ok");
  EXPECT_EQ(run_error(start("prints 16384\nsend " + kCompleteNone), config_),
            "Obrix worker Protocol failure: worker event limit exceeded");
}

TEST_F(RunLoopTest, DeadlineAndDurations) {
  auto r = run(start(""), config_, TimeSpan{0, 100'000'000});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "Obrix worker Timeout failure: worker wall-clock deadline exceeded");
  r = run(start(""), config_, TimeSpan{UINT64_MAX, 999'999'999});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "Obrix worker Timeout failure: worker deadline overflow");

  EXPECT_EQ((TimeSpan{1, 500'000'000}.micros_saturating()), 1'500'000u);
  EXPECT_EQ((TimeSpan{0, 999}.micros_saturating()), 0u);
  EXPECT_EQ((TimeSpan{UINT64_MAX, 0}.micros_saturating()), UINT64_MAX);
}
