// The object bridge in both directions. Leaving the run, containers are
// snapshotted element by element (one new reference each) before their
// elements are converted, so user code run by a repr never sees a borrow.
#include "obrix/src/run/object_bridge.hpp"

#include <fmt/format.h>

#include "absl/container/flat_hash_set.h"
#include "obrix-types/src/format.hpp"
#include "obrix-types/src/utf8.hpp"
#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/types/temporal/date.hpp"
#include "obrix/src/types/dict/dict_ops.hpp"
#include "obrix/src/types/collections/namedtuple.hpp"
#include "obrix/src/types/files/path.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/types/repr.hpp"
#include "obrix/src/types/set/set_ops.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

using Out = Result<ObrixObject, ExecError>;

// Converts one value of the run, recursing through convert for nested ones. in_progress holds just
// the heap ids on the path from the root to the current value, so an object reached twice side by
// side is converted twice, and only one that contains itself becomes a Cycle. level counts nesting
// within this export, while vm.depth is shared with the run.
struct Exporter {
  VM& vm;
  std::size_t max_nesting;
  absl::flat_hash_set<HeapId> in_progress;
  std::size_t level = 0;

  std::string name_text(const NameText& n) { return n.is_owned ? n.owned : std::string(vm.str(n.id)); }

  // A value's repr; a catchable failure becomes the "error on repr()" text.
  Out fallback(const Value& v) {
    std::string text;
    auto r = py_repr(v, vm, text);
    if (r.ok()) return ObrixObject(ObrixObject::Repr{std::move(text)});
    ExecError e = std::move(r).error();
    // An uncatchable error must end the export; turning it into text would let the conversion
    // carry on past it.
    if (e.is_uncatchable()) return unexpected(std::move(e));
    std::string tn;
    if (auto nt = namedtuple_type_name(v, vm.heap, vm.interner)) tn = *nt;
    else tn = vm.type_name_of(v);
    std::string err;
    if (e.is_internal()) {
      err = e.internal_message();
    } else {
      const SimpleException& x = e.raise().exc;
      err = std::string(exc_type_name(x.exc_type)) + "(";
      if (x.arg) {
        std::string q;
        // The exception's text becomes a temporary heap str so that py_repr adds the quotes. If
        // that repr fails too, its error is ignored and the parentheses stay empty. The temporary
        // is dropped either way.
        auto sv = make_str(vm.heap, *x.arg);
        auto rr = py_repr(sv, vm, q);
        vm.heap.drop_value(sv);
        if (rr.ok()) err += q;
      }
      err += ")";
    }
    // A class Foo whose repr raises ValueError("bad") gives "<Foo object, error on repr():
    // ValueError('bad')>".
    return ObrixObject(ObrixObject::Repr{fmt::format("<{} object, error on repr(): {}>", tn, err)});
  }

  // Takes over the references in snap: each is dropped here, whether its conversion worked or not.
  // After the first failure the loop goes on only to drop the rest, and that first error is the
  // one returned. Callers must not drop the snapshot themselves.
  Result<std::vector<ObrixObject>, ExecError> items(std::vector<Value> snap) {
    std::vector<ObrixObject> out;
    out.reserve(snap.size());
    std::optional<ExecError> fail;
    for (const Value& x : snap) {
      if (!fail) {
        auto r = convert(x);
        if (r.ok()) out.push_back(std::move(*r));
        else fail = std::move(r).error();
      }
      vm.heap.drop_value(x);
    }
    if (fail) return unexpected(std::move(*fail));
    return out;
  }
  // Lays keys and values out alternately so that items can convert and release them in one go. {1:
  // 2, 3: 4} becomes 1, 2, 3, 4 and is then paired up again as (1, 2) and (3, 4). On success items
  // returns as many objects as it was given, so the count stays even.
  Result<std::vector<std::pair<ObrixObject, ObrixObject>>, ExecError> pairs(const Dict& d) {
    std::vector<Value> snap;
    snap.reserve(d.len() * 2);
    for (const DictEntry& e : d.live()) {
      snap.push_back(vm.heap.clone_value(e.key));
      snap.push_back(vm.heap.clone_value(e.value));
    }
    auto flat = items(std::move(snap));
    if (!flat.ok()) return unexpected(std::move(flat).error());
    std::vector<std::pair<ObrixObject, ObrixObject>> out;
    out.reserve(flat->size() / 2);
    for (std::size_t i = 0; i + 1 < flat->size(); i += 2)
      out.emplace_back(std::move((*flat)[i]), std::move((*flat)[i + 1]));
    return out;
  }
  // Clones the half-open range from b to e. Each clone is a reference the receiver has to drop,
  // which items does.
  std::vector<Value> clone_all(const Value* b, const Value* e) {
    std::vector<Value> s;
    s.reserve(static_cast<std::size_t>(e - b));
    for (; b != e; ++b) s.push_back(vm.heap.clone_value(*b));
    return s;
  }

  Out convert(const Value& v) {
    const std::uint64_t limit = vm.heap.recursion_limit();
    // Past the recursion limit, or past the nesting a carrier of the value
    // can hold, the rest is cut with the depth marker.
    if (vm.depth >= limit || level >= max_nesting) return ObrixObject(ObrixObject::Repr{"<deeply nested>"});
    // Both counters go up before the value is looked at, so a scalar uses a level as well. With
    // max_nesting 2, [[1]] comes out as a list in a list whose item is the marker; with 0 the root
    // itself is the marker.
    ++vm.depth;
    ++level;
    Out r = convert_inner(v);
    --level;
    --vm.depth;
    return r;
  }

  Out convert_inner(const Value& v) {
    // Asked once per value, so that converting a large container is also subject to the run's time
    // check.
    if (auto err = vm.heap.check_time()) return unexpected(err->into_exec_error());
    switch (v.tag) {
      // The throw is caught in value_to_object, which returns it as an internal error.
      case ValueTag::Undefined: throw InternalError("Undefined found while converting to ObrixObject");
      case ValueTag::Ellipsis: return ObrixObject(ObrixObject::Ellipsis{});
      case ValueTag::NotImplemented: return ObrixObject(ObrixObject::NotImplemented{});
      case ValueTag::None: return ObrixObject::none();
      case ValueTag::Bool: return ObrixObject::boolean(v.as_bool());
      case ValueTag::Int: return ObrixObject::integer(v.i);
      case ValueTag::Float: return ObrixObject::floating(v.f);
      case ValueTag::InternString: return ObrixObject::string(std::string(vm.str(v.string_id())));
      case ValueTag::InternBytes: return ObrixObject::bytes(vm.interner.get_bytes(v.bytes_id()));
      case ValueTag::InternLongInt: return big(vm.interner.get_long_int(v.long_int_id()));
      case ValueTag::Builtin:
        if (v.builtins_kind() == BuiltinsKind::Function)
          return ObrixObject(ObrixObject::BuiltinFunction{static_cast<BuiltinFunction>(v.builtin_function_number())});
        if (v.builtins_kind() == BuiltinsKind::ExcType)
          return ObrixObject(ObrixType::exception(v.builtin_exc_type()));
        if (v.builtins_kind() == BuiltinsKind::Type)
          return ObrixObject(to_obrix_type(v.builtin_type_value(), vm.heap, vm.interner));
        return fallback(v);
      // Only heap references go on below the switch; the other tags have returned by then.
      case ValueTag::Ref: break;
      default: return fallback(v);
    }
    const HeapId id = v.heap_id();
    // For a list a holding 1 and itself, the inner a is found here while the outer one is still
    // being converted, giving a list of 1 and a Cycle "[...]". Without this test the recursion
    // would end only at a nesting limit.
    if (in_progress.contains(id)) {
      HeapKind k = vm.heap.kind(id);
      std::string ph = (k == HeapKind::List || k == HeapKind::Deque)         ? "[...]"
                       : (k == HeapKind::Tuple || k == HeapKind::NamedTuple) ? "(...)"
                       : k == HeapKind::Dict                                  ? "{...}"
                                                                              : "...";
      return ObrixObject(ObrixObject::Cycle{id, std::move(ph)});
    }
    in_progress.insert(id);
    Out r = by_kind(v, id);
    // Erased on the way out so that a later sibling referring to the same object is converted in
    // full. In [x, x] neither x is a cycle.
    in_progress.erase(id);
    return r;
  }

  // The sign is kept apart from the magnitude: the limbs are copied in index order and hold no
  // sign. The importer rebuilds the number from the same two parts.
  static ObrixObject big(const BigInt& n) {
    ObrixBigInt b;
    b.sign = n.sign() < 0 ? BigIntSign::Minus : n.sign() > 0 ? BigIntSign::Plus : BigIntSign::NoSign;
    for (std::size_t i = 0; i < n.limb_count(); ++i) b.digits.push_back(n.limb(i));
    return ObrixObject(std::move(b));
  }

  // Out of line: this routine recurses once per level of nesting, so a
  // case's locals kept in its frame shorten the nesting the stack holds.
  [[gnu::noinline]] std::vector<Value> clone_tuple_items(const TupleItems& t) {
    // The clones are made while buf is still in scope, because the pointer that read returns may
    // lead into it.
    Value buf[TupleItems::kPackedMax];
    const Value* tv = t.read(buf);
    return clone_all(tv, tv + t.size());
  }
  [[gnu::noinline]] Out named_tuple(const NamedTupleData& nt) {
    ObrixObject::NamedTuple o;
    // The names are copied out before the items are converted, and nt is not read again
    // afterwards, since converting an item can run a repr from the program.
    o.type_name = name_text(nt.type_name());
    for (const auto& f : nt.field_names()) o.field_names.push_back(name_text(f));
    auto r = items(clone_tuple_items(nt.items));
    if (!r.ok()) return unexpected(std::move(r).error());
    o.values = std::move(*r);
    return ObrixObject(std::move(o));
  }

  Out by_kind(const Value& v, HeapId id) {
    Heap& heap = vm.heap;
    HeapData& d = heap.get(id);
    switch (heap_kind(d)) {
      case HeapKind::Str: return ObrixObject::string(std::string(heap_get<HeapKind::Str>(d).text.view()));
      case HeapKind::Bytes: return ObrixObject::bytes(heap_get<HeapKind::Bytes>(d).bytes);
      case HeapKind::Path: return ObrixObject(ObrixObject::Path{heap_get<HeapKind::Path>(d).text});
      case HeapKind::LongInt: return big(heap_get<HeapKind::LongInt>(d).value);
      case HeapKind::List: {
        const auto& l = heap_get<HeapKind::List>(d).items;
        auto r = items(clone_all(l.data(), l.data() + l.size()));
        if (!r.ok()) return unexpected(std::move(r).error());
        return ObrixObject::list(std::move(*r));
      }
      // A deque goes out as a plain list, so the host cannot tell the two apart. Items are read
      // through at(i), which gives them in deque order.
      case HeapKind::Deque: {
        const auto& q = heap_get<HeapKind::Deque>(d);
        std::vector<Value> s;
        for (std::size_t i = 0; i < q.len; ++i) s.push_back(heap.clone_value(q.at(i)));
        auto r = items(std::move(s));
        if (!r.ok()) return unexpected(std::move(r).error());
        return ObrixObject::list(std::move(*r));
      }
      case HeapKind::Tuple: {
        auto r = items(clone_tuple_items(heap_get<HeapKind::Tuple>(d).items));
        if (!r.ok()) return unexpected(std::move(r).error());
        return ObrixObject::tuple(std::move(*r));
      }
      case HeapKind::NamedTuple: return named_tuple(*heap_get<HeapKind::NamedTuple>(d));
      case HeapKind::Dict: {
        auto r = pairs(heap_get<HeapKind::Dict>(d));
        if (!r.ok()) return unexpected(std::move(r).error());
        return ObrixObject(ObrixObject::Dict{std::move(*r)});
      }
      case HeapKind::Set:
      case HeapKind::FrozenSet: {
        // Kept in a local because it is needed again after the items are converted, when d is no
        // longer consulted.
        const bool frozen = heap_kind(d) == HeapKind::FrozenSet;
        const SetStorage& s = frozen ? heap_get<HeapKind::FrozenSet>(d).storage : heap_get<HeapKind::Set>(d);
        std::vector<Value> snap;
        for (const SetEntry& e : s.entries) snap.push_back(heap.clone_value(e.value));
        auto r = items(std::move(snap));
        if (!r.ok()) return unexpected(std::move(r).error());
        if (frozen) return ObrixObject(ObrixObject::FrozenSet{std::move(*r)});
        return ObrixObject(ObrixObject::Set{std::move(*r)});
      }
      case HeapKind::Cell: {
        // A cell is replaced by its content and leaves no trace in the result, though it does use
        // up one nesting level. The clone keeps the content alive during the conversion. An unset
        // cell is sent to the repr, as convert would throw on an undefined value.
        Value inner = heap.clone_value(heap_get<HeapKind::Cell>(d).value);
        if (inner.is_undefined()) return fallback(v);
        Out r = convert(inner);
        heap.drop_value(inner);
        return r;
      }
      case HeapKind::ExternalFunction:
        return ObrixObject(ObrixObject::Function{*heap_get<HeapKind::ExternalFunction>(d).name, std::nullopt});
      case HeapKind::Exception: {
        const auto& e = *heap_get<HeapKind::Exception>(d).exc;
        // Only a KeyError that has a message takes this path; key_error_text reads that message
        // without testing for it.
        if (e.exc_type == ExcType::KeyError && e.arg) {
          auto key = key_error_text(id);
          if (!key.ok()) return unexpected(std::move(key).error());
          return ObrixObject(ObrixObject::Exception{e.exc_type, std::move(*key)});
        }
        return ObrixObject(ObrixObject::Exception{e.exc_type, e.arg});
      }
      case HeapKind::Dataclass: {
        const auto& dc = *heap_get<HeapKind::Dataclass>(d);
        ObrixObject::Dataclass o;
        o.name = name_text(dc.name);
        o.field_names = dc.field_names;
        o.type_id = dc.type_id;
        o.frozen = dc.frozen;
        auto r = pairs(dc.attrs);
        if (!r.ok()) return unexpected(std::move(r).error());
        o.attrs = std::move(*r);
        return ObrixObject(std::move(o));
      }
      case HeapKind::Date: {
        CivilDate c = civil_from_packed(heap_get<HeapKind::Date>(d).day);
        return ObrixObject(ObrixObject::Date{c.year, static_cast<std::uint8_t>(c.month), static_cast<std::uint8_t>(c.day)});
      }
      case HeapKind::DateTime: {
        const auto& dt = heap_get<HeapKind::DateTime>(d);
        CivilDate c = civil_from_packed(dt.date);
        // Years outside 1 to 9999, the range of CPython's datetime, are not put into a DateTime
        // record; such a value goes out as its repr.
        if (c.year < 1 || c.year > 9999) return fallback(v);
        ObrixObject::DateTime o;
        o.year = c.year;
        o.month = static_cast<std::uint8_t>(c.month);
        o.day = static_cast<std::uint8_t>(c.day);
        // Splits the seconds since midnight: 45296 gives 12 hours, then 754 minutes modulo 60 is
        // 34, and 56 seconds remain, so 12:34:56.
        o.hour = static_cast<std::uint8_t>(dt.seconds_of_day / 3600);
        o.minute = static_cast<std::uint8_t>(dt.seconds_of_day / 60 % 60);
        o.second = static_cast<std::uint8_t>(dt.seconds_of_day % 60);
        // Division cuts off anything below a microsecond: 1999 nanoseconds become 1.
        o.microsecond = dt.nanos / 1000;
        // A naive datetime leaves both the offset and the name empty. An aware one has its offset
        // set in each case, but a name only if it refers to a timezone object that has one.
        if (dt.aware) {
          o.offset_seconds = dt.offset_seconds;
          if (dt.tz) {
            HeapData& tzd = heap.get(*dt.tz);
            if (heap_kind(tzd) == HeapKind::TimeZone) o.timezone_name = heap_get<HeapKind::TimeZone>(tzd).name;
          }
        }
        return ObrixObject(std::move(o));
      }
      case HeapKind::TimeDelta: {
        __int128 us = timedelta_micros(heap_get<HeapKind::TimeDelta>(d));
        __int128 day = 86'400'000'000;
        __int128 q = us / day, rem = us % day;
        // C++ division rounds towards zero, while days must be rounded down so that seconds and
        // microseconds are not negative. For -1 microsecond, q is 0 and rem is -1; the correction
        // gives day -1 and 86399999999, that is 86399 seconds and 999999 microseconds.
        if (rem < 0) {
          rem += day;
          --q;
        }
        // Tested before the narrowing cast below, which would otherwise change the day count
        // silently.
        if (q < INT32_MIN || q > INT32_MAX) throw InternalError("timedelta day count out of range");
        return ObrixObject(ObrixObject::TimeDelta{static_cast<std::int32_t>(q),
                                                  static_cast<std::int32_t>(rem / 1'000'000),
                                                  static_cast<std::int32_t>(rem % 1'000'000)});
      }
      case HeapKind::TimeZone: {
        const auto& tz = heap_get<HeapKind::TimeZone>(d);
        return ObrixObject(ObrixObject::TimeZone{tz.offset_seconds, tz.name});
      }
      case HeapKind::File: {
        const auto& f = *heap_get<HeapKind::File>(d);
        FileMode m{static_cast<FileModeKind>(f.mode_kind), f.binary};
        return ObrixObject(ObrixFileHandle{f.path, m, f.position});
      }
      // Iterators go out as fixed text. They are not advanced, so exporting one takes no items
      // from the program.
      case HeapKind::ListIterator: return repr_text("<list_iterator object>");
      case HeapKind::TupleIterator: return repr_text("<tuple_iterator object>");
      case HeapKind::BytesIterator: return repr_text("<bytes_iterator object>");
      case HeapKind::RangeIterator: return repr_text("<range_iterator object>");
      case HeapKind::DictKeyIterator: return repr_text("<dict_keyiterator object>");
      case HeapKind::DictItemIterator: return repr_text("<dict_itemiterator object>");
      case HeapKind::DictValueIterator: return repr_text("<dict_valueiterator object>");
      case HeapKind::SetIterator: return repr_text("<set_iterator object>");
      case HeapKind::CallableIterator: return repr_text("<callable_iterator object>");
      case HeapKind::StrIterator:
      case HeapKind::Itertools: return repr_text(fmt::format("<{} object>", vm.type_name_of(v)));
      case HeapKind::Module:
        return repr_text(fmt::format("<module '{}'>", vm.str(heap_get<HeapKind::Module>(d)->name)));
      default: return fallback(v);
    }
  }
  static Out repr_text(std::string t) { return ObrixObject(ObrixObject::Repr{std::move(t)}); }

  // A KeyError keeps the repr of its key as its message, so that str(e)
  // reads as CPython's; a host receives the key's own text instead, as
  // KeyError(key) would hold it: a str key unquoted, any other key as its
  // str. Exceptions with several arguments keep their message.
  Result<std::string, ExecError> key_error_text(HeapId id) {
    Heap& heap = vm.heap;
    const auto& data = heap_get<HeapKind::Exception>(heap.get(id));
    // Copied rather than referenced, because py_str below can run code of the program. The caller
    // has made sure that arg is set.
    const std::string message = *data.exc->arg;
    // Without args the message is all there is. If it reads as a str literal, such as 'a' with its
    // quotes, the text inside is returned; otherwise the message goes out as it stands.
    if (data.args.tag == ValueTag::Undefined) {
      if (auto text = str_literal_text(message)) return std::move(*text);
      return message;
    }
    if (!data.args.is_ref() || heap.kind(data.args.heap_id()) != HeapKind::Tuple) return message;
    const auto& items = heap_get<HeapKind::Tuple>(heap.get(data.args.heap_id())).items;
    if (items.size() != 1) return message;
    // The clone keeps the key alive while its str is taken. The returns after this point each drop
    // it first.
    Value key = heap.clone_value(items[0]);
    std::string out;
    if (auto t = str_text(key, heap, vm.interner)) {
      out = std::string(*t);
    } else if (auto r = py_str(key, vm, out); !r.ok()) {
      heap.drop_value(key);
      // A key whose str fails in a catchable way falls back to the message; an uncatchable error
      // is passed on.
      if (r.error().is_uncatchable()) return unexpected(std::move(r).error());
      return message;
    }
    heap.drop_value(key);
    return out;
  }
};

}  // namespace

namespace {
// Per thread and unlimited until set. A value stays in force for later exports on the same thread,
// so a caller that wants a limit for one export has to read the old one and put it back.
thread_local std::size_t t_export_nesting = std::numeric_limits<std::size_t>::max();
}
void set_export_nesting_limit(std::size_t levels) noexcept { t_export_nesting = levels; }
std::size_t export_nesting_limit() noexcept { return t_export_nesting; }

// The smaller limit wins: max_nesting 100 with a thread limit of 50 cuts at 50. The value is only
// borrowed, and each call starts with its own empty set of objects in progress. Internal errors
// thrown during the conversion are returned as results, so a caller handles a single error path
// for them.
Result<ObrixObject, ExecError> value_to_object(const Value& v, VM& vm, std::size_t max_nesting) {
  Exporter ex{vm, std::min(max_nesting, t_export_nesting), {}};
  try {
    return ex.convert(v);
  } catch (const InternalError& e) {
    return unexpected(ExecError::internal(e.what()));
  }
}

// ---- public values into the run ------------------------------------------

namespace {

using In = Result<Value, std::string>;

// Whether the texts a public value carries itself (not those of its items)
// are well-formed UTF-8: a str made from anything else would break every
// operation that walks characters.
bool own_texts_valid(const ObrixObject& o) {
  using O = ObrixObject;
  auto ok = [](const std::string& t) { return utf8::is_valid(t); };
  auto ok_opt = [&](const std::optional<std::string>& t) { return !t || ok(*t); };
  auto all_ok = [&](const std::vector<std::string>& ts) {
    for (const auto& t : ts)
      if (!ok(t)) return false;
    return true;
  };
  // The flag spares a long text a second scan, so it may be set only on text already found to be
  // valid.
  if (auto* x = o.get_if<O::String>()) return x->checked_utf8 || ok(x->value);
  if (auto* x = o.get_if<O::Path>()) return ok(x->value);
  if (auto* x = o.get_if<O::NamedTuple>()) return ok(x->type_name) && all_ok(x->field_names);
  if (auto* x = o.get_if<O::Dataclass>()) return ok(x->name) && all_ok(x->field_names);
  if (auto* x = o.get_if<O::Function>()) return ok(x->name);
  if (auto* x = o.get_if<O::TimeZone>()) return ok_opt(x->name);
  if (auto* x = o.get_if<O::DateTime>()) return ok_opt(x->timezone_name);
  if (auto* x = o.get_if<O::Exception>()) return ok_opt(x->arg);
  if (auto* x = o.get_if<O::FileHandle>()) return ok(x->path);
  // Containers pass here because each item is checked when convert reaches it.
  return true;
}

// Builds run values from public objects, consuming them as it goes. Errors are plain texts, not
// exceptions of the program. A returned value carries a reference that belongs to the caller, so a
// failure halfway through a container has to release the values made before it.
struct Importer {
  VM& vm;

  // The none returned on success is just a marker; the results are in out. After a failure their
  // references have been dropped, so out must not be used again.
  In items(std::vector<ObrixObject>& objs, std::vector<Value>& out) {
    out.reserve(objs.size());
    for (auto& o : objs) {
      auto r = convert(std::move(o));
      if (!r.ok()) {
        vm.heap.drop_values(out);
        return unexpected(std::move(r).error());
      }
      out.push_back(*r);
    }
    return Value::none();
  }
  static bool any_ref(const std::vector<Value>& v) {
    for (const Value& x : v)
      if (x.is_ref()) return true;
    return false;
  }
  // A name found in the static string table is stored as its interned id, any other as its own
  // text.
  static NameText name(const std::string& t) {
    std::uint16_t s = static_string_from_str(t);
    if (s != kNoStaticString) return NameText::interned(canonical_string_id(s));
    return NameText::text(t);
  }

  In set_of(std::vector<ObrixObject>& objs, bool frozen) {
    SetStorage s;
    for (auto& o : objs) {
      auto r = convert(std::move(o));
      if (!r.ok()) {
        set_release(s, vm.heap);
        return unexpected(std::move(r).error());
      }
      auto added = set_add(s, *r, vm);
      if (!added.ok()) {
        set_release(s, vm.heap);
        // Whatever error set_add gives, the caller gets this fixed text. frozen selects the
        // wording here and the heap kind below.
        return unexpected(std::string(frozen ? "unhashable frozenset element" : "unhashable set element"));
      }
    }
    if (frozen) return vm.heap.allocate_value(make_heap_data<HeapKind::FrozenSet>(FrozenSetData{std::move(s), 0}));
    return vm.heap.allocate_value(make_heap_data<HeapKind::Set>(std::move(s)));
  }

  Result<Dict, std::string> dict_of(std::vector<std::pair<ObrixObject, ObrixObject>>& ps, const char* refusal) {
    std::vector<std::pair<Value, Value>> vals;
    // Covers complete pairs only. A key whose value fails to convert is not in vals yet, which is
    // why that path drops the key on its own first.
    auto release = [&] {
      for (auto& [k, v] : vals) {
        vm.heap.drop_value(k);
        vm.heap.drop_value(v);
      }
    };
    for (auto& [k, v] : ps) {
      auto kr = convert(std::move(k));
      if (!kr.ok()) {
        release();
        return unexpected(std::move(kr).error());
      }
      auto vr = convert(std::move(v));
      if (!vr.ok()) {
        vm.heap.drop_value(*kr);
        release();
        return unexpected(std::move(vr).error());
      }
      vals.emplace_back(*kr, *vr);
    }
    // The references go along with the vector, so release is not used after this point. The
    // error's own text is replaced by refusal, which lets dicts and dataclasses word it
    // differently.
    auto d = dict_from_pairs(std::move(vals), vm);
    if (!d.ok()) return unexpected(std::string(refusal));
    return std::move(*d);
  }

  In convert(ObrixObject o) {
    Heap& heap = vm.heap;
    using K = ObrixObject::Kind;
    // Comes before anything is moved or allocated, so a refusal leaves nothing to undo. As nested
    // objects also pass through convert, their texts are tested too.
    if (!own_texts_valid(o)) return unexpected(fmt::format("'{}' holds text that is not valid UTF-8", public_type_name(o)));
    switch (o.kind()) {
      case K::Ellipsis: return Value::ellipsis();
      case K::NotImplemented: return Value::not_implemented();
      case K::None: return Value::none();
      case K::Bool: return Value::boolean(o.get<ObrixObject::Bool>().value);
      case K::Int: return Value::integer(o.get<ObrixObject::Int>().value);
      case K::Float: return Value::floating(o.get<ObrixObject::Float>().value);
      case K::BigInt: {
        const auto& b = o.get<ObrixObject::BigInt>();
        BigInt n;
        // Reads 64-bit words, least significant first, in native byte order. The digits 0, 1
        // therefore mean 2 to the power of 64. mpz_import yields no negative numbers, so the sign
        // is applied afterwards.
        mpz_import(n.raw(), b.digits.size(), -1, sizeof(std::uint64_t), 0, 0, b.digits.data());
        if (b.sign == BigIntSign::Minus) mpz_neg(n.raw(), n.raw());
        // A number that fits 64 signed bits becomes a plain int even if the host sent it as a
        // BigInt: the single digit 5 gives the same value as an Int of 5.
        if (n.fits_i64()) return Value::integer(n.to_i64());
        return heap.allocate_value(make_heap_data<HeapKind::LongInt>(LongIntData{std::move(n)}));
      }
      case K::String: {
        // The text moves into the heap: a file read can be megabytes.
        std::string& text = o.get<ObrixObject::String>().value;
        // The size is in bytes, so "a" goes to make_str while a lone "é", two bytes in UTF-8,
        // takes the path below.
        if (text.size() <= 1) return make_str(heap, text);
        return heap.allocate_value(make_heap_data<HeapKind::Str>(StrData(std::move(text))));
      }
      case K::Bytes:
        return heap.allocate_value(make_heap_data<HeapKind::Bytes>(BytesData{std::move(o.get<ObrixObject::Bytes>().value), 0}));
      case K::List: {
        std::vector<Value> out;
        auto r = items(o.get<ObrixObject::List>().items, out);
        if (!r.ok()) return r;
        // Worked out before out is moved; afterwards the vector could no longer be relied on to
        // hold the items.
        bool refs = any_ref(out);
        return heap.allocate_value(make_heap_data<HeapKind::List>(ListData{std::move(out), refs}));
      }
      case K::Tuple: {
        std::vector<Value> out;
        auto r = items(o.get<ObrixObject::Tuple>().items, out);
        if (!r.ok()) return r;
        return heap.alloc_tuple(std::move(out));
      }
      case K::NamedTuple: {
        auto& nt = o.get<ObrixObject::NamedTuple>();
        // Tested before the values are converted, so this return has no references to release.
        if (nt.field_names.size() != nt.values.size())
          return unexpected(std::string("NamedTuple field_names and values must have the same length"));
        std::vector<Value> out;
        auto r = items(nt.values, out);
        if (!r.ok()) return r;
        std::vector<NameText> fields;
        for (const auto& f : nt.field_names) fields.push_back(name(f));
        return namedtuple_new(heap, name(nt.type_name), std::move(fields), std::move(out), std::nullopt);
      }
      case K::Dict: {
        auto d = dict_of(o.get<ObrixObject::Dict>().pairs, "unhashable dict keys");
        if (!d.ok()) return unexpected(std::move(d).error());
        return heap.allocate_value(make_heap_data<HeapKind::Dict>(std::move(*d)));
      }
      case K::Set: return set_of(o.get<ObrixObject::Set>().items, false);
      case K::FrozenSet: return set_of(o.get<ObrixObject::FrozenSet>().items, true);
      case K::Date: {
        const auto& x = o.get<ObrixObject::Date>();
        auto r = new_date(heap, x.year, x.month, x.day);
        if (!r.ok()) return unexpected(std::string("date"));
        return *r;
      }
      case K::DateTime: {
        const auto& x = o.get<ObrixObject::DateTime>();
        // A zone name has no meaning without an offset, so the pair is refused.
        if (x.timezone_name && !x.offset_seconds) return unexpected(std::string("datetime"));
        // Keeps the cast to int32 below from changing the number.
        if (x.microsecond > INT32_MAX) return unexpected(std::string("datetime"));
        std::optional<Value> tz;
        if (x.offset_seconds) {
          auto t = timezone_from_offset(heap, *x.offset_seconds, x.timezone_name);
          if (!t.ok()) return unexpected(std::string("datetime"));
          tz = *t;
        }
        DateTimeFields f{x.year, x.month, x.day, x.hour, x.minute, x.second, static_cast<std::int32_t>(x.microsecond)};
        std::optional<TzArg> arg;
        if (tz) arg = TzArg{*x.offset_seconds, tz->heap_id()};
        auto r = new_datetime(heap, f, arg);
        // The timezone was made only for this call, and its reference is dropped whether or not
        // the datetime could be built. That has to wait until new_datetime has used the heap id.
        if (tz) heap.drop_value(*tz);
        if (!r.ok()) return unexpected(std::string("datetime"));
        return *r;
      }
      case K::TimeDelta: {
        const auto& x = o.get<ObrixObject::TimeDelta>();
        // Accepts only the normalized form CPython uses, where the sign sits in the days alone: -1
        // microsecond is day -1, 86399 seconds and 999999 microseconds.
        if (x.days < -999'999'999 || x.days > 999'999'999 || x.seconds < 0 || x.seconds >= 86400 ||
            x.microseconds < 0 || x.microseconds >= 1'000'000)
          return unexpected(std::string("timedelta"));
        // 999999999 days are about 8.6e19 microseconds, beyond the 9.2e18 a signed 64-bit integer
        // holds, hence the 128-bit sum.
        __int128 us = static_cast<__int128>(x.days) * 86'400'000'000 + static_cast<__int128>(x.seconds) * 1'000'000 +
                      x.microseconds;
        auto r = timedelta_from_micros(heap, us);
        if (!r.ok()) return unexpected(std::string("timedelta"));
        return *r;
      }
      case K::TimeZone: {
        auto& x = o.get<ObrixObject::TimeZone>();
        auto r = timezone_from_offset(heap, x.offset_seconds, std::move(x.name));
        if (!r.ok()) return unexpected(std::string("timezone"));
        return *r;
      }
      case K::Exception: {
        auto& x = o.get<ObrixObject::Exception>();
        ExceptionData data;
        if (x.exc_type == ExcType::KeyError && x.arg) {
          // A KeyError carries its key: the message is the key's repr and
          // args holds the key, as KeyError(key) made in the program has.
          std::string message = format_str_repr(*x.arg);
          Value key = make_str(heap, *x.arg);
          // A tuple of exactly one item is what key_error_text looks for on the way out, so the
          // host gets the same key text back.
          data.args = heap.alloc_tuple(std::vector<Value>{key});
          data.exc.reset(new SimpleException(x.exc_type, std::move(message), std::nullopt));
        } else {
          data.exc.reset(new SimpleException(x.exc_type, std::move(x.arg), std::nullopt));
        }
        return heap.allocate_value(make_heap_data<HeapKind::Exception>(std::move(data)));
      }
      case K::Type: {
        const ObrixType& t = o.get<ObrixObject::Type>();
        // Exception types are resolved by their type value and the remaining ones by name, so a
        // type without a builtin of that name is refused.
        if (t.kind() == ObrixTypeKind::Instance)
          return unexpected(std::string("a sandbox class type object is not a valid input value"));
        if (t.kind() == ObrixTypeKind::Exception) return Value::exc_type(t.exc_type());
        if (auto b = builtin_by_name(t.name())) return *b;
        return unexpected(fmt::format("'{}' is not a valid input value", t.name()));
      }
      case K::BuiltinFunction:
        return Value::builtin_function(static_cast<std::uint8_t>(o.get<ObrixObject::BuiltinFunction>().value));
      // The text is normalized on the way in, so a path exported later may be spelled differently
      // from the one the host gave.
      case K::Path:
        return heap.allocate_value(
            make_heap_data<HeapKind::Path>(PathData{normalize_pure_path(o.get<ObrixObject::Path>().value), 0}));
      case K::FileHandle: {
        auto& h = o.get<ObrixObject::FileHandle>();
        auto f = std::make_unique<OpenFile>();
        f->path = std::move(h.path);
        f->mode_kind = static_cast<std::uint8_t>(h.mode.kind);
        f->binary = h.mode.binary;
        f->position = h.position;
        // The position given by the host doubles as the known length. A "w" handle at 0 starts
        // with length 0, append_on_write true and mirror_invalid false; an "r" handle gets false
        // and true for these two flags.
        f->known_length = h.position;
        f->append_on_write = h.mode.kind == FileModeKind::Write || h.mode.kind == FileModeKind::WritePlus;
        f->mirror_invalid = !f->append_on_write;  // the host emptied a w / w+ file
        return heap.allocate_value(make_heap_data<HeapKind::File>(std::move(f)));
      }
      case K::Dataclass: {
        auto& x = o.get<ObrixObject::Dataclass>();
        // Done first because it is the step that can be refused; the record is allocated only once
        // the attributes stand.
        auto d = dict_of(x.attrs, "unhashable dataclass attr keys");
        if (!d.ok()) return unexpected(std::move(d).error());
        auto dc = std::make_unique<DataclassData>();
        dc->name = NameText::text(std::move(x.name));
        dc->field_names = std::move(x.field_names);
        dc->attrs = std::move(*d);
        dc->type_id = x.type_id;
        dc->frozen = x.frozen;
        return heap.allocate_value(make_heap_data<HeapKind::Dataclass>(std::move(dc)));
      }
      case K::Function:
        // One entry per name: two functions of the same name are one value.
        return heap.external_function(o.get<ObrixObject::Function>().name);
      // Repr and Cycle exist for output only. An exported container that holds a depth marker or a
      // cycle therefore cannot be passed back in: the refusal of that item fails the whole import.
      case K::Repr: return unexpected(std::string("'Repr' is not a valid input value"));
      case K::Cycle: return unexpected(std::string("'Cycle' is not a valid input value"));
    }
    // Each case above returns, so this is reached only by a kind the switch does not list.
    return unexpected(std::string("unknown value kind"));
  }
};

}  // namespace

// Consumes the object; on success the reference in the result belongs to the caller.
Result<Value, std::string> object_to_value(ObrixObject o, VM& vm) {
  Importer im{vm};
  return im.convert(std::move(o));
}

std::string_view public_type_name(const ObrixObject& o) noexcept {
  // Indexed by the object's number, so the order must follow the numbering, and a new kind needs
  // its entry at the same position. The lookup has no bounds test. Int and BigInt share "int", and
  // an exception is "Exception" whatever its type. The views point to static text and outlive the
  // object.
  static constexpr std::string_view kNames[] = {
      "ellipsis", "NotImplementedType", "NoneType", "bool", "int", "int", "float", "str", "bytes", "list",
      "tuple", "namedtuple", "dict", "set", "frozenset", "date", "datetime", "timedelta", "timezone",
      "Exception", "type", "builtin_function_or_method", "PosixPath", "", "dataclass", "function", "repr", "cycle"};
  // File handles are named by mode, as CPython's open would: "rb" gives BufferedReader, "w+b"
  // BufferedRandom, "wb" BufferedWriter, and text modes TextIOWrapper. They return here and do not
  // reach the table.
  if (auto* h = o.get_if<ObrixObject::FileHandle>()) {
    if (!h->mode.binary) return "TextIOWrapper";
    if (h->mode.kind == FileModeKind::Read) return "BufferedReader";
    if (h->mode.is_plus()) return "BufferedRandom";
    return "BufferedWriter";
  }
  return kNames[o.number()];
}

}  // namespace obrix
