// qoz-obrix-worker: the interpreter in its own process. "--version" prints
// the interpreter version; "subprocess" serves requests read as frames
// from standard input and answers with event frames on standard output,
// which carries nothing else: program output travels as print events.
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "obrix-proto/src/events.hpp"
#include "obrix-proto/src/frame.hpp"
#include "obrix-proto/src/requests.hpp"
#include "obrix-proto/src/value.hpp"
#include "obrix/src/compile/compile_program.hpp"
#include "obrix/src/run/run.hpp"
#include "qoz-obrix/src/worker_traceback.hpp"

namespace {

using namespace obrix;

// Values leave cut one level above the wire's value nesting, so every
// value sent decodes; the projection limit of 200 lies well inside it.
constexpr std::size_t kWireValueNesting = kMaxWireValueDepth - 1;
// Largest print text per event: prints are coalesced up to this, which
// stays inside the host's frame allowance for prints whatever its output
// limit (that limit plus 64 KiB).
constexpr std::size_t kPrintChunk = 60 * 1024;

bool read_exact(void* buf, std::size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n) {
    ssize_t got = ::read(0, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool write_exact(const void* buf, std::size_t n) {
  auto* p = static_cast<const char*>(buf);
  while (n) {
    ssize_t put = ::write(1, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

[[noreturn]] void die(int code) {
  std::_Exit(code);
}

void send(const ChildEvent& e);

[[noreturn]] void fatal(std::string message);

// Set while an event frame is being written, so the CPU-limit handler never
// writes its own frame into the middle of one.
std::atomic<bool> g_writing{false};

void send(const ChildEvent& e) {
  const std::size_t len = child_event_encoded_len(e);
  if (len > kMaxFrameBytes) {
    if (std::holds_alternative<FatalErrorEvent>(e.kind)) die(5);
    fatal("event too large for a frame");
  }
  std::vector<std::uint8_t> buf(4 + len);
  for (int i = 0; i < 4; ++i) buf[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(len >> (8 * i));
  wire::Writer w(buf.data() + 4, len);
  encode_child_event(e, w);
  g_writing.store(true);
  const bool written = write_exact(buf.data(), buf.size());
  g_writing.store(false);
  if (!written) die(6);
}

[[noreturn]] void fatal(std::string message) {
  ChildEvent e;
  e.kind = FatalErrorEvent{std::move(message)};
  send(e);
  die(1);
}

// One request; nothing at the end of input.
std::optional<WorkerRequest> read_request() {
  std::uint8_t prefix[4];
  if (!read_exact(prefix, 4)) return std::nullopt;
  std::uint32_t len = 0;
  for (int i = 0; i < 4; ++i) len |= std::uint32_t{prefix[i]} << (8 * i);
  if (len > kMaxFrameBytes) fatal("request frame too large");
  std::string body(len, '\0');
  if (len && !read_exact(body.data(), len)) fatal("request frame cut short");
  set_decode_budget(kFrameDecodeBudget);
  auto r = decode_worker_request(body);
  if (!r.ok()) fatal("malformed request: " + r.error().to_string());
  return std::move(*r);
}

WorkerRequest must_read() {
  auto r = read_request();
  if (!r) die(0);
  return std::move(*r);
}

void send_ack() {
  ChildEvent e;
  e.kind = AckEvent{};
  send(e);
}

struct State {
  std::string script_name = "<qoz>";
  HeapLimits limits;
  bool configured = false;
};

// ---- Operating-system limits ----------------------------------------------
// A backstop under the interpreter's own accounting: memory it failed to
// charge, or a clock read it missed, ends the run with a clear failure
// instead of exhausting the host. A pooled worker serves many runs, so the
// limits are set again at every configuration, from that run's budget and
// from what the process already holds then. Only soft limits move: the
// program cannot make system calls, and the next run may need them higher.

// Above the memory limit and the fixed overhead measured at configuration
// (some 16 MiB, the serving thread's stack included): what the heap's
// estimate leaves out (allocator rounding and free lists, a table being
// regrown while the old one is still held, buffers of one step, events
// being encoded). Memory bombs that end with their MemoryError peak at most
// about 50 MiB past the limit and the overhead, under 64 and 256 MiB alike;
// the margin is half the limit plus 64 MiB.
constexpr std::uint64_t kDataMarginBytes = std::uint64_t{64} << 20;
// Above the time limit: CPU time never outruns the wall-clock time the run
// is measured in, and the host's wall-clock kill comes at the limit plus one
// second.
constexpr std::uint64_t kCpuMarginSeconds = 2;

// Test hooks (the "--test-hooks" flag, which only a test's spawn passes): an
// allocation the heap never charges, and a spin that never reads the run's
// clock, on os.getenv of the keys below.
bool g_test_hooks = false;
constexpr std::string_view kHookAllocate = "qoz-test-uncharged-mib";
constexpr std::string_view kHookSpin = "qoz-test-spin-seconds";
std::vector<std::unique_ptr<char[]>> g_uncharged;

// The frame the CPU-limit handler writes, encoded before any run.
std::string g_cpu_limit_frame;

// Private writable memory mapped now (VmData), what RLIMIT_DATA counts.
std::uint64_t data_in_use() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmData:", 0) != 0) continue;
    std::uint64_t kib = 0;
    for (char c : line.substr(7))
      if (c >= '0' && c <= '9') kib = kib * 10 + static_cast<std::uint64_t>(c - '0');
    return kib * 1024;
  }
  return 0;
}

std::uint64_t cpu_seconds_used() {
  rusage ru{};
  if (::getrusage(RUSAGE_SELF, &ru) != 0) return 0;
  const auto usec = static_cast<std::uint64_t>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1'000'000 +
                    static_cast<std::uint64_t>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
  return (usec + 999'999) / 1'000'000;
}

void set_soft_limit(int resource, rlim_t value) {
  rlimit rl{};
  if (::getrlimit(resource, &rl) != 0) return;
  rl.rlim_cur = rl.rlim_max != RLIM_INFINITY && value > rl.rlim_max ? rl.rlim_max : value;
  ::setrlimit(resource, &rl);
}

rlim_t saturating_limit(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  std::uint64_t sum = a;
  for (std::uint64_t x : {b, c}) sum = sum > UINT64_MAX - x ? UINT64_MAX : sum + x;
  return sum >= static_cast<std::uint64_t>(RLIM_INFINITY) ? RLIM_INFINITY : static_cast<rlim_t>(sum);
}

void apply_run_limits(const HeapLimits& limits) {
  g_uncharged.clear();
  ::malloc_trim(0);
  set_soft_limit(RLIMIT_DATA, limits.memory_limit
                                  ? saturating_limit(data_in_use(), *limits.memory_limit,
                                                     *limits.memory_limit / 2 + kDataMarginBytes)
                                  : RLIM_INFINITY);
  if (limits.duration_limit) {
    const Duration d = *limits.duration_limit;
    set_soft_limit(RLIMIT_CPU, saturating_limit(cpu_seconds_used(), d.secs + (d.nanos > 0 ? 1 : 0),
                                                kCpuMarginSeconds));
  } else {
    set_soft_limit(RLIMIT_CPU, RLIM_INFINITY);
  }
}

extern "C" void on_cpu_limit(int) {
  // Never inside another frame: the host would see a broken stream rather
  // than this message (it sees the exit either way).
  if (!g_writing.load()) {
    const char* p = g_cpu_limit_frame.data();
    std::size_t n = g_cpu_limit_frame.size();
    while (n > 0) {
      ssize_t put = ::write(1, p, n);
      if (put <= 0) break;
      p += put;
      n -= static_cast<std::size_t>(put);
    }
  }
  ::_exit(7);
}

// Once at start: no core files, no privileges gained through exec, and the
// CPU-limit handler with its frame ready.
void harden_process() {
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  ChildEvent e;
  e.kind = FatalErrorEvent{"worker CPU time limit exceeded: the run went past its time limit unchecked"};
  const std::size_t len = child_event_encoded_len(e);
  std::string frame(4 + len, '\0');
  for (int i = 0; i < 4; ++i) frame[static_cast<std::size_t>(i)] = static_cast<char>(len >> (8 * i));
  wire::Writer w(reinterpret_cast<std::uint8_t*>(frame.data()) + 4, len);
  encode_child_event(e, w);
  g_cpu_limit_frame = std::move(frame);
  struct sigaction sa{};
  sa.sa_handler = on_cpu_limit;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGXCPU, &sa, nullptr);
}

// The test hooks' work for one OS call of the program, before it goes to
// the host.
void run_test_hook(const OsCall& call) {
  if (!g_test_hooks || call.function() != OsFunction::OsGetenv) return;
  const auto& a = call.args_as<os_args::Getenv>();
  const auto* n = a.default_value.get_if<obj::Int>();
  if (n == nullptr || n->value < 0) return;
  if (a.key == kHookAllocate) {
    const auto bytes = static_cast<std::size_t>(n->value) << 20;
    auto block = std::make_unique<char[]>(bytes);  // touched: zero-filled
    std::memset(block.get(), 1, bytes);
    g_uncharged.push_back(std::move(block));
  } else if (a.key == kHookSpin) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(n->value);
    volatile std::uint64_t spins = 0;
    while (std::chrono::steady_clock::now() < until) spins = spins + 1;
  }
}

// Program output not sent yet, as few print events as the chunk size
// allows: every full chunk as soon as it is there (`whole` false), the rest
// before the step's own event (`whole` true).
void flush_prints(std::string& out, bool whole = true) {
  std::size_t off = 0;
  while (out.size() - off >= (whole ? 1 : kPrintChunk)) {
    std::size_t n = std::min(kPrintChunk, out.size() - off);
    // Never split a UTF-8 sequence between two events.
    while (n < out.size() - off && n > 0 && (static_cast<unsigned char>(out[off + n]) & 0xC0) == 0x80) --n;
    if (n == 0) n = std::min(kPrintChunk, out.size() - off);
    ChildEvent e;
    e.kind = PrintEvent{1, out.substr(off, n)};
    send(e);
    off += n;
  }
  out.erase(0, off);
}

// Program output streams out while the program runs, so the worker never
// holds more than a chunk of it: the host meets its output limit as the
// output arrives and ends the run there. A single piece larger than the
// memory limit is refused as the collecting writer refuses it.
class StreamingPrints final : public PrintCallback {
 public:
  StreamingPrints(std::string& out, std::optional<std::size_t> cap) : out_(out), cap_(cap) {}
  Result<void, ObrixException> write_str(std::string text) override {
    if (cap_ && out_.size() + text.size() > *cap_)
      return unexpected(ObrixException(
          ExcType::MemoryError, "memory limit exceeded: " + std::to_string(out_.size() + text.size()) + " bytes > " +
                                    std::to_string(*cap_) + " bytes"));
    out_ += text;
    if (out_.size() >= kPrintChunk) flush_prints(out_, false);
    return {};
  }
  Result<void, ObrixException> write_char(char c) override { return write_str(std::string(1, c)); }

 private:
  std::string& out_;
  std::optional<std::size_t> cap_;
};

RunException exception_from_answer(const RaisedException& r) {
  RunException e;
  auto t = parse_exception_type_name(r.exc_type);
  if (!t) fatal("unknown exception type in answer: " + r.exc_type.substr(0, 200));
  e.exc_type = *t;
  e.message = r.message;
  return e;
}

OsCallEvent os_event(const OsCall& c, std::uint32_t call_id) {
  OsCallEvent e;
  e.call_id = call_id;
  auto path_arm = [&](OsCallArm arm) {
    e.arm = arm;
    e.path = std::string(c.args_as<os_args::PathOnly>().path);
  };
  switch (c.function()) {
    case OsFunction::PathExists: path_arm(OsCallArm::Exists); break;
    case OsFunction::PathIsFile: path_arm(OsCallArm::IsFile); break;
    case OsFunction::PathIsDir: path_arm(OsCallArm::IsDir); break;
    case OsFunction::PathIsSymlink: path_arm(OsCallArm::IsSymlink); break;
    case OsFunction::PathReadText: path_arm(OsCallArm::ReadText); break;
    case OsFunction::PathReadBytes: path_arm(OsCallArm::ReadBytes); break;
    case OsFunction::PathStat: path_arm(OsCallArm::Stat); break;
    case OsFunction::PathIterdir: path_arm(OsCallArm::Iterdir); break;
    case OsFunction::PathResolve: path_arm(OsCallArm::Resolve); break;
    case OsFunction::PathAbsolute: path_arm(OsCallArm::Absolute); break;
    case OsFunction::PathUnlink: path_arm(OsCallArm::Unlink); break;
    case OsFunction::PathRmdir: path_arm(OsCallArm::Rmdir); break;
    case OsFunction::PathWriteText:
    case OsFunction::PathAppendText: {
      const auto& a = c.args_as<os_args::TextWrite>();
      e.arm = c.function() == OsFunction::PathWriteText ? OsCallArm::WriteText : OsCallArm::AppendText;
      e.payload = TextWriteCall{a.path, a.data};
      break;
    }
    case OsFunction::PathWriteBytes:
    case OsFunction::PathAppendBytes: {
      const auto& a = c.args_as<os_args::BytesWrite>();
      e.arm = c.function() == OsFunction::PathWriteBytes ? OsCallArm::WriteBytes : OsCallArm::AppendBytes;
      e.payload = BytesWriteCall{a.path, a.data};
      break;
    }
    case OsFunction::Open: {
      const auto& a = c.args_as<os_args::Open>();
      e.arm = OsCallArm::Open;
      e.payload = OpenCall{a.path, std::string(a.mode.text())};
      break;
    }
    case OsFunction::PathMkdir: {
      const auto& a = c.args_as<os_args::Mkdir>();
      e.arm = OsCallArm::Mkdir;
      e.payload = MkdirCall{a.path, a.parents, a.exist_ok};
      break;
    }
    case OsFunction::PathRename: {
      const auto& a = c.args_as<os_args::Rename>();
      e.arm = OsCallArm::Rename;
      e.payload = RenameCall{a.src, a.dst};
      break;
    }
    case OsFunction::OsGetenv: {
      const auto& a = c.args_as<os_args::Getenv>();
      e.arm = OsCallArm::Getenv;
      e.payload = GetenvCall{a.key, ValueSlot(a.default_value)};
      break;
    }
    case OsFunction::OsEnviron: e.arm = OsCallArm::Environ; break;
    case OsFunction::DateToday: e.arm = OsCallArm::DateToday; break;
    case OsFunction::DateTimeNow: {
      const auto& a = c.args_as<os_args::DateTimeNow>();
      e.arm = OsCallArm::DatetimeNow;
      DateTimeNowCall d;
      if (a.tz) d.tz = TimeZoneMsg{a.tz->offset_seconds, a.tz->name};
      e.payload = std::move(d);
      break;
    }
  }
  return e;
}

// Runs one program to its end, serving its suspensions over the pipes.
void run_program(State& st, std::string code) {
  std::string out;
  StreamingPrints prints(out, st.limits.memory_limit);
  PrintWriter writer = PrintWriter::callback(prints);
  auto compiled = compile_program(std::move(code), st.script_name, {});
  if (!compiled.ok()) {
    ChildEvent e;
    e.kind = ErrorEvent{qoz::exception_to_wire(compiled.error()), true};
    send(e);
    return;
  }
  RunProgress p = start_run(std::move(*compiled), {}, st.limits, writer);
  while (true) {
    flush_prints(out);
    if (auto* c = std::get_if<progress::Complete>(&p)) {
      ChildEvent e;
      e.kind = CompleteEvent{ValueSlot(std::move(c->value))};
      send(e);
      return;
    }
    if (auto* x = std::get_if<progress::Error>(&p)) {
      ChildEvent e;
      e.kind = ErrorEvent{qoz::exception_to_wire(x->exception)};
      send(e);
      return;
    }
    if (auto* os = std::get_if<progress::OsCall>(&p)) {
      run_test_hook(os->call);
      ChildEvent e;
      e.kind = os_event(os->call, os->call_id);
      const auto asked = std::chrono::steady_clock::now();
      send(e);
      WorkerRequest r = must_read();
      // The host's work for the program, and the trip there and back, count
      // toward the program's time: a request that took the rest of it ends
      // the run with its own TimeoutError where it waited.
      os->snapshot.charge_host_time(Duration::from_nanos(static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - asked).count())));
      auto* res = std::get_if<OsCallResult>(&r.request);
      if (!res) fatal("expected an OS-call result");
      if (res->call_id != os->call_id) fatal("OS-call result for another call");
      ExternalResult answer;
      if (!res->outcome) fatal("OS-call result without outcome");
      if (auto* v = std::get_if<ValueSlot>(&res->outcome->arm)) {
        if (!v->has_kind()) fatal("OS-call result value without kind");
        answer = external::Return{std::move(v->value)};
      } else if (auto* ex = std::get_if<RaisedException>(&res->outcome->arm)) {
        answer = external::Error{exception_from_answer(*ex)};
      } else {
        fatal("OS-call result without outcome");
      }
      RunSnapshot snap = std::move(os->snapshot);
      p = resume_run(std::move(snap), std::move(answer), writer);
      continue;
    }
    if (auto* nl = std::get_if<progress::NameLookup>(&p)) {
      ChildEvent e;
      e.kind = NameLookupEvent{nl->name};
      send(e);
      WorkerRequest r = must_read();
      auto* res = std::get_if<NameLookupResult>(&r.request);
      if (!res) fatal("expected a name-lookup result");
      ExternalResult answer = external::NotFound{nl->name};
      if (auto* v = std::get_if<ValueSlot>(&res->arm); v && v->has_kind())
        answer = external::Return{std::move(v->value)};
      RunSnapshot snap = std::move(nl->snapshot);
      p = resume_run(std::move(snap), std::move(answer), writer);
      continue;
    }
    if (auto* ec = std::get_if<progress::ExternalCall>(&p)) {
      // Hosts of this worker refuse external calls and end the run; the
      // next request (a reset) finds the worker idle again.
      ChildEvent e;
      e.kind = ExternalCallEvent{ec->function_name, std::move(ec->args), std::move(ec->kwargs), ec->call_id,
                                 ec->method_call};
      send(e);
      return;
    }
    if (auto* rf = std::get_if<progress::ResolveFutures>(&p)) {
      ChildEvent e;
      e.kind = ResolveFuturesEvent{std::move(rf->pending_call_ids)};
      send(e);
      return;
    }
  }
}

// Ends this process as soon as the host's end of the request pipe closes:
// the host has died (or dropped this worker), and a program must not keep
// running until its own time limit with nobody to answer.
void exit_when_host_goes() {
  std::thread([] {
    pollfd p{0, 0, 0};
    for (;;) {
      int n = ::poll(&p, 1, -1);
      if (n > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) ::_exit(0);
      if (n < 0 && errno != EINTR) return;
    }
  }).detach();
}

int serve() {
  exit_when_host_goes();
  PrintWriter::forbid_process_stdout();
  set_export_nesting_limit(kWireValueNesting);
  State st;
  while (auto r = read_request()) {
    if (auto* c = std::get_if<Configure>(&r->request)) {
      if (c->interpreter_version != kInterpreterVersion) fatal("interpreter version mismatch");
      st.script_name = c->script_name.empty() ? "<qoz>" : c->script_name;
      st.limits = HeapLimits{};
      if (c->limits) {
        if (c->limits->duration_micros)
          st.limits.duration_limit = Duration::from_nanos(*c->limits->duration_micros > UINT64_MAX / 1000
                                                              ? UINT64_MAX
                                                              : *c->limits->duration_micros * 1000);
        st.limits.memory_limit = c->limits->memory_bytes;
        if (c->limits->recursion_depth) st.limits.recursion_limit = *c->limits->recursion_depth;
      }
      st.configured = true;
      apply_run_limits(st.limits);
      send_ack();
    } else if (auto* s = std::get_if<StartRun>(&r->request)) {
      if (!st.configured) fatal("run requested before configuration");
      run_program(st, std::move(s->code));
    } else if (std::holds_alternative<ResetRequest>(r->request)) {
      send_ack();
    } else {
      fatal("unexpected request");
    }
  }
  return 0;
}

// The serving thread's stack: as large as the main thread's would be (the
// stack limit), at least 8 MiB.
std::size_t serving_stack_size() {
  constexpr std::size_t kDefault = std::size_t{8} << 20;
  constexpr std::size_t kMax = std::size_t{1} << 30;
  rlimit rl{};
  if (::getrlimit(RLIMIT_STACK, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return kDefault;
  return std::clamp<std::size_t>(static_cast<std::size_t>(rl.rlim_cur), kDefault, kMax);
}

void* serve_thread(void* status) {
  try {
    *static_cast<int*>(status) = serve();
  } catch (const std::bad_alloc&) {
    fatal("worker memory limit exceeded: memory the run's accounting missed reached the operating-system limit");
  } catch (const std::exception& e) {
    fatal(std::string("worker failure: ") + e.what());
  }
  return nullptr;
}

// Serves on a thread of its own: every run measures the native stack it
// may use, which costs a walk of /proc/self/maps on the process's initial
// thread and nothing on any other.
int serve_on_thread() {
  int status = 0;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, serving_stack_size());
  pthread_t t;
  int rc = pthread_create(&t, &attr, serve_thread, &status);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("cannot start the serving thread");
  pthread_join(t, nullptr);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[2], "--test-hooks") == 0) {
    g_test_hooks = true;
    --argc;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("qoz-obrix-worker %s\n", std::string(obrix::kInterpreterVersion).c_str());
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "subprocess") == 0) {
    harden_process();
    return serve_on_thread();
  }
  std::fprintf(stderr, "usage: qoz-obrix-worker --version | subprocess\n");
  return 2;
}
