#pragma once
// Touchstone files: one-port .s1p and two-port .s2p, version 1 or 2.0. Written with the option
// line "# GHz S MA R 50" (or DB / RI when that form is chosen), every value with the digits that
// bring its Single back, in version 1 or (on request) 2.0 form; read in the forms other tools
// write too (any unit, MA, DB or RI, any positive reference resistance, no option line, two-port
// rows over several lines, version 2.0 keywords) and given as the results expect corrected data
// against 50 Ω: impedances for a one-port file, S21 ratios for a two-port file. Frequencies are
// whole hertz in 64 bits: files come from instruments far above the board's band.
#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/SndTypes0.h"

namespace orvalis {

// The number form of the data columns: magnitude/angle, dB/angle or real/imaginary.
enum class TTouchstoneFormat { tfMA, tfDB, tfRI };

// "ma", "db" or "ri" in any case; anything else raises std::invalid_argument.
TTouchstoneFormat ParseTouchstoneFormat(std::string_view AText);

// The file form written: version 1 (option line and rows), or 2.0 (the same rows between the
// keywords [Version] 2.0, [Number of Ports], [Two-Port Data Order] 21_12, [Number of
// Frequencies], [Network Data] and [End]).
enum class TTouchstoneVersion { tv1, tv2 };

// "1", "1.0", "1.1", "2" or "2.0"; anything else raises std::invalid_argument.
TTouchstoneVersion ParseTouchstoneVersion(std::string_view AText);

// The highest frequency a file may hold, Hz: beyond 2^53 a frequency no longer converts to a
// double exactly, and every result computes in doubles.
inline constexpr std::int64_t MaxFileFrequency = std::int64_t(1) << 53;

// The four S parameters of a two-port file against 50 Ω, point by point at the same
// frequencies (Variance 0). Empty for one-port data and for measurements, which have S21 only.
struct TTwoPortData {
    TScanArray S11, S21, S12, S22;
    bool Empty() const { return S21.empty(); }
    // True when the four arrays have one point per point of AS21, at its frequencies: the
    // parameters belong to that sweep.
    bool Matches(const TScanArray& AS21) const;
};

// What a file holds: impedances of a one-port file in Reflection; for a two-port file S21 in
// Transmission and all four parameters in TwoPort. Exactly one of Reflection/Transmission is
// non-empty.
struct TTouchstoneData {
    TScanArray Reflection;
    TScanArray Transmission;
    TTwoPortData TwoPort;
    // What was read but left out, one sentence each ("noise data skipped"), for the user.
    std::vector<std::string> Notes;
};

// The product name written in the first header line.
inline constexpr const char* TouchstoneProgramTitle = "Orvalis";

// A malformed file: "Syntax error in <file> on line <n>", frequencies out of order, or
// parameters other than S; every message names the file and the line.
class ETouchstoneError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes a two-port file when AS21 is non-empty (S11 from AS11 by index, or 0 + j0 when AS11
// is empty), else a one-port file from AS11, else the header lines alone. AS11/AS21 hold
// reflection coefficients / transmission ratios. Replaces any file of that name atomically;
// raises EFileError (core/TextFile.h) naming the file, leaving an old file as it was.
void WriteTouchstoneFile(const std::string& AFileName, const TScanArray& AS11, const TScanArray& AS21,
                         TTouchstoneFormat AFormat = TTouchstoneFormat::tfMA,
                         TTouchstoneVersion AVersion = TTouchstoneVersion::tv1);
// A two-port file with all four parameters of AData.
void WriteTouchstoneTwoPort(const std::string& AFileName, const TTwoPortData& AData,
                            TTouchstoneFormat AFormat = TTouchstoneFormat::tfMA,
                            TTouchstoneVersion AVersion = TTouchstoneVersion::tv1);

// The text WriteTouchstoneFile writes, with the given local creation time.
std::string TouchstoneText(const TScanArray& AS11, const TScanArray& AS21, const std::tm& ATime,
                           TTouchstoneFormat AFormat = TTouchstoneFormat::tfMA,
                           TTouchstoneVersion AVersion = TTouchstoneVersion::tv1);
// The text WriteTouchstoneTwoPort writes. Raises std::out_of_range when an array is shorter
// than S21.
std::string TouchstoneTwoPortText(const TTwoPortData& AData, const std::tm& ATime,
                                  TTouchstoneFormat AFormat = TTouchstoneFormat::tfMA,
                                  TTouchstoneVersion AVersion = TTouchstoneVersion::tv1);

// Reads a file: a one-port file gives impedances in AReflection (ATransmission empty), a
// two-port file S21 in ATransmission (AReflection empty), a file without data lines two empty
// arrays. Variance is 0 everywhere; an open (Γ = 1) reads as a saturated impedance
// (core/Impedance.h). A file named .s2p, or whose first data line does not have the three
// fields of a one-port row, is a two-port file; a two-port row may go on over several lines,
// each holding whole pairs, and lines that do not add up to rows of nine fields (a one-port
// file named .s2p) are a syntax error naming the line. Frequencies must be increasing and not
// negative; lines are at most 65536 characters.
// A file whose first keyword line is "[Version] 2.0" is read by its keywords (any case,
// comments anywhere): one or two ports, [Two-Port Data Order] 12_21 or 21_12, [Matrix Format]
// Full, Lower or Upper, [Reference] with one value per port (the same for every port, converted
// as R is), [Number of Frequencies] matched against the rows, values split over lines at will;
// [Begin Information] blocks and noise data are skipped (a note says so); more ports,
// mixed-mode data and references that differ between ports are refused naming them.
// Failures raise, and leave both arrays
// untouched: ETouchstoneError (syntax, order, unsupported options), EConvertError naming a
// field that is not a number, std::range_error for a frequency above MaxFileFrequency, EMathError
// for a value outside Single, EFileError when the file cannot be opened or read. Memory stays
// near the size of the points kept.
void ReadTouchstoneFile(const std::string& AFileName, TScanArray& AReflection, TScanArray& ATransmission);

// The same from the file's text already in memory; AFileName is only used in messages.
void ReadTouchstoneText(std::string_view AText, const std::string& AFileName, TScanArray& AReflection,
                        TScanArray& ATransmission);

// A file without a data point.
class ENoTouchstoneData : public ETouchstoneError {
public:
    using ETouchstoneError::ETouchstoneError;
};

// The reading every command uses: ReadTouchstoneFile with the two-port file's four parameters
// kept, from a regular file of at most MaxTouchstoneFileBytes (core/PathGuard.h). A file
// without a data point (empty, header or comments only) raises ENoTouchstoneData
// "The file <name> holds no data": nothing read, nothing replaced.
TTouchstoneData ReadTouchstoneData(const std::string& AFileName);
// The same from text in memory.
TTouchstoneData ReadTouchstoneDataText(std::string_view AText, const std::string& AFileName);

}  // namespace orvalis
