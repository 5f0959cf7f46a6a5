// External futures through the run interface, driven by a scripted host:
// calls answered with futures, the ResolveFutures suspension listing what
// is pending, resuming with values and errors, the order in which waiting
// tasks continue, and the answers a waiting run refuses. Every run must
// leave its heap at its starting entries.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "obrix/src/compile/compile_program.hpp"
#include "obrix/src/run/run.hpp"
#include "obrix/src/run/run_progress.hpp"

namespace obrix {
namespace {

using Obj = ObrixObject;

// Outcome of one scripted run: the suspensions it made and how it ended. The run fills in `value`
// or `error`, never both, because a finished run holds a single final state.
struct ScriptedRun {
  std::vector<std::string> log;  // each suspension, in order
  std::optional<Obj> value;
  std::string error;  // "Type: message" of a final error
};

// Calls of external functions are answered with a future for their own
// call id; OS calls with `os_answer`; each ResolveFutures with `resolve`.
struct Script {
  // Gets the pending call ids and may answer only some of them; the run then suspends again with
  // the rest. The order of the returned results matters, since waiting tasks continue in that
  // order.
  std::function<std::vector<FutureResult>(const std::vector<std::uint32_t>&)> resolve;
  // Needed only when the source makes OS calls. Calling an empty std::function throws, so a script
  // must set this before it runs such a source.
  std::function<ExternalResult(const progress::OsCall&)> os_answer;
};

std::string ids_text(const std::vector<std::uint32_t>& ids) {
  std::string t;
  for (std::uint32_t id : ids) t += (t.empty() ? "" : ",") + std::to_string(id);
  return t;
}

// Drives a program from start to its final state, answering each suspension from the script. Each
// branch writes its log entry first, because assigning to `p` destroys the suspension that `c`,
// `os` or `rf` points into.
ScriptedRun run_scripted(const std::string& source, const Script& script) {
  ScriptedRun out;
  // Must be on before the run starts, so that the balance check at the end covers this run.
  track_heap_balance(true);
  auto compiled = compile_program(source, "prog.py", {});
  EXPECT_TRUE(compiled.ok());
  std::string printed;
  PrintWriter writer = PrintWriter::collect(printed);
  RunProgress p = start_run(std::move(*compiled), {}, HeapLimits{}, writer);
  // The step limit turns a run that never finishes into a failed is_final check below instead of a
  // hanging test.
  for (int steps = 0; steps < 200 && !is_final(p); ++steps) {
    if (auto* c = std::get_if<progress::ExternalCall>(&p)) {
      std::string args;
      for (const Obj& a : c->args) {
        // Only string arguments are logged by their text; an argument of another type shows as
        // "?".
        auto* text = a.get_if<Obj::String>();
        args += (args.empty() ? "" : ",") + (text ? text->value : std::string("?"));
      }
      out.log.push_back(fmt::format("{}({}) #{}", c->function_name, args, c->call_id));
      p = resume_run(std::move(c->snapshot), external::Future{c->call_id}, writer);
    } else if (auto* os = std::get_if<progress::OsCall>(&p)) {
      out.log.push_back(fmt::format("{} #{}", os->call.name(), os->call_id));
      ExternalResult a = script.os_answer(*os);
      p = resume_run(std::move(os->snapshot), std::move(a), writer);
    } else {
      // Final states ended the loop and both call kinds were handled above, so the only state left
      // here is a wait for futures.
      auto& rf = std::get<progress::ResolveFutures>(p);
      out.log.push_back("wait " + ids_text(rf.pending_call_ids));
      std::vector<FutureResult> results = script.resolve(rf.pending_call_ids);
      p = resume_futures(std::move(rf.snapshot), std::move(results), writer);
    }
  }
  // A run that ends in an error leaves `value` empty, so comparing it with an expected object
  // fails rather than passing by accident.
  if (auto* c = std::get_if<progress::Complete>(&p)) out.value = c->value;
  if (auto* e = std::get_if<progress::Error>(&p))
    out.error = std::string(exc_type_name(e->exception.exc_type)) + ": " + e->exception.message.value_or("");
  EXPECT_TRUE(is_final(p)) << source;
  EXPECT_TRUE(last_run_heap_balanced()) << source;
  return out;
}

// Resolves every listed future with the text "v<id>".
std::vector<FutureResult> all_values(const std::vector<std::uint32_t>& ids) {
  std::vector<FutureResult> r;
  for (std::uint32_t id : ids) r.push_back({id, Obj::string("v" + std::to_string(id))});
  return r;
}

// Answers a future with an exception instead of a value; the await of that future raises it inside
// the program.
FutureResult failed(std::uint32_t id, ExcType t, std::string message) {
  return {id, RunException(t, std::move(message))};
}

TEST(RunFutures, AwaitedAloneAndGatheredInItemOrder) {
  int waits = 0;
  Script s;
  // Holds `waits` by reference, so the count carries over from one suspension to the next within
  // the run.
  s.resolve = [&](const std::vector<std::uint32_t>& ids) {
    // The second wait resolves only the later future of the gather.
    if (++waits == 2) return std::vector<FutureResult>{{ids.back(), Obj::string("late")}};
    return all_values(ids);
  };
  auto r = run_scripted(
      "import asyncio\n"
      "async def main():\n"
      "    one = await fetch('a')\n"
      "    both = await asyncio.gather(fetch('b'), fetch('c'))\n"
      "    x = fetch('d')\n"
      "    y = fetch('e')\n"
      "    last = await y\n"
      "    return one, both, last, await x, await x\n"
      "asyncio.run(main())\n",
      s);
  // Call 2 is answered first, so the gather asks again for call 1 alone. The futures 3 and 4 are
  // both listed although only `y` is being awaited at that point.
  EXPECT_EQ(r.log, (std::vector<std::string>{"fetch(a) #0", "wait 0", "fetch(b) #1", "fetch(c) #2", "wait 1,2",
                                             "wait 1", "fetch(d) #3", "fetch(e) #4", "wait 3,4"}));
  // The gathered list follows the argument order, v1 before "late", although "late" arrived first.
  // Awaiting `x` twice in the same task gives v3 both times.
  EXPECT_EQ(r.value, Obj::tuple({Obj::string("v0"), Obj::list({Obj::string("v1"), Obj::string("late")}),
                                 Obj::string("v4"), Obj::string("v3"), Obj::string("v3")}));
}

TEST(RunFutures, ErrorsRaiseAtTheAwait) {
  Script s;
  s.resolve = [](const std::vector<std::uint32_t>& ids) {
    std::vector<FutureResult> r;
    for (std::uint32_t id : ids) r.push_back(failed(id, ExcType::ValueError, "k" + std::to_string(id)));
    return r;
  };
  auto r = run_scripted(
      "import asyncio\n"
      "async def twice(f):\n"
      "    return await f\n"
      "async def main():\n"
      "    out = []\n"
      "    try:\n"
      "        await fetch('a')\n"
      "    except ValueError as e:\n"
      "        out.append(str(e))\n"
      "    try:\n"
      "        await asyncio.gather(fetch('b'), fetch('c'))\n"
      "    except ValueError as e:\n"
      "        out.append(str(e))\n"
      "    f = fetch('d')\n"
      "    try:\n"
      "        await asyncio.gather(twice(f), twice(f))\n"
      "    except RuntimeError as e:\n"
      "        out.append(str(e))\n"
      "    return out\n"
      "asyncio.run(main())\n",
      s);
  // The gather fails with the first outcome the host gave, and the future
  // awaited twice is refused before the host is asked for it.
  EXPECT_EQ(r.value, Obj::list({Obj::string("k0"), Obj::string("k1"), Obj::string("cannot reuse already awaited future")}));
  // No "wait 3" entry follows the call, which shows that the reuse was refused without suspending
  // for the future.
  EXPECT_EQ(r.log.back(), "fetch(d) #3");

  // Call ids start again at 0 in a new run, hence k0. With no handler in the program, the
  // exception becomes the final error of the run.
  auto uncaught = run_scripted("import asyncio\nasyncio.run(asyncio.gather(fetch('a')))\n", s);
  EXPECT_EQ(uncaught.error, "ValueError: k0");
}

TEST(RunFutures, WaitingTasksContinueFirstInFirstOut) {
  // Each worker alternates a host call answered later with an OS call; the
  // host resolves the first wait in reverse, so b goes first from then on.
  Script s;
  int waits = 0;
  s.resolve = [&](const std::vector<std::uint32_t>& ids) {
    std::vector<FutureResult> r = all_values(ids);
    // Turns the answers for 0,1 into 1,0. The second wait lists 3,5, where b's call already comes
    // first, so it needs no reversal.
    if (++waits == 1) std::reverse(r.begin(), r.end());
    return r;
  };
  s.os_answer = [](const progress::OsCall&) -> ExternalResult { return external::Return{Obj::string("env")}; };
  auto r = run_scripted(
      "import asyncio, os\n"
      "async def worker(name):\n"
      "    got = []\n"
      "    for i in range(2):\n"
      "        got.append(await fetch(name))\n"
      "        os.getenv(name)\n"
      "    return got\n"
      "async def main():\n"
      "    return await asyncio.gather(worker('a'), worker('b'))\n"
      "asyncio.run(main())\n",
      s);
  // OS calls draw from the same id counter as external calls. After the first wait b runs on
  // through getenv #2 to fetch #3 before a gets its turn with #4 and #5.
  EXPECT_EQ(r.log, (std::vector<std::string>{"fetch(a) #0", "fetch(b) #1", "wait 0,1", "os.getenv #2", "fetch(b) #3",
                                             "os.getenv #4", "fetch(a) #5", "wait 3,5", "os.getenv #6",
                                             "os.getenv #7"}));
  // The gather still returns a's list first, whatever order the workers continued in.
  EXPECT_EQ(r.value, Obj::list({Obj::list({Obj::string("v0"), Obj::string("v5")}),
                                Obj::list({Obj::string("v1"), Obj::string("v3")})}));
}

TEST(RunFutures, AnswersAWaitingRunRefuses) {
  auto start = [](const std::string& source, PrintWriter& w) {
    auto compiled = compile_program(source, "prog.py", {});
    return start_run(std::move(*compiled), {}, HeapLimits{}, w);
  };
  // Answers external calls with futures until the run stops for any other reason, which for the
  // `waiting` source is the wait for call 0.
  auto until_wait = [](RunProgress p, PrintWriter& w) {
    while (auto* c = std::get_if<progress::ExternalCall>(&p))
      p = resume_run(std::move(c->snapshot), external::Future{c->call_id}, w);
    return p;
  };
  // Gives a readable text for a run that did not fail, so a mismatch shows up in the expectation
  // instead of dereferencing null.
  auto error_of = [](const RunProgress& p) {
    auto* e = std::get_if<progress::Error>(&p);
    return e ? e->exception.message.value_or("") : std::string("not an error");
  };
  track_heap_balance(true);
  std::string out;
  PrintWriter w = PrintWriter::collect(out);
  const std::string waiting = "import asyncio\nasyncio.run(fetch())\n";

  RunProgress p = until_wait(start(waiting, w), w);
  // Refers into `p`, so it is valid only until `p` is assigned the result of the resume below.
  auto& rf = std::get<progress::ResolveFutures>(p);
  EXPECT_EQ(rf.pending_call_ids, std::vector<std::uint32_t>{0});
  // A plain return value fits a suspended call, not a wait for futures. The refusal comes back as
  // a final error, so every case below starts a new run.
  p = resume_run(std::move(rf.snapshot), external::Return{Obj::none()}, w);
  EXPECT_EQ(error_of(p), "invalid answer: the run waits for the results of its futures");
  EXPECT_TRUE(last_run_heap_balanced());

  p = until_wait(start(waiting, w), w);
  p = resume_futures(std::move(std::get<progress::ResolveFutures>(p).snapshot),
                     {{0, Obj::none()}, {0, Obj::none()}}, w);
  EXPECT_EQ(error_of(p), "invalid future results: call id 0 is given twice");
  p = until_wait(start(waiting, w), w);
  p = resume_futures(std::move(std::get<progress::ResolveFutures>(p).snapshot), {{7, Obj::none()}}, w);
  EXPECT_EQ(error_of(p), "invalid future results: no pending future has call id 7");

  p = start("x = fetch()\n", w);
  // The opposite mix-up: the run is suspended at a call, so even an empty list of results is
  // refused.
  p = resume_futures(std::move(std::get<progress::ExternalCall>(p).snapshot), {}, w);
  EXPECT_EQ(error_of(p), "invalid future results: the run is not waiting for futures");

  // A second future for a call id still pending.
  p = start("x = fetch()\ny = fetch()\n", w);
  p = resume_run(std::move(std::get<progress::ExternalCall>(p).snapshot), external::Future{0}, w);
  // The first future was never awaited or resolved, so id 0 is still pending when the second call
  // is answered with the same id.
  p = resume_run(std::move(std::get<progress::ExternalCall>(p).snapshot), external::Future{0}, w);
  EXPECT_EQ(error_of(p), "a future for call id 0 is already pending");
  EXPECT_TRUE(last_run_heap_balanced());
}

}  // namespace
}  // namespace obrix
