#pragma once
// What the command-line tool prints and writes: sweeps as CSV, the fitted circuit as text or
// JSON and as a picture, the parameter curves as CSV or JSON. Numbers always use '.', whatever
// the process locale.
#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>
#include <vector>

#include "core/SndTypes0.h"
#include "fitting/RlcFit.h"
#include "fitting/Uncertainty.h"
#include "instrument/ResultText.h"
#include "results/VnaResults.h"

namespace orvalis::cli {

// Shared with remote control (instrument/ResultText.h).
using orvalis::report::CircuitText;
using orvalis::report::DescribeCircuit;
using orvalis::report::FitError;
using orvalis::report::NumberText;
using orvalis::report::ShortestDouble;
using orvalis::report::TCircuitElement;
using orvalis::report::TCircuitTank;
using orvalis::report::TFitError;

// A raw or corrected sweep as CSV: "freq_hz,re,im,variance", one line per point.
QString SweepCsv(const TScanArray& AData);

// The fit of the results (after ComputeReflectionParams) as a JSON object with the tanks' raw
// element values (InfiniteValue, 1e9, stands for infinity as in the fitter).
QJsonObject CircuitJson(const TVnaResults& ARes);

// The computed curves of the results (the non-empty ones, in catalogue order) with the
// frequency first: CSV with a header of column names, or JSON.
QString ParamsCsv(const TVnaResults& ARes);
QJsonObject ParamsJson(const TVnaResults& ARes);
// The column name of a parameter in ParamsCsv and ParamsJson, e.g. "ImpedMag_Ohm".
QString ParamColumn(TVnaParam AParam);

// The circuit drawing of ATanks as a PNG file's bytes, with the "± u" rows of AUncertainty when
// given. Needs a QGuiApplication (fonts).
QByteArray CircuitPng(const TTankList& ATanks, const TTankUncertaintyList* AUncertainty = nullptr);

}  // namespace orvalis::cli
