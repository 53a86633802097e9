// The one conversion from text to a whole number, and the upper-casing that
// the control file and the drop files share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kit {

// Leading blanks are skipped, then an optional "+" or "-", then decimal
// digits or "$" and hexadecimal digits. Anything else in the rest (a
// trailing blank, a decimal point, a letter), an empty or blank text, a
// decimal value outside the 32-bit signed range or a hexadecimal one over
// 32 bits gives 0. A narrower field keeps the low 8 or 16 bits.
std::int32_t TextToNumber(std::string_view text);

// The letters a to z turned into A to Z; every other byte (code-page-437
// letters included) unchanged.
std::string UpperCase(std::string_view text);

}  // namespace kit
