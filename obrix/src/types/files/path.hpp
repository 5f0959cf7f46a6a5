#pragma once
// Path values (PosixPath): pure operations on the normalised text, and the
// methods that ask the host about the file system.
#include <string>
#include <string_view>

#include "obrix/src/bytecode/vm/vm.hpp"

namespace obrix {

// A POSIX path in pure-path normal form: backslashes read as "/", empty
// and "." parts dropped, ".." kept where it is; "" and "." both ".".
std::string normalize_pure_path(std::string_view p);
// `segment` joined onto `base` (a text in normal form), normalised; an
// absolute segment replaces the base.
std::string path_join(std::string_view base, std::string_view segment);

// `path.name(args)` on a Path (arguments consumed); nullopt when no such
// method.
std::optional<CallOutcome> call_path_method(VM& vm, HeapId self, StringId name, CallArgs& args);
// `path.name` data attributes (name, stem, suffix, parent, parts, ...).
std::optional<Value> path_getattr(VM& vm, const Value& obj, std::string_view name);

}  // namespace obrix
