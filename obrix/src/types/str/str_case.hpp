#pragma once
// Case mapping and character classification of the str methods, by the
// Unicode 16.0 properties and full case mappings (no locale). `casefold`
// is `lower`; `capitalize` and `title` use uppercase, not titlecase,
// mappings; only `lower` applies Final_Sigma.
#include <string>
#include <string_view>

#include "obrix-types/src/result.hpp"
#include "obrix/src/heap/heap.hpp"
#include "obrix/src/limits/resource.hpp"

namespace obrix {

// Case mappings: the mapped text (at most three times the input's length),
// or the time-limit failure of the time check made every 64 KiB of input.
Result<std::string, ResourceError> text_lower(std::string_view s, Heap& heap);
Result<std::string, ResourceError> text_upper(std::string_view s, Heap& heap);
Result<std::string, ResourceError> text_capitalize(std::string_view s, Heap& heap);
Result<std::string, ResourceError> text_title(std::string_view s, Heap& heap);
Result<std::string, ResourceError> text_swapcase(std::string_view s, Heap& heap);

// Predicates: all false for the empty text except `text_isascii`.
bool text_isalpha(std::string_view s) noexcept;
bool text_isdigit(std::string_view s) noexcept;
bool text_isalnum(std::string_view s) noexcept;
bool text_isnumeric(std::string_view s) noexcept;
bool text_isdecimal(std::string_view s) noexcept;
bool text_isspace(std::string_view s) noexcept;
bool text_islower(std::string_view s) noexcept;
bool text_isupper(std::string_view s) noexcept;
bool text_istitle(std::string_view s) noexcept;
bool text_isascii(std::string_view s) noexcept;
bool text_isidentifier(std::string_view s) noexcept;

// The characters of the system's decimal-digit table.
bool is_decimal_digit(char32_t c) noexcept;

}  // namespace obrix
