// Identity keys of builtin values, the bytes behind id() of builtins; id()
// of every value and the name tables of the text forms.
#include "obrix/src/values/identity.hpp"

#include <cstring>
#include <initializer_list>
#include <iterator>

#include "obrix-types/src/internal_error.hpp"
#include "obrix/src/values/bigint.hpp"
#include "obrix/src/heap/heap.hpp"
#include "obrix/src/values/intern.hpp"
#include "obrix/src/value.hpp"

namespace obrix {

// Derives a numeric identity for a value from its tag and contents, and maps operator and function
// numbers to text. A builtin is first serialised to a short byte key; identity_of packs that key,
// or another tag's own number, into a payload and places it above a five-bit tag code. py_id then
// turns the result into an integer value, using the heap only when it is too large for an
// immediate. Apart from that allocation no state is kept between calls. Asking for the key of a
// non-builtin value throws.
IdentityKey builtin_identity_key(const Value& v) {
  if (v.tag != ValueTag::Builtin) throw InternalError("builtin_identity_key of a non-builtin value");
  IdentityKey k{};
  auto put = [&k](std::uint8_t b) {
    if (k.len >= sizeof(k.bytes)) throw InternalError("identity key buffer full");
    k.bytes[k.len++] = b;
  };
  put(v.sub_byte());
  put(v.num_byte());
  if (v.builtins_kind() == BuiltinsKind::Type) {
    // An instance number is written seven bits at a time, low group first, with the high bit set
    // on every byte but the last: 300 becomes 0xAC, 0x02. Zero still yields one byte.
    if (v.num_byte() == kTypeNumberInstance) {
      std::uint64_t id = v.u;
      do {
        std::uint8_t b = id & 0x7f;
        id >>= 7;
        put(id != 0 ? static_cast<std::uint8_t>(b | 0x80) : b);
      } while (id != 0);
    } else if (v.num_byte() == kTypeNumberException) {
      put(static_cast<std::uint8_t>(v.u));
    }
  }
  return k;
}

}  // namespace obrix

// ---- id() and the name tables of the text forms ----

namespace obrix {

namespace {

// A leading byte 1 followed by the serialised bytes, read big-endian.
Identity compact_payload(const std::uint8_t* bytes, std::size_t n) {
  // The leading 1 preserves length and leading zeros: {0} gives 256 and {0, 0} gives 65536, where
  // a plain big-endian read would give 0 for both.
  Identity p = 1;
  for (std::size_t i = 0; i < n; ++i) p = (p << 8) | bytes[i];
  return p;
}

// r must be 1 to 63; 0 would shift by the full width, which is undefined.
constexpr std::uint64_t rotl(std::uint64_t x, unsigned r) noexcept { return (x << r) | (x >> (64 - r)); }

struct ModuleNames {
  std::initializer_list<std::string_view> functions;
};

// The outer position is the module number and the inner one the function number, so reordering or
// inserting entries changes which name a number gets.
const ModuleNames kModuleFunctionNames[] = {
    {{"gather", "run"}},
    {{"namedtuple"}},
    {{"loads", "dumps"}},
    {{"floor", "ceil",  "trunc",     "sqrt",  "isqrt",  "cbrt",    "pow",     "exp",       "exp2",  "expm1",
      "log",   "log1p", "log2",      "log10", "fabs",   "isnan",   "isinf",   "isfinite",  "copysign", "isclose",
      "nextafter", "ulp", "sin",     "cos",   "tan",    "asin",    "acos",    "atan",      "atan2", "sinh",
      "cosh",  "tanh",  "asinh",     "acosh", "atanh",  "degrees", "radians", "factorial", "gcd",   "lcm",
      "comb",  "perm",  "fmod",      "remainder", "modf", "frexp", "ldexp",   "gamma",     "lgamma", "erf",
      "erfc"}},
    {{"getenv", "listdir", "stat", "mkdir", "makedirs", "remove", "unlink", "rmdir", "rename", "replace",
      "fspath"}},
    {{"compile", "search", "match", "fullmatch", "findall", "sub", "split", "finditer", "escape"}},
    {{"category", "name", "lookup", "combining", "normalize", "is_normalized"}},
    {{"count", "repeat", "pairwise", "compress", "islice", "chain", "cycle"}},
    {{"dataclass", "is_dataclass"}},
};

}  // namespace

Identity identity_of(const Value& v) {
  std::uint64_t code = 0;
  Identity payload = 0;
  // There is no default case: a tag left out here would keep code 0 and payload 0, the identity of
  // Undefined.
  switch (v.tag) {
    case ValueTag::Undefined: code = 0; break;
    case ValueTag::Ellipsis: code = 1; break;
    case ValueTag::NotImplemented: code = 2; break;
    case ValueTag::None: code = 3; break;
    case ValueTag::Bool: code = 4; payload = v.i != 0 ? 1 : 0; break;
    case ValueTag::Int: {
      code = 5;
      std::uint64_t n = static_cast<std::uint64_t>(v.i);
      payload = v.i >= 0 ? n << 1 : ((~n) << 1) | 1;  // zigzag: -2n - 1 for negative n
      break;
    }
    case ValueTag::Float: {
      code = 6;
      std::uint64_t bits;
      std::memcpy(&bits, &v.f, 8);
      // Rotating moves the sign and exponent into the low 12 bits, so floats with few mantissa
      // bits get small payloads: 1.0 gives 0x3ff, 0.0 gives 0 and -0.0 gives 0x800.
      payload = rotl(bits, 12);
      break;
    }
    case ValueTag::InternString: code = 7; payload = v.string_id(); break;
    case ValueTag::InternBytes: code = 8; payload = v.bytes_id(); break;
    case ValueTag::InternLongInt: code = 9; payload = v.long_int_id(); break;
    case ValueTag::Builtin: {
      code = 10;
      IdentityKey k = builtin_identity_key(v);
      payload = compact_payload(k.bytes, k.len);
      break;
    }
    case ValueTag::ModuleFunction:
      code = 11;
      // Same layout as compact_payload over the two bytes module and function: module 2, function
      // 1 gives 65536 + 512 + 1 = 66049.
      payload = 65536u + v.module_number() * 256u + v.module_function_number();
      break;
    case ValueTag::DefFunction: code = 12; payload = v.function_id(); break;
    case ValueTag::Marker: {
      code = 14;
      std::uint8_t bytes[4];
      std::size_t n = 0;
      std::uint32_t idx = static_cast<std::uint32_t>(v.marker_id()) - kFirstStaticString;
      // Same seven-bit groups as in the builtin key; the bound on n keeps writes inside the
      // four-byte buffer, enough for indexes below 2^28.
      do {
        std::uint8_t b = idx & 0x7f;
        idx >>= 7;
        bytes[n++] = idx != 0 ? static_cast<std::uint8_t>(b | 0x80) : b;
      } while (idx != 0 && n < sizeof bytes);
      payload = compact_payload(bytes, n);
      break;
    }
    case ValueTag::Property: {
      code = 15;
      const std::uint8_t bytes[2] = {0, 0};
      payload = compact_payload(bytes, 2);
      break;
    }
    case ValueTag::Ref: code = 16; payload = v.heap_id(); break;
  }
  // Codes must stay below 32 or they would spill into the payload. Int 5 has payload 10, so its
  // identity is 10 * 32 + 5 = 325.
  return payload * 32 + code;
}

Value py_id(const Value& v, Heap& heap) {
  Identity id = identity_of(v);
  if (id < (Identity{1} << 63)) return Value::integer(static_cast<std::int64_t>(id));
  std::uint64_t limbs[2] = {static_cast<std::uint64_t>(id), static_cast<std::uint64_t>(id >> 64)};
  LongIntData d;
  // Limbs are passed least significant first (order -1), in native byte order; a zero high limb is
  // harmless.
  mpz_import(d.value.raw(), 2, -1, sizeof(std::uint64_t), 0, 0, limbs);
  return heap.allocate_value(make_heap_data<HeapKind::LongInt>(std::move(d)));
}

void append_identity_hex(std::string& out, Identity id) {
  // 32 digits hold all 128 bits. Digits come out lowest first and are appended in reverse.
  char buf[32];
  std::size_t n = 0;
  do {
    buf[n++] = "0123456789abcdef"[static_cast<unsigned>(id & 0xf)];
    id >>= 4;
  } while (id != 0);
  while (n > 0) out.push_back(buf[--n]);
}

std::string_view compare_op_symbol(CompareOp op) noexcept {
  // Indexed directly by the enum value with no range check, so the order must match CompareOp.
  static constexpr std::string_view kSymbols[] = {"==", "!=", "<", "<=", ">", ">=", "is", "is not", "in", "not in"};
  return kSymbols[static_cast<std::uint8_t>(op)];
}

std::string_view module_function_name(std::uint8_t module, std::uint8_t function) {
  // The module is tested first, so the function test never indexes past the table.
  if (module >= std::size(kModuleFunctionNames) || function >= kModuleFunctionNames[module].functions.size())
    throw InternalError("module function out of range: " + module_function_debug(module, function));
  return *(kModuleFunctionNames[module].functions.begin() + function);
}

std::string_view debug_property(bool alternate) noexcept {
  return alternate ? std::string_view("Os(\n    GetEnviron,\n)") : std::string_view("Os(GetEnviron)");
}

}  // namespace obrix
