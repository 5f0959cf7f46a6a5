#pragma once
// Unicode normalization forms NFC, NFD, NFKC and NFKD (UAX #15), with
// algorithmic Hangul (de)composition.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace obrix::unicode {

enum class NormalizationForm : std::uint8_t { NFC, NFD, NFKC, NFKD };

// Parses the exact texts "NFC", "NFD", "NFKC" and "NFKD".
std::optional<NormalizationForm> parse_normalization_form(std::string_view text) noexcept;

enum class QuickCheck : std::uint8_t { Yes, No, Maybe };

// The UAX #15 quick check: Yes and No are definite, Maybe needs a full
// comparison (only for NFC and NFKC).
QuickCheck quick_check(NormalizationForm form, std::u32string_view text) noexcept;
QuickCheck quick_check(NormalizationForm form, std::string_view utf8) noexcept;

// Receives normalized text one character at a time; returning false stops
// the normalization (a memory or time limit, say). A non-owning reference
// to a callable `bool(char32_t)` that must outlive the call it is passed to.
class CharSink {
 public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, CharSink>>>
  CharSink(F&& f) noexcept  // NOLINT: implicit by design
      : object_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* o, char32_t c) -> bool { return (*static_cast<std::remove_reference_t<F>*>(o))(c); }) {}

  bool operator()(char32_t c) const { return call_(object_, c); }

 private:
  void* object_;
  bool (*call_)(void*, char32_t);
};

// Normalizes text segment by segment, so the working memory stays bounded
// by the longest run of combining characters, not by the text. Returns false
// when the sink stopped it.
bool normalize_to(NormalizationForm form, std::u32string_view text, CharSink sink);
// UTF-8 input; ill-formed sequences are read as U+FFFD, encoded surrogates
// are kept.
bool normalize_to(NormalizationForm form, std::string_view utf8, CharSink sink);

std::u32string normalize(NormalizationForm form, std::u32string_view text);
std::string normalize(NormalizationForm form, std::string_view utf8);

bool is_normalized(NormalizationForm form, std::u32string_view text);
bool is_normalized(NormalizationForm form, std::string_view utf8);

}  // namespace obrix::unicode
