/*
 * Parses SCPI program lines and formats responses. SplitScpiLine cuts a line into commands at
 * semicolons outside quotes. ParseScpiCommand splits each command into header nodes and typed
 * parameter texts, and ScpiNumber, ScpiInteger and ScpiBool then turn those texts into values. The
 * remaining functions match mnemonics in long or short form and build response text in 7-bit
 * ASCII. Every failure is raised as an EScpiError whose message starts with the standard text of
 * its code.
 */
#include "scpi/ScpiParser.h"

#include <array>
#include <charconv>
#include <cmath>
#include <utility>

namespace orvalis {

namespace {

// ASCII only, so the result does not depend on the locale.
char Upper(char C)
{
    return (C >= 'a' && C <= 'z') ? char(C - 'a' + 'A') : C;
}
bool IsLetter(char C)
{
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z');
}
bool IsDigit(char C)
{
    return C >= '0' && C <= '9';
}
bool IsBlank(char C)
{
    return C == ' ' || C == '\t' || C == '\r';
}
std::string_view Trim(std::string_view S)
{
    while (!S.empty() && IsBlank(S.front()))
        S.remove_prefix(1);
    while (!S.empty() && IsBlank(S.back()))
        S.remove_suffix(1);
    return S;
}
std::string UpperText(std::string_view S)
{
    std::string r(S);
    for (char& c : r)
        c = Upper(c);
    return r;
}
// Part of an input shown in an error message: printable ASCII only, and not too long.
std::string Shown(std::string_view S)
{
    // Only the first 40 bytes are shown, with any byte outside printable ASCII as '?', and "..."
    // marks a cut.
    std::string r;
    for (char c : S.substr(0, 40))
        r += (c >= 0x20 && c < 0x7f) ? c : '?';
    if (S.size() > 40)
        r += "...";
    return r;
}

constexpr std::size_t MaxMnemonic = 12;  // the standard's limit for one mnemonic

// Trailing digits form the numeric suffix, so "MARK2" gives mnemonic "MARK" and suffix 2. AWhole
// is only used for the error message.
TScpiNode ParseNode(std::string_view ANode, std::string_view AWhole)
{
    if (ANode.empty() || !IsLetter(ANode.front()))
        throw EScpiError(scpierr::SyntaxError, Shown(AWhole));
    std::size_t end = ANode.size();
    while (end > 0 && IsDigit(ANode[end - 1]))
        --end;
    for (std::size_t i = 0; i < end; ++i)
        if (!IsLetter(ANode[i]) && !IsDigit(ANode[i]) && ANode[i] != '_')
            throw EScpiError(scpierr::InvalidCharacter, Shown(AWhole));
    // The length limit counts the mnemonic without its suffix digits.
    if (end > MaxMnemonic)
        throw EScpiError(scpierr::ProgramMnemonicTooLong, Shown(AWhole));
    TScpiNode node;
    node.Mnemonic = UpperText(ANode.substr(0, end));
    if (end < ANode.size()) {
        const std::string_view digits = ANode.substr(end);
        // At most six suffix digits are accepted, so the value (at most 999999) fits an int.
        if (digits.size() > 6)
            throw EScpiError(scpierr::HeaderSuffixOutOfRange, Shown(AWhole));
        int value = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), value);
        node.Suffix = value;
    }
    return node;
}

// Classifies the first character and checks the rest of the text against that kind. Quotes are
// stripped only from strings; numbers and words are uppercased.
TScpiParam ParseParam(std::string_view AText)
{
    TScpiParam p;
    if (AText.empty())
        throw EScpiError(scpierr::MissingParameter);
    const char first = AText.front();
    if (first == '"' || first == '\'') {
        // A string must end with the same quote it opened with; a lone quote is too short.
        if (AText.size() < 2 || AText.back() != first)
            throw EScpiError(scpierr::StringDataError, Shown(AText));
        p.Kind = TScpiParamKind::String;
        const std::string_view inner = AText.substr(1, AText.size() - 2);
        for (std::size_t i = 0; i < inner.size(); ++i) {
            if (inner[i] == first) {
                // A quote inside must be doubled.
                if (i + 1 >= inner.size() || inner[i + 1] != first)
                    throw EScpiError(scpierr::StringDataError, Shown(AText));
                // A doubled quote adds one quote character, so 'it''s' yields it's.
                ++i;
            }
            p.Text += inner[i];
        }
        return p;
    }
    // A number may carry letters for its unit or exponent, as "7.1MHz" or "1e6"; the text is
    // stored uppercased and checked by ScpiNumber.
    if (IsDigit(first) || first == '+' || first == '-' || first == '.') {
        p.Kind = TScpiParamKind::Number;
        for (char c : AText)
            if (!IsLetter(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.')
                throw EScpiError(scpierr::NumericDataError, Shown(AText));
        p.Text = UpperText(AText);
        return p;
    }
    if (IsLetter(first)) {
        p.Kind = TScpiParamKind::Word;
        for (char c : AText)
            if (!IsLetter(c) && !IsDigit(c) && c != '_')
                throw EScpiError(scpierr::InvalidCharacter, Shown(AText));
        if (AText.size() > MaxMnemonic)
            throw EScpiError(scpierr::ProgramMnemonicTooLong, Shown(AText));
        p.Text = UpperText(AText);
        return p;
    }
    // '#' opens block data, which is not accepted as a parameter here; any other leading character
    // is invalid.
    throw EScpiError(first == '#' ? scpierr::DataTypeError : scpierr::InvalidCharacter, Shown(AText));
}

}  // namespace

// Searches the table in order; any code not listed gives the generic "Error".
std::string ScpiErrorText(int ACode)
{
    static const std::array<std::pair<int, const char*>, 29> texts = {{
        {scpierr::NoError, "No error"},
        {scpierr::CommandError, "Command error"},
        {scpierr::InvalidCharacter, "Invalid character"},
        {scpierr::SyntaxError, "Syntax error"},
        {scpierr::DataTypeError, "Data type error"},
        {scpierr::ParameterNotAllowed, "Parameter not allowed"},
        {scpierr::MissingParameter, "Missing parameter"},
        {scpierr::HeaderSeparatorError, "Header separator error"},
        {scpierr::ProgramMnemonicTooLong, "Program mnemonic too long"},
        {scpierr::UndefinedHeader, "Undefined header"},
        {scpierr::HeaderSuffixOutOfRange, "Header suffix out of range"},
        {scpierr::NumericDataError, "Numeric data error"},
        {scpierr::InvalidSuffix, "Invalid suffix"},
        {scpierr::StringDataError, "String data error"},
        {scpierr::ExecutionError, "Execution error"},
        {scpierr::InitIgnored, "Init ignored"},
        {scpierr::SettingsConflict, "Settings conflict"},
        {scpierr::DataOutOfRange, "Data out of range"},
        {scpierr::IllegalParameterValue, "Illegal parameter value"},
        {scpierr::DataStale, "Data corrupt or stale"},
        {scpierr::HardwareMissing, "Hardware missing"},
        {scpierr::MassStorageError, "Mass storage error"},
        {scpierr::FileNameNotFound, "File name not found"},
        {scpierr::FileNameError, "File name error"},
        {scpierr::QueueOverflow, "Queue overflow"},
        {scpierr::InputBufferOverrun, "Input buffer overrun"},
        {scpierr::QueryInterrupted, "Query INTERRUPTED"},
        {-240, "Hardware error"},
        {-220, "Parameter error"},
    }};
    for (const auto& [code, text] : texts)
        if (code == ACode)
            return text;
    return "Error";
}

// The message is the standard text, plus "; " and the detail when one is given, as in "File name
// error; no such folder".
EScpiError::EScpiError(int ACode, const std::string& ADetail)
    : std::runtime_error(ADetail.empty() ? ScpiErrorText(ACode) : ScpiErrorText(ACode) + "; " + ADetail),
      FCode(ACode),
      FDetail(ADetail)
{
}

std::vector<std::string> SplitScpiLine(std::string_view ALine, bool* AUnterminated)
{
    std::vector<std::string> result;
    std::string current;
    char quote = 0;
    // The quote state is tracked only so that semicolons inside strings stay in the current piece;
    // the quotes themselves are copied.
    for (char c : ALine) {
        if (quote) {
            if (c == quote)
                quote = 0;  // a doubled quote closes and opens again: the same text
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == ';') {
            // Blank pieces are dropped, so "*RST;;*CLS;" gives two commands, each trimmed.
            if (!Trim(current).empty())
                result.emplace_back(Trim(current));
            current.clear();
            continue;
        }
        current += c;
    }
    // An open string at the end throws when no flag pointer is given. With a pointer, the flag is
    // set instead and the pieces found so far are returned.
    if (quote && !AUnterminated)
        throw EScpiError(scpierr::StringDataError, "unterminated string");
    if (AUnterminated)
        *AUnterminated = quote != 0;
    if (!Trim(current).empty())
        result.emplace_back(Trim(current));
    return result;
}

bool ScpiLooksLikeQuery(std::string_view AText)
{
    const std::string_view text = Trim(AText);
    std::size_t end = 0;
    while (end < text.size() && !IsBlank(text[end]))
        ++end;
    // Only the header, before the first blank, is searched, so a '?' inside a parameter does not
    // count.
    return text.substr(0, end).find('?') != std::string_view::npos;
}

TScpiCommand ParseScpiCommand(std::string_view AText)
{
    const std::string_view text = Trim(AText);
    TScpiCommand cmd;
    if (text.empty())
        throw EScpiError(scpierr::SyntaxError, "empty command");
    // The header ends at the first blank.
    std::size_t headerEnd = 0;
    while (headerEnd < text.size() && !IsBlank(text[headerEnd]))
        ++headerEnd;
    std::string_view header = text.substr(0, headerEnd);
    const std::string_view rest = Trim(text.substr(headerEnd));
    // The '?' is taken from the end of the whole header, so "SENS:FREQ:STAR?" queries a three-node
    // header.
    if (!header.empty() && header.back() == '?') {
        cmd.Query = true;
        header.remove_suffix(1);
    }
    if (!header.empty() && header.front() == '*') {
        cmd.Common = true;
        header.remove_prefix(1);
        cmd.Nodes.push_back(ParseNode(header, text));
        // A common header may not carry a numeric suffix.
        if (cmd.Nodes.front().Suffix >= 0)
            throw EScpiError(scpierr::UndefinedHeader, Shown(text));
    } else {
        if (!header.empty() && header.front() == ':') {
            cmd.Absolute = true;
            header.remove_prefix(1);
        }
        if (header.empty())
            throw EScpiError(scpierr::SyntaxError, Shown(text));
        std::size_t start = 0;
        while (true) {
            const std::size_t colon = header.find(':', start);
            const std::string_view piece =
                header.substr(start, colon == std::string_view::npos ? colon : colon - start);
            // A '?' left inside a node, as in "SENS:FREQ?:STAR", is a syntax error; an empty node
            // from "::" fails in ParseNode.
            if (piece.find('?') != std::string_view::npos)
                throw EScpiError(scpierr::SyntaxError, Shown(text));
            cmd.Nodes.push_back(ParseNode(piece, text));
            if (colon == std::string_view::npos)
                break;
            start = colon + 1;
        }
    }
    if (rest.empty())
        return cmd;
    // Parameters: split at commas outside quotes.
    std::string piece;
    char quote = 0;
    auto flush = [&] {
        cmd.Params.push_back(ParseParam(Trim(piece)));
        piece.clear();
    };
    // Parameters are split at commas outside quotes. An empty parameter, from "1,,2" or a trailing
    // comma, raises a missing-parameter error through ParseParam.
    for (char c : rest) {
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == ',') {
            flush();
            continue;
        }
        piece += c;
    }
    if (quote)
        throw EScpiError(scpierr::StringDataError, "unterminated string");
    flush();
    return cmd;
}

double ScpiNumber(const TScpiParam& AParam, bool AFrequency)
{
    if (AParam.Kind != TScpiParamKind::Number)
        throw EScpiError(scpierr::DataTypeError, "a number is needed");
    const std::string& t = AParam.Text;
    const char* begin = t.data();
    const char* end = t.data() + t.size();
    // from_chars does not accept a leading '+', so it is skipped here.
    if (*begin == '+')
        ++begin;
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec == std::errc::result_out_of_range)
        throw EScpiError(scpierr::DataOutOfRange, Shown(t));
    if (ec != std::errc() || ptr == begin)
        throw EScpiError(scpierr::NumericDataError, Shown(t));
    // Whatever from_chars leaves unread is treated as the unit. The text is already uppercase, so
    // "7.1MHZ" gives 7100000.
    const std::string unit(ptr, end);
    if (!unit.empty()) {
        double factor = 0.0;
        if (AFrequency) {
            if (unit == "HZ")
                factor = 1.0;
            else if (unit == "KHZ")
                factor = 1e3;
            else if (unit == "MHZ")
                factor = 1e6;
            else if (unit == "GHZ")
                factor = 1e9;
        }
        // A unit on a non-frequency value, or an unknown unit, is an invalid suffix.
        if (factor == 0.0)
            throw EScpiError(scpierr::InvalidSuffix, Shown(t));
        value *= factor;
    }
    // A value that overflows only after scaling, such as "1E300GHZ", is caught here.
    if (!std::isfinite(value))
        throw EScpiError(scpierr::DataOutOfRange, Shown(t));
    return value;
}

std::int64_t ScpiInteger(const TScpiParam& AParam, std::int64_t AMin, std::int64_t AMax)
{
    const double v = ScpiNumber(AParam);
    // Fractions are refused, while "1E3" is accepted as 1000.
    if (v != std::floor(v))
        throw EScpiError(scpierr::NumericDataError, "a whole number is needed");
    if (v < double(AMin) || v > double(AMax))
        throw EScpiError(scpierr::DataOutOfRange, "allowed: " + std::to_string(AMin) + " to " + std::to_string(AMax));
    return std::int64_t(v);
}

bool ScpiBool(const TScpiParam& AParam)
{
    if (AParam.Kind == TScpiParamKind::Word) {
        if (AParam.Text == "ON")
            return true;
        if (AParam.Text == "OFF")
            return false;
    } else if (AParam.Kind == TScpiParamKind::Number) {
        // Compared as written, so "1.0" or "+1" are not accepted as true.
        if (AParam.Text == "1")
            return true;
        if (AParam.Text == "0")
            return false;
    }
    throw EScpiError(scpierr::IllegalParameterValue, "ON, OFF, 1 or 0");
}

bool ScpiMnemonicMatches(std::string_view AInput, std::string_view APattern)
{
    // The short form keeps every character of the pattern that is not lowercase: "FREQuency" gives
    // "FREQ". Only that form or the full name matches, so "FREQU" does not.
    std::string shortForm;
    for (char c : APattern)
        if (!(c >= 'a' && c <= 'z'))
            shortForm += c;
    const std::string input = UpperText(AInput);
    return input == shortForm || input == UpperText(APattern);
}

bool ScpiWordIs(const TScpiParam& AParam, std::string_view APattern)
{
    return AParam.Kind == TScpiParamKind::Word && ScpiMnemonicMatches(AParam.Text, APattern);
}

std::string ScpiQuote(std::string_view AText)
{
    // A quote inside is doubled, and carriage returns are dropped.
    std::string r = "\"";
    for (char c : AText) {
        if (c == '"')
            r += "\"\"";
        else if (c == '\n')
            r += "\\n";  // a response is one line: line breaks travel as backslash-n
        else if (c == '\r')
            continue;
        else
            r += c;
    }
    return r + '"';
}

namespace {

// The signs the program's texts use, spelt in ASCII.
struct TAsciiSpelling {
    char32_t Code;
    const char* Text;
};
// Each entry maps one character to its ASCII spelling; characters not listed become '?'.
constexpr TAsciiSpelling AsciiSpellings[] = {
    {U'\u00a0', " "},     {U'\u00b0', "deg"},   {U'\u00b1', "+/-"},  {U'\u00b2', "^2"},    {U'\u00b3', "^3"},
    {U'\u00b5', "u"},     {U'\u00b7', "*"},     {U'\u00d7', "x"},    {U'\u0393', "Gamma"}, {U'\u0394', "Delta"},
    {U'\u03a9', "Ohm"},   {U'\u03bc', "u"},     {U'\u03c3', "sigma"}, {U'\u03c4', "tau"},  {U'\u03c9', "omega"},
    {U'\u2013', "-"},     {U'\u2014', "-"},     {U'\u2018', "'"},    {U'\u2019', "'"},     {U'\u201c', "\""},
    {U'\u201d', "\""},    {U'\u2026', "..."},   {U'\u2126', "Ohm"},  {U'\u2192', "->"},    {U'\u2212', "-"},
    {U'\u221a', "sqrt"},  {U'\u221e', "inf"},   {U'\u2220', "arg "}, {U'\u2248', "~"},     {U'\u2264', "<="},
    {U'\u2265', ">="},
};

}  // namespace

std::string ScpiAscii(std::string_view AText)
{
    std::string r;
    r.reserve(AText.size());
    std::size_t i = 0;
    while (i < AText.size()) {
        const auto b = static_cast<unsigned char>(AText[i]);
        if (b < 0x80) {
            r += char(b);
            ++i;
            continue;
        }
        // One UTF-8 sequence; a malformed one is one '?' per byte.
        const std::size_t len = b >= 0xf0 && b < 0xf8 ? 4 : b >= 0xe0 ? 3 : b >= 0xc2 && b < 0xe0 ? 2 : 0;
        char32_t code = len == 4 ? b & 0x07u : len == 3 ? b & 0x0fu : b & 0x1fu;
        bool ok = len > 0 && i + len <= AText.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto c = static_cast<unsigned char>(AText[i + k]);
            ok = (c & 0xc0) == 0x80;
            code = (code << 6) | (c & 0x3fu);
        }
        // Only the lead byte is consumed on failure, so each following byte of a broken or
        // truncated sequence is handled on its own and also becomes '?'.
        if (!ok) {
            r += '?';
            ++i;
            continue;
        }
        const char* spelt = "?";
        for (const TAsciiSpelling& s : AsciiSpellings)
            if (s.Code == code)
                spelt = s.Text;
        // A well-formed character such as Ω becomes "Ohm"; one not in the table becomes a single
        // '?'.
        r += spelt;
        i += len;
    }
    return r;
}

std::string ScpiNumberText(double AValue)
{
    // Whole numbers (frequencies in Hz) as integers: "2000000", not "2e+06".
    if (AValue == std::floor(AValue) && std::fabs(AValue) < 1e15)
        return std::to_string(std::int64_t(AValue));
    std::array<char, 32> buf{};
    const auto [ptr, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), AValue);
    return ec == std::errc() ? std::string(buf.data(), ptr) : std::string("0");
}

}  // namespace orvalis
