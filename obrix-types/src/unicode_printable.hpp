#pragma once
// Whether a code point is shown as itself in the repr of a str: false for
// the general categories Cc, Cf, Zl, Zp, Co, Zs (other than the space), Cs
// and Cn, which the repr escapes.
namespace obrix {

bool is_unicode_printable(char32_t cp) noexcept;

}  // namespace obrix
