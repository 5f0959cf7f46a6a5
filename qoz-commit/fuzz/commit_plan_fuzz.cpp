// libFuzzer entry for the commit-plan decoder. Each input is decoded as it
// is and once more with its trailer recomputed, so that mutations of the body
// reach the structural checks instead of stopping at the checksum. A plan
// that decodes has canonical paths and encodes back to exactly its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "obrix-types/src/bytes_io.hpp"
#include "qoz-commit/src/plan.hpp"
#include "qoz-vfs/src/blake3.hpp"

namespace {

std::string resealed(std::string_view bytes) {
  std::string_view body = bytes.substr(0, bytes.size() - 32);
  qoz::Blake3Hasher h;
  h.update(std::string_view("qoz\0commit-plan-v1\0", 19));
  obrix::ByteWriter len;
  len.u64(body.size());
  h.update(len.view());
  h.update(body);
  auto trailer = h.finalize();
  return std::string(body) + std::string(reinterpret_cast<const char*>(trailer.data()), trailer.size());
}

bool canonical(const qoz::VPath& p) {
  auto again = qoz::normalize_virtual_path(p.view());
  return again && *again == p;
}

void check(std::string_view bytes) {
  const qoz::CommitLimits limits;
  auto plan = qoz::decode_commit_plan(bytes, limits.max_operations, limits.max_path_bytes);
  if (!plan) {
    if (std::string_view(qoz::plan_error_text(plan.error())).empty()) std::abort();
    return;
  }
  for (const auto& op : plan->operations)
    if (!canonical(op.path)) std::abort();
  for (const auto& fs : plan->final_states)
    if (!canonical(fs.path)) std::abort();
  auto encoded = qoz::encode_commit_plan(*plan);
  if (!encoded || *encoded != bytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check(bytes);
  if (size >= 40) check(resealed(bytes));
  return 0;
}
