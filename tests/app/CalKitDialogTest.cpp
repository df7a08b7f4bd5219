// The calibration dialog's kit choice and the kit editor.
#include <gtest/gtest.h>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <string>
#include <utility>

#include "AppTestSupport.h"
#include "app/measuring/CalibDlg.h"
#include "app/measuring/KitDlg.h"
#include "calibration/CalKit.h"
#include "calibration/Calibr.h"
#include "core/NumText.h"

namespace orvalis {
namespace {

class CalKitDialogTest : public test::TWindowTest {
protected:
    void SetUp() override { StartDemo(); }
};

TEST_F(CalKitDialogTest, KitsFromFilesTheEditorAndIdeal)
{
    TCalKit bench;
    bench.Name = "Bench";
    bench.OpenC0 = 80;
    bench.ShortL0 = 1500;
    bench.LoadR = 50.5;
    const QString kitFile = QDir(Home.Path()).filePath(QStringLiteral("bench-kit.ini"));
    SaveKitFile(kitFile.toStdString(), bench);
    const QString calFile = QDir(Home.Path()).filePath(QStringLiteral("with-kit.ini"));

    InCalibrationDialog([&](TCalibrationDialog& D) {
        EXPECT_EQ(D.KitCombo->currentText(), QStringLiteral("Ideal"));
        Ui.FileAnswers.push_back(kitFile);
        D.KitLoadBtn->click();
        EXPECT_EQ(Ui.FileRequests.back().Title, QStringLiteral("Load Calibration Kit"));
        EXPECT_EQ(Form->Clb->Kit, bench);
        EXPECT_EQ(D.KitCombo->currentText(), QStringLiteral("Bench"));
        EXPECT_TRUE(Form->Clb->Changed);

        // Back to Ideal and to the loaded kit through the combo.
        D.KitCombo->setCurrentIndex(0);
        EXPECT_TRUE(Form->Clb->Kit.IsIdeal());
        D.KitCombo->setCurrentIndex(1);
        EXPECT_EQ(Form->Clb->Kit, bench);

        // The editor starts from the set's kit; what it gives back is chosen and listed.
        D.EditKit = [](TCalKit& AKit) {
            EXPECT_EQ(AKit.Name, "Bench");
            AKit.Name = "Bench, 2 nH short";
            AKit.ShortL0 = 2000;
            return true;
        };
        D.KitEditBtn->click();
        EXPECT_EQ(Form->Clb->Kit.ShortL0, 2000);
        EXPECT_EQ(D.KitCombo->count(), 3);
        EXPECT_EQ(D.KitCombo->currentText(), QStringLiteral("Bench, 2 nH short"));

        // A file that is no kit: an error, the kit stays.
        Ui.FileAnswers.push_back(calFile + QStringLiteral(".missing"));
        D.KitLoadBtn->click();
        EXPECT_EQ(Ui.Errors.size(), 1);
        EXPECT_EQ(Form->Clb->Kit.ShortL0, 2000);
        Ui.Errors.clear();
    });

    // The set's kit is saved with it and shown again after a load.
    Form->Clb->SaveToFile(calFile.toStdString());
    Form->Clb->Kit = TCalKit{};
    Form->Clb->LoadFromFile(calFile.toStdString());
    EXPECT_EQ(Form->Clb->Kit.ShortL0, 2000);
    InCalibrationDialog([&](TCalibrationDialog& D) {
        EXPECT_EQ(D.KitCombo->currentText(), QStringLiteral("Bench, 2 nH short"));
    });
    EXPECT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join(QLatin1Char('\n')).toStdString();
}

TEST_F(CalKitDialogTest, EditorChecksItsFields)
{
    TKitDialog d(nullptr, Ui.Services().ErrorBox);
    TCalKit k;
    k.Name = "Mine";
    k.OpenC1 = -12.5;
    k.ThruDelay = 33.25;
    d.SetKit(k);
    EXPECT_EQ(d.Fields.at("OpenC1")->text(), QStringLiteral("-12.5"));
    EXPECT_EQ(d.Kit(), k);
    // An empty field is the ideal value.
    d.Fields.at("ThruDelay")->clear();
    EXPECT_EQ(d.Kit().ThruDelay, 0.0);
    d.Fields.at("LoadR")->setText(QStringLiteral("fifty"));
    EXPECT_THROW(d.Kit(), EConvertError);
    d.show();
    d.OkBtn->click();
    ASSERT_EQ(Ui.Errors.size(), 1);
    EXPECT_TRUE(Ui.Errors[0].contains(QStringLiteral("LoadR"))) << Ui.Errors[0].toStdString();
    EXPECT_TRUE(d.isVisible());  // stays open to be mended
    // The kit file's checks: each key's range, and standards that stay apart.
    const std::pair<const char*, const char*> odd[] = {{"LoadR", "1e300"}, {"OpenDelay", "5000"}};
    for (const auto& [key, value] : odd) {
        Ui.Errors.clear();
        d.Fields.at("LoadR")->setText(QStringLiteral("50"));
        d.Fields.at(key)->setText(QString::fromLatin1(value));
        d.OkBtn->click();
        ASSERT_EQ(Ui.Errors.size(), 1) << key;
        EXPECT_TRUE(Ui.Errors[0].contains(QString::fromLatin1(key == std::string("LoadR") ? "LoadR=1e300" : "alike")))
            << Ui.Errors[0].toStdString();
        EXPECT_TRUE(d.isVisible()) << key;
        d.Fields.at(key)->clear();
    }
    d.Fields.at("LoadR")->setText(QStringLiteral("50"));
    d.OkBtn->click();
    EXPECT_FALSE(d.isVisible());
}

}  // namespace
}  // namespace orvalis
