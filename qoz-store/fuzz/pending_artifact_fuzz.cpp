// libFuzzer entry for the pending-artifact decoder: any bytes are refused or
// decode to an artifact whose paths are canonical and whose encoding is a
// fixed point of encode(decode(...)).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "qoz-store/src/lib/pending.hpp"

namespace {

bool canonical(const qoz::VPath& p) {
  auto again = qoz::normalize_virtual_path(p.view());
  return again && *again == p;
}

// Encodes a decoded artifact as the writer would store it again.
std::string reencode(qoz::DecodedPendingArtifact d, const qoz::PendingArtifactLimits& limits) {
  if (d.full_receipt_detail) d.artifact.receipt.diff = d.artifact.diff.entries;
  auto bytes = qoz::encode_pending_artifact(d.artifact, limits);
  if (!bytes) std::abort();
  return std::move(bytes).value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qoz::PendingArtifactLimits limits;
  auto decoded = qoz::decode_pending_artifact_bytes(std::string_view(reinterpret_cast<const char*>(data), size), limits);
  if (!decoded) {
    if (decoded.error().to_string().empty()) std::abort();
    return 0;
  }
  const auto& a = decoded->artifact;
  for (const auto& e : a.diff.entries)
    if (!canonical(e.path)) std::abort();
  for (const auto& [path, dep] : a.read_set)
    if (!canonical(path)) std::abort();
  for (const auto& [path, dep] : a.write_set)
    if (!canonical(path)) std::abort();

  auto first = reencode(std::move(decoded).value(), limits);
  auto again = qoz::decode_pending_artifact_bytes(first, limits);
  if (!again) std::abort();
  if (reencode(std::move(again).value(), limits) != first) std::abort();
  return 0;
}
