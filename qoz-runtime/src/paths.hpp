#pragma once
// Host path helpers of opening a runtime: absolute and resolved forms, and
// the component-wise overlap test.
#include <optional>
#include <string>

#include "qoz-commit/src/host.hpp"

namespace qoz {

// The real path (symbolic links resolved); the path must exist.
SysResult<std::string> real_path(const std::string& path);
// Joined to the current directory, "." dropped and ".." folded textually;
// none when the current directory cannot be read or ".." climbs above "/".
std::optional<std::string> make_absolute_folded(const std::string& path);
// The real path of the longest existing prefix with the missing components
// appended again; none when a missing component is not a normal name or the
// resolution fails for another reason.
std::optional<std::string> canonical_with_missing_tail(const std::string& path);
// Whether one path is the other or lies beneath it, component by component.
bool paths_overlap(const std::string& a, const std::string& b);
// Whether `path` lies strictly beneath `workspace`/.qoz-runtime, outside its
// `transactions` directory and its coordination file.
bool inside_runtime_directory(const std::string& workspace, const std::string& path);
std::string join_path(const std::string& dir, const std::string& name);

}  // namespace qoz
