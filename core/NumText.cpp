/*
 * Parses and formats decimal numbers without the locale. TrimBlanks feeds both parsers; the Try
 * functions validate the whole text by hand and return false on any failure, and the StrTo
 * wrappers turn that false into EConvertError quoting the text. The formatters get their digits
 * from to_chars: the screen variant clamps the decimals and drops the sign of a zero, and the file
 * variant refuses non-finite values and pads to a width.
 */
#include "core/NumText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/Arith.h"

namespace orvalis {

namespace {
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}
}  // namespace

std::string_view TrimBlanks(std::string_view AText)
{
    std::size_t b = 0;
    std::size_t e = AText.size();
    // Bytes are compared unsigned so that bytes 128..255 count as text, not as blanks.
    while (b < e && static_cast<unsigned char>(AText[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(AText[e - 1]) <= ' ')
        --e;
    return AText.substr(b, e - b);
}

bool TryStrToInt(std::string_view AText, std::int32_t& AValue)
{
    std::string_view t = TrimBlanks(AText);
    bool negative = false;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        negative = t[0] == '-';
        t.remove_prefix(1);
    }
    if (t.empty())
        return false;
    std::int64_t v = 0;
    for (char c : t) {
        if (!IsDigit(c))
            return false;
        v = v * 10 + (c - '0');
        // The bound is 2^31, not 2^31 - 1, so that "-2147483648" is accepted. Stopping here also
        // keeps v from overflowing on long runs of digits.
        if (v > 2147483648LL)
            return false;
    }
    if (negative)
        v = -v;
    // "2147483648" reaches here positive and is refused; "-2147483648" was negated first and
    // passes.
    if (v > 2147483647LL)
        return false;
    AValue = static_cast<std::int32_t>(v);
    return true;
}

std::int32_t StrToInt(std::string_view AText)
{
    std::int32_t v = 0;
    if (!TryStrToInt(AText, v))
        throw EConvertError("'" + std::string(AText) + "' is not a valid integer value");
    return v;
}

bool TryStrToFloat(std::string_view AText, double& AValue)
{
    std::string_view t = TrimBlanks(AText);
    bool negative = false;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        negative = t[0] == '-';
        t.remove_prefix(1);
    }
    // Only plain decimal forms: mantissa digits with at most one '.', then an optional exponent.
    std::size_t i = 0;
    std::size_t digits = 0;
    while (i < t.size() && IsDigit(t[i])) {
        ++i;
        ++digits;
    }
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && IsDigit(t[i])) {
            ++i;
            ++digits;
        }
    }
    // A lone "." or a sign alone has no digits and is refused, while "5." and ".5" pass.
    if (digits == 0)
        return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < t.size() && (t[j] == '+' || t[j] == '-'))
            ++j;
        if (j >= t.size() || !IsDigit(t[j]))
            return false;
        while (j < t.size() && IsDigit(t[j]))
            ++j;
        i = j;
    }
    if (i != t.size())
        return false;
    // from_chars takes no '+' and no leading '.', both of which are fine here; it never looks
    // at the locale.
    double v = 0.0;
    const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // Overflow is not a number we can use; underflow reads as zero.
        std::size_t e = t.find_first_of("eE");
        // A negative exponent means the value was too small, so "1e-400" reads as 0; "1e400" is
        // refused.
        if (e != std::string_view::npos && e + 1 < t.size() && t[e + 1] == '-')
            v = 0.0;
        else
            return false;
    } else if (ec != std::errc() || ptr != t.data() + t.size()) {
        return false;
    }
    if (!std::isfinite(v))
        return false;
    // The sign is applied after parsing, so "-0" gives a negative zero.
    AValue = negative ? -v : v;
    return true;
}

double StrToFloat(std::string_view AText)
{
    double v = 0.0;
    if (!TryStrToFloat(AText, v))
        throw EConvertError("'" + std::string(AText) + "' is not a valid floating point value");
    return v;
}

std::string FormatInt(std::int64_t AValue, int ADigits)
{
    // The magnitude as unsigned: no overflow for the most negative value.
    const std::uint64_t mag = AValue < 0 ? 0 - static_cast<std::uint64_t>(AValue) : static_cast<std::uint64_t>(AValue);
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, mag);
    const std::string digits(buf, res.ptr);
    std::string out;
    if (AValue < 0)
        out += '-';
    // An ADigits at or below the digit count, zero or negative included, adds no zeros. The '-'
    // goes before the padding, so -5 with 3 digits gives "-005".
    if (static_cast<int>(digits.size()) < ADigits)
        out.append(static_cast<std::size_t>(ADigits) - digits.size(), '0');
    out += digits;
    return out;
}

namespace {

// The digits of AValue in fixed point, as to_chars writes them (locale-free).
std::string FixedDigits(double AValue, int ADecimals)
{
    char buf[400];  // the largest double in fixed point has 309 integer digits
    const auto res = std::to_chars(buf, buf + sizeof buf, AValue, std::chars_format::fixed, ADecimals);
    // to_chars fails only when the text does not fit in buf. The screen path's clamp to 30
    // decimals keeps it within 400, while the file path passes its decimals unclamped.
    if (res.ec != std::errc())
        RaiseMathError(TMathFault::mfOverflow);
    return std::string(buf, res.ptr);
}

}  // namespace

std::string FormatFixed(double AValue, int ADecimals)
{
    std::string text = FixedDigits(AValue, std::clamp(ADecimals, 0, 30));
    // A '-' with no nonzero digit is a zero after rounding: -0.001 at two decimals gives "-0.00",
    // which becomes "0.00".
    if (!text.empty() && text[0] == '-' && text.find_first_of("123456789") == std::string::npos)
        text.erase(0, 1);
    return text;
}

std::string FormatFixed(double AValue, int AWidth, int ADecimals)
{
    // Raises EMathError for NaN or infinity before any text is made; the returned value is not
    // used.
    CheckFinite(AValue);
    std::string text = FixedDigits(AValue, ADecimals);
    // AWidth is a minimum, and a longer text is kept whole.
    if (static_cast<int>(text.size()) < AWidth)
        text.insert(0, static_cast<std::size_t>(AWidth) - text.size(), ' ');
    return text;
}

}  // namespace orvalis
