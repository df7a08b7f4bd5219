#include "calibration/Calibr.h"

#include <cmath>
#include <complex>
#include <iterator>
#include <stdexcept>

#include "calibration/IniFile.h"
#include "core/Impedance.h"
#include "core/NumText.h"
#include "core/TextFile.h"

namespace orvalis {

namespace {

const char* const SettingsSection = "Settings";
struct TDataSection {
    const char* Name;
    TScanArray TCalibrationData::*Data;
};
const TDataSection DataSections[] = {
    {"Open", &TCalibrationData::DataO},
    {"Short", &TCalibrationData::DataS},
    {"Load", &TCalibrationData::DataL},
};

// The fields of one data line: the text K=V with every '|' and then the first '=' taken as a
// line break. A break at the very end does not start another field.
std::vector<std::string_view> SplitPoint(std::string_view AText)
{
    std::vector<std::string_view> fields;
    fields.reserve(5);
    bool equalSeen = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < AText.size(); ++i) {
        const char c = AText[i];
        const bool brk = c == '|' || (c == '=' && !equalSeen);
        if (c == '=' && !equalSeen)
            equalSeen = true;
        if (brk) {
            fields.push_back(AText.substr(start, i - start));
            start = i + 1;
        }
    }
    if (start < AText.size())
        fields.push_back(AText.substr(start));
    return fields;
}

TScanPoint ParsePoint(const std::string& AKey, const std::string& AValue, const char* ASection,
                      const std::string& AFileName)
{
    std::string text;
    text.reserve(AKey.size() + 1 + AValue.size());
    text += AKey;
    text += '=';
    text += AValue;
    const std::vector<std::string_view> fields = SplitPoint(text);
    const auto where = [&] { return " (section " + std::string(ASection) + " of " + ExtractFileName(AFileName) + ")"; };
    if (fields.size() < 4)
        throw std::out_of_range("Line '" + text + "' has " + std::to_string(fields.size()) +
                                " fields, four are needed" + where());
    try {
        TScanPoint p;
        p.Freq = StrToInt(fields[0]);
        p.Value.Re = ToSingle(StrToFloat(fields[1]));
        p.Value.Im = ToSingle(StrToFloat(fields[2]));
        // The square of the deviation as written, rounded to Single once: "0.00001" is a
        // variance of 1e-10, not the square of the Single nearest 1e-5.
        const double s = StrToFloat(fields[3]);
        p.Variance = ToSingle(s * s);
        return p;
    } catch (const EConvertError& e) {
        throw EConvertError(e.what() + where());
    } catch (const EMathError& e) {
        throw EMathError(e.Fault(), "'" + text + "'" + where());
    }
}

}  // namespace

TCalibrationData::TCalibrationData(TBeepProc ABeep) : FBeep(std::move(ABeep)) {}

void TCalibrationData::SetParams(std::int32_t AFreqB, std::int32_t AFreqE, std::int32_t APointCnt, bool AAtten)
{
    FreqB = AFreqB;
    FreqE = AFreqE;
    PointCnt = APointCnt;
    Atten = AAtten;
    DataO.clear();
    DataS.clear();
    DataL.clear();
    FileName.clear();
    Changed = false;
}

bool TCalibrationData::HasReflectionData() const
{
    return !DataO.empty() && !DataS.empty() && !DataL.empty();
}

bool TCalibrationData::HasTransmissionData() const
{
    return !DataS.empty();
}

TScanArray TCalibrationData::CorrectReflectionData(const TScanArray& AData) const
{
    TScanArray result(AData);
    for (std::size_t i = 0; i < result.size(); ++i) {
        try {
            const TComplex M = result[i].Value;
            const TComplex O = At(DataO, static_cast<std::int64_t>(i)).Value;
            const TComplex S = At(DataS, static_cast<std::int64_t>(i)).Value;
            const TComplex L = At(DataL, static_cast<std::int64_t>(i)).Value;
            try {
                // Z = 50 (O - L)(M - S) / ((L - S)(O - M)), every step rounded to Single in this order.
                const TComplex t1 = CSub(O, M);
                const TComplex t2 = CSub(L, S);
                const TComplex den = CMul(t2, t1);
                const TComplex t3 = CSub(M, S);
                const TComplex t4 = CMul(ReferenceImpedance, CSub(O, L));
                const TComplex num = CMul(t4, t3);
                result[i].Value = LimitImpedance(CDiv(num, den));
            } catch (const EMathError&) {
                // Too large for Single on the way (an open, O = M): the exact quotient, which
                // saturates, so an open stays an open. Only 0/0 has no impedance at all.
                const auto c = [](TComplex A) { return std::complex<double>(A.Re, A.Im); };
                result[i].Value = ImpedanceQuotient(double(ReferenceImpedance) * (c(O) - c(L)) * (c(M) - c(S)),
                                                    (c(L) - c(S)) * (c(O) - c(M)));
            }
        } catch (const EMathError&) {
            result[i].Value = TComplex(0.0f, 0.0f);
            Beep(FBeep);
        } catch (const std::out_of_range&) {
            result[i].Value = TComplex(0.0f, 0.0f);
            Beep(FBeep);
        }
    }
    return result;
}

TScanArray TCalibrationData::CorrectTransmissionData(const TScanArray& AData) const
{
    TScanArray result(AData);
    for (std::size_t i = 0; i < result.size(); ++i)
        result[i].Value = CDiv(AData[i].Value, At(DataS, static_cast<std::int64_t>(i)).Value);
    return result;
}

void TCalibrationData::LoadFromFile(const std::string& AFileName)
{
    // A file that does not exist or cannot be read has no keys.
    LoadFromIni(TIniFile(AFileName), AFileName);
}

void TCalibrationData::LoadFromText(std::string_view AText, const std::string& AFileName)
{
    LoadFromIni(TIniFile::FromText(AText, AFileName), AFileName);
}

void TCalibrationData::LoadFromIni(const TIniFile& AIni, const std::string& AFileName)
{
    // Everything is read aside first: a file that fails part-way leaves this calibration
    // exactly as it was, so the user keeps a working one.
    const std::int32_t freqB = AIni.ReadInteger(SettingsSection, "FreqB", FreqB);
    const std::int32_t freqE = AIni.ReadInteger(SettingsSection, "FreqE", FreqE);
    const std::int32_t pointCnt = AIni.ReadInteger(SettingsSection, "PointCnt", PointCnt);
    const bool atten = AIni.ReadBool(SettingsSection, "Attenuator", Atten);
    TScanArray data[std::size(DataSections)];
    for (std::size_t k = 0; k < std::size(DataSections); ++k) {
        const auto values = AIni.ReadSectionValues(DataSections[k].Name);
        data[k].reserve(values.size());
        for (const auto& [key, value] : values)
            data[k].push_back(ParsePoint(key, value, DataSections[k].Name, AFileName));
    }
    FreqB = freqB;
    FreqE = freqE;
    PointCnt = pointCnt;
    Atten = atten;
    for (std::size_t k = 0; k < std::size(DataSections); ++k)
        this->*DataSections[k].Data = std::move(data[k]);
    FileName = AFileName;
    Changed = false;
}

std::string TCalibrationData::ToText() const
{
    // A fresh file: nothing of an earlier file survives. Written key by key, so two points with
    // the same frequency share one key, at the place of the first, holding the last's values.
    TIniFile ini;
    ini.WriteInteger(SettingsSection, "FreqB", FreqB);
    ini.WriteInteger(SettingsSection, "FreqE", FreqE);
    ini.WriteInteger(SettingsSection, "PointCnt", PointCnt);
    ini.WriteBool(SettingsSection, "Attenuator", Atten);
    for (const TDataSection& section : DataSections) {
        for (const TScanPoint& p : this->*section.Data) {
            const double sd = CheckFinite(std::sqrt(static_cast<double>(p.Variance)));
            ini.WriteString(section.Name, FormatInt(p.Freq, 8),
                            FormatFixed(p.Value.Re, 13, 10) + "|" + FormatFixed(p.Value.Im, 13, 10) + "|" +
                                FormatFixed(sd, 13, 10));
        }
    }
    return ini.Text();
}

void TCalibrationData::SaveToFile(const std::string& AFileName)
{
    WriteFileAtomic(AFileName, ToText());
    FileName = AFileName;
    Changed = false;
}

}  // namespace orvalis
