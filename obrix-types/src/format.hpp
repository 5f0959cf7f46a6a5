#pragma once
// Text forms shared by the interpreter and the public value model: the reprs
// of str, bytes and float, and the short text of a duration.
#include <cstdint>
#include <string>
#include <string_view>

namespace obrix {

// A duration in the largest unit whose whole part is not zero: "2.5s",
// "1.000000007s", "250ms", "1.5µs", "999ns", "0ns".
std::string format_duration(std::uint64_t secs, std::uint32_t nanos);
void format_duration_to(std::string& out, std::uint64_t secs, std::uint32_t nanos);

// Python's repr of a str (valid UTF-8): quote choice and escapes.
void format_str_repr(std::string& out, std::string_view text);
std::string format_str_repr(std::string_view text);

// Python's repr of a bytes value: b'...'.
std::string format_bytes_repr(std::string_view bytes);
void format_bytes_repr(std::string& out, std::string_view bytes);

// Python's repr of a float: shortest round-trip digits in Python's layout.
void format_float_repr(std::string& out, double value);
std::string format_float_repr(double value);

}  // namespace obrix
