// The window on an ordinary laptop: it fits screens from 1280 x 720 up, and at those sizes no
// control is cut off, squeezed below its own minimum or pushed out of the window.
#include <gtest/gtest.h>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTreeWidgetItem>
#include <algorithm>
#include <QMenuBar>
#include <QRadioButton>
#include <complex>

#include "AppTestSupport.h"
#include "app/shell/AboutDlg.h"
#include "app/tools/CircuitTools.h"
#include "app/measuring/ProgrDlg.h"
#include "touchstone/TouchStone.h"
#include "views/ChartSelFrm.h"
#include "views/RlcFrm.h"

namespace orvalis {
namespace {

using test::Pump;

// Every visible control of AWindow that lies outside the window or its parent, or is smaller
// than its own minimum size hint. What a scroll area holds may reach beyond the window (it
// scrolls) and the content of its viewport beyond the viewport; the parts of spin boxes and
// combo boxes are their owner's, so only the owners themselves are checked.
QStringList Clipped(QWidget* AWindow)
{
    QStringList faults;
    const QRect window = AWindow->rect();
    for (QWidget* w : AWindow->findChildren<QWidget*>()) {
        if (w->isWindow() || !w->isVisibleTo(AWindow) || qobject_cast<QScrollBar*>(w))
            continue;
        bool part = false, scrolled = false;
        for (QWidget* p = w->parentWidget(); p && p != AWindow; p = p->parentWidget()) {
            part = part || qobject_cast<QAbstractSpinBox*>(p) || qobject_cast<QComboBox*>(p);
            scrolled = scrolled || qobject_cast<QAbstractScrollArea*>(p);
        }
        if (part)
            continue;
        QWidget* parent = w->parentWidget();
        const auto* area = qobject_cast<QAbstractScrollArea*>(parent->parentWidget());
        const bool content = area && area->viewport() == parent;
        const QString name = QStringLiteral("%1 \"%2\" (in %3)")
                                 .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(),
                                      parent->objectName());
        const QRect r(w->mapTo(AWindow, QPoint(0, 0)), w->size());
        if (!scrolled && !window.contains(r))
            faults << name + QStringLiteral(" outside the window");
        if (!content && !parent->rect().contains(w->geometry()))
            faults << name + QStringLiteral(" outside its parent");
        const QSize min = w->minimumSizeHint().expandedTo(w->minimumSize());
        if (min.isValid() && (w->width() < min.width() || w->height() < min.height()))
            faults << name + QStringLiteral(" %1 x %2 below its minimum %3 x %4")
                                 .arg(w->width())
                                 .arg(w->height())
                                 .arg(min.width())
                                 .arg(min.height());
    }
    return faults;
}

class SmallScreenTest : public test::TWindowTest {
protected:
    void SetUp() override { StartDemo(); }

    // A reflection measurement with a circuit of a few tanks, its ± rows and note shown.
    void OpenTank()
    {
        TScanArray s11;
        for (int i = 0; i < 200; ++i) {
            const double f = 1e6 + i * 0.3e6;
            const std::complex<double> s(0.0, 2.0 * 3.141592653589793 * f);
            const std::complex<double> z = 1.0 / (1.0 / 2000.0 + s * 220e-12 + 1.0 / (s * 1.0e-6)) + 3.0 + s * 20e-9;
            const std::complex<double> g = (z - 50.0) / (z + 50.0);
            s11.push_back(TScanPoint{int(f), TComplex{float(g.real()), float(g.imag())}, 0.0f});
        }
        const QString name = Home.File("tank.s1p");
        WriteTouchstoneFile(name.toStdString(), s11, TScanArray());
        Form->Files->OpenSnpFile(name);
        Form->Charts->TrackBar1->setValue(4);
    }

    void ExpectFitsAt(int AWidth, int AHeight)
    {
        Form->resize(AWidth, AHeight);
        Pump(50);
        ASSERT_EQ(Form->size(), QSize(AWidth, AHeight));
        const QStringList faults = Clipped(Form.get());
        EXPECT_TRUE(faults.isEmpty()) << AWidth << " x " << AHeight << ":\n"
                                      << faults.join(QLatin1Char('\n')).toStdString();
    }
};

// The window's least size leaves room on a 1280 x 720 screen for a title bar and a panel.
TEST_F(SmallScreenTest, TheWindowFitsALaptopScreen)
{
    OpenTank();
    Pump(50);
    const QSize least = Form->minimumSizeHint().expandedTo(Form->minimumSize());
    EXPECT_LE(least.width(), 1280);
    EXPECT_LE(least.height(), 720 - 60);
}

// At the usual laptop sizes and a wide screen, in both modes, nothing is cut off.
TEST_F(SmallScreenTest, NothingIsClippedAtLaptopSizes)
{
    OpenTank();
    const QSize sizes[] = {{1280, 720 - 60}, {1366, 768 - 60}, {1280, 720}, {1920, 1080}};
    for (const QSize& s : sizes)
        ExpectFitsAt(s.width(), s.height());
    Form->Measuring->TransModeRadioButton->click();
    Pump(20);
    ExpectFitsAt(1280, 720 - 60);
    // The circuit's drawing is shown whole or scrolls: its panel keeps its place.
    Form->Measuring->ReflModeRadioButton->click();
    Form->Charts->SmithChartRadioButton->click();
    ExpectFitsAt(1280, 720 - 60);
    EXPECT_TRUE(Form->Charts->RlcFrame1->isVisible());
}

// The note of a refused fifth tick takes room from nothing: the circuit's last ± row stays in
// view (or the drawing scrolls to it), and nothing is clipped.
TEST_F(SmallScreenTest, TheFifthTickNoteLeavesTheCircuitWhole)
{
    OpenTank();
    Form->resize(1366, 768 - 60);
    Pump(50);
    Form->Charts->ChartSelectionFrame1->RowOf(vpSwr)->setCheckState(0, Qt::Checked);
    ASSERT_FALSE(Form->Charts->ChartSelectionFrame1->Note().isEmpty());
    Pump(50);
    const TRlcLayout& drawing = Form->Charts->RlcFrame1->Layout();
    ASSERT_FALSE(drawing.Labels.empty());
    int lowest = 0;
    for (const TRlcLabel& l : drawing.Labels)
        lowest = std::max(lowest, l.TopLeft.y() + Form->Charts->RlcFrame1->fontMetrics().height());
    EXPECT_TRUE(std::any_of(drawing.Labels.begin(), drawing.Labels.end(),
                            [](const TRlcLabel& l) { return l.Text.startsWith(QStringLiteral("±")); }));
    QScrollArea* box = Form->Charts->RlcFrame1->ScrollBox();
    EXPECT_TRUE(box->viewport()->height() >= lowest || box->verticalScrollBar()->isVisible())
        << box->viewport()->height() << " px for " << lowest;
    EXPECT_GE(Form->Charts->RlcFrame1->Bitmap().height(), lowest);
    const QStringList faults = Clipped(Form.get());
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}

// The dialogs' text whole: the progress dialog's longest line, and the About box's lines
// inside its frame with "Freeware" beside the name, not over it.
TEST_F(SmallScreenTest, DialogTextIsWholeAndApart)
{
    TProgressDialog* progress = Form->Measuring->ProgressDialog;
    const QString line = ProgressText(2, 4, 184, 600, 9.0);
    progress->DetailLabel->setText(line);
    EXPECT_GE(progress->DetailLabel->contentsRect().width(), progress->DetailLabel->fontMetrics().horizontalAdvance(line));
    EXPECT_TRUE(progress->rect().contains(progress->DetailLabel->geometry()));

    TAboutDialog* about = Form->AboutBox;
    about->show();
    Pump(20);
    const QRect frame = about->Bevel1->geometry();
    for (QLabel* l : about->findChildren<QLabel*>()) {
        if (!l->isVisible())
            continue;
        EXPECT_TRUE(frame.contains(l->geometry())) << l->objectName().toStdString();
        EXPECT_GE(l->width(), l->sizeHint().width()) << l->objectName().toStdString();
    }
    for (QLabel* name : {about->ProgNameLabel1, about->ProgNameLabel2})
        EXPECT_FALSE(about->Label8->geometry().intersects(name->geometry()));
    about->hide();
}

// The progress line whole, never cut at both ends, while averaging: the longest lines at laptop
// sizes in the default font, and after the desktop's font grows while the program runs.
TEST_F(SmallScreenTest, ProgressTextIsWholeWhileAveraging)
{
    TProgressDialog* progress = Form->Measuring->ProgressDialog;
    const QStringList lines = {
        QStringLiteral("Sweep 16 of 16, point 600 of 600, about 999 s left"),
        ProgressText(16, 16, 600, 600, 999.0),  // "about 16:39 min left"
        ProgressText(2, 4, 312, 600, 12.0),
        ProgressText(16, 16, 100000, 100000, 3599.0),
        ProgressText(1, 1, 600, 600, 59.0),
    };
    const auto expectWhole = [&](const QString& AWhen) {
        for (const QString& line : lines) {
            progress->DetailLabel->setText(line);
            const QLabel* label = progress->DetailLabel;
            EXPECT_LE(label->fontMetrics().horizontalAdvance(line), label->contentsRect().width())
                << AWhen.toStdString() << ": " << line.toStdString();
            EXPECT_TRUE(progress->rect().contains(label->geometry())) << AWhen.toStdString();
            EXPECT_TRUE(progress->rect().contains(progress->Button1->geometry())) << AWhen.toStdString();
            EXPECT_LE(progress->width(), 1280) << AWhen.toStdString();
        }
    };
    for (const QSize size : {QSize(1366, 768 - 60), QSize(1280, 720 - 60)}) {
        Form->resize(size);
        progress->show();
        Pump(20);
        expectWhole(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()));
        progress->hide();
    }

    // A sweep's own line in the larger font, through the path the window takes.
    const QFont old = QApplication::font();
    QFont larger = old;
    larger.setPointSizeF(old.pointSizeF() * 1.5);
    QApplication::setFont(larger);
    progress->show();
    Pump(20);
    EXPECT_EQ(progress->DetailLabel->font().pointSizeF(), larger.pointSizeF());
    expectWhole(QStringLiteral("larger font"));
    progress->SetDetail(16, 16, 600, 600, 0.5);
    EXPECT_LE(progress->DetailLabel->fontMetrics().horizontalAdvance(progress->DetailLabel->text()),
              progress->DetailLabel->contentsRect().width());
    progress->hide();
    QApplication::setFont(old);
    Pump(20);
    expectWhole(QStringLiteral("the default font again"));
}

}  // namespace
}  // namespace orvalis
