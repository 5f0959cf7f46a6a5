/*
 * Pins the numbers and texts that callers see from a run's configuration and its failures.
 * Defaults and error strings are compared with literals, and the size and depth checks are probed
 * at their exact limit and one step past it, which shows that a value equal to the limit passes.
 * Two small builders, one for stack frames and one for nested lists, supply the inputs. The tests
 * share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "qoz-obrix/src/run_config.hpp"

using namespace qoz;
using obrix::ExcType;
using obrix::ObrixException;
using obrix::ObrixObject;

namespace {

// The columns are fixed, so two calls with the same arguments give equal frames, which the folding
// test depends on. A missing name stands for module level and prints as "<module>".
obrix::StackFrame frame(std::uint32_t line, std::optional<std::string> name, std::string file = "<qoz>") {
  obrix::StackFrame f;
  f.filename = std::move(file);
  f.start = {line, 1};
  f.end = {line, 2};
  f.frame_name = std::move(name);
  return f;
}

// The depth counts the innermost value as level one, so depth 200 puts 199 lists around it. A
// depth of 1 or less returns the innermost value unwrapped.
ObrixObject nested_list(int depth, ObrixObject innermost) {
  ObrixObject v = std::move(innermost);
  for (int k = 1; k < depth; ++k) v = ObrixObject::list({std::move(v)});
  return v;
}

}  // namespace

// The limits are written out as numbers, so changing a default fails here until the new value is
// entered as well.
TEST(RunConfigTest, Defaults) {
  ObrixConfig c = default_obrix_config("/workspace");
  EXPECT_EQ(c.root, "/workspace");
  EXPECT_EQ(c.script_name, "<qoz>");
  EXPECT_EQ(c.environment, (std::map<std::string, std::string>{{"HOME", "/home/qoz"}, {"PWD", "/workspace"}}));
  // The expected count is taken from the built-in list itself, so it moves with that list.
  EXPECT_EQ(c.protected_patterns.size(), builtin_patterns().size());
  EXPECT_EQ(c.max_program_bytes, 1'048'576u);
  EXPECT_EQ(c.max_recursion_depth, 512u);
  EXPECT_EQ(c.max_memory_bytes, 268'435'456u);
  EXPECT_EQ(c.max_os_calls, 10'000u);
  EXPECT_EQ(c.max_read_bytes, 67'108'864u);
  EXPECT_EQ(c.max_write_bytes, 67'108'864u);
  EXPECT_EQ(c.max_io_call_bytes, 4'194'304u);
  EXPECT_EQ(c.max_path_bytes, 16'384u);
  EXPECT_EQ(c.max_directory_entries, 100'000u);
  EXPECT_EQ(c.max_output_bytes, 1'048'576u);
  EXPECT_EQ(c.max_result_bytes, 1'048'576u);
  EXPECT_EQ(c.max_exception_bytes, 262'144u);
  EXPECT_EQ(c.max_duration.seconds, 1u);
  EXPECT_EQ(c.max_duration.nanos, 0u);
}

// A budget error is built as kind, limit, actual but prints the actual amount first: {OsCalls,
// 10000, 10001} reads "10001 > 10000". Where a detail or message is absent, the ": " before it
// goes too.
TEST(RunConfigTest, RunErrorTexts) {
  VfsError blob;
  blob.kind = VfsError::Kind::BlobStore;
  blob.blob = BlobStoreFailure{"disk full"};
  struct Case {
    RunError error;
    std::string text;
  } cases[] = {
      {budget_run_error({LimitKind::OsCalls, 10000, 10001}), "execution budget failure: OS calls limit exceeded: 10001 > 10000"},
      {RunError::budget({LimitKind::PathBytes, 16384, 16385}),
       "execution budget failure: path bytes limit exceeded: 16385 > 16384"},
      {RunError::vfs(blob), "internal VFS failure: blob store failure: " + blob.blob.display()},
      {RunError::unsupported("future resolution"), "unsupported Obrix future resolution"},
      {RunError::unsupported("external function call", "f"), "unsupported Obrix external function call: f"},
      {RunError::worker(WorkerFailureKind::Timeout, "m"), "Obrix worker Timeout failure: m"},
      {RunError::interpreter(InterpreterFailureKind::Compile, ObrixException(ExcType::ValueError, "bad")),
       "Obrix Compile failure: ValueError: bad"},
      {RunError::interpreter(InterpreterFailureKind::Runtime, ObrixException(ExcType::JsonDecodeError, std::nullopt)),
       "Obrix Runtime failure: json.JSONDecodeError"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
}

// Only the first three frames of a run are printed; ten equal frames give three lines and a count
// of 7.
TEST(RunConfigTest, TracebackFoldsRepeatedFrames) {
  ObrixException e(ExcType::RecursionError, "maximum recursion depth exceeded");
  e.traceback.push_back(frame(9, std::nullopt));
  for (int k = 0; k < 10; ++k) e.traceback.push_back(frame(2, "f"));
  // Three equal frames are written whole; a different file breaks a run.
  for (int k = 0; k < 3; ++k) e.traceback.push_back(frame(4, "g"));
  // Line and name match the three frames before it, so the file name alone keeps this from being
  // folded as a fourth repeat.
  e.traceback.push_back(frame(4, "g", "other.py"));
  const std::string f = "  File \"<qoz>\", line 2, in f\n";
  const std::string g = "  File \"<qoz>\", line 4, in g\n";
  EXPECT_EQ(traceback_text(e), "Traceback (most recent call last):\n  File \"<qoz>\", line 9, in <module>\n" + f + f +
                                   f + "  [Previous line repeated 7 more times]\n" + g + g + g +
                                   "  File \"other.py\", line 4, in g\n"
                                   "RecursionError: maximum recursion depth exceeded");

  // Four equal frames: one left out.
  ObrixException four(ExcType::ValueError, std::nullopt);
  // Four is the shortest run that folds, and the wording stays "1 more times". With no message,
  // the last line is the bare type name.
  for (int k = 0; k < 4; ++k) four.traceback.push_back(frame(1, std::nullopt));
  EXPECT_NE(traceback_text(four).find("  [Previous line repeated 1 more times]\nValueError"), std::string::npos);
}

// An exception with no message, frames or data costs 72 bytes. The check returns a RunError either
// way: the interpreter failure when it fits, a budget failure when it does not.
TEST(RunConfigTest, ExceptionBudget) {
  ObrixException bare(ExcType::ValueError, std::nullopt);
  EXPECT_EQ(exception_size(bare), 72u);
  EXPECT_TRUE(check_exception_budget(72, InterpreterFailureKind::Runtime, bare).as_interpreter());
  RunError over = check_exception_budget(72, InterpreterFailureKind::Runtime, ObrixException(ExcType::ValueError, "x"));
  ASSERT_TRUE(over.as_budget());
  EXPECT_EQ(over.to_string(), "execution budget failure: exception bytes limit exceeded: 73 > 72");

  // Frames and extra data are charged by their texts.
  ObrixException full(ExcType::UnicodeDecodeError, "msg");
  // The frame costs 88 plus its file name (7), function name (2) and preview line (5). The decode
  // data then adds encoding (5), object (2) and reason (3), for 187 in total with the 3-byte
  // message.
  auto f = frame(1, "fn", "file.py");
  f.preview_line = std::make_shared<const std::string>("x = 1");
  full.traceback.push_back(f);
  full.data = obrix::ExcExtraData(obrix::UnicodeErrorData::new_decode("utf-8", "ab", 0, 1, "bad"));
  EXPECT_EQ(exception_size(full), 72u + 3 + 88 + 7 + 2 + 5 + 5 + 2 + 3);
  ObrixException json(ExcType::JsonDecodeError, std::nullopt);
  // Only the two strings are charged, 15 and 3 bytes; the three integers add nothing.
  json.data = obrix::ExcExtraData(obrix::JsonErrorData{"Expecting value", std::string("[1,"), 3, 1, 4});
  EXPECT_EQ(exception_size(json), 72u + 15 + 3);
}

// Each value costs 88 here, container included, so a list holding None comes to 176.
TEST(RunConfigTest, ResultBudget) {
  EXPECT_EQ(check_result_budget(ObrixObject::none(), 88).value(), 88u);
  auto over = check_result_budget(ObrixObject::list({ObrixObject::none()}), 88);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().to_string(), "result bytes limit exceeded: 176 > 88");
}

TEST(RunConfigTest, ProjectionCheck) {
  EXPECT_TRUE(check_result_projection(nested_list(200, ObrixObject::none()), true).ok());
  auto deep = check_result_projection(nested_list(201, ObrixObject::none()), true);
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().to_string(), "Python result depth exceeds converter limit: 201 > 200");
  // The same 201 levels pass when the flag is false, so the depth limit applies only when it is
  // true.
  EXPECT_TRUE(check_result_projection(nested_list(201, ObrixObject::none()), false).ok());

  auto type = [](obrix::ObrixType t) { return ObrixObject(ObrixObject::Type{std::move(t)}); };
  struct Case {
    obrix::ObrixType t;
    std::string error;  // empty: projects
  } cases[] = {
      {obrix::ObrixTypeKind::Int, ""},
      {obrix::ObrixTypeKind::ItertoolsCycle, ""},
      {obrix::ObrixType::exception(ExcType::KeyError), ""},
      {obrix::ObrixTypeKind::DictKeys, "Obrix type object dict_keys has no faithful Python projection"},
      {obrix::ObrixTypeKind::NotImplementedType, "Obrix type object NotImplementedType has no faithful Python projection"},
      {obrix::ObrixType::instance("Point"), "Obrix type object Point has no faithful Python projection"},
      {obrix::ObrixType::exception(ExcType::JsonDecodeError),
       "Obrix type object json.JSONDecodeError has no faithful Python projection"},
  };
  // An empty expected text means success. The KeyError and JSONDecodeError rows differ, so being
  // an exception type is not enough to project.
  for (const auto& c : cases) {
    // Inside a dict value, so the walk has to reach it.
    ObrixObject d(ObrixObject::Dict{{{ObrixObject::string("k"), ObrixObject::list({type(c.t)})}}});
    auto r = check_result_projection(d, true);
    EXPECT_EQ(r.ok() ? "" : r.error().to_string(), c.error) << c.t.name();
  }
}
