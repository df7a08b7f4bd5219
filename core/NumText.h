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
// Fixed point with '.' whatever the process locale, in two flavours that differ on purpose:
// - for files, printf's "%<AWidth>.<ADecimals>f": right-aligned in AWidth characters (wider when
//   needed), "-0.00" kept as printf writes it; raises EMathError for NaN or infinity, which no
//   file may carry;
// - for the screen, "%.<ADecimals>f" with ADecimals clamped to 0..30: no width, a negative
//   zero shown as "0.00" (it would read as a negative value where there is none), and "nan" or
//   "inf" passed through as text, so a view never raises while painting.
std::string FormatFixed(double AValue, int AWidth, int ADecimals);
std::string FormatFixed(double AValue, int ADecimals);

}  // namespace orvalis
