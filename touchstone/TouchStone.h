#pragma once
// Touchstone files: one-port .s1p and two-port .s2p. Written with the option line
// "# GHz S MA R 50"; read in the forms other tools write too (any unit, MA, DB or RI, any
// positive reference resistance, no option line, two-port rows over several lines) and given
// as the results expect corrected data against 50 Ω: impedances for a one-port file, S21
// ratios for a two-port file.
#include <ctime>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/SndTypes0.h"

namespace orvalis {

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
void WriteTouchstoneFile(const std::string& AFileName, const TScanArray& AS11, const TScanArray& AS21);

// The text WriteTouchstoneFile writes, with the given local creation time.
std::string TouchstoneText(const TScanArray& AS11, const TScanArray& AS21, const std::tm& ATime);

// Reads a file: a one-port file gives impedances in AReflection (ATransmission empty), a
// two-port file S21 in ATransmission (AReflection empty), a file without data lines two empty
// arrays. Variance is 0 everywhere; an open (Γ = 1) reads as a saturated impedance
// (core/Impedance.h). A file named .s2p, or whose first data line does not have the three
// fields of a one-port row, is a two-port file. Frequencies must be increasing and not
// negative; lines are at most 65536 characters. Failures raise, and leave both arrays
// untouched: ETouchstoneError (syntax, order, unsupported options), EConvertError naming a
// field that is not a number, std::range_error for a frequency outside 32 bits, EMathError
// for a value outside Single, EFileError when the file cannot be opened or read. Memory stays
// near the size of the points kept.
void ReadTouchstoneFile(const std::string& AFileName, TScanArray& AReflection, TScanArray& ATransmission);

// The same from the file's text already in memory; AFileName is only used in messages.
void ReadTouchstoneText(std::string_view AText, const std::string& AFileName, TScanArray& AReflection,
                        TScanArray& ATransmission);

}  // namespace orvalis
