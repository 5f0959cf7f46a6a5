// collections.namedtuple: validates and normalises the type name and the
// field names as CPython does and creates the class that builds the
// namedtuple instances.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "obrix-types/src/unicode/unicode.hpp"
#include "obrix-types/src/utf8.hpp"
#include "obrix/src/types/collections/namedtuple.hpp"
#include "obrix/src/types/list_tuple/list_helpers.hpp"
#include "obrix/src/args/bind_native.hpp"
#include "obrix/src/args/specs.hpp"
#include "obrix/src/values/equality.hpp"
#include "obrix/src/modules/module_functions.hpp"
#include "obrix/src/types/repr.hpp"
#include "obrix/src/types/str/text_builder.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

// Builds a namedtuple class from a type name, a field specification and optional rename, defaults
// and module arguments. Field names travel in two parallel vectors: plain texts, on which the
// checks run, and NameText entries, which end up in the class and may keep an interned id. The
// order matters: names are collected, then rename replaces the bad ones, then validation runs over
// the result, and the defaults are collected last because their number is checked against the
// number of fields.
constexpr std::string_view kKeywords[] = {
    "False", "None",   "True",    "and",      "as",       "assert", "async",  "await", "break",
    "class", "continue", "def",   "del",      "elif",     "else",   "except", "finally", "for",
    "from",  "global", "if",      "import",   "in",       "is",     "lambda", "nonlocal", "not",
    "or",    "pass",   "raise",   "return",   "try",      "while",  "with",   "yield"};

// Exact, case-sensitive match against the table. Words such as match, case and type are not in it,
// so they pass as names.
bool is_keyword(std::string_view s) {
  for (auto k : kKeywords)
    if (k == s) return true;
  return false;
}

// Decodes one code point at a time: the first must be an underscore or XID_Start, the later ones
// XID_Continue. So _1 passes and 1a fails. Empty text, keywords and undecodable bytes are refused.
bool is_identifier(std::string_view s) {
  if (s.empty() || is_keyword(s)) return false;
  bool first = true;
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = 0;
    utf8::Utf8Error err;
    const std::size_t n = utf8::decode_one(s, i, c, err);
    if (n == 0) return false;
    i += n;
    if (first) {
      if (c != '_' && !unicode::is_xid_start(c)) return false;
      first = false;
    } else if (!unicode::is_xid_continue(c)) {
      return false;
    }
  }
  return true;
}

// The text split on runs of whitespace, commas counting as whitespace.
std::vector<std::string> split_fields(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = 0;
    utf8::Utf8Error err;
    std::size_t n = utf8::decode_one(s, i, c, err);
    // An undecodable byte still has to advance the index, or the loop would not end.
    if (n == 0) n = 1;
    if (c == ',' || unicode::is_white_space(c)) {
      // Empty pieces are skipped, so "x, y,,z" gives x, y and z.
      if (!cur.empty()) out.push_back(std::move(cur));
      // A moved-from string has no specified content, so it is cleared before the next name is
      // gathered.
      cur.clear();
    } else {
      cur.append(s.substr(i, n));
    }
    i += n;
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// py_repr works on a Value, so the name becomes a temporary str that the guard releases on success
// and on error.
Result<std::string, ExecError> name_repr(VM& vm, std::string_view name) {
  ValueGuard v(vm.heap, str_result(vm.heap, name));
  std::string out;
  OBRIX_TRY(py_repr(v.get(), vm, out));
  return out;
}

// str() of a value as owned text.
Result<std::string, ExecError> str_of(VM& vm, const Value& v) {
  if (auto t = str_text(v, vm.heap, vm.interner)) return std::string(*t);
  std::string out;
  OBRIX_TRY(py_str(v, vm, out));
  return out;
}

// Prefers an interned id: the value's own if it has one, else the static string of the same text.
// Only when neither exists is the text itself stored.
NameText name_text(VM& vm, const Value& v, const std::string& text) {
  if (v.tag == ValueTag::InternString) return NameText::interned(v.string_id());
  const std::uint16_t s = static_string_from_str(text);
  if (s != kNoStaticString) return NameText::interned(canonical_string_id(s));
  return NameText::text(text);
}

// Uses the static string if the table has one and otherwise makes a str; the caller owns the
// result either way.
Value main_module_name(Heap& heap) {
  const std::uint16_t s = static_string_from_str("__main__");
  if (s != kNoStaticString) return Value::intern_string(canonical_string_id(s));
  return str_result(heap, std::string_view("__main__"));
}

}  // namespace

Result<Value, ExecError> namedtuple_factory(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  BoundArgs b(heap, specs::namedtuple);
  OBRIX_TRY(bind_native_args(specs::namedtuple, args, b, vm.interner));
  const Value typename_v = OBRIX_TRY(b.required(0));
  const Value fields_v = OBRIX_TRY(b.required(1));
  OBRIX_TRY(b.check_deferred());

  const std::string type_text = OBRIX_TRY(str_of(vm, typename_v));
  // A str that is not interned keeps its text; interned strs and values that are not strs go
  // through name_text, which can yield an id.
  NameText type_name = str_text(typename_v, heap, vm.interner) && typename_v.tag != ValueTag::InternString
                           ? NameText::text(type_text)
                           : name_text(vm, typename_v, type_text);
  const bool rename = b.has(2) ? OBRIX_TRY(py_bool(b.get(2), heap, vm.interner)) : false;

  // The field names as texts, with interned ids kept where the items were interned strs.
  std::vector<std::string> names;
  std::vector<NameText> fields;
  if (auto t = str_text(fields_v, heap, vm.interner)) {
    names = split_fields(*t);
    for (const std::string& n : names) fields.push_back(NameText::text(n));
  } else {
    std::vector<Value> items;
    // Releases the collected items on each way out of this block, including a failed iteration, a
    // time error or a failing str(). The names outlive the items because they are copied as text
    // or kept as interned ids.
    struct Drop {
      Heap& heap;
      std::vector<Value>& items;
      ~Drop() { heap.drop_values(items); }
    } drop{heap, items};
    OBRIX_TRY(collect_from_iterable(vm, fields_v, items));
    for (const Value& item : items) {
      if (auto e = heap.check_time()) return unexpected(e->into_exec_error());
      names.push_back(OBRIX_TRY(str_of(vm, item)));
      fields.push_back(item.tag == ValueTag::InternString ? NameText::interned(item.string_id())
                                                          : NameText::text(names.back()));
    }
  }
  // Bad names become an underscore and their index: a, def, a, _x turns into a, _1, _2, _3. An
  // original that starts with an underscore is itself replaced, so a new name cannot collide with
  // one that was kept.
  if (rename) {
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string original = names[i];
      bool dup = false;
      for (const std::string& s : seen) dup = dup || s == original;
      if (!is_identifier(original) || is_keyword(original) || original.starts_with('_') || dup) {
        names[i] = fmt::format("_{}", i);
        fields[i] = NameText::text(names[i]);
      }
      // The original is remembered, not its replacement, so later duplicates are found by the
      // names the caller wrote.
      seen.push_back(original);
    }
  }
  auto validate = [&](const std::string& n) -> Result<void, ExecError> {
    // Keywords are tested first because is_identifier refuses them too and would give the less
    // exact message.
    if (is_keyword(n))
      return unexpected(exc_error(ExcType::ValueError, fmt::format("Type names and field names cannot be a keyword: {}",
                                                                   OBRIX_TRY(name_repr(vm, n)))));
    if (!is_identifier(n))
      return unexpected(exc_error(ExcType::ValueError,
                                  fmt::format("Type names and field names must be valid identifiers: {}",
                                              OBRIX_TRY(name_repr(vm, n)))));
    return {};
  };
  // The type name is not touched by rename, so a bad one is an error even when rename is true.
  OBRIX_TRY(validate(type_text));
  for (const std::string& n : names) OBRIX_TRY(validate(n));
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Names made by rename start with an underscore, so this check applies only without it.
    if (!rename && names[i].starts_with('_'))
      return unexpected(exc_error(ExcType::ValueError, fmt::format("Field names cannot start with an underscore: {}",
                                                                   OBRIX_TRY(name_repr(vm, names[i])))));
    for (std::size_t j = 0; j < i; ++j)
      if (names[j] == names[i])
        return unexpected(exc_error(ExcType::ValueError, fmt::format("Encountered duplicate field name: {}",
                                                                     OBRIX_TRY(name_repr(vm, names[i])))));
  }

  auto cls = std::make_unique<NamedTupleClassData>();
  // Releases the defaults if a later step fails while this function still owns the class record.
  struct DropDefaults {
    Heap& heap;
    NamedTupleClassData* c;
    ~DropDefaults() {
      if (c != nullptr) heap.drop_values(c->defaults);
    }
  } drop_defaults{heap, cls.get()};
  if (b.has(3) && !b.get(3).is_none()) {
    OBRIX_TRY(collect_from_iterable(vm, b.get(3), cls->defaults));
    // Two fields with three defaults is an error; fewer defaults than fields is accepted.
    if (cls->defaults.size() > names.size())
      return unexpected(exc_error(ExcType::TypeError, "Got more default values than field names"));
  }
  for (const Value& d : cls->defaults) cls->contains_refs |= d.is_ref();
  Value module = b.has(4) && !b.get(4).is_none() ? b.take(4) : main_module_name(heap);
  cls->contains_refs |= module.is_ref();
  cls->module = module;
  cls->type_name = std::move(type_name);
  cls->field_names = std::move(fields);
  // Disarmed before the record is handed over; otherwise the destructor would drop defaults that
  // now belong to the class.
  drop_defaults.c = nullptr;
  return namedtuple_class_new(heap, std::move(cls));
}

}  // namespace obrix
