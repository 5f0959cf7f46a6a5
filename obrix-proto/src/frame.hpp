#pragma once
// Frames: a 4-byte little-endian length, then one protocol-buffer message.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "obrix-types/src/result.hpp"
#include "obrix-proto/src/requests.hpp"

namespace obrix {

// No frame body may exceed this in either direction.
inline constexpr std::uint32_t kMaxFrameBytes = 268'435'456;

// Learns which event kind field (1 to 12) a frame body carries by walking
// its top-level keys and lengths without decoding anything. Nothing when
// it carries none; the error text otherwise.
Result<std::optional<std::uint32_t>, std::string> prescan_event_kind(std::string_view body);

// A whole request frame (prefix and body) in one buffer of exact size.
// The caller has checked `request_encoded_len` against the frame limit.
std::vector<std::uint8_t> encode_request_frame(const WorkerRequest& r, std::uint32_t body_len);

}  // namespace obrix
