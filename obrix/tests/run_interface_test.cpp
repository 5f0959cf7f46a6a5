// The run interface driven by a scripted host: suspensions, answers, the
// object bridge both ways, and the application of OS-call answers to files
// and listings. Every run must leave its heap at its starting entries.
#include <gtest/gtest.h>

#include <functional>

#include "obrix-types/src/utf8.hpp"
#include "obrix/src/compile/compile_program.hpp"
#include "obrix/src/run/exception_export.hpp"
#include "obrix/src/run/run.hpp"
#include "obrix/src/run/run_progress.hpp"

namespace obrix {
namespace {

using O = ObrixObject;

// Runs small programs against a host written in C++ and compares what comes out. The loop in
// drive() compiles and starts a program, notes each suspension in an Outcome, passes it to the
// test's Host callable and feeds the answer to resume_run until the run completes or fails. The
// tests therefore differ mainly in source text, inputs and host. FileHost is the reusable host for
// file programs: it serves fixed content and records writes, and tests wrap it when they need
// another answer.
struct Outcome {
  // Set only when the run completes. A failed run leaves it empty, so a comparison with an
  // expected value fails, which is why many checks stream the error text as well.
  std::optional<O> value;
  std::string error;  // "Type: message" of a final error
  std::string output;
  std::vector<std::string> requests;  // what the host was asked, in order
  // Filled for OS calls and external calls only. Name lookups and future resolutions carry no id
  // here, so this can be shorter than the list of requests.
  std::vector<std::uint32_t> call_ids;
};

// The host: answers each suspension; returns nullopt to fail the test.
using Host = std::function<ExternalResult(RunProgress&, Outcome&)>;

// Names go to the compiler and inputs to start_run, and the two are matched by position: names
// {"a"} with inputs {41} makes a equal to 41 in the program.
Outcome drive(const std::string& source, Host host, std::vector<O> inputs = {}, std::vector<std::string> names = {},
              std::optional<Duration> duration = std::nullopt) {
  Outcome out;
  // Switched on before the run starts, because the balance is asked for once the loop has ended.
  track_heap_balance(true);
  auto compiled = compile_program(source, "prog.py", std::move(names));
  EXPECT_TRUE(compiled.ok());
  PrintWriter writer = PrintWriter::collect(out.output);
  HeapLimits limits;
  // The depth test further down expects exactly 200 nested lists, the same number, so look at both
  // before changing this one.
  limits.recursion_limit = 200;
  limits.duration_limit = duration;
  RunProgress p = start_run(std::move(*compiled), std::move(inputs), limits, writer);
  // Bounds the number of suspensions, not the running time. A program that keeps asking the host
  // stops after 100 rounds with both value and error empty, which then fails the caller's
  // comparison.
  for (int steps = 0; steps < 100; ++steps) {
    if (auto* c = std::get_if<progress::Complete>(&p)) {
      out.value = c->value;
      break;
    }
    if (auto* e = std::get_if<progress::Error>(&p)) {
      // An exception without a message still gets the colon and space, so a bare KeyError would
      // read "KeyError: ".
      out.error = std::string(exc_type_name(e->exception.exc_type)) + ": " + e->exception.message.value_or("");
      break;
    }
    // Points into whichever alternative p holds, so it is valid only until p is assigned again.
    RunSnapshot* snap = nullptr;
    if (auto* x = std::get_if<progress::OsCall>(&p)) {
      out.requests.push_back(std::string(x->call.name()));
      out.call_ids.push_back(x->call_id);
      snap = &x->snapshot;
    } else if (auto* x = std::get_if<progress::ExternalCall>(&p)) {
      out.requests.push_back("call " + x->function_name);
      out.call_ids.push_back(x->call_id);
      snap = &x->snapshot;
    } else if (auto* x = std::get_if<progress::NameLookup>(&p)) {
      out.requests.push_back("lookup " + x->name);
      snap = &x->snapshot;
    } else {
      // The last remaining alternative. std::get throws if p holds anything else, so a new kind of
      // progress shows up as a failing test and not as a wrong request entry.
      auto& rf = std::get<progress::ResolveFutures>(p);
      out.requests.push_back("futures");
      snap = &rf.snapshot;
    }
    // The host runs while p is still whole, so it can read the name, arguments or OS call of the
    // suspension it answers.
    ExternalResult a = host(p, out);
    // Moved into a local first, since the assignment to p replaces the variant that snap points
    // into.
    RunSnapshot s = std::move(*snap);
    p = resume_run(std::move(s), std::move(a), writer);
  }
  // Checked after failed runs too, so a value leaked on an error path is reported along with the
  // program that leaked it.
  EXPECT_TRUE(last_run_heap_balanced()) << source;
  return out;
}

ExternalResult ret(O v) { return external::Return{std::move(v)}; }

// The mode text has to be one that FileMode::parse accepts, because the result is unwrapped at
// once. Callers here leave pos at 0, a handle at the start of the file.
O file_handle(std::string path, std::string_view mode, std::uint64_t pos = 0) {
  return O(ObrixFileHandle{std::move(path), FileMode::parse(mode).value(), pos});
}

TEST(RunInterface, InputsAndTheirRefusals) {
  // These programs have their names bound and make no calls to the outside, so the lambda only
  // fills the host parameter.
  auto none = [](RunProgress&, Outcome&) -> ExternalResult { return ret(O::none()); };
  // One input and no declared names: the surplus is an error of the run, not something silently
  // dropped.
  EXPECT_EQ(drive("x = 1\nx", none, {O::integer(1)}).error, "RuntimeError: too many inputs for namespace");
  EXPECT_EQ(drive("a + 1", none, {O::integer(41)}, {"a"}).value, O::integer(42));
  struct Case {
    O input;
    std::string error;
  };
  // One case for each way of being refused: a day count one past Python's timedelta maximum of
  // 999999999, a list inside a set, a Repr, which stands for output only, and one field name with
  // no value.
  std::vector<Case> cases;
  cases.push_back({O(O::TimeDelta{1'000'000'000, 0, 0}), "RuntimeError: invalid input type: timedelta"});
  cases.push_back({O(O::Set{{O::integer(1), O::list({})}}), "RuntimeError: invalid input type: unhashable set element"});
  cases.push_back({O(O::Repr{"x"}), "RuntimeError: invalid input type: 'Repr' is not a valid input value"});
  cases.push_back({O(O::NamedTuple{"P", {"a"}, {}}),
                   "RuntimeError: invalid input type: NamedTuple field_names and values must have the same length"});
  // The program merely names its input, so the error can only come from converting the value on
  // the way in.
  for (auto& c : cases) EXPECT_EQ(drive("a", none, {std::move(c.input)}, {"a"}).error, c.error);
  // A namedtuple made by the host (no class in the program) reads by name and
  // index, hashes as its tuple, and comes back whole: three small items (kept
  // packed) and four holding references.
  for (O nt : {O(O::NamedTuple{"P", {"a", "b", "c"}, {O::integer(1), O::integer(-2), O::integer(3)}}),
               O(O::NamedTuple{"Q", {"a", "b", "c", "d"}, {O::integer(1), O::string("s"), O::list({}), O::none()}})}) {
    // For P, a.b is -2, so the dict is built and its two keys collapse into one entry, giving
    // length 1. Q holds a list and cannot be hashed; its a.b is 's', so the conditional yields 1
    // without building the dict.
    auto r = drive("(a.b, a[2], a._fields[1], a == tuple(a), len({a: 1, tuple(a): 2}) if a.b == -2 else 1, a)", none,
                   {nt}, {"a"});
    const auto& items = nt.get<O::NamedTuple>().values;
    EXPECT_EQ(r.value, O::tuple({items[1], items[2], O::string("b"), O::boolean(true), O::integer(1), nt})) << r.error;
  }
  // Containers of every kind arrive intact.
  O d(O::Dict{{{O::string("k"), O::list({O::integer(1), O(O::Path{"a//b/"})})}}});
  auto r = drive("repr(a)", none, {d}, {"a"});
  // The path given as "a//b/" is shown as 'a/b': the doubled and trailing slashes are gone once it
  // is a path object in the program.
  EXPECT_EQ(r.value, O::string("{'k': [1, PosixPath('a/b')]}"));
}

// A KeyError handed in by the host holds its key, as KeyError(key) made in
// the program does: its repr quotes the key, str gives the key's repr, and
// the host gets the key's own text back.
TEST(RunInterface, HostKeyErrorKeepsItsKey) {
  auto none = [](RunProgress&, Outcome&) -> ExternalResult { return ret(O::none()); };
  // Joins four facts into one string: repr, str and args of the host's exception a, and whether
  // repr and str agree with those of b, which the program builds itself.
  const std::string probe = "' | '.join([repr(a), str(a), repr(a.args), str(repr(a) == repr(b) and str(a) == str(b))])";
  struct Case {
    O input;
    std::string shown;
  };
  // An absent message and an empty one are different cases: std::nullopt gives no arguments and an
  // empty str, while "" gives one argument, whose repr is shown as two quotes. ValueError is there
  // for contrast, as its str is the bare text.
  const Case cases[] = {
      {O(O::Exception{ExcType::KeyError, std::string("k")}), "KeyError('k') | 'k' | ('k',) | True"},
      {O(O::Exception{ExcType::KeyError, std::string("it's")}), "KeyError(\"it's\") | \"it's\" | (\"it's\",) | True"},
      {O(O::Exception{ExcType::KeyError, std::string("")}), "KeyError('') | '' | ('',) | True"},
      {O(O::Exception{ExcType::KeyError, std::nullopt}), "KeyError() |  | () | True"},
      {O(O::Exception{ExcType::ValueError, std::string("v")}), "ValueError('v') | v | ('v',) | True"},
  };
  // Runs parallel to the cases above and is read with the same index, so an entry added to one
  // needs its partner at the same place in the other.
  const std::string makes[] = {"KeyError('k')", "KeyError(\"it's\")", "KeyError('')", "KeyError()", "ValueError('v')"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // For the first case the program is b = KeyError('k') followed by the probe, with the host's
    // own KeyError bound to a.
    auto r = drive("b = " + makes[i] + "\n" + probe, none, {cases[i].input}, {"a"});
    EXPECT_EQ(r.value, O::string(cases[i].shown)) << r.error;
    // Handed back, the exception is what the host gave.
    EXPECT_EQ(drive("a", none, {cases[i].input}, {"a"}).value, cases[i].input);
  }
}

TEST(RunInterface, SuspensionsCallIdsAndNames) {
  // Asks the host four times: a lookup refused with NotFound, which becomes a NameError the
  // program catches, a lookup that is answered, then two calls. The argument of g arrives through
  // ** unpacking.
  auto r = drive(
      "try:\n    v = undefined_name\nexcept NameError as e:\n    v = str(e)\n"
      "w = host_value\nr = f(1, x=2)\nz = g(**{'a': 1})\n(v, w, r, z)",
      [](RunProgress& p, Outcome&) -> ExternalResult {
        if (auto* n = std::get_if<progress::NameLookup>(&p)) {
          if (n->name == "undefined_name") return external::NotFound{n->name};
          return ret(O::string("hv"));
        }
        // Anything but a lookup has to be an external call here; another kind of suspension would
        // make std::get throw.
        auto& c = std::get<progress::ExternalCall>(p);
        if (c.function_name == "f") {
          EXPECT_EQ(c.args, std::vector<O>{O::integer(1)});
          EXPECT_EQ(c.kwargs.size(), 1u);
          EXPECT_EQ(c.kwargs[0].first, O::string("x"));
          return ret(O::integer(3));
        }
        // A dict unpacked with ** reaches the host as keyword arguments, in the same form as the
        // x=2 written out for f.
        EXPECT_TRUE(c.args.empty());
        EXPECT_EQ(c.kwargs.size(), 1u);
        return ret(O::none());
      });
  // No lookup comes before either call: an undefined name in call position goes to the host
  // directly as a call.
  EXPECT_EQ(r.requests, (std::vector<std::string>{"lookup undefined_name", "lookup host_value", "call f", "call g"}));
  // The two lookups came first, yet the calls are numbered 0 and 1, so lookups use up no ids.
  EXPECT_EQ(r.call_ids, (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(r.value, O::tuple({O::string("name 'undefined_name' is not defined"), O::string("hv"), O::integer(3),
                               O::none()}));
}

TEST(RunInterface, ResultsWithCyclesDepthAndFailingReprs) {
  auto none = [](RunProgress&, Outcome&) -> ExternalResult { return ret(O::none()); };
  // The list contains itself. The export replaces the inner reference with a Cycle marker, so the
  // result has two items and stays finite.
  auto r = drive("a = [1]\na.append(a)\na", none);
  ASSERT_TRUE(r.value);
  auto& l = r.value->get<O::List>();
  ASSERT_EQ(l.items.size(), 2u);
  EXPECT_EQ(l.items[1].get<O::Cycle>().placeholder, "[...]");
  // The same list twice is two values, not a cycle.
  r = drive("b = [1]\n(b, b)", none);
  EXPECT_EQ(r.value, O::tuple({O::list({O::integer(1)}), O::list({O::integer(1)})}));
  // An exception from __repr__ during export does not fail the run; its text becomes part of the
  // placeholder.
  r = drive("class C:\n    def __repr__(self):\n        raise ValueError('x')\nC()", none);
  EXPECT_EQ(r.value, O(O::Repr{"<C object, error on repr(): ValueError('x')>"}));
  // Builds 301 nested lists, the innermost empty, which is deeper than the export goes.
  r = drive("x = []\nfor _ in range(300):\n    x = [x]\nx", none);
  ASSERT_TRUE(r.value);
  const O* v = &*r.value;
  int depth = 0;
  // Each of the 200 lists kept by the export holds one item, so following items[0] goes straight
  // down to the first value that is not a list.
  while (auto* li = v->get_if<O::List>()) {
    v = &li->items[0];
    ++depth;
  }
  EXPECT_EQ(*v, O(O::Repr{"<deeply nested>"}));
  EXPECT_EQ(depth, 200);
  // The host side receives plain containers: the Counter leaves as a Dict of its counts, a 2 and b
  // 1, and the deque leaves as a List.
  r = drive("from collections import Counter, deque\n(Counter('aab'), deque([1, 2]))", none);
  EXPECT_EQ(r.value, O::tuple({O(O::Dict{{{O::string("a"), O::integer(2)}, {O::string("b"), O::integer(1)}}}),
                               O::list({O::integer(1), O::integer(2)})}));
}

TEST(RunInterface, ExportingRunsReprUnderTheRunsLimits) {
  auto none = [](RunProgress&, Outcome&) -> ExternalResult { return ret(O::none()); };
  // The endless loop sits in __repr__, which the program itself does not call. It starts only when
  // the result is exported, so the 50 ms limit has to cover that step as well.
  auto r = drive("class C:\n    def __repr__(self):\n        while True:\n            pass\n[C()]", none, {}, {},
                 Duration::from_nanos(50'000'000));
  // rfind with position 0 tests for a prefix, so the rest of the message is left open.
  EXPECT_EQ(r.error.rfind("TimeoutError", 0), 0u) << r.error;
}

TEST(RunInterface, ListingAndPlainAnswers) {
  // Makes a host that gives one fixed answer to whatever it is asked. The answer is captured by
  // value, so the returned lambda does not depend on the argument's lifetime.
  auto listing = [](O answer) {
    return [answer](RunProgress&, Outcome&) -> ExternalResult { return ret(answer); };
  };
  // A Path in the answer is cut down to its last component, "/workspace/a.txt" to "a.txt", while a
  // plain string is passed on as it is.
  auto r = drive("import os\nos.listdir()", listing(O::list({O(O::Path{"/workspace/a.txt"}), O::string("x")})));
  EXPECT_EQ(r.value, O::list({O::string("a.txt"), O::string("x")}));
  // A wrong element type is raised inside the program, at the call, so an except clause there can
  // catch it.
  r = drive("import os\ntry:\n    os.listdir()\nexcept RuntimeError as e:\n    m = str(e)\nm", listing(O::list({O::integer(1)})));
  EXPECT_EQ(r.value, O::string("invalid return type: os.listdir requires the host to return a list of paths, got int"));
  // The answer to exists is not forced into a bool: the integer 1 comes back as the integer 1.
  r = drive("from pathlib import Path\nPath('a').exists()", listing(O::integer(1)));
  EXPECT_EQ(r.value, O::integer(1));
  EXPECT_EQ(r.requests, std::vector<std::string>{"Path.exists"});
  // A value that is refused as an input is also refused as the answer to an external call, under
  // the wording for return types.
  r = drive("x = f()\n", listing(O(O::Repr{"r"})));
  EXPECT_EQ(r.error, "RuntimeError: invalid return type: 'Repr' is not a valid input value");
}

// A host with one text file "a.txt" holding `content`, and writes recorded.
struct FileHost {
  // Twelve ASCII characters, so positions counted in bytes and in characters agree. Writes do not
  // change it; they are only recorded.
  std::string content = "hello\nworld\n";
  // The prefix tells the two requests apart: "w:" carries the whole new text of the file and "a:"
  // only what is added at its end.
  std::vector<std::string> writes;
  std::optional<O> write_answer;  // overrides the count
  // Counts down to 0, after which writes get the normal count. With 1, the first write receives
  // write_answer and the second does not.
  int answered_writes = -1;       // writes given write_answer (-1: all)
  std::optional<O> read_answer;
  bool fail_writes = false;
  // Expects OS calls only. A program that triggers a name lookup or an external call makes
  // std::get throw.
  ExternalResult operator()(RunProgress& p, Outcome&) {
    auto& c = std::get<progress::OsCall>(p).call;
    switch (c.function()) {
      // The path asked for is ignored and the mode is echoed, so the handle matches what the
      // program requested.
      case OsFunction::Open: return ret(file_handle("a.txt", c.args_as<os_args::Open>().mode.text()));
      case OsFunction::PathReadText: return ret(read_answer ? *read_answer : O::string(content));
      case OsFunction::PathReadBytes: return ret(read_answer ? *read_answer : O::bytes(content));
      case OsFunction::PathWriteText:
      case OsFunction::PathAppendText: {
        // Returns before the write is recorded, unlike a write that gets write_answer, which does
        // appear in writes.
        if (fail_writes) return external::Error{RunException(ExcType::OSError, std::string("disk full"))};
        const auto& w = c.args_as<os_args::TextWrite>();
        writes.push_back((c.function() == OsFunction::PathWriteText ? "w:" : "a:") + w.data);
        if (write_answer && answered_writes != 0) {
          if (answered_writes > 0) --answered_writes;
          return ret(*write_answer);
        }
        // Counts bytes, which equals the number of characters for ASCII only. The non-ASCII test
        // wraps this host to answer with code points.
        return ret(O::integer(static_cast<std::int64_t>(w.data.size())));
      }
      default: return ret(O::none());
    }
  }
};

TEST(RunInterface, FileReadsSeeksAndWritesAtThePosition) {
  FileHost h;
  // Reading "hello\n" leaves the position at 6, two more characters at 8, and seeking to the end
  // gives 12. The host goes in through std::ref because std::function would otherwise copy it and
  // the test could not see what it recorded.
  auto r = drive(
      "f = open('a.txt')\nx = f.read(0)\na = f.readline()\nb = f.read(2)\nt = f.tell()\nf.seek(0)\n"
      "c = f.readlines()\ne = f.seek(0, 2)\nf.close()\n(x, a, b, t, c, e)",
      std::ref(h));
  EXPECT_EQ(r.value, O::tuple({O::string(""), O::string("hello\n"), O::string("wo"), O::integer(8),
                               O::list({O::string("hello\n"), O::string("world\n")}), O::integer(12)}));
  EXPECT_EQ(r.requests, (std::vector<std::string>{"open", "Path.read_text"}));  // one load only

  FileHost w;
  // The first write lands at the end of an empty file and is sent as an append. After seek(0) each
  // write falls inside known text, so the file object patches its copy and sends the whole of it.
  r = drive("f = open('a.txt', 'w')\nf.write('abc')\nf.seek(0)\nf.write('x')\nf.write('y')\nf.tell()", std::ref(w));
  // The host answers 3 for each rewrite, the length of the full text, yet the position moves by
  // the one character the program wrote, from 0 to 1 to 2.
  EXPECT_EQ(w.writes, (std::vector<std::string>{"a:abc", "w:xbc", "w:xyc"}));
  EXPECT_EQ(r.value, O::integer(2));

  // Non-ASCII text: what the file object knows it wrote counts characters,
  // through appends and rewrites alike, so a write at the end appends.
  FileHost u;
  // Lets u record the request as usual, then replaces its byte count by a character count. Two é
  // are four bytes but must count as 2.
  auto chars = [&u](RunProgress& p, Outcome& o) -> ExternalResult {
    auto& c = std::get<progress::OsCall>(p).call;
    ExternalResult answer = u(p, o);
    if (c.function() != OsFunction::PathWriteText && c.function() != OsFunction::PathAppendText) return answer;
    return ret(O::integer(static_cast<std::int64_t>(utf8::count_code_points(c.args_as<os_args::TextWrite>().data))));
  };
  r = drive("f = open('a.txt', 'w')\nf.write('\u00e9\u00e9')\nf.write('\u00e8')\nf.seek(1)\nf.write('xyz')\n"
            "f.write('\u20ac')\nf.tell()",
            chars);
  // After three characters, 'xyz' written at position 1 replaces two and adds one, so the text has
  // four and the position is 4. That is the end, so the euro sign goes out as an append and the
  // position becomes 5.
  EXPECT_EQ(u.writes,
            (std::vector<std::string>{"a:\u00e9\u00e9", "a:\u00e8", "w:\u00e9xyz", "a:\u20ac"}));
  EXPECT_EQ(r.value, O::integer(5)) << r.error;

  // A read-write file the host opened: writes compose the loaded content.
  FileHost rp;
  auto host = [&rp](RunProgress& p, Outcome& o) -> ExternalResult {
    auto& c = std::get<progress::OsCall>(p).call;
    if (c.function() == OsFunction::Open) return ret(file_handle("a.txt", "r"));
    return rp(p, o);
  };
  // The program asks for a plain read, but the file object follows the mode of the handle the host
  // returns, so the write is allowed.
  r = drive("f = open('a.txt')\nf.read(1)\nf.seek(0)\nf.write('J')", [&](RunProgress& p, Outcome& o) -> ExternalResult {
    auto& c = std::get<progress::OsCall>(p).call;
    if (c.function() == OsFunction::Open) {
      O h = file_handle("a.txt", "r");
      // Set on the handle directly, since open() refuses a mode containing '+'.
      h.get<O::FileHandle>().mode.kind = FileModeKind::ReadPlus;
      return ret(h);
    }
    return host(p, o);
  });
  EXPECT_EQ(rp.writes, (std::vector<std::string>{"w:Jello\nworld\n"}));
  // The result of write is the one character given to it, not the 12 the host answers for the
  // whole text.
  EXPECT_EQ(r.value, O::integer(1)) << r.error;
}

TEST(RunInterface, FileEncodingAttribute) {
  FileHost h;
  // FileHost echoes the requested mode, so the same host yields a text file here and a binary one
  // in the next check.
  EXPECT_EQ(drive("open('a.txt').encoding", std::ref(h)).value, O::string("utf-8"));
  EXPECT_EQ(drive("open('a.txt', 'rb').encoding", std::ref(h)).error,
            "AttributeError: '_io.BufferedReader' object has no attribute 'encoding'");
}

TEST(RunInterface, WrongAndFailedFileAnswers) {
  FileHost neg;
  // A negative count could move the position backwards, so it is refused as an internal error
  // instead of being applied.
  neg.write_answer = O::integer(-1);
  EXPECT_EQ(drive("open('a.txt', 'w').write('a')", std::ref(neg)).error,
            "RuntimeError: Internal error in obrix: apply_write_position: write count cannot be negative");
  FileHost str;
  // The text "3" is not parsed as a number.
  str.write_answer = O::string("3");
  EXPECT_EQ(drive("open('a.txt', 'w').write('a')", std::ref(str)).error,
            "TypeError: 'str' object cannot be interpreted as an integer");
  FileHost bad;
  // Neither str nor bytes, so it is turned down before the file mode is even compared.
  bad.read_answer = O::integer(1);
  EXPECT_EQ(drive("open('a.txt').read()", std::ref(bad)).error,
            "RuntimeError: Internal error in obrix: apply_buffer_store: OS result must be a string or bytes value");
  // Answers of the wrong kind for the request never reach the program as
  // values: bytes for a text read would make a str that is not UTF-8.
  FileHost wrong_kind;
  wrong_kind.read_answer = O::bytes("\xff\xfe\x80");
  EXPECT_EQ(drive("open('a.txt').read()", std::ref(wrong_kind)).error,
            "RuntimeError: Internal error in obrix: populate_buffer_meta: buffer type does not match file mode");
  // The reverse mismatch: valid text, but the file was opened in binary mode.
  wrong_kind.read_answer = O::string("text");
  EXPECT_EQ(drive("open('a.txt', 'rb').read()", std::ref(wrong_kind)).error,
            "RuntimeError: Internal error in obrix: populate_buffer_meta: buffer type does not match file mode");
  // The right kind this time, but the last byte begins a two-byte sequence that is never
  // completed. The message differs because the text check comes before the one against the file
  // mode.
  wrong_kind.read_answer = O::string("ab\xc3");
  EXPECT_EQ(drive("open('a.txt').read()", std::ref(wrong_kind)).error,
            "RuntimeError: invalid return type: 'str' holds text that is not valid UTF-8");
  // A write count goes through the index conversion: a bool is no count,
  // an int beyond 64 bits overflows; both are raised in the program and
  // leave the position as it was.
  struct CountCase {
    O answer;
    const char* error;
  };
  // Both signs of the large integer give the same overflow message.
  const CountCase counts[] = {
      {O::boolean(true), "TypeError: 'bool' object cannot be interpreted as an integer"},
      {O(O::BigInt{BigIntSign::Plus, {0, 1}}), "OverflowError: Python int too large to convert to C ssize_t"},
      {O(O::BigInt{BigIntSign::Minus, {0, 1}}), "OverflowError: Python int too large to convert to C ssize_t"},
  };
  for (const CountCase& c : counts) {
    FileHost h;
    h.write_answer = c.answer;
    EXPECT_EQ(drive("open('a.txt', 'w').write('a')", std::ref(h)).error, c.error);
    // Uses the same refusing host, now with the error caught, so that the position after the
    // failed write can be read.
    auto r = drive("f = open('a.txt', 'w')\ntry:\n    f.write('abc')\nexcept Exception:\n    pass\nf.tell()", std::ref(h));
    EXPECT_EQ(r.value, O::integer(0)) << c.error;
    // Nor does the refused data stay in what a w file knows it wrote.
    FileHost once;
    once.write_answer = c.answer;
    // Only the first write is refused. The later ones need normal counts for the file object to go
    // on.
    once.answered_writes = 1;
    drive("f = open('a.txt', 'w')\ntry:\n    f.write('abc')\nexcept Exception:\n    pass\nf.write('xy')\nf.seek(1)\n"
          "f.write('Q')",
          std::ref(once));
    // The refused 'abc' is listed because the host records before it answers. 'xy' is still sent
    // as an append, so the file object takes the file as empty, and Q at position 1 turns "xy"
    // into "xQ" with no trace of 'c'.
    EXPECT_EQ(once.writes, (std::vector<std::string>{"a:abc", "a:xy", "w:xQ"})) << c.error;
  }
  FileHost failing;
  failing.fail_writes = true;
  auto r = drive("f = open('a.txt', 'a')\ntry:\n    f.write('abc')\nexcept OSError:\n    pass\nf.tell()", std::ref(failing));
  // The host's OSError is raised in the program, where it is caught, and the position has not
  // moved.
  EXPECT_EQ(r.value, O::integer(0));
}

TEST(RunInterface, HostTextsMustBeUtf8) {
  auto answer = [](ExternalResult a) {
    return [a](RunProgress&, Outcome&) -> ExternalResult { return a; };
  };
  // The bytes encode a surrogate, which well-formed UTF-8 does not allow.
  EXPECT_EQ(drive("import os\nos.getenv('X')", answer(ret(O::string("\xed\xa0\x80")))).error,
            "RuntimeError: invalid return type: 'str' holds text that is not valid UTF-8");
  // The bad text is the second element, inside a Path, so the check has to go through containers
  // and path values too, not just the outermost string.
  EXPECT_EQ(drive("import os\nos.listdir()", answer(ret(O::list({O::string("ok"), O(O::Path{"/w/\xff"})})))).error,
            "RuntimeError: invalid return type: 'str' holds text that is not valid UTF-8");
  // An error answer carries text as well and is checked under its own message. The bytes C0 80 are
  // an overlong form of the zero character, which UTF-8 forbids.
  EXPECT_EQ(drive("from pathlib import Path\nPath('a').exists()",
                  answer(external::Error{RunException(ExcType::OSError, std::string("bad \xc0\x80"))}))
                .error,
            "RuntimeError: invalid exception: it holds text that is not valid UTF-8");
  // Well-formed text of every width passes.
  auto r = drive("import os\nos.getenv('X')", answer(ret(O::string("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"))));
  // The text is a two-byte, a three-byte and a four-byte sequence and comes back unchanged.
  EXPECT_EQ(r.value, O::string("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"));
}

TEST(RunInterface, OpenAndFileArgumentErrors) {
  FileHost h;
  struct Case {
    std::string code, error;
  };
  // Mixes calls refused from their arguments with failures on a file that was opened successfully.
  // Only the final error is compared; the separate test on open() also checks that the host was
  // not asked.
  std::vector<Case> cases = {
      {"open('a', 'rb', encoding='utf-8')", "ValueError: binary mode doesn't take an encoding argument"},
      {"open('a.txt', 'w').read()", "io.UnsupportedOperation: not readable"},
      {"open('a.txt').write('x')", "io.UnsupportedOperation: not writable"},
      {"open('a.txt', 'rb').write(b'x')", "io.UnsupportedOperation: write"},
      {"open('a.txt', 'w').write(b'x')", "TypeError: write() argument must be str, not bytes"},
      {"f = open('a.txt', 'w')\nf.close()\nf.tell()", "ValueError: I/O operation on closed file."},
      {"open('a.txt', 'w').seek(0, 3)", "ValueError: whence value 3 unsupported"},
      {"open('a.txt', 'w').seek(-1)", "OSError: [Errno 22] Invalid argument"},
      {"open('a.txt').foo()", "AttributeError: '_io.TextIOWrapper' object has no attribute 'foo'"},
      {"import os\nos.getenv(1)", "TypeError: str expected, not int"},
      {"import os\nos.stat(3)", "TypeError: stat: path should be string or os.PathLike, not int"},
      {"import os\nos.remove(b'x')", "TypeError: remove: path should be string or os.PathLike, not bytes"},
      {"import os\nos.stat('a', dir_fd=2**40)", "OverflowError: fd is greater than maximum"},
      {"import os\nos.rename('a', 'b', dst_dir_fd=1)",
       "NotImplementedError: rename: src_dir_fd and dst_dir_fd unavailable on this platform"},
      {"import os\nos.makedirs(3)", "TypeError: expected str, bytes or os.PathLike object, not int"},
  };
  for (const auto& c : cases) EXPECT_EQ(drive(c.code, std::ref(h)).error, c.error) << c.code;
}

// A dataclass instance with no class behind it in the program. The attributes are name and value
// pairs in field order; names assigned later come after them.
O host_point(bool frozen) {
  return O(O::Dataclass{"Pt", 7, {"x", "y"}, {{O::string("x"), O::integer(1)}, {O::string("y"), O::string("ab")}}, frozen});
}

TEST(RunInterface, HostDataclassAttributes) {
  auto none = [](RunProgress&, Outcome&) -> ExternalResult { return ret(O::none()); };
  // p.x becomes 1 + 10 = 11, and extra is accepted although it is no declared field. Joining 'ex'
  // and 'tra' builds the name at run time, so the attribute has to be found by its text.
  auto r = drive(
      "p.x = p.x + 10\np.extra = [1]\n"
      "try:\n    p.q\nexcept AttributeError as e:\n    m = str(e)\n"
      "(p.x, getattr(p, 'y'), getattr(p, ''.join(['ex', 'tra'])), hasattr(p, 'q'), m, p)",
      none, {host_point(false)}, {"p"});
  ASSERT_TRUE(r.value) << r.error;
  const auto& t = r.value->get<O::Tuple>().items;
  ASSERT_EQ(t.size(), 6u);
  EXPECT_EQ(t[0], O::integer(11));
  EXPECT_EQ(t[1], O::string("ab"));
  EXPECT_EQ(t[2], O::list({O::integer(1)}));
  EXPECT_EQ(t[3], O::boolean(false));
  EXPECT_EQ(t[4], O::string("'Pt' object has no attribute 'q'"));
  // The assignments reach the value that leaves the run.
  const auto& attrs = t[5].get<O::Dataclass>().attrs;
  ASSERT_EQ(attrs.size(), 3u);
  EXPECT_EQ(attrs[0].second, O::integer(11));
  // The new attribute follows the two declared ones, x and y, so it sits at index 2.
  EXPECT_EQ(attrs[2].first, O::string("extra"));

  // A frozen value refuses every name, field or not; the assigned value is released.
  r = drive(
      "out = []\n"
      "for f in [lambda: setattr(p, 'x', [5]), lambda: setattr(p, 'zz', 1)]:\n"
      "    try:\n        f()\n    except AttributeError as e:\n        out.append((repr(e).partition('(')[0], str(e)))\n"
      "(out, p.x)",
      none, {host_point(true)}, {"p"});
  // The program catches AttributeError and cuts the repr at its first parenthesis to show the
  // exact class, FrozenInstanceError. p.x is still 1 after the refused assignment.
  EXPECT_EQ(r.value, O::tuple({O::list({O::tuple({O::string("FrozenInstanceError"), O::string("cannot assign to field 'x'")}),
                                        O::tuple({O::string("FrozenInstanceError"), O::string("cannot assign to field 'zz'")})}),
                               O::integer(1)}))
      << r.error;
}

TEST(RunInterface, OpenBindsAndRefusesWhatItCannotHonour) {
  // Shared by the refused cases and the accepted ones, so it must still be empty when the former
  // are done.
  std::vector<std::string> opened;
  auto host = [&opened](RunProgress& p, Outcome&) -> ExternalResult {
    auto& c = std::get<progress::OsCall>(p).call;
    if (c.function() == OsFunction::Open) {
      const auto& o = c.args_as<os_args::Open>();
      opened.push_back(o.path + ":" + std::string(o.mode.text()));
      // Unlike FileHost, this gives back the path it was asked for, so several files can be open
      // under their own names.
      return ret(file_handle(o.path, o.mode.text()));
    }
    return ret(O::string("content"));
  };
  struct Case {
    std::string code, error;
  };
  // Some cases fix the order of checks: a mode of the wrong type is reported before an unsupported
  // buffering, but an unknown mode such as 'q' only after it. closefd=1 and buffering=True are
  // refused, so being equal to an accepted value is not enough.
  const std::vector<Case> refused = {
      {"open('a.txt', buffering=-1, foo=2)", "TypeError: open() got an unexpected keyword argument 'foo'"},
      {"open('a.txt', file='b')", "TypeError: argument for open() given by name ('file') and position (1)"},
      {"open('a', 'r', -1, None, None, None, True, None, 9)", "TypeError: open expected at most 8 arguments, got 9"},
      {"open()", "TypeError: open() missing 1 required positional argument: 'file'"},
      {"open('a.txt', None)", "TypeError: open() argument 'mode' must be str, not None"},
      {"open('a.txt', 3, 0)", "TypeError: open() argument 'mode' must be str, not int"},
      {"open('a.txt', 'q', 0)", "TypeError: 'buffering' argument is not yet supported"},
      {"open('a.txt', buffering=True)", "TypeError: 'buffering' argument is not yet supported"},
      {"open('a.txt', encoding='latin-1')", "TypeError: 'encoding' argument is not yet supported"},
      {"open('a.txt', encoding=5)", "TypeError: open() argument 'encoding' must be str or None, not int"},
      {"open('a.txt', errors='strict')", "TypeError: 'errors' argument is not yet supported"},
      {"open('a.txt', newline='')", "TypeError: 'newline' argument is not yet supported"},
      {"open('a.txt', newline=0)", "TypeError: open() argument 'newline' must be str or None, not int"},
      {"open('a.txt', closefd=False)", "TypeError: 'closefd' argument is not yet supported"},
      {"open('a.txt', closefd=1)", "TypeError: 'closefd' argument is not yet supported"},
      {"open('a.txt', opener=len)", "TypeError: 'opener' argument is not yet supported"},
      {"open(5)", "TypeError: expected str, bytes or os.PathLike object, not int"},
      {"open(b'\\xff')", "UnicodeDecodeError: can't decode bytes path as UTF-8"},
      {"open('a.txt', 'r+')", "ValueError: update modes ('+') are not yet supported"},
      {"open('a.txt', 'rb', encoding='utf-8')", "ValueError: binary mode doesn't take an encoding argument"},
      {"from pathlib import Path\nPath('a.txt').open('w', encoding='latin-1')",
       "TypeError: 'encoding' argument is not yet supported"},
      {"from pathlib import Path\nPath('a.txt').open(file='b')",
       "TypeError: argument for open() given by name ('file') and position (1)"},
  };
  for (const auto& c : refused) {
    Outcome r = drive(c.code, host);
    EXPECT_EQ(r.error, c.error) << c.code;
    // The refusal has to come before any suspension, so a rejected open() has no effect on the
    // host.
    EXPECT_TRUE(r.requests.empty()) << c.code;
  }
  EXPECT_TRUE(opened.empty());
  // Arguments spelled out with their default values are accepted. The encoding name is matched
  // loosely, 'UTF8' included, and reads back as 'utf-8'.
  auto r = drive(
      "from pathlib import Path\n"
      "a = open(b'b.txt', encoding='UTF8', errors=None, newline=None, closefd=True, opener=None, buffering=-1)\n"
      "b = open(Path('d/../a.txt'), 'rb')\n"
      "c = Path('c.txt').open('w')\n"
      "d = Path('e.txt').open()\n"
      "(a.encoding, b.mode, c.mode, d.read())",
      host);
  EXPECT_EQ(r.value, O::tuple({O::string("utf-8"), O::string("rb"), O::string("w"), O::string("content")})) << r.error;
  // The bytes path arrives as text, "d/../a.txt" keeps its dots because folding them is not done
  // here, and open without a mode sends 'r'.
  EXPECT_EQ(opened, (std::vector<std::string>{"b.txt:r", "d/../a.txt:rb", "c.txt:w", "e.txt:r"}));
}

TEST(RunInterface, ExplicitEnterAndExitOfAFile) {
  FileHost h;
  // __enter__ returns the file itself, __exit__ insists on its three arguments, and once it has
  // closed the file a further __enter__ raises ValueError.
  auto r = drive(
      "f = open('a.txt')\ne = f.__enter__() is f\n"
      "try:\n    f.__exit__()\nexcept TypeError as x:\n    m = str(x)\n"
      "r = f.__exit__(None, None, None)\n"
      "try:\n    f.__enter__()\nexcept ValueError as x:\n    n = str(x)\n"
      "(e, m, r, f.closed, n)",
      std::ref(h));
  EXPECT_EQ(r.value, O::tuple({O::boolean(true), O::string("__exit__ expected 3 arguments, got 0"), O::none(),
                               O::boolean(true), O::string("I/O operation on closed file.")}))
      << r.error;
}

TEST(RunInterface, GetenvGivesBackItsOwnDefault) {
  // The host answers with the default it was sent: the variable is unset.
  auto unset = [](RunProgress& p, Outcome&) -> ExternalResult {
    auto& c = std::get<progress::OsCall>(p).call;
    // Returns the default in the form the host received it, so the run has to recognise it and
    // hand back the original object.
    return ret(c.args_as<os_args::Getenv>().default_value);
  };
  // The test is identity, not equality: a list or a big integer rebuilt from the host's copy would
  // be equal to the original and still fail.
  auto r = drive(
      "import os\n"
      "def f():\n    pass\n"
      "g = lambda: 1\n"
      "marker = [1]\n"
      "[os.getenv('U', d) is d for d in (int, f, g, os.getenv, len, ValueError, marker, None, 'x', 2**70)]",
      unset);
  ASSERT_TRUE(r.value) << r.error;
  for (const O& item : r.value->get<O::List>().items) EXPECT_EQ(item, O::boolean(true));
  // A set variable is its text, whatever the default.
  auto set = [](RunProgress&, Outcome&) -> ExternalResult { return ret(O::string("value")); };
  r = drive("import os\nos.getenv('HOME', len)", set);
  EXPECT_EQ(r.value, O::string("value"));
}

TEST(RunInterface, FunctionInputsOfOneNameAreOneValue) {
  auto host = [](RunProgress&, Outcome&) -> ExternalResult { return ret(O::integer(3)); };
  // Identity follows the function name: a and b are both "f" and become one object although only b
  // has a docstring, while c is "g".
  auto r = drive("(a is b, a is c, a(), b == a)", host,
                 {O(O::Function{"f", std::nullopt}), O(O::Function{"f", std::string("doc")}),
                  O(O::Function{"g", std::nullopt})},
                 {"a", "b", "c"});
  EXPECT_EQ(r.value, O::tuple({O::boolean(true), O::boolean(false), O::integer(3), O::boolean(true)})) << r.error;
  // The host sees the function's own name, "f", not the variable a it was called through.
  EXPECT_EQ(r.requests, std::vector<std::string>{"call f"});
}

}  // namespace
}  // namespace obrix
