#pragma once
// Unicode normalization forms NFC, NFD, NFKC and NFKD (UAX #15), with
// algorithmic Hangul (de)composition.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace obrix::unicode {

enum class NormalizationForm : std::uint8_t { NFC, NFD, NFKC, NFKD };

// Parses the exact texts "NFC", "NFD", "NFKC" and "NFKD".
std::optional<NormalizationForm> parse_normalization_form(std::string_view text) noexcept;

enum class QuickCheck : std::uint8_t { Yes, No, Maybe };

// The UAX #15 quick check: Yes and No are definite, Maybe needs a full
// comparison (only for NFC and NFKC).
QuickCheck quick_check(NormalizationForm form, std::u32string_view text) noexcept;

std::u32string normalize(NormalizationForm form, std::u32string_view text);
bool is_normalized(NormalizationForm form, std::u32string_view text);

// UTF-8 forms. Ill-formed input sequences are read as U+FFFD.
std::string normalize(NormalizationForm form, std::string_view utf8);
bool is_normalized(NormalizationForm form, std::string_view utf8);

}  // namespace obrix::unicode
