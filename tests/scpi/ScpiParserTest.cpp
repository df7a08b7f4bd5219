// The command syntax by table: headers in short and long form, suffixes, queries, parameters
// and the errors of malformed input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scpi/ScpiParser.h"

namespace orvalis {
namespace {

// Each case pairs a raw line with the units SplitScpiLine must return. The cases show that empty
// units between semicolons are dropped, that spaces around a unit are trimmed, and that a
// semicolon inside double or single quotes stays in its unit, even after a doubled quote as in
// 'it''s;x'.
TEST(ScpiParser, SplitsAtSemicolonsOutsideQuotes)
{
    // Units holds the expected pieces in order; the empty line gives no unit at all.
    const struct {
        std::string Line;
        std::vector<std::string> Units;
    } cases[] = {
        {"*IDN?", {"*IDN?"}},
        {"INIT:IMM; *OPC?", {"INIT:IMM", "*OPC?"}},
        {"  ;; SENS:FREQ:STAR 1e6 ;STOP 2e6;  ", {"SENS:FREQ:STAR 1e6", "STOP 2e6"}},
        {"MMEM:STOR:SNP \"a;b.s1p\";*OPC?", {"MMEM:STOR:SNP \"a;b.s1p\"", "*OPC?"}},
        {"MMEM:STOR:SNP 'it''s;x'", {"MMEM:STOR:SNP 'it''s;x'"}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitScpiLine(c.Line), c.Units) << c.Line;
    // An unclosed double quote makes the whole line an error here; the flag pointer tested at the
    // end of this document turns the same input into a final unit.
    EXPECT_THROW(SplitScpiLine("MMEM:LOAD:CAL \"open"), EScpiError);
}

// Mnemonics come back upper-cased with their trailing digits split off as Suffix: "Marker3" gives
// MARKER and 3, while a node without digits keeps Suffix -1.
TEST(ScpiParser, ParsesHeadersAndParameters)
{
    TScpiCommand c = ParseScpiCommand("calc:Marker3:freq 15.9MHz");
    EXPECT_FALSE(c.Common);
    EXPECT_FALSE(c.Query);
    ASSERT_EQ(c.Nodes.size(), 3u);
    EXPECT_EQ(c.Nodes[0].Mnemonic, "CALC");
    EXPECT_EQ(c.Nodes[0].Suffix, -1);
    EXPECT_EQ(c.Nodes[1].Mnemonic, "MARKER");
    EXPECT_EQ(c.Nodes[1].Suffix, 3);
    ASSERT_EQ(c.Params.size(), 1u);
    EXPECT_EQ(c.Params[0].Kind, TScpiParamKind::Number);
    // With true, ScpiNumber accepts a frequency unit: 15.9MHz is 15.9 × 1e6 = 15 900 000.
    EXPECT_DOUBLE_EQ(ScpiNumber(c.Params[0], true), 15.9e6);

    // A leading '*' sets Common and a trailing '?' sets Query; neither sign is kept in the stored
    // mnemonic.
    c = ParseScpiCommand("*idn?");
    EXPECT_TRUE(c.Common);
    EXPECT_TRUE(c.Query);
    EXPECT_EQ(c.Nodes.at(0).Mnemonic, "IDN");

    // A leading colon sets Absolute; the session tests below show such a header starting again
    // from the root instead of following the previous command's path.
    c = ParseScpiCommand(":SYST:ERR?");
    EXPECT_TRUE(c.Absolute);
    EXPECT_TRUE(c.Query);

    // A doubled quote inside a quoted string stands for one quote, and Text holds the string
    // without its outer quotes.
    c = ParseScpiCommand("MMEM:STOR:SNP \"my \"\"best\"\" file.s1p\"");
    ASSERT_EQ(c.Params.size(), 1u);
    EXPECT_EQ(c.Params[0].Kind, TScpiParamKind::String);
    EXPECT_EQ(c.Params[0].Text, "my \"best\" file.s1p");

    // Parameters split at commas outside quotes, with spaces around them ignored; a bare word is
    // upper-cased into a Word, and the comma inside 'a,b' stays in the string.
    c = ParseScpiCommand("X:Y on, 'a,b' ,-1.5e-3");
    ASSERT_EQ(c.Params.size(), 3u);
    EXPECT_EQ(c.Params[0].Kind, TScpiParamKind::Word);
    EXPECT_EQ(c.Params[0].Text, "ON");
    EXPECT_EQ(c.Params[1].Text, "a,b");
    // Without the frequency flag, ScpiNumber still reads a sign and an exponent.
    EXPECT_DOUBLE_EQ(ScpiNumber(c.Params[2]), -1.5e-3);
}

// Each text must be refused with exactly the listed code, for example an empty node between
// colons, a digit first, a '-' inside a mnemonic, a '?' before the last node, a 14-letter
// mnemonic, block data after '#', or a suffix on a common command.
TEST(ScpiParser, RefusesMalformedCommandsWithTheirCodes)
{
    const struct {
        std::string Text;
        int Code;
    } cases[] = {
        {"SENS::FREQ", scpierr::SyntaxError},
        {":", scpierr::SyntaxError},
        {"1SENS", scpierr::SyntaxError},
        {"SE-NS:FREQ", scpierr::InvalidCharacter},
        {"SENS?:FREQ", scpierr::SyntaxError},
        {"ABCDEFGHIJKLMN", scpierr::ProgramMnemonicTooLong},
        {"X 1,,2", scpierr::MissingParameter},
        {"X \"abc", scpierr::StringDataError},
        {"X \"a\"b\"", scpierr::StringDataError},
        {"X #15hello", scpierr::DataTypeError},
        {"X 1=2", scpierr::NumericDataError},
        {"X a=b", scpierr::InvalidCharacter},
        {"MARK1234567:X", scpierr::HeaderSuffixOutOfRange},
        {"*IDN1?", scpierr::UndefinedHeader},
    };
    for (const auto& c : cases) {
        try {
            ParseScpiCommand(c.Text);
            // Reached only when the text parsed, so a refused text never counts as a pass.
            ADD_FAILURE() << c.Text << " was taken";
        } catch (const EScpiError& e) {
            EXPECT_EQ(e.Code(), c.Code) << c.Text << ": " << e.what();
        }
    }
}

// Every text parses as a plain command parameter; a refusal comes only from ScpiNumber. Parsing
// and converting are therefore separate steps, and 1e999 or "--1" fail only when read as a number.
TEST(ScpiParser, NumbersWithUnits)
{
    const struct {
        std::string Text;
        bool Frequency;
        double Value;  // NaN: refused with Code
        int Code;
    } cases[] = {
        {"100000", true, 1e5, 0},
        {"1.5MHZ", true, 1.5e6, 0},
        {"250khz", true, 250e3, 0},
        {"+2e6", true, 2e6, 0},
        {"0.061GHZ", true, 61e6, 0},
        {"3HZ", true, 3.0, 0},
        {"1.5MHZ", false, 0, scpierr::InvalidSuffix},
        {"5V", true, 0, scpierr::InvalidSuffix},
        {"1e999", true, 0, scpierr::DataOutOfRange},
        {"--1", true, 0, scpierr::NumericDataError},
        {".", true, 0, scpierr::NumericDataError},
    };
    for (const auto& c : cases) {
        TScpiCommand cmd = ParseScpiCommand("X " + c.Text);
        if (c.Code == 0) {
            EXPECT_DOUBLE_EQ(ScpiNumber(cmd.Params.at(0), c.Frequency), c.Value) << c.Text;
        } else {
            try {
                ScpiNumber(cmd.Params.at(0), c.Frequency);
                ADD_FAILURE() << c.Text << " was taken";
            } catch (const EScpiError& e) {
                EXPECT_EQ(e.Code(), c.Code) << c.Text;
            }
        }
    }
    // A Word "ON" is no number but is a boolean; a Number is a boolean only as 0 or 1, so 2 is
    // refused. ScpiInteger refuses a fraction and includes its upper bound, so 10 in 1 to 10
    // passes.
    TScpiParam word{TScpiParamKind::Word, "ON"};
    EXPECT_THROW(ScpiNumber(word), EScpiError);
    EXPECT_TRUE(ScpiBool(word));
    EXPECT_FALSE(ScpiBool({TScpiParamKind::Number, "0"}));
    EXPECT_THROW(ScpiBool({TScpiParamKind::Number, "2"}), EScpiError);
    EXPECT_THROW(ScpiInteger({TScpiParamKind::Number, "2.5"}, 1, 10), EScpiError);
    EXPECT_EQ(ScpiInteger({TScpiParamKind::Number, "10"}, 1, 10), 10);
}

// The upper-case part of the pattern is the short form: input matches only that or the whole long
// form, in any case, so the in-between FREQU and the shorter FRE both fail.
TEST(ScpiParser, MnemonicsMatchShortAndLongFormsOnly)
{
    EXPECT_TRUE(ScpiMnemonicMatches("FREQ", "FREQuency"));
    EXPECT_TRUE(ScpiMnemonicMatches("frequency", "FREQuency"));
    EXPECT_FALSE(ScpiMnemonicMatches("FREQU", "FREQuency"));
    EXPECT_FALSE(ScpiMnemonicMatches("FRE", "FREQuency"));
    EXPECT_TRUE(ScpiMnemonicMatches("STOP", "STOP"));
}

// ScpiQuote doubles inner quotes and turns the CR LF pair into the two characters backslash and n,
// so an answer never breaks its line. ScpiNumberText writes 1.5e6 as 1500000, without an exponent.
TEST(ScpiParser, ResponsesStayOnOneLine)
{
    EXPECT_EQ(ScpiQuote("a \"b\"\r\nc"), "\"a \"\"b\"\"\\nc\"");
    EXPECT_EQ(ScpiNumberText(1.5e6), "1500000");
    EXPECT_EQ(ScpiNumberText(0.1), "0.1");
}

TEST(ScpiParser, ResponsesSpellUnicodeInAscii)
{
    const struct {
        std::string In;
        std::string Out;
    } cases[] = {
        {"plain, text; 1.5e-07", "plain, text; 1.5e-07"},
        {"L = 2.2 \u00b5H, also \u03bcH", "L = 2.2 uH, also uH"},
        {"R = 50 \u03a9 or 50 \u2126", "R = 50 Ohm or 50 Ohm"},
        {"\u2220\u0393 = 30\u00b0, |\u0393|\u00b2", "arg Gamma = 30deg, |Gamma|^2"},
        {"\u00b1 \u221e \u2264 \u2265 \u2192", "+/- inf <= >= ->"},
        {"\u65e5\u672c", "??"},          // no spelling: one '?' per character
        {"\xff\xfe", "??"},              // not UTF-8: one per byte
        {"a\xce", "a?"},                 // cut off in the middle of a character
        {"\xe2\x88", "??"},              // likewise
        {"\xf0\x9f\x98\x80!", "?!"},     // a four-byte character
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScpiAscii(c.In), c.Out) << c.In;
}

// Only the header decides: a '?' anywhere in it counts, even before a later node as in "FOO?:BAR",
// while a '?' inside a quoted parameter does not. Leading spaces and tabs are skipped, and
// parameters after the header change nothing.
TEST(ScpiParser, QueriesAreToldByTheirHeader)
{
    const struct {
        std::string Text;
        bool Query;
    } cases[] = {
        {"*IDN?", true},       {"  SENS:FREQ:STAR?  ", true}, {"FOO?:BAR", true},
        {"*IDN? 1", true},     {"MMEM:LOAD:CAL \"a?b\"", false}, {"SENS:FREQ:STAR 1e6", false},
        {"", false},           {"\tCALC:DATA:FDAT? SWR", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScpiLooksLikeQuery(c.Text), c.Query) << c.Text;
    // An open string: an error, or with the flag the rest of the line as one piece.
    EXPECT_THROW(SplitScpiLine("*IDN?;MMEM:LOAD:CAL \"a;b"), EScpiError);
    // With the pointer, an unclosed string no longer throws; the rest of the line becomes the last
    // unit and the flag is set.
    bool open = false;
    EXPECT_EQ(SplitScpiLine("*IDN?;MMEM:LOAD:CAL \"a;b", &open),
              (std::vector<std::string>{"*IDN?", "MMEM:LOAD:CAL \"a;b"}));
    EXPECT_TRUE(open);
    // A later complete line sets the flag back to false, so a value left from an earlier call
    // cannot leak through.
    EXPECT_EQ(SplitScpiLine("*IDN?;*OPC?", &open).size(), 2u);
    EXPECT_FALSE(open);
}

}  // namespace
}  // namespace orvalis
