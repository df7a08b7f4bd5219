// A calibration file that holds nothing replaces nothing; a device or FIFO named as one is
// refused at once; a file the user annotated keeps its comments when calibrate rewrites it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "calibration/CalibText.h"
#include "calibration/Calibr.h"
#include "core/PathGuard.h"
#include "core/TextFile.h"
#include "support/SupportTempDir.h"

using namespace orvalis;

namespace {

TCalibrationData Working()
{
    TCalibrationData c;
    c.SetParams(1000000, 2000000, 2, true);
    c.DataS = {TScanPoint{1000000, TComplex(0.5f, 0.1f), 0}, TScanPoint{2000000, TComplex(0.4f, 0.2f), 0}};
    c.FileName = "working.ini";
    return c;
}

void ExpectWorking(const TCalibrationData& AClb, const std::string& AWhat)
{
    EXPECT_EQ(AClb.FreqB, 1000000) << AWhat;
    EXPECT_EQ(AClb.PointCnt, 2) << AWhat;
    EXPECT_TRUE(AClb.Atten) << AWhat;
    EXPECT_EQ(AClb.DataS.size(), 2u) << AWhat;
    EXPECT_EQ(AClb.FileName, "working.ini") << AWhat;
}

}  // namespace

// Empty, blank, comment-only files and devices: refused, the working calibration kept. A file
// that is not there still loads as empty standards (the start-up case).
TEST(CalibrationKeep, NothingReadNothingReplaced)
{
    test::TempHome home;
    const std::string dir = home.Path().toStdString();
    ASSERT_EQ(::mkfifo((dir + "/fifo.ini").c_str(), 0600), 0);
    struct TCase {
        std::string Name;
        const char* Text;  // written first unless null
        std::string Error;
    };
    const std::vector<TCase> cases = {
        {dir + "/empty.ini", "", "The file empty.ini holds no calibration"},
        {dir + "/blank.ini", "\r\n  \r\n", "The file blank.ini holds no calibration"},
        {dir + "/comments.ini", "; only a note\r\n", "The file comments.ini holds no calibration"},
        {dir + "/fifo.ini", nullptr, "is not a regular file (a pipe)"},
        {"/dev/zero", nullptr, "is not a regular file (a device)"},
    };
    for (const TCase& c : cases) {
        if (c.Text)
            WriteFileAtomic(c.Name, c.Text);
        TCalibrationData clb = Working();
        try {
            clb.LoadFromFile(c.Name);
            ADD_FAILURE() << c.Name << " was loaded";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.Error), std::string::npos) << e.what();
        }
        ExpectWorking(clb, c.Name);
        if (c.Text) {
            EXPECT_THROW(clb.LoadFromText(c.Text, c.Name), EEmptyCalibration);
            ExpectWorking(clb, c.Name);
        }
    }
    TCalibrationData clb = Working();
    clb.LoadFromFile(dir + "/missing.ini");
    EXPECT_TRUE(clb.DataS.empty());
    EXPECT_EQ(clb.FileName, dir + "/missing.ini");
    // A file with its plan only (saved before any standard) is a calibration.
    clb = Working();
    clb.LoadFromText("[Settings]\r\nFreqB=100000\r\nFreqE=200000\r\nPointCnt=2\r\n", "plan.ini");
    EXPECT_EQ(clb.FreqB, 100000);
    EXPECT_TRUE(clb.DataS.empty());
}

// The comment lines of the earlier file come back at the top and under their sections; the
// data are the new file's only.
TEST(CalibrationKeep, RewritingKeepsComments)
{
    const std::string earlier = "; antenna port, 2 m RG58\r\n"
                                "[Settings]\r\n"
                                "; plan agreed with the lab\r\n"
                                "FreqB=100000\r\n"
                                "[Short]\r\n"
                                "00100000= 1|0|0\r\n"
                                "  ; short from kit B\r\n"
                                "[open]\r\n"
                                "; open measured twice\r\n";
    TCalibrationData c;
    c.SetParams(100000, 200000, 2, false);
    c.DataS = {TScanPoint{100000, TComplex(-1.0f, 0.0f), 0}, TScanPoint{200000, TComplex(-1.0f, 0.0f), 0}};
    c.DataL = c.DataS;
    const std::string merged = KeepCalibrationComments(earlier, c.ToText());
    EXPECT_EQ(merged, "; antenna port, 2 m RG58\r\n"
                      "[Settings]\r\n"
                      "; plan agreed with the lab\r\n"
                      "FreqB=100000\r\n"
                      "FreqE=200000\r\n"
                      "PointCnt=2\r\n"
                      "Attenuator=0\r\n"
                      "[Short]\r\n"
                      "  ; short from kit B\r\n"
                      "00100000=-1.0000000000| 0.0000000000| 0.0000000000\r\n"
                      "00200000=-1.0000000000| 0.0000000000| 0.0000000000\r\n"
                      "[Load]\r\n"
                      "00100000=-1.0000000000| 0.0000000000| 0.0000000000\r\n"
                      "00200000=-1.0000000000| 0.0000000000| 0.0000000000\r\n"
                      "[open]\r\n"
                      "; open measured twice\r\n");
    TCalibrationData back;
    back.LoadFromText(merged, "merged.ini");
    EXPECT_EQ(back.DataS.size(), 2u);
    EXPECT_TRUE(back.DataO.empty());
    // Nothing earlier: the new text as it is.
    EXPECT_EQ(KeepCalibrationComments("", c.ToText()), c.ToText());
}
