// libFuzzer entry for the commit-journal reader. Each input is parsed as it
// is and once more with every record's checksum recomputed, so that mutations
// of the records reach the sequence checks. A journal that parses describes
// intents 0..n-1, each done but possibly the last.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "obrix-types/src/bytes_io.hpp"
#include "qoz-commit/src/journal.hpp"
#include "qoz-vfs/src/blake3.hpp"

namespace {

constexpr std::uint64_t kMaxBytes = 1 << 20;

std::string resealed(std::string_view bytes) {
  std::string out(bytes);
  for (std::size_t pos = 8; pos + 4 <= out.size();) {
    obrix::ByteReader lr(std::string_view(out).substr(pos, 4));
    std::uint32_t n = *lr.u32("length");
    if (n > 64 || out.size() - pos < std::size_t{n} + 36) break;
    std::string_view payload = std::string_view(out).substr(pos + 4, n);
    qoz::Blake3Hasher h;
    h.update(std::string_view("qoz\0commit-journal-record-v1\0", 29));
    obrix::ByteWriter len;
    len.u64(payload.size());
    h.update(len.view());
    h.update(payload);
    auto trailer = h.finalize();
    out.replace(pos + 4 + n, 32, reinterpret_cast<const char*>(trailer.data()), trailer.size());
    pos += std::size_t{n} + 36;
  }
  return out;
}

void check(std::string_view bytes) {
  auto journal = qoz::parse_commit_journal(bytes, kMaxBytes);
  if (!journal) {
    if (journal.error().to_string().empty()) std::abort();
    return;
  }
  const auto& j = *journal;
  std::uint32_t next = 0;
  for (const auto& [index, witnesses] : j.intents)
    if (index != next++) std::abort();
  for (const auto& [index, witness] : j.dones)
    if (!j.intents.count(index)) std::abort();
  if (j.intents.empty()) {
    if (j.pending_intent || !j.dones.empty()) std::abort();
    return;
  }
  if (j.last_index != j.intents.size() - 1) std::abort();
  if (j.dones.size() + (j.pending_intent ? 1 : 0) != j.intents.size()) std::abort();
  if (j.pending_intent && j.dones.count(j.last_index)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (size > kMaxBytes + 1) return 0;
  check(bytes);
  check(resealed(bytes));
  return 0;
}
