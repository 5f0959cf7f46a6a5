/*
 * Implements type names, big-integer conversion and the copying, destruction, comparison and
 * measuring of value trees. The tree walks share a few helpers: one visits the direct children in
 * a fixed order, one tells whether there are any, and two copy or compare a single level. Around
 * these, each walk keeps its own worklist on the heap instead of recursing. Copying and comparing
 * pair the children of two trees by position, so they depend on that visiting order and on equal
 * child counts.
 */
#include "obrix-types/src/object.hpp"

#include <array>

namespace obrix {

// ---- ObrixType ----

namespace {

struct TypeNames {
  std::string_view debug;
  std::string_view python;  // empty for Instance and Exception
};

// The row index is the kind number, so rows must stay in enum order. A forgotten row at the end
// would still compile and leave empty names.
constexpr std::array<TypeNames, kObrixTypeKindCount> kObrixTypeNames = {{
    {"Ellipsis", "ellipsis"},
    {"Type", "type"},
    {"NoneType", "NoneType"},
    {"Bool", "bool"},
    {"Int", "int"},
    {"Float", "float"},
    {"Range", "range"},
    {"Slice", "slice"},
    {"Date", "date"},
    {"DateTime", "datetime.datetime"},
    {"TimeDelta", "timedelta"},
    {"TimeZone", "timezone"},
    {"Str", "str"},
    {"Bytes", "bytes"},
    {"List", "list"},
    {"Deque", "collections.deque"},
    {"ListIterator", "list_iterator"},
    {"CallableIterator", "callable_iterator"},
    {"Tuple", "tuple"},
    {"NamedTuple", "namedtuple"},
    {"Dict", "dict"},
    {"DictKeys", "dict_keys"},
    {"DictItems", "dict_items"},
    {"DictValues", "dict_values"},
    {"Set", "set"},
    {"FrozenSet", "frozenset"},
    {"Dataclass", "dataclass"},
    {"Instance", ""},
    {"Exception", ""},
    {"Function", "function"},
    {"BuiltinFunction", "builtin_function_or_method"},
    {"Cell", "cell"},
    {"Iterator", "iterator"},
    {"Coroutine", "coroutine"},
    {"Module", "module"},
    {"TextIOWrapper", "_io.TextIOWrapper"},
    {"BufferedReader", "_io.BufferedReader"},
    {"BufferedWriter", "_io.BufferedWriter"},
    {"BufferedRandom", "_io.BufferedRandom"},
    {"SpecialForm", "typing._SpecialForm"},
    {"Path", "PosixPath"},
    {"Property", "property"},
    {"RePattern", "re.Pattern"},
    {"ReMatch", "re.Match"},
    {"TupleIterator", "tuple_iterator"},
    {"StrAsciiIterator", "str_ascii_iterator"},
    {"StrIterator", "str_iterator"},
    {"BytesIterator", "bytes_iterator"},
    {"RangeIterator", "range_iterator"},
    {"DictKeyIterator", "dict_keyiterator"},
    {"DictItemIterator", "dict_itemiterator"},
    {"DictValueIterator", "dict_valueiterator"},
    {"SetIterator", "set_iterator"},
    {"ItertoolsCount", "itertools.count"},
    {"ItertoolsRepeat", "itertools.repeat"},
    {"DataclassField", "Field"},
    {"ItertoolsPairwise", "itertools.pairwise"},
    {"ItertoolsCompress", "itertools.compress"},
    {"ItertoolsIslice", "itertools.islice"},
    {"ItertoolsChain", "itertools.chain"},
    {"ItertoolsCycle", "itertools.cycle"},
    {"NotImplementedType", "NotImplementedType"},
}};

constexpr const char* kDisabledVariant =
    "AsRef::<str>::as_ref() or AsStaticRef::<str>::as_static() called on disabled variant.";

}  // namespace

// Being noexcept, this answers "?" for a number outside the table, where name() throws.
std::string_view obrix_type_kind_debug_name(ObrixTypeKind k) noexcept {
  auto i = static_cast<std::uint8_t>(k);
  return i < kObrixTypeKindCount ? kObrixTypeNames[i].debug : std::string_view("?");
}

ObrixType::ObrixType(ObrixTypeKind k) : kind_(k) {
  invariant(is_obrix_type_kind_number(static_cast<unsigned>(k)), kDisabledVariant);
  // These two kinds can only be made by the factories below, which fill in the class name or the
  // exception type.
  invariant(k != ObrixTypeKind::Instance && k != ObrixTypeKind::Exception,
            "ObrixType: Instance and Exception need their payload");
}

// The constructor refuses Instance, so a harmless kind is built first and then replaced. The
// exception field keeps its default, so two instance types are equal exactly when their class
// names are.
ObrixType ObrixType::instance(std::string class_name) {
  ObrixType t(ObrixTypeKind::Ellipsis);
  t.kind_ = ObrixTypeKind::Instance;
  t.class_name_ = std::move(class_name);
  return t;
}

// Built in the same two steps; here it is the class name that stays empty, leaving the exception
// type to decide equality.
ObrixType ObrixType::exception(ExcType e) {
  ObrixType t(ObrixTypeKind::Ellipsis);
  t.kind_ = ObrixTypeKind::Exception;
  t.exc_ = e;
  return t;
}

const std::string& ObrixType::class_name() const {
  invariant(kind_ == ObrixTypeKind::Instance, "ObrixType::class_name on a non-instance type");
  return class_name_;
}

ExcType ObrixType::exc_type() const {
  invariant(kind_ == ObrixTypeKind::Exception, "ObrixType::exc_type on a non-exception type");
  return exc_;
}

std::string_view ObrixType::name() const {
  switch (kind_) {
    // This view points into the object itself, so it must not outlive the object or a change of
    // its class name.
    case ObrixTypeKind::Instance: return class_name_;
    case ObrixTypeKind::Exception: return exc_type_name(exc_);
    default: {
      auto i = static_cast<std::uint8_t>(kind_);
      invariant(i < kObrixTypeKindCount, kDisabledVariant);
      return kObrixTypeNames[i].python;
    }
  }
}

// ---- ObrixBigInt ----

ObrixBigInt ObrixBigInt::from_be_bytes(bool negative, std::string_view magnitude) {
  ObrixBigInt r;
  std::size_t n = magnitude.size();
  // Rounds up to whole 64-bit digits: 9 bytes need 2.
  r.digits.assign((n + 7) / 8, 0);
  for (std::size_t i = 0; i < n; ++i) {
    // Byte i from the end is bits 8*i .. 8*i+7.
    auto byte = static_cast<unsigned char>(magnitude[n - 1 - i]);
    // The byte is widened before the shift, as a plain int could not be shifted by up to 56 bits.
    // In a 9-byte magnitude the first byte has i = 8 and becomes the lowest byte of the second
    // digit.
    r.digits[i / 8] |= std::uint64_t{byte} << (8 * (i % 8));
  }
  r.sign = negative ? BigIntSign::Minus : BigIntSign::Plus;
  // Drops digits that came from leading zero bytes, and turns a negative zero into plain zero.
  r.normalize();
  return r;
}

void ObrixBigInt::normalize() noexcept {
  while (!digits.empty() && digits.back() == 0) digits.pop_back();
  // A nonzero magnitude marked NoSign becomes positive; Minus is kept.
  if (digits.empty()) sign = BigIntSign::NoSign;
  else if (sign == BigIntSign::NoSign) sign = BigIntSign::Plus;
}

std::string ObrixBigInt::to_be_bytes() const {
  std::string out;
  // The fields are public and may not be normalized, so zero digits at the top are skipped here as
  // well.
  std::size_t n = digits.size();
  while (n > 0 && digits[n - 1] == 0) --n;
  // Zero must leave early: the search for a nonzero byte below would find none, and substr would
  // throw.
  if (n == 0) return out;
  out.reserve(n * 8);
  // Goes from the most significant digit down, and within a digit from its top byte down, which
  // gives big-endian order.
  for (std::size_t d = n; d-- > 0;)
    for (int b = 7; b >= 0; --b) out.push_back(static_cast<char>((digits[d] >> (8 * b)) & 0xff));
  // The top digit is written with all 8 bytes: 0x0100 gives six zero bytes before 01 00, so the
  // result starts at index 6.
  std::size_t lead = out.find_first_not_of('\0');
  return out.substr(lead);
}

std::uint64_t ObrixBigInt::bit_length() const noexcept {
  std::size_t n = digits.size();
  while (n > 0 && digits[n - 1] == 0) --n;
  // The count of leading zeros is undefined for a zero digit; past this line the top digit is
  // nonzero. Digits {0, 1} give 64 + (64 - 63) = 65 bits.
  if (n == 0) return 0;
  return 64 * (n - 1) + (64 - static_cast<std::uint64_t>(__builtin_clzll(digits[n - 1])));
}

// ---- ObrixObject: iterative tree walks ----

namespace {

// Visits direct children only and calls f on references, so a caller with a mutable object can
// change or move them in place. The order is that of the stored vectors, with each key right
// before its value. Kinds without children call nothing. A new container kind must be added here
// and to the other switches over container kinds, or its children would be missed.
template <class Obj, class F>
void for_each_child(Obj& o, F&& f) {
  auto& v = o.variant();
  switch (o.kind()) {
    case ObrixObject::Kind::List:
      for (auto& c : std::get<ObrixObject::List>(v).items) f(c);
      break;
    case ObrixObject::Kind::Tuple:
      for (auto& c : std::get<ObrixObject::Tuple>(v).items) f(c);
      break;
    case ObrixObject::Kind::Set:
      for (auto& c : std::get<ObrixObject::Set>(v).items) f(c);
      break;
    case ObrixObject::Kind::FrozenSet:
      for (auto& c : std::get<ObrixObject::FrozenSet>(v).items) f(c);
      break;
    case ObrixObject::Kind::NamedTuple:
      for (auto& c : std::get<ObrixObject::NamedTuple>(v).values) f(c);
      break;
    case ObrixObject::Kind::Dict:
      for (auto& [k, val] : std::get<ObrixObject::Dict>(v).pairs) {
        f(k);
        f(val);
      }
      break;
    case ObrixObject::Kind::Dataclass:
      for (auto& [k, val] : std::get<ObrixObject::Dataclass>(v).attrs) {
        f(k);
        f(val);
      }
      break;
    default:
      break;
  }
}

// An empty container counts as a leaf, so it can be copied and destroyed directly without a place
// on a worklist.
bool has_children(const ObrixObject& o) {
  switch (o.kind()) {
    case ObrixObject::Kind::List: return !o.get<ObrixObject::List>().items.empty();
    case ObrixObject::Kind::Tuple: return !o.get<ObrixObject::Tuple>().items.empty();
    case ObrixObject::Kind::Set: return !o.get<ObrixObject::Set>().items.empty();
    case ObrixObject::Kind::FrozenSet: return !o.get<ObrixObject::FrozenSet>().items.empty();
    case ObrixObject::Kind::NamedTuple: return !o.get<ObrixObject::NamedTuple>().values.empty();
    case ObrixObject::Kind::Dict: return !o.get<ObrixObject::Dict>().pairs.empty();
    case ObrixObject::Kind::Dataclass: return !o.get<ObrixObject::Dataclass>().attrs.empty();
    default: return false;
  }
}

// Copy of a container's leaf children; a child with children of its own is
// left as a None placeholder for the caller's worklist.
ObrixObject shallow_child(const ObrixObject& c) { return has_children(c) ? ObrixObject() : ObrixObject(c); }

// A placeholder takes the slot of each nested child, so size and positions match the source; the
// copy constructor relies on this to pair them.
std::vector<ObrixObject> shallow_items(const std::vector<ObrixObject>& src) {
  std::vector<ObrixObject> out;
  out.reserve(src.size());
  for (const auto& c : src) out.push_back(shallow_child(c));
  return out;
}

std::vector<std::pair<ObrixObject, ObrixObject>> shallow_pairs(
    const std::vector<std::pair<ObrixObject, ObrixObject>>& src) {
  std::vector<std::pair<ObrixObject, ObrixObject>> out;
  out.reserve(src.size());
  for (const auto& [k, v] : src) out.emplace_back(shallow_child(k), shallow_child(v));
  return out;
}

// A copy of `src` whose nested children are placeholders.
ObrixObject shallow_copy(const ObrixObject& src) {
  const auto& v = src.variant();
  switch (src.kind()) {
    case ObrixObject::Kind::List: return ObrixObject::List{shallow_items(std::get<ObrixObject::List>(v).items)};
    case ObrixObject::Kind::Tuple: return ObrixObject::Tuple{shallow_items(std::get<ObrixObject::Tuple>(v).items)};
    case ObrixObject::Kind::Set: return ObrixObject::Set{shallow_items(std::get<ObrixObject::Set>(v).items)};
    case ObrixObject::Kind::FrozenSet:
      return ObrixObject::FrozenSet{shallow_items(std::get<ObrixObject::FrozenSet>(v).items)};
    case ObrixObject::Kind::NamedTuple: {
      const auto& n = std::get<ObrixObject::NamedTuple>(v);
      return ObrixObject::NamedTuple{n.type_name, n.field_names, shallow_items(n.values)};
    }
    case ObrixObject::Kind::Dict: return ObrixObject::Dict{shallow_pairs(std::get<ObrixObject::Dict>(v).pairs)};
    case ObrixObject::Kind::Dataclass: {
      const auto& d = std::get<ObrixObject::Dataclass>(v);
      return ObrixObject::Dataclass{d.name, d.type_id, d.field_names, shallow_pairs(d.attrs), d.frozen};
    }
    default: {
      // The variant is assigned directly. Copying src as an ObrixObject would enter the copy
      // constructor, which calls this function again without end.
      ObrixObject out;
      out.variant() = v;  // a leaf: its copy cannot recurse
      return out;
    }
  }
}

// The pointers are borrowed from the object's own vectors and hold only while those are not
// resized or moved from.
std::vector<const ObrixObject*> child_ptrs(const ObrixObject& o) {
  std::vector<const ObrixObject*> out;
  for_each_child(o, [&](const ObrixObject& c) { out.push_back(&c); });
  return out;
}

// Everything but the children: kind, scalar fields and the child count.
bool shallow_equal(const ObrixObject& a, const ObrixObject& b) {
  // With equal kinds settled first, the std::get calls on b below cannot meet the wrong
  // alternative.
  if (a.kind() != b.kind()) return false;
  const auto& va = a.variant();
  const auto& vb = b.variant();
  switch (a.kind()) {
    case ObrixObject::Kind::List:
      return std::get<ObrixObject::List>(va).items.size() == std::get<ObrixObject::List>(vb).items.size();
    case ObrixObject::Kind::Tuple:
      return std::get<ObrixObject::Tuple>(va).items.size() == std::get<ObrixObject::Tuple>(vb).items.size();
    case ObrixObject::Kind::Set:
      return std::get<ObrixObject::Set>(va).items.size() == std::get<ObrixObject::Set>(vb).items.size();
    case ObrixObject::Kind::FrozenSet:
      return std::get<ObrixObject::FrozenSet>(va).items.size() == std::get<ObrixObject::FrozenSet>(vb).items.size();
    case ObrixObject::Kind::NamedTuple: {
      const auto& x = std::get<ObrixObject::NamedTuple>(va);
      const auto& y = std::get<ObrixObject::NamedTuple>(vb);
      return x.type_name == y.type_name && x.field_names == y.field_names && x.values.size() == y.values.size();
    }
    case ObrixObject::Kind::Dict:
      return std::get<ObrixObject::Dict>(va).pairs.size() == std::get<ObrixObject::Dict>(vb).pairs.size();
    case ObrixObject::Kind::Dataclass: {
      const auto& x = std::get<ObrixObject::Dataclass>(va);
      const auto& y = std::get<ObrixObject::Dataclass>(vb);
      return x.name == y.name && x.type_id == y.type_id && x.field_names == y.field_names && x.frozen == y.frozen &&
             x.attrs.size() == y.attrs.size();
    }
    default:
      // Leaves only: their == does not recurse.
      return std::visit(
          [&vb](const auto& x) -> bool {
            using T = std::decay_t<decltype(x)>;
            // Containers never get here at run time, but the visitor is compiled for every
            // alternative and the container records have no == of their own. This branch keeps it
            // compiling.
            if constexpr (std::is_same_v<T, ObrixObject::List> || std::is_same_v<T, ObrixObject::Tuple> ||
                          std::is_same_v<T, ObrixObject::Set> || std::is_same_v<T, ObrixObject::FrozenSet> ||
                          std::is_same_v<T, ObrixObject::NamedTuple> || std::is_same_v<T, ObrixObject::Dict> ||
                          std::is_same_v<T, ObrixObject::Dataclass>)
              return false;
            else
              return x == std::get<T>(vb);
          },
          va);
  }
}

}  // namespace

// The assignment in the body takes a temporary and so is a move; copy assignment would lead back
// into this constructor. For [[1], 2] it first gives [None, 2] and one queued pair; handling that
// pair replaces None with [1].
ObrixObject::ObrixObject(const ObrixObject& other) : v_(None{}) {
  *this = shallow_copy(other);
  if (!has_children(other)) return;
  // Fill the placeholders level by level; the destination vectors are never
  // resized once built, so the pointers stay valid.
  std::vector<std::pair<const ObrixObject*, ObrixObject*>> work;
  // Both objects are walked in the same order, so s[i] is the source of the i-th child of dst.
  // This needs dst to be a finished shallow copy of src already.
  auto push_nested = [&work](const ObrixObject& src, ObrixObject& dst) {
    std::vector<const ObrixObject*> s = child_ptrs(src);
    std::size_t i = 0;
    for_each_child(dst, [&](ObrixObject& d) {
      if (has_children(*s[i])) work.emplace_back(s[i], &d);
      ++i;
    });
  };
  push_nested(other, *this);
  while (!work.empty()) {
    // The pair is copied out before the pop, since pushing more work may move the vector's
    // storage.
    auto [src, dst] = work.back();
    work.pop_back();
    *dst = shallow_copy(*src);
    // Only now does dst hold the placeholders of its own level, so they can be queued only after
    // the assignment.
    push_nested(*src, *dst);
  }
}

ObrixObject& ObrixObject::operator=(const ObrixObject& other) {
  // The copy is complete before the old value goes. If copying throws, the target is unchanged,
  // and assigning an object one of its own descendants works, although the source dies with the
  // old tree.
  if (this != &other) *this = ObrixObject(other);
  return *this;
}

namespace {

// Takes apart a container whose children have children of their own, so
// destroying a deep tree never recurses deeply.
[[gnu::noinline]] void detach_nested(ObrixObject& root) {
  bool nested = false;
  for_each_child(root, [&nested](const ObrixObject& c) { nested = nested || has_children(c); });
  if (!nested) return;  // the members' own destruction goes one level down only
  std::vector<ObrixObject> stack;
  auto detach = [&stack](ObrixObject& o) {
    for_each_child(o, [&stack](ObrixObject& c) {
      if (has_children(c)) stack.push_back(std::move(c));
    });
  };
  detach(root);
  while (!stack.empty()) {
    // Moved into a local because detach pushes onto the same stack. At the end of each round o is
    // destroyed with no nested children left, so its own destructor stops at the early return
    // above.
    ObrixObject o = std::move(stack.back());
    stack.pop_back();
    detach(o);
  }
}

}  // namespace

ObrixObject::~ObrixObject() {
  // Most objects hold no children: they skip the walk.
  switch (kind()) {
    // The variant itself is destroyed after this body, when only shallow children remain in it.
    case Kind::List:
    case Kind::Tuple:
    case Kind::Set:
    case Kind::FrozenSet:
    case Kind::NamedTuple:
    case Kind::Dict:
    case Kind::Dataclass: detach_nested(*this); break;
    default: break;
  }
}

// Children are compared by position, also in Set, FrozenSet and Dict, so the same members stored
// in another order compare unequal. Kinds must match too: Int 1 differs from Bool true.
bool operator==(const ObrixObject& a, const ObrixObject& b) {
  std::vector<std::pair<const ObrixObject*, const ObrixObject*>> work{{&a, &b}};
  while (!work.empty()) {
    auto [x, y] = work.back();
    work.pop_back();
    // This also proves that both sides have the same number of children, which keeps ys[i] below
    // in range.
    if (!shallow_equal(*x, *y)) return false;
    if (!has_children(*x)) continue;
    std::vector<const ObrixObject*> ys = child_ptrs(*y);
    std::size_t i = 0;
    for_each_child(*x, [&](const ObrixObject& c) { work.emplace_back(&c, ys[i++]); });
  }
  return true;
}

// Each entry carries its own level, so no recursion is needed to count. [[1]] puts the outer list
// at 1, the inner at 2 and the number at 3, giving 3; an empty list gives 1.
std::size_t ObrixObject::depth() const {
  std::size_t best = 0;
  std::vector<std::pair<const ObrixObject*, std::size_t>> work{{this, 1}};
  while (!work.empty()) {
    auto [o, d] = work.back();
    work.pop_back();
    if (d > best) best = d;
    for_each_child(*o, [&work, d = d](const ObrixObject& c) { work.emplace_back(&c, d + 1); });
  }
  return best;
}

std::string_view obrix_object_kind_name(ObrixObject::Kind k) noexcept {
  // Indexed by variant number, so the names must follow the order of Kind.
  static constexpr std::string_view kNames[ObrixObject::kKindCount] = {
      "Ellipsis", "NotImplemented", "None",      "Bool",     "Int",       "BigInt",         "Float",
      "String",   "Bytes",          "List",      "Tuple",    "NamedTuple", "Dict",          "Set",
      "FrozenSet", "Date",          "DateTime",  "TimeDelta", "TimeZone", "Exception",      "Type",
      "BuiltinFunction", "Path",    "FileHandle", "Dataclass", "Function", "Repr",          "Cycle",
  };
  auto i = static_cast<std::uint8_t>(k);
  return i < ObrixObject::kKindCount ? kNames[i] : std::string_view("?");
}

namespace {
// Int holds a signed 64-bit value, so anything from 2^63 up becomes a BigInt instead of turning
// negative.
ObrixObject stat_int(std::uint64_t v) {
  if (v <= static_cast<std::uint64_t>(INT64_MAX)) return ObrixObject::integer(static_cast<std::int64_t>(v));
  std::string be(8, '\0');
  // Byte i, counted from the lowest, goes to place 7 - i, giving the big-endian order that
  // from_be_bytes reads.
  for (int i = 0; i < 8; ++i) be[static_cast<std::size_t>(7 - i)] = static_cast<char>((v >> (8 * i)) & 0xff);
  return ObrixBigInt::from_be_bytes(false, be);
}
}  // namespace

ObrixObject stat_result_object(std::uint64_t st_mode, std::uint64_t st_nlink, std::uint64_t st_size,
                               double atime, double mtime, double ctime) {
  ObrixObject::NamedTuple nt;
  nt.type_name = "StatResult";
  nt.field_names = {"st_mode", "st_ino",  "st_dev",   "st_nlink", "st_uid",
                    "st_gid",  "st_size", "st_atime", "st_mtime", "st_ctime"};
  // Only position ties a value to its name, so the pushes below must follow field_names exactly,
  // fixed zeros included.
  nt.values.reserve(10);
  nt.values.push_back(stat_int(st_mode));
  nt.values.push_back(ObrixObject::integer(0));
  nt.values.push_back(ObrixObject::integer(0));
  nt.values.push_back(stat_int(st_nlink));
  nt.values.push_back(ObrixObject::integer(0));
  nt.values.push_back(ObrixObject::integer(0));
  nt.values.push_back(stat_int(st_size));
  // The three times are Float values, while the seven fields before them are integers.
  nt.values.push_back(ObrixObject::floating(atime));
  nt.values.push_back(ObrixObject::floating(mtime));
  nt.values.push_back(ObrixObject::floating(ctime));
  return ObrixObject(std::move(nt));
}

}  // namespace obrix
