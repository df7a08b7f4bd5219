#pragma once
// measure --repeat: the same measurement again and again with one calibration, as a bench
// watches a device being tuned. Each sweep is complete before it is corrected and saved; an
// interrupt (Ctrl+C) lets the sweep in progress finish and be saved, then ends the run.
#include <QString>
#include <functional>

namespace orvalis::cli {

class TBoardSession;

// The file of sweep AIndex (from 1) of a repeated measurement saved as AOut: the index in four
// digits or more before the suffix, "name.s1p" -> "name-0001.s1p".
QString NumberedName(const QString& AOut, int AIndex);

// The numbered file among sweeps 1..ACount (every sweep when ACount is 0) that is the file
// AInput (links followed), or empty. Only names already there can be AInput, so the folder is
// read once instead of trying every index.
QString NumberedNameOf(const QString& AOut, int ACount, const QString& AInput);

// Runs AMeasure(index) for indices 1..ACount, or until interrupted when ACount is 0. AMeasure
// sweeps with ABoard and saves what it measured. After an interrupt the sweep in progress still
// completes and is saved by AMeasure; then the board's stream is stopped and EInterrupted is
// raised (exit 130). Errors of AMeasure end the run unchanged.
void RunRepeated(TBoardSession& ABoard, int ACount, const std::function<void(int AIndex)>& AMeasure);

}  // namespace orvalis::cli
