#pragma once
// The crash harness's whole program, shared by the executable and by the
// tests, which run it in a forked child (much cheaper than a new process
// under the sanitizers). It runs one commit (or one recovery) of a test
// scenario and exits on the spot at a named point, as a power cut would, so the tests can
// check what recovery makes of the debris.
//
//   qoz-commit-crash-harness commit  <scenario> <workspace> <data> <point> [edit:<CommitStep>]
//   qoz-commit-crash-harness commit  <scenario> <workspace> <data> <point> host:<action>@<CommitStep>
//   qoz-commit-crash-harness recover <workspace> <data> <point>
//
// <point> is "none", "step:<CommitStep>" (e.g. step:IntentSynced(2)) or
// "<fsync|rename|write|link|mkdir|unlink>:<n>" for the n-th such host call.
// Exit status: 0 finished, 1 the commit or recovery failed, 2 bad usage or
// set-up, 77 exited at the point. With "none" every step and the host-call
// counts are printed. With "edit:<step>", another party appends to every
// file the scenario replaces when the commit reaches that step (the counts
// at that moment are printed as "mark" lines). With "host:<action>@<step>",
// another party does <action> (append, held, replace, delete, rename,
// create) to the scenario's target at that step and "host ok" or "host
// failed" is printed; "held" writes through a descriptor of the target
// opened before the commit began, as a logger holding the file would.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "qoz-commit/tests/scenario.hpp"

namespace qoz_crash_harness {

constexpr int kCrashed = 77;
inline std::string g_step;
inline int g_op = -1;
inline std::uint64_t g_nth = 0;

inline void on_host_call(qoz::HostOp op, std::uint64_t n) {
  if (static_cast<int>(op) == g_op && n == g_nth) ::_exit(kCrashed);
}

inline bool parse_point(const std::string& point) {
  if (point == "none") return true;
  auto colon = point.find(':');
  if (colon == std::string::npos) return false;
  std::string kind = point.substr(0, colon), arg = point.substr(colon + 1);
  if (kind == "step") {
    g_step = arg;
    return true;
  }
  for (int i = 0; i < static_cast<int>(qoz::HostOp::Count_); ++i)
    if (kind == qoz::host_op_name(static_cast<qoz::HostOp>(i))) {
      g_op = i;
      g_nth = std::strtoull(arg.c_str(), nullptr, 10);
      return g_nth > 0;
    }
  return false;
}

inline void print_counts() {
  for (int i = 0; i < static_cast<int>(qoz::HostOp::Count_); ++i) {
    auto op = static_cast<qoz::HostOp>(i);
    std::printf("count %s %llu\n", qoz::host_op_name(op), static_cast<unsigned long long>(qoz::host_faults::count(op)));
  }
}

inline int crash_harness_main(int argc, char** argv) {
  using namespace qoz;
  if (argc < 2) return 2;
  std::string mode = argv[1];
  bool commit = mode == "commit";
  if ((commit && argc != 6 && argc != 7) || (!commit && (mode != "recover" || argc != 5))) return 2;
  std::string edit_step, host_step;
  std::optional<qoz::testing::HostAction> host_action;
  if (commit && argc == 7) {
    std::string e = argv[6];
    if (e.rfind("edit:", 0) == 0) {
      edit_step = e.substr(5);
    } else if (e.rfind("host:", 0) == 0 && e.find('@') != std::string::npos) {
      host_action = qoz::testing::host_action_named(e.substr(5, e.find('@') - 5));
      host_step = e.substr(e.find('@') + 1);
      if (!host_action) return 2;
    } else {
      return 2;
    }
  }
  std::string workspace = argv[commit ? 3 : 2], data = argv[commit ? 4 : 3];
  std::string point = argv[commit ? 5 : 4];
  g_step.clear();
  g_op = -1;
  if (!parse_point(point)) return 2;
  bool trace = point == "none";

  auto env = qoz::testing::Env::open(workspace, data);
  if (!env) return 2;
  CommitRequest rq;
  if (commit) {
    auto s = qoz::testing::find_scenario(argv[2]);
    if (!s) return 2;
    rq = qoz::testing::build_request(env->root(), *s, *env->blobs);
    env->insert(rq);
  }
  host_faults::reset_counts();
  host_faults::set_hook(on_host_call);

  if (!commit) {
    auto r = recover_workspace(env->recovery_env());
    if (trace) print_counts();
    if (!r.ok()) {
      std::printf("error %s\n", r.error().to_string().c_str());
      return 1;
    }
    for (const auto& c : r->conflicts) std::printf("conflict %s\n", c.to_string().c_str());
    return r->conflicts.empty() ? 0 : 1;
  }
  CommitEnv cenv = env->commit_env();
  auto scenario = qoz::testing::find_scenario(argv[2]);
  int held = -1;
  if (host_action == qoz::testing::HostAction::Held)
    held = ::open((workspace + "/" + scenario->target).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  cenv.on_step = [&](const CommitStep& s) {
    std::string name = s.debug();
    if (trace) std::printf("step %s\n", name.c_str());
    if (host_action && name == host_step) {
      bool ok = qoz::testing::do_host_action(*host_action, workspace, scenario->target, held);
      std::printf("host %s\n", ok ? "ok" : "failed");
    }
    if (name == edit_step) {
      qoz::testing::append_to_replaced(workspace, *scenario, "+host");
      for (int i = 0; i < static_cast<int>(qoz::HostOp::Count_); ++i)
        std::printf("mark %s %llu\n", qoz::host_op_name(static_cast<qoz::HostOp>(i)),
                    static_cast<unsigned long long>(qoz::host_faults::count(static_cast<qoz::HostOp>(i))));
    }
    if (name == g_step) ::_exit(kCrashed);
  };
  auto r = commit_transaction(cenv, rq, 1000);
  if (held >= 0) ::close(held);
  if (trace) print_counts();
  if (!r.ok()) {
    std::printf("error %s\n", r.error().to_string().c_str());
    return 1;
  }
  return 0;
}

}  // namespace qoz_crash_harness
