#pragma once
// The syntax of remote-control commands, without any meaning: a line is split into commands at
// ';' (not inside quotes), a command into its header (colon-separated mnemonics, each with an
// optional numeric suffix, '?' for a query, '*' for the common commands) and its parameters
// (comma-separated numbers, words and quoted strings). Errors carry the standard codes.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis {

// The standard error numbers used here.
namespace scpierr {
inline constexpr int NoError = 0;
inline constexpr int CommandError = -100;
inline constexpr int InvalidCharacter = -101;
inline constexpr int SyntaxError = -102;
inline constexpr int DataTypeError = -104;
inline constexpr int ParameterNotAllowed = -108;
inline constexpr int MissingParameter = -109;
inline constexpr int HeaderSeparatorError = -111;
inline constexpr int ProgramMnemonicTooLong = -112;
inline constexpr int UndefinedHeader = -113;
inline constexpr int HeaderSuffixOutOfRange = -114;
inline constexpr int NumericDataError = -120;
inline constexpr int InvalidSuffix = -131;
inline constexpr int StringDataError = -150;
inline constexpr int ExecutionError = -200;
inline constexpr int InitIgnored = -213;
inline constexpr int SettingsConflict = -221;
inline constexpr int DataOutOfRange = -222;
inline constexpr int IllegalParameterValue = -224;
inline constexpr int DataStale = -230;
inline constexpr int HardwareMissing = -241;
inline constexpr int MassStorageError = -250;
inline constexpr int FileNameNotFound = -256;
inline constexpr int FileNameError = -257;
inline constexpr int QueueOverflow = -350;
inline constexpr int InputBufferOverrun = -363;
inline constexpr int QueryInterrupted = -410;
}  // namespace scpierr

// The standard text of a code ("Undefined header"); "Error" for a code without one.
std::string ScpiErrorText(int ACode);

// A command that cannot be parsed or carried out: the code and, optionally, what went wrong
// ("Undefined header; FOO:BAR").
class EScpiError : public std::runtime_error {
public:
    EScpiError(int ACode, const std::string& ADetail = std::string());
    int Code() const { return FCode; }
    const std::string& Detail() const { return FDetail; }

private:
    int FCode;
    std::string FDetail;
};

// One mnemonic of a header: upper-cased, with its numeric suffix (-1 when none was written).
struct TScpiNode {
    std::string Mnemonic;
    int Suffix = -1;
};

enum class TScpiParamKind { Number, Word, String };

// One parameter as written: a number (Text is the number with any unit, e.g. "1.5MHZ"), a word
// (ON, LIN, AUTO; upper-cased) or a string (quotes removed, doubled quotes undone).
struct TScpiParam {
    TScpiParamKind Kind = TScpiParamKind::Word;
    std::string Text;
};

struct TScpiCommand {
    bool Common = false;    // "*IDN?": Nodes holds the one mnemonic without '*'
    bool Absolute = false;  // the header started with ':' (not relative to the previous one)
    bool Query = false;
    std::vector<TScpiNode> Nodes;
    std::vector<TScpiParam> Params;
};

// The commands of one line (without its line end), split at ';' outside quotes; empty pieces are
// left out. Raises EScpiError -102 for an unterminated string, unless AUnterminated is given:
// then it is set instead and the open string runs to the line end.
std::vector<std::string> SplitScpiLine(std::string_view ALine, bool* AUnterminated = nullptr);

// Whether a command as written is a query: its header (up to the first blank) holds a '?'. Also
// for a command that does not parse, whose client still waits for an answer.
bool ScpiLooksLikeQuery(std::string_view AText);

// One command. Raises EScpiError for a malformed one.
TScpiCommand ParseScpiCommand(std::string_view AText);

// --- parameter values ---

// A number with an optional frequency unit (HZ, KHZ, MHZ, GHZ; case-insensitive) when
// AFrequency is set. Raises -104 for a word or string, -120 for a malformed number, -131 for
// another unit. Infinity and NaN are refused.
double ScpiNumber(const TScpiParam& AParam, bool AFrequency = false);
// A whole number in [AMin, AMax]: -222 outside, -120 for a fraction.
std::int64_t ScpiInteger(const TScpiParam& AParam, std::int64_t AMin, std::int64_t AMax);
// ON/OFF/1/0. Raises -224 otherwise.
bool ScpiBool(const TScpiParam& AParam);
// True when a word parameter is the mnemonic APattern in short or long form ("LINear").
bool ScpiWordIs(const TScpiParam& AParam, std::string_view APattern);
// True when AInput (any case) is APattern's short form (its upper-case letters) or its long form.
bool ScpiMnemonicMatches(std::string_view AInput, std::string_view APattern);

// A string as a response: in double quotes, inner quotes doubled, line breaks as the two
// characters backslash and n (a response is one line).
std::string ScpiQuote(std::string_view AText);
// A response in 7-bit ASCII, as IEEE 488.2 response data must be: the program's Unicode signs
// spelt out ("Ohm", "u", "deg", "Gamma"), any other non-ASCII character (or a byte that is not
// UTF-8) as '?'.
std::string ScpiAscii(std::string_view AText);
// A number as a response: a whole number as an integer, else the shortest text that reads
// back as the same double; '.' always.
std::string ScpiNumberText(double AValue);

}  // namespace orvalis
