// The window's files keep everything: a file without data replaces nothing in any path, a
// two-port file is saved back whole in the chosen form, and no dialog's output replaces a
// device or a FIFO.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QFile>
#include <QRadioButton>

#include "app/AppTestSupport.h"
#include "app/measuring/CalibDlg.h"
#include "app/shell/Main.h"
#include "app/tools/MarkerTools.h"
#include "app/tools/Reference.h"
#include "calibration/Calibr.h"
#include "core/TextFile.h"
#include "results/VnaResults.h"
#include "touchstone/TouchStone.h"
#include "views/ChartFrm.h"
#include "views/RlcFrm.h"

using namespace orvalis;

namespace {

class FilesKeepTest : public test::TWindowTest {
protected:
    void SetUp() override { StartDemo(); }

    QString WriteText(const QString& AName, const char* AText)
    {
        const QString name = Home.File(AName);
        WriteFileAtomic(name.toStdString(), AText);
        return name;
    }

    // A one-port measurement on the screen, from a file.
    void ShowMeasurement()
    {
        TScanArray s11;
        for (int i = 0; i < 40; ++i) {
            const float x = -0.6f + 0.02f * i;
            s11.push_back(TScanPoint{1000000 + 500000 * i, TComplex(0.3f, x), 0.0f});
        }
        const QString name = Home.File("shown.s1p");
        WriteTouchstoneFile(name.toStdString(), s11, {});
        Form->Files->OpenSnpFile(name);
        ASSERT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join('\n').toStdString();
        ASSERT_TRUE(Form->Res->HasReflectionData());
    }
};

}  // namespace

// Empty, header-only and comment-only files in every path: their message, and the measurement,
// the circuit, the chart, the reference and the calibration stay as they were.
TEST_F(FilesKeepTest, FilesWithoutDataReplaceNothing)
{
    ShowMeasurement();
    Form->Tools->Reference->StoreMNU->trigger();
    ASSERT_FALSE(Form->Tools->Reference->Empty());
    Form->Clb->SetParams(1000000, 2000000, 2, false);
    Form->Clb->DataS = {TScanPoint{1000000, TComplex(0.5f, 0), 0}, TScanPoint{2000000, TComplex(0.5f, 0), 0}};
    const TScanArray shown = Form->Res->CorrectedData;
    const int plots = Form->Charts->Chart->GetPlots().Count();
    const QImage circuit = Form->Charts->RlcFrame1->Bitmap();
    const std::size_t reference = Form->Tools->Reference->Curves().CorrectedData.size();

    const QStringList files = {WriteText("empty.s1p", ""), WriteText("header.s1p", "!x\r\n# GHz S MA R 50\r\n"),
                               WriteText("comments.s2p", "! only a comment\r\n")};
    struct TPath {
        const char* Name;
        std::function<void(const QString&)> Open;
    };
    const std::vector<TPath> paths = {
        {"drop", [&](const QString& F) { EXPECT_TRUE(Form->Files->DropFiles({F})); }},
        {"Load SnP file",
         [&](const QString& F) {
             Ui.FileAnswers.push_back(F);
             Form->Files->LoadSnPfileMNUClick();
         }},
        {"Load Reference",
         [&](const QString& F) {
             Ui.FileAnswers.push_back(F);
             Form->Tools->Reference->LoadMNU->trigger();
         }},
        {"simulator device",
         [&](const QString& F) {
             Ui.FileAnswers.push_back(F);
             try {
                 Form->Files->SimulatorDeviceFromFile();
             } catch (const std::exception& e) {
                 Ui.Errors << QString::fromUtf8(e.what());
             }
         }},
    };
    for (const TPath& path : paths) {
        for (const QString& file : files) {
            Ui.Errors.clear();
            path.Open(file);
            const std::string at = std::string(path.Name) + " of " + file.toStdString();
            ASSERT_EQ(Ui.Errors.size(), 1) << at;
            EXPECT_EQ(Ui.Errors[0], "The file " + QFileInfo(file).fileName() + " holds no data") << at;
            EXPECT_TRUE(Form->Measuring->ReflModeRadioButton->isChecked()) << at;
            ASSERT_EQ(Form->Res->CorrectedData.size(), shown.size()) << at;
            EXPECT_EQ(Form->Res->CorrectedData[7].Value, shown[7].Value) << at;
            EXPECT_TRUE(Form->Res->HasReflectionData()) << at;
            EXPECT_EQ(Form->Charts->Chart->GetPlots().Count(), plots) << at;
            EXPECT_EQ(Form->Charts->RlcFrame1->Bitmap(), circuit) << at;
            EXPECT_EQ(Form->Tools->Reference->Curves().CorrectedData.size(), reference) << at;
        }
    }

    // An empty calibration file: "holds no calibration", the working calibration kept.
    const QString emptyIni = WriteText("empty.ini", "");
    const QString commentsIni = WriteText("notes.ini", "; to be measured\r\n");
    for (const QString& ini : {emptyIni, commentsIni}) {
        Ui.Errors.clear();
        Ui.FileAnswers.push_back(ini);
        Form->Files->LoadCalibrationDataMNUClick();
        ASSERT_EQ(Ui.Errors.size(), 1);
        EXPECT_EQ(Ui.Errors[0], "The file " + QFileInfo(ini).fileName() + " holds no calibration");
        EXPECT_EQ(Form->Clb->DataS.size(), 2u);
        EXPECT_EQ(Form->Clb->FreqB, 1000000);
    }
}

// A file named on the command line that holds no data: its message, an empty screen, no crash.
TEST_F(FilesKeepTest, CommandLineFileWithoutData)
{
    const QString empty = WriteText("start.s1p", "# GHz S MA R 50\r\n");
    Form.reset();
    TMainFormOptions o;
    o.FileToOpen = empty;
    Form = MakeWindow(std::move(o));
    ASSERT_EQ(Ui.Errors.size(), 1);
    EXPECT_EQ(Ui.Errors[0], QStringLiteral("The file start.s1p holds no data"));
    EXPECT_FALSE(Form->Res->HasReflectionData());
    EXPECT_FALSE(Form->Res->HasTransmissionData());
}

// A two-port file of another tool (S11 = 0.1, S12 = S21, S22 its own) is saved back with all
// four parameters, in the form chosen in the dialog; the charts show its S21.
TEST_F(FilesKeepTest, TwoPortFileIsSavedWhole)
{
    const QString in = WriteText("filter.s2p", "# MHz S RI R 50\n"
                                               "1 0.1 0 0.5 -0.5 0.5 -0.5 0.2 0.1\n"
                                               "2 0.1 0 0.4 -0.6 0.4 -0.6 0.3 0\n"
                                               "3 0.1 0 0.3 -0.7 0.3 -0.7 0.4 -0.1\n");
    Form->Files->OpenSnpFile(in);
    ASSERT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join('\n').toStdString();
    EXPECT_TRUE(Form->Measuring->TransModeRadioButton->isChecked());
    ASSERT_TRUE(Form->Res->HasTransmissionData());
    const TTouchstoneData held = ReadTouchstoneData(in.toStdString());

    struct TCase {
        QString Filter;
        const char* Option;
    };
    for (const TCase& c : {TCase{"", "# GHz S MA R 50"}, TCase{"s2p Files (*.s2p)", "# GHz S MA R 50"},
                           TCase{"s2p Files, dB and angle (*.s2p)", "# GHz S DB R 50"},
                           TCase{"s2p Files, real and imaginary (*.s2p)", "# GHz S RI R 50"},
                           TCase{"s2p Files, Touchstone 2.0 (*.s2p)", "[Version] 2.0\r\n# GHz S MA R 50"}}) {
        const QString out = Home.File("saved.s2p");
        Ui.FileAnswers.push_back(out);
        Ui.FilterAnswers.push_back(c.Filter);
        Form->Files->SaveS2PFileMNUClick();
        ASSERT_TRUE(Ui.FileRequests.back().Filter.contains("dB and angle"));
        const std::string text = test::ReadBytes(out.toStdString());
        EXPECT_NE(text.find(c.Option), std::string::npos) << text;
        const TTouchstoneData back = ReadTouchstoneData(out.toStdString());
        ASSERT_EQ(back.TwoPort.S21.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            for (const auto& [a, b] : {std::pair{&held.TwoPort.S11, &back.TwoPort.S11},
                                       {&held.TwoPort.S21, &back.TwoPort.S21},
                                       {&held.TwoPort.S12, &back.TwoPort.S12},
                                       {&held.TwoPort.S22, &back.TwoPort.S22}}) {
                EXPECT_NEAR((*a)[i].Value.Re, (*b)[i].Value.Re, 1e-7) << c.Option << " point " << i;
                EXPECT_NEAR((*a)[i].Value.Im, (*b)[i].Value.Im, 1e-7) << c.Option << " point " << i;
            }
        }
        EXPECT_FLOAT_EQ(back.TwoPort.S11[1].Value.Re, 0.1f);
        EXPECT_FLOAT_EQ(back.TwoPort.S22[2].Value.Im, -0.1f);
    }
    // After a measurement the four are gone: a transmission sweep has S21 only.
    Form->Res->Clear();
    EXPECT_TRUE(Form->Res->TwoPort.Empty());
}

// The window's save dialogs never replace a device or a FIFO: the write is refused with the
// reason and the node stays what it was.
TEST_F(FilesKeepTest, SavesDoNotReplaceDevicesOrFifos)
{
    ShowMeasurement();
    const QString fifo = Home.File("pipe.s1p");
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const std::vector<std::pair<const char*, std::function<void()>>> saves = {
        {"Save S1P File", [&] { Form->Files->SaveS1PFileMNUClick(); }},
        {"Save Chart Image", [&] { Form->Files->SaveChartImageMNUClick(); }},
        {"Save RLC Image", [&] { Form->Files->SaveRlcImageMNUClick(); }},
        {"Save Calibration Data", [&] { Form->Measuring->CalibrationDialog->SaveBtnClick(); }},
        {"Export Curves as CSV", [&] { Form->Tools->Markers->ExportCsvMNUClick(); }},
    };
    for (const auto& [name, save] : saves) {
        for (const QString& target : {fifo, QStringLiteral("/dev/null")}) {
            Ui.Errors.clear();
            Ui.FileAnswers.push_back(target);
            try {
                save();
            } catch (const std::exception& e) {
                Ui.Errors << QString::fromUtf8(e.what());
            }
            ASSERT_EQ(Ui.Errors.size(), 1) << name << " to " << target.toStdString();
            EXPECT_TRUE(Ui.Errors[0].contains("is not a regular file")) << Ui.Errors[0].toStdString();
            struct stat st {};
            ASSERT_EQ(::stat(target.toLocal8Bit().constData(), &st), 0);
            EXPECT_FALSE(S_ISREG(st.st_mode)) << name << " replaced " << target.toStdString();
        }
    }
}

// A FIFO or a device named as the calibration in the settings, or as the file to open at start,
// neither blocks nor fills the memory: the window appears and says why.
TEST_F(FilesKeepTest, StartUpPathsThatAreNotFilesAreRefused)
{
    const QString fifo = Home.File("named.pipe");
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const QString ini = Form->IniFileName();
    for (const QString& calibration : {fifo, QStringLiteral("/dev/zero")}) {
        Form.reset();
        Ui.Errors.clear();
        WriteFileAtomic(ini.toStdString(), "[Settings]\r\nCalibrationFile=" + calibration.toStdString() + "\r\n");
        TMainFormOptions o;
        o.SettingsFolder = Home.Path();
        o.FileToOpen = fifo;
        Form = MakeWindow(std::move(o));
        EXPECT_TRUE(Form->isVisible());
        ASSERT_EQ(Ui.Errors.size(), 2) << Ui.Errors.join('\n').toStdString();
        for (const QString& e : Ui.Errors)
            EXPECT_TRUE(e.contains("is not a regular file")) << e.toStdString();
        EXPECT_TRUE(Form->Clb->DataS.empty());
    }
}
