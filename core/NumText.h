#pragma once
// Numbers as text with '.' as the decimal separator whatever the process locale: files are
// exchanged between machines, and the GUI process runs under the user's locale.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvalis {

// A text that should have been a number. The message quotes the text.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Blanks and control characters (everything up to ' ') around a text removed.
std::string_view TrimBlanks(std::string_view AText);

// Decimal integer with an optional sign, blanks around it allowed, within 32 bits.
bool TryStrToInt(std::string_view AText, std::int32_t& AValue);
// As TryStrToInt, or EConvertError "'<text>' is not a valid integer value".
std::int32_t StrToInt(std::string_view AText);

// Decimal number with optional sign, fraction and exponent ("1.5", "-2e-3", "+.5"), blanks
// around it allowed. Infinities, NaN and hexadecimal forms are not numbers here.
bool TryStrToFloat(std::string_view AText, double& AValue);
// As TryStrToFloat, or EConvertError "'<text>' is not a valid floating point value".
double StrToFloat(std::string_view AText);

// printf's "%.<ADigits>d": at least ADigits digits, zero-padded, '-' before them when negative.
std::string FormatInt(std::int64_t AValue, int ADigits = 1);
// printf's "%<AWidth>.<ADecimals>f": fixed point, right-aligned in AWidth characters (wider
// when needed), always with '.'. Raises EMathError for NaN or infinity.
std::string FormatFixed(double AValue, int AWidth, int ADecimals);

}  // namespace orvalis
