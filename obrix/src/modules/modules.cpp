// The thirteen importable modules: what each module object holds when it
// is created, and the dispatch of module functions.
#include <cmath>
#include <iterator>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/limits/work_charge.hpp"
#include "obrix/src/values/equality.hpp"
#include "obrix/src/modules/module_functions.hpp"
#include "obrix/src/modules/modules.hpp"
#include "obrix/src/modules/os.hpp"
#include "obrix/src/modules/re/re_module.hpp"
#include "obrix/src/types/dict/dict_ops.hpp"

namespace obrix {

namespace {

// Creates module objects and routes calls to the functions they hold. load_module collects
// attributes in a ModuleBuilder and moves them into a heap module; each function is stored as a
// group number plus its position in the list of names. call_module_function takes those two
// numbers and selects the implementation, so reordering a list changes which code a name runs.
// Attribute names must be built-in static strings, or name_value throws InternalError. Under a
// duration limit, calls to the data modules are also charged for their arguments and results.
Value name_value(std::string_view text) {
  std::uint16_t s = static_string_from_str(text);
  if (s == kNoStaticString) throw InternalError(fmt::format("module attribute '{}' is not a built-in string", text));
  return Value::intern_string(canonical_string_id(s));
}

// Gathers one module's attributes outside the heap. The dict is moved into the module at the end
// of load_module, after which the builder is spent.
struct ModuleBuilder {
  VM& vm;
  Dict attrs;
  void set(std::string_view name, Value v) {
    auto r = dict_set_item(attrs, name_value(name), v, vm);
    if (!r.ok()) throw InternalError("module attribute insertion failed");
    // Records that the dict now holds a heap reference, as it does for sys.version_info. Plain
    // values such as numbers and markers leave the flag alone.
    if (v.is_ref()) attrs.contains_refs = true;
  }
  // Numbering starts at 0 for each call: {"gather", "run"} makes gather 0 and run 1. A second call
  // for the same group would hand out the same numbers again, so a group's functions belong in one
  // list.
  void functions(ModuleGroup g, std::initializer_list<std::string_view> names) {
    std::uint8_t i = 0;
    for (auto n : names) set(n, Value::module_function(static_cast<std::uint8_t>(g), i++));
  }
};

}  // namespace

Result<Value, ExecError> load_module(VM& vm, std::uint8_t n) {
  // The position in this table is the module id, which the switch below uses as well. A new module
  // needs a name here, a case there and a higher bound in the check that follows.
  static constexpr std::string_view kNames[] = {"sys",  "typing", "asyncio",     "pathlib",   "os",
                                                "math", "json",   "re",          "datetime",  "unicodedata",
                                                "itertools", "dataclasses", "collections"};
  if (n >= 13) return unexpected(ExecError::internal("unknown module id"));
  Heap& heap = vm.heap;
  ModuleBuilder b{vm, Dict{}};
  auto type_value = [](TypeKind k) { return Value::builtin_type(static_cast<std::uint8_t>(k)); };
  switch (n) {
    case 0: {
      b.set("platform", name_value("obrix"));
      b.set("stdout", Value::marker(static_cast<std::uint16_t>(StaticStrings::Stdout)));
      b.set("stderr", Value::marker(static_string_from_str("stderr")));
      b.set("version", name_value("3.14.0 (Obrix)"));
      // Field names and the items below are paired by position: major 3, minor 14, micro 0,
      // releaselevel final, serial 0. The same version is spelled out in the version text above,
      // so the two change together.
      std::vector<NameText> fields;
      for (auto f : {"major", "minor", "micro", "releaselevel", "serial"})
        fields.push_back(NameText::interned(name_value(f).string_id()));
      auto shape = NamedTupleShapeRef::make(NameText::interned(name_value("sys.version_info").string_id()),
                                            std::move(fields));
      const Value items[] = {Value::integer(3), Value::integer(14), Value::integer(0), name_value("final"),
                             Value::integer(0)};
      NamedTupleData nt(std::move(shape), items, std::size(items));
      b.set("version_info", heap.allocate_value(make_heap_data<HeapKind::NamedTuple>(std::move(nt))));
      break;
    }
    case 1:
      // False at run time, so code under "if TYPE_CHECKING:" is skipped.
      b.set("TYPE_CHECKING", Value::boolean(false));
      // Each name becomes a marker that carries only its static string id, so a name added here
      // must also be a built-in string.
      for (auto t : {"Any", "Optional", "Union", "List", "Dict", "Tuple", "Set", "FrozenSet", "Callable", "Type",
                     "Sequence", "Mapping", "Iterable", "Iterator", "Generator", "ClassVar", "Final", "Literal",
                     "TypeVar", "Generic", "Protocol", "Annotated", "Self", "Never", "NoReturn"})
        b.set(t, Value::marker(static_string_from_str(t)));
      break;
    case 2: b.functions(ModuleGroup::Asyncio, {"gather", "run"}); break;
    case 3: b.set("Path", type_value(TypeKind::Path)); break;
    case 4:
      b.functions(ModuleGroup::Os, {"getenv", "listdir", "stat", "mkdir", "makedirs", "remove", "unlink", "rmdir",
                                    "rename", "replace", "fspath"});
      b.set("environ", Value::property());
      b.set("sep", name_value("/"));
      b.set("altsep", Value::none());
      b.set("extsep", name_value("."));
      b.set("curdir", name_value("."));
      b.set("pardir", name_value(".."));
      // The newline's character code is used directly as its interned string id, without the
      // lookup by text.
      b.set("linesep", Value::intern_string('\n'));
      b.set("name", name_value("posix"));
      b.set("devnull", name_value("/dev/null"));
      break;
    case 5:
      // These positions are the numbers that call_math_function receives. A name inserted in the
      // middle shifts all later ones and needs the same change in MathFn, in kQualified and in the
      // constants of math_int.cpp; sqrt must stay at kMathSqrt, which is 3.
      b.functions(ModuleGroup::Math,
                  {"floor", "ceil", "trunc", "sqrt", "isqrt", "cbrt", "pow", "exp", "exp2", "expm1", "log", "log1p",
                   "log2", "log10", "fabs", "isnan", "isinf", "isfinite", "copysign", "isclose", "nextafter", "ulp",
                   "sin", "cos", "tan", "asin", "acos", "atan", "atan2", "sinh", "cosh", "tanh", "asinh", "acosh",
                   "atanh", "degrees", "radians", "factorial", "gcd", "lcm", "comb", "perm", "fmod", "remainder",
                   "modf", "frexp", "ldexp", "gamma", "lgamma", "erf", "erfc"});
      b.set("pi", Value::floating(3.141592653589793));
      b.set("e", Value::floating(2.718281828459045));
      b.set("tau", Value::floating(6.283185307179586));
      b.set("inf", Value::floating(std::numeric_limits<double>::infinity()));
      b.set("nan", Value::floating(std::numeric_limits<double>::quiet_NaN()));
      break;
    case 6:
      // loads is 0 and dumps is 1; call_module_function tells them apart by comparing with 0.
      b.functions(ModuleGroup::Json, {"loads", "dumps"});
      b.set("JSONDecodeError", Value::exc_type(ExcType::JsonDecodeError));
      break;
    case 7:
      b.functions(ModuleGroup::Re,
                  {"compile", "search", "match", "fullmatch", "findall", "sub", "split", "finditer", "escape"});
      // Long and short names carry the same number. The flags are separate bits, so they can be
      // combined: IGNORECASE | MULTILINE is 2 | 8 = 10.
      b.set("NOFLAG", Value::integer(0));
      b.set("IGNORECASE", Value::integer(2));
      b.set("I", Value::integer(2));
      b.set("MULTILINE", Value::integer(8));
      b.set("M", Value::integer(8));
      b.set("DOTALL", Value::integer(16));
      b.set("S", Value::integer(16));
      b.set("ASCII", Value::integer(256));
      b.set("A", Value::integer(256));
      // Both names give the same exception type, so catching either one catches the same errors.
      b.set("PatternError", Value::exc_type(ExcType::RePatternError));
      b.set("error", Value::exc_type(ExcType::RePatternError));
      b.set("Pattern", type_value(TypeKind::RePattern));
      b.set("Match", type_value(TypeKind::ReMatch));
      break;
    case 8:
      b.set("date", type_value(TypeKind::Date));
      b.set("datetime", type_value(TypeKind::DateTime));
      b.set("timedelta", type_value(TypeKind::TimeDelta));
      b.set("timezone", type_value(TypeKind::TimeZone));
      break;
    case 9:
      b.functions(ModuleGroup::Unicodedata, {"category", "name", "lookup", "combining", "normalize", "is_normalized"});
      // Allocated as a heap string, which does not require the text to be a built-in string the
      // way name_value does.
      b.set("unidata_version", heap.allocate_value(make_heap_data<HeapKind::Str>(StrData{"16.0.0"})));
      break;
    case 10:
      b.functions(ModuleGroup::Itertools, {"count", "repeat", "pairwise", "compress", "islice", "chain", "cycle"});
      break;
    case 11: b.functions(ModuleGroup::Dataclasses, {"dataclass", "is_dataclass"}); break;
    case 12:
      b.set("deque", type_value(TypeKind::Deque));
      // Only the names in this list are counted, so namedtuple is function 0 although deque is set
      // before it.
      b.functions(ModuleGroup::Collections, {"namedtuple"});
      b.set("defaultdict", type_value(TypeKind::DefaultDict));
      b.set("Counter", type_value(TypeKind::Counter));
      break;
  }
  // The attributes are complete at this point; moving them hands the dict to the module without a
  // copy.
  auto m = std::make_unique<ModuleData>();
  m->name = name_value(kNames[n]).string_id();
  m->namespace_ = std::move(b.attrs);
  return heap.allocate_value(make_heap_data<HeapKind::Module>(std::move(m)));
}

Result<void, ExecError> exactly_one_argument(CallArgs& args, std::string_view name) {
  return check_exact_args(args, name, 1);
}

CallOutcome call_module_function(VM& vm, std::uint8_t module, std::uint8_t function, CallArgs& args) {
  // The functions over data (json, math, unicodedata, itertools, re)
  // charge the work of walking their arguments and of making their value.
  const auto group = static_cast<ModuleGroup>(module);
  // Without a duration limit nothing is charged. asyncio, os, collections and dataclasses are not
  // charged under a limit either.
  const bool charged = vm.heap.duration_limit() &&
                       (group == ModuleGroup::Json || group == ModuleGroup::Math || group == ModuleGroup::Unicodedata ||
                        group == ModuleGroup::Itertools || group == ModuleGroup::Re);
  if (charged) {
    // The arguments are charged before the function runs, so a call that is over the limit does
    // none of its work. No implementation will take the arguments then, so they are released here.
    if (auto e = charge_call(vm.heap, vm.interner, args)) {
      args.clear();
      return unexpected(std::move(*e));
    }
  }
  // Turns a plain result into a call outcome and charges for the value on the way. Errors pass
  // through without a charge.
  auto value = [&vm, charged](Result<Value, ExecError> r) -> CallOutcome {
    if (!r.ok()) return unexpected(std::move(r).error());
    if (charged) {
      if (auto e = charge_values(vm.heap, vm.interner, &r.value())) {
        // The finished value is still owned here. The error takes its place, so it has to be
        // dropped or its reference would leak.
        vm.heap.drop_value(r.value());
        return unexpected(std::move(*e));
      }
    }
    return CallResult::of(std::move(r).value());
  };
  switch (group) {
    // asyncio and os already return a call outcome, so they bypass the value helper.
    case ModuleGroup::Asyncio: return call_asyncio_function(vm, function, args);
    // The function number is not passed on, because namedtuple is the group's only function.
    case ModuleGroup::Collections: return value(namedtuple_factory(vm, args));
    case ModuleGroup::Json: return value(function == 0 ? json_loads(vm, args) : json_dumps(vm, args));
    case ModuleGroup::Math: return value(call_math_function(vm, function, args));
    case ModuleGroup::Unicodedata: return value(call_unicodedata_function(vm, function, args));
    case ModuleGroup::Itertools: return value(call_itertools_module_function(vm, function, args));
    case ModuleGroup::Dataclasses: return value(function == 0 ? dataclass_decorator(vm, args) : is_dataclass(vm, args));
    case ModuleGroup::Os: return call_os_module_function(vm, function, args);
    case ModuleGroup::Re: {
      CallOutcome r = re::call_re_function(vm, function, args);
      // re also returns a call outcome, so the charge made by the value helper is repeated here.
      // It applies only to outcomes that hold a finished value; other kinds have none to measure
      // and are returned as they are.
      if (charged && r.ok() && r->kind == CallResult::Kind::Value) {
        if (auto e = charge_values(vm.heap, vm.interner, &r->value)) {
          vm.heap.drop_value(r->value);
          return unexpected(std::move(*e));
        }
      }
      return r;
    }
  }
  // Reached when the module byte matches none of the groups above, since the switch has no
  // default.
  return unexpected(exc_error(ExcType::NotImplementedError, "this module function is not available yet"));
}

}  // namespace obrix
