// Async tasks run by the scheduler: gathers and their results, failures and
// cancellation, reuse refusals, nesting without native recursion, and the
// limits while tasks wait. Every run gives back every heap entry it made.
#include <gtest/gtest.h>

#include "obrix/tests/vm_fixture.hpp"

namespace obrix::testing {
namespace {

// Each test takes one table row: a name, the Python source, the expected output and the error the
// run must end with, empty when it ends normally. A row may expect both, as when a program prints
// 150 and then fails.
class AsyncPrograms : public ::testing::TestWithParam<ProgramCase> {};

// Several rows depend on the limit of 200. In the row that awaits down(150) and then up(150), some
// 300 frames exist at once, yet it prints 150 because the waiting chain is not counted. up(300)
// has its whole chain in one task and ends in RecursionError. The gathers nested 400 and 20000
// deep pass under the same limit. Raising it well past 300 would let up(300) finish and fail that
// row.
TEST_P(AsyncPrograms, RunAsTheSchedulerOrders) {
  HeapLimits limits;
  limits.recursion_limit = 200;
  expect_program(GetParam(), limits);
}

// CPython prints the same, except where a case says otherwise: the
// scheduler resumes a task whose gather completed before the tasks already
// queued, cancels the siblings of a failing child, refuses an awaited item
// before anything runs, and refuses a child awaiting its own gather (which
// CPython waits on forever).
const ProgramCase kAsyncCases[] = {
    {"results_in_item_order_same_list_and_duplicates",
     "import asyncio\n"
     "async def double(x):\n"
     "    return x * 2\n"
     "async def main():\n"
     "    g = asyncio.gather(double(1), double(2))\n"
     "    first = await g\n"
     "    again = await g\n"
     "    c = double(5)\n"
     "    print(first, first is again, await asyncio.gather(c, c))\n"
     "    print(await asyncio.gather(), await asyncio.gather(double(1), asyncio.gather(double(2), double(3)), "
     "double(4)))\n"
     "asyncio.run(main())\n",
     "[2, 4] True [10, 10]\n[] [2, [4, 6], 8]\n", ""},
    {"tasks_run_in_spawn_order_and_the_waiter_resumes_first",
     "import asyncio\n"
     "async def leaf(n):\n"
     "    print('leaf', n)\n"
     "    return n\n"
     "async def branch(n):\n"
     "    print('branch', n)\n"
     "    r = await asyncio.gather(leaf(n * 10), leaf(n * 10 + 1))\n"
     "    print('branch', n, 'got', r)\n"
     "    return r\n"
     "async def main():\n"
     "    return await asyncio.gather(branch(1), branch(2))\n"
     "print(asyncio.run(main()))\n",
     "branch 1\nbranch 2\nleaf 10\nleaf 11\nbranch 1 got [10, 11]\nleaf 20\nleaf 21\nbranch 2 got [20, 21]\n"
     "[[10, 11], [20, 21]]\n",
     ""},
    {"failed_gather_raises_again",
     "import asyncio\n"
     "async def bad(n):\n"
     "    raise ValueError(f'bad {n}')\n"
     "async def main():\n"
     "    g = asyncio.gather(bad(1))\n"
     "    for _ in range(2):\n"
     "        try:\n"
     "            await g\n"
     "        except ValueError as e:\n"
     "            print(repr(e).partition('(')[0], e)\n"
     "asyncio.run(main())\n",
     "ValueError bad 1\nValueError bad 1\n", ""},
    {"awaited_item_refused_before_any_item_runs",
     "import asyncio\n"
     "async def loud(n):\n"
     "    print('ran', n)\n"
     "    return n\n"
     "async def main():\n"
     "    used = loud(0)\n"
     "    await used\n"
     "    try:\n"
     "        await asyncio.gather(loud(1), used)\n"
     "    except RuntimeError as e:\n"
     "        print(e)\n"
     "    try:\n"
     "        await used\n"
     "    except RuntimeError as e:\n"
     "        print(e)\n"
     "asyncio.run(main())\n",
     "ran 0\ncannot reuse already awaited coroutine\ncannot reuse already awaited coroutine\n", ""},
    {"child_awaiting_its_own_gather",
     "import asyncio\n"
     "async def child():\n"
     "    return await g\n"
     "async def main():\n"
     "    global g\n"
     "    g = asyncio.gather(child())\n"
     "    await g\n"
     "asyncio.run(main())\n",
     "", "RuntimeError: cannot reuse gather that is currently being awaited"},
    {"failing_child_cancels_its_siblings",
     "import asyncio\n"
     "async def slow(n):\n"
     "    await asyncio.gather(noisy(n))\n"
     "    print('slow resumed', n)\n"
     "async def noisy(n):\n"
     "    print('noisy', n)\n"
     "async def bad():\n"
     "    raise KeyError('k')\n"
     "async def main():\n"
     "    try:\n"
     "        await asyncio.gather(slow(1), bad(), slow(2))\n"
     "    except KeyError as e:\n"
     "        print('caught', e)\n"
     "    return 'done'\n"
     "print(asyncio.run(main()))\n",
     "caught 'k'\ndone\n", ""},
    {"not_awaitable",
     "import asyncio\n"
     "async def main():\n"
     "    await 1\n"
     "asyncio.run(main())\n",
     "", "TypeError: 'int' object can't be awaited"},
    {"nested_gathers_count_only_frames",
     "import asyncio\n"
     "async def g(n):\n"
     "    return 0 if n == 0 else (await asyncio.gather(g(n - 1)))[0] + 1\n"
     "print(asyncio.run(g(20)), asyncio.run(g(400)), asyncio.run(g(20000)))\n",
     "20 400 20000\n", ""},
    {"twenty_thousand_nested_gather_objects",
     "import asyncio\n"
     "async def one():\n"
     "    return 1\n"
     "g = asyncio.gather(one())\n"
     "for _ in range(20000):\n"
     "    g = asyncio.gather(g)\n"
     "r = asyncio.run(g)\n"
     "depth = 0\n"
     "while isinstance(r, list):\n"
     "    r = r[0]\n"
     "    depth += 1\n"
     "print(depth, r)\n",
     "20001 1\n", ""},
    {"a_waiting_task_counts_nothing_toward_the_recursion_limit",
     "import asyncio\n"
     "async def up(n):\n"
     "    return 0 if n == 0 else await up(n - 1) + 1\n"
     "async def down(n):\n"
     "    return await down(n - 1) if n else (await asyncio.gather(up(150)))[0]\n"
     "print(asyncio.run(down(150)))\n"
     "asyncio.run(up(300))\n",
     "150\n", "RecursionError: maximum recursion depth exceeded"},
    {"no_task_switch_inside_a_native_call",
     "import asyncio\n"
     "async def one():\n"
     "    return 1\n"
     "try:\n"
     "    sorted([2, 1], key=lambda x: asyncio.run(one()) + x)\n"
     "except NotImplementedError as e:\n"
     "    print(e)\n"
     "sorted([1], key=lambda x: asyncio.run(asyncio.gather(one())))\n",
     "sorted() key argument: awaiting a value is not yet supported in this context\n",
     "NotImplementedError: sorted() key argument: awaiting a value is not yet supported in this context"},
};

// The row name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores. In the row with the failing child, slow(1) starts and queues noisy(1), then
// bad() raises before noisy(1) gets its turn. Cancelling the siblings discards that queued work
// too, which is why no "noisy" line is expected.
INSTANTIATE_TEST_SUITE_P(Programs, AsyncPrograms, ::testing::ValuesIn(kAsyncCases),
                         [](const auto& info) { return std::string(info.param.name); });

// child(1) returns normally and child(2) raises, so the error crosses from the child's task
// through the gather into main and then the module. The traceback must join these separate stacks
// into one, outermost frame first as Python prints it.
TEST(AsyncTraceback, ChildFailureShowsTheAwaitingFrames) {
  RunOutcome r = run_vm_program(
      "import asyncio\n"
      "async def child(n):\n"
      "    if n == 2:\n"
      "        raise ValueError('bad')\n"
      "    return n\n"
      "async def main():\n"
      "    return await asyncio.gather(child(1), child(2))\n"
      "asyncio.run(main())\n");
  const auto module = r.traceback.find("line 8, in <module>");
  const auto main = r.traceback.find("line 7, in main");
  const auto child = r.traceback.find("line 4, in child");
  // Checking child alone is enough. npos is the largest size_t, so if the main line were missing,
  // main < child would fail, and if the module line were missing, module < main would.
  ASSERT_NE(child, std::string::npos) << r.traceback;
  EXPECT_LT(module, main) << r.traceback;
  EXPECT_LT(main, child) << r.traceback;
  EXPECT_EQ(r.error, "ValueError: bad");
  EXPECT_TRUE(r.balanced);
}

// main and both parents end up waiting on gathers while the first spin() loops without ever
// awaiting. Control never returns to the scheduler by itself, so the time check has to act inside
// the running task.
TEST(AsyncLimits, TimeLimitHoldsWhileTasksWait) {
  HeapLimits limits;
  // 200,000,000 nanoseconds are 200 milliseconds, which is about how long this test takes.
  limits.duration_limit = Duration::from_nanos(200'000'000);
  RunOutcome r = run_vm_program(
      "import asyncio\n"
      "async def spin():\n"
      "    while True:\n"
      "        pass\n"
      "async def parent():\n"
      "    await asyncio.gather(spin())\n"
      "async def main():\n"
      "    await asyncio.gather(parent(), parent())\n"
      "asyncio.run(main())\n",
      limits);
  // rfind with position 0 can match only at the start, so this tests for a prefix and leaves the
  // rest of the message free.
  EXPECT_EQ(r.error.rfind("TimeoutError", 0), 0u) << r.traceback;
  // The tasks still waiting when the limit strikes never finish, yet their heap entries must be
  // given back.
  EXPECT_TRUE(r.balanced);
}

// Both the list of coroutines and the gather lie inside the try block, so wherever in that
// statement the limit strikes, the program's own handler surrounds it.
TEST(AsyncLimits, MemoryLimitCountsTasks) {
  HeapLimits limits;
  // Shared among 20,000 coroutines, 4,000,000 leaves 200 for each, with the list and the tasks
  // still to be paid for.
  limits.memory_limit = 4'000'000;
  RunOutcome r = run_vm_program(
      "import asyncio\n"
      "async def one():\n"
      "    return 1\n"
      "async def main():\n"
      "    try:\n"
      "        await asyncio.gather(*[one() for _ in range(20000)])\n"
      "    except MemoryError:\n"
      "        print('caught')\n"
      "asyncio.run(main())\n",
      limits);
  // The handler names MemoryError exactly and still must not run: an exceeded heap limit passes
  // through except clauses and ends the program, so nothing is printed.
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.error.rfind("MemoryError", 0), 0u) << r.traceback;
}

}  // namespace
}  // namespace obrix::testing
