#pragma once
// Rewriting a calibration file that the user annotated: the new text with the earlier text's
// comment lines kept.
#include <string>
#include <string_view>

namespace orvalis {

// ANewText (a calibration file's text as TCalibrationData::ToText writes it) with the comment
// lines (';' first, after blanks) of AEarlierText kept: those before the first section
// at the top, those of a section right after its header, in their order; a section that is
// no longer written keeps its comments under its header at the end (an empty section reads as
// an empty data set). Keys and values are those of ANewText only. Lines end in CR LF.
std::string KeepCalibrationComments(std::string_view AEarlierText, std::string_view ANewText);

}  // namespace orvalis
