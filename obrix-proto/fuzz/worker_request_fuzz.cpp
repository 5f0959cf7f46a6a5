// libFuzzer entry for the worker's request decoder: any bytes are refused
// with a reason or decode to a request whose encoding is a fixed point of
// encode(decode(...)).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "obrix-proto/src/requests.hpp"

namespace {

std::string encode(const obrix::WorkerRequest& r) {
  std::string out(obrix::request_encoded_len(r), '\0');
  obrix::wire::Writer w(reinterpret_cast<std::uint8_t*>(out.data()), out.size());
  obrix::encode_request(r, w);
  if (!w.full()) __builtin_trap();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto request = obrix::decode_worker_request(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!request.ok()) {
    if (request.error().description.empty()) __builtin_trap();
    return 0;
  }
  // A body without any arm decodes to nothing to send back.
  if (request->request.index() == 0) return 0;
  auto first = encode(*request);
  auto again = obrix::decode_worker_request(first);
  if (!again.ok() || again->request.index() != request->request.index() || encode(*again) != first) __builtin_trap();
  return 0;
}
