/*
 * Tests the RLC circuit drawing at three levels: the element pictures from MakeRlcPictures, the
 * layout and pixels that DrawCircuit produces for a list of tanks, and the TRlcFrame widget that
 * switches between a "No Fit" caption and a scrolled bitmap. Small helpers build tanks and draw
 * them into a fresh image. They also pull the label texts and picture ids out of the returned
 * TRlcLayout, so each test can compare positions, texts and pixels against fixed numbers. The
 * frame tests show the widget first, so the viewport has a real size before any bitmap is checked.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include "views/RlcFrm.h"

namespace orvalis {
namespace {

// Opaque ARGB values in the form QImage::pixel returns, so pixels can be compared directly.
constexpr QRgb Black = 0xff000000;
constexpr QRgb White = 0xffffffff;
constexpr QRgb Red = 0xffff0000;

// Only C is set here; any other field keeps whatever CreateCG gives it.
TTank Cap(float AC)
{
    TTank t = TTank::CreateCG();
    t.C = AC;
    return t;
}

// A tank with C and G set. The resistor label is 1/G, so G = 0.01 is drawn as "100.00 Ω".
TTank Par(float AC, float AG)
{
    TTank t = TTank::CreateCG();
    t.C = AC;
    t.G = AG;
    return t;
}

TTank Full(float AC, float AG, float AL, float AR)
{
    return TTank(AC, AG, AL, AR);
}

struct Drawn {
    QImage Image;
    TRlcLayout Layout;
};

// The pictures are built once and shared by every call. The image is not filled here, so any white
// a test sees was painted by DrawCircuit. The font matches the QFontMetrics used in
// LoneCapacitorHasNoRails, so label centring can be recomputed exactly.
Drawn Draw(const TTankList& ATanks, int AWidth = 400, int AHeight = 120)
{
    static const TRlcPictures pictures = MakeRlcPictures();
    Drawn d{QImage(AWidth, AHeight, QImage::Format_RGB888), {}};
    QPainter p(&d.Image);
    p.setFont(QFont("DejaVu Sans", 8));
    d.Layout = DrawCircuit(p, AWidth, AHeight, ATanks, pictures);
    return d;
}

std::vector<QString> Texts(const TRlcLayout& ALayout)
{
    std::vector<QString> t;
    for (const TRlcLabel& l : ALayout.Labels)
        t.push_back(l.Text);
    return t;
}

std::vector<int> Pictures(const TRlcLayout& ALayout)
{
    std::vector<int> t;
    for (const TRlcElement& e : ALayout.Elements)
        t.push_back(e.Picture);
    return t;
}

// Scans AY1..AY2 inclusive at one column; used to show that no vertical rail is drawn.
bool AnyBlackInColumn(const QImage& AImage, int AX, int AY1, int AY2)
{
    for (int y = AY1; y <= AY2; ++y)
        if (AImage.pixel(AX, y) == Black)
            return true;
    return false;
}

// Each picture is 87 × 13 with its lead at row 6, touching both edge columns, and has transparent
// corners. More than 8 opaque pixels off the lead row stand for the symbol. Every picture must
// differ from all earlier ones.
TEST(RlcPictures, SizeLeadWireAndDistinctSymbols)
{
    const TRlcPictures pics = MakeRlcPictures();
    for (int i = 0; i < RlcPictureCount; ++i) {
        SCOPED_TRACE(i);
        const QImage& img = pics[i];
        ASSERT_EQ(img.size(), QSize(87, 13));
        EXPECT_EQ(img.pixel(0, 6), Black);
        EXPECT_EQ(img.pixel(86, 6), Black);
        EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(img.pixel(86, 12)), 0);
        // Something drawn off the lead row: the symbol.
        int symbol = 0;
        for (int y = 0; y < 13; ++y)
            for (int x = 0; x < 87; ++x)
                if (y != 6 && qAlpha(img.pixel(x, y)) != 0)
                    ++symbol;
        EXPECT_GT(symbol, 8);
        for (int j = 0; j < i; ++j)
            EXPECT_NE(img, pics[j]) << j;
    }
}

// Only every seventh pixel in each direction is sampled, which is enough to catch any drawn
// element or terminal.
TEST(DrawCircuit, NoTanksLeavesWhite)
{
    const Drawn d = Draw({});
    EXPECT_TRUE(d.Layout.Elements.empty());
    for (int y = 0; y < d.Image.height(); y += 7)
        for (int x = 0; x < d.Image.width(); x += 7)
            ASSERT_EQ(d.Image.pixel(x, y), White);
}

// Open and short circuits come alone: one resistor with an infinite or zero value.
TEST(DrawCircuit, OpenAndShort)
{
    const struct {
        TTank Tank;
        const char* Label;
    } cases[] = {{TTank::CreateOpen(), "R1  ∞ Ω"}, {TTank::CreateShort(), "R1  0 Ω"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        const Drawn d = Draw({c.Tank});
        const TRlcLayout& l = d.Layout;
        // One column is 10 + 98 = 108 px wide; in a 400 px image X0 = (400 − 108) / 2 = 146. The
        // element sits 6 px above Y0, so its lead row 6 lies on the main wire.
        EXPECT_EQ(l.TotalW, 108);
        EXPECT_EQ(l.X0, (400 - 108) / 2);
        EXPECT_EQ(l.Y0, 12);
        EXPECT_EQ(Pictures(l), std::vector<int>{rpResistor});
        EXPECT_EQ(l.Elements[0].TopLeft, QPoint(l.X0 + 10, l.Y0 - 6));
        ASSERT_EQ(Texts(l), std::vector<QString>{QString::fromUtf8(c.Label)});
        EXPECT_EQ(l.Labels[0].TopLeft.y(), l.Y0 + 7);
        // The lead wires run from each terminal to the resistor's ends.
        for (int x = l.X0; x <= l.X0 + 10 + 29; ++x)
            ASSERT_EQ(d.Image.pixel(x, l.Y0), Black) << x;
        for (int x = l.X0 + 10 + 57; x < l.X0 + l.TotalW; ++x)
            ASSERT_EQ(d.Image.pixel(x, l.Y0), Black) << x;
    }
}

// Each terminal is a 7 px disc: the left one spans X0−7..X0−1 and Y0±3 around X0−4, and the right
// one spans X0+TotalW..X0+TotalW+6.
TEST(DrawCircuit, TerminalsAreRedDiscsAtBothEnds)
{
    const Drawn d = Draw({Cap(1e-9f)});
    const TRlcLayout& l = d.Layout;
    EXPECT_EQ(d.Image.pixel(l.X0 - 4, l.Y0), Red);
    EXPECT_EQ(d.Image.pixel(l.X0 - 7, l.Y0), Red);
    EXPECT_EQ(d.Image.pixel(l.X0 - 1, l.Y0), Red);
    EXPECT_EQ(d.Image.pixel(l.X0 - 8, l.Y0), White);
    EXPECT_EQ(d.Image.pixel(l.X0 - 4, l.Y0 - 3), Red);
    EXPECT_EQ(d.Image.pixel(l.X0 - 4, l.Y0 + 3), Red);
    EXPECT_EQ(d.Image.pixel(l.X0 - 4, l.Y0 + 4), White);
    EXPECT_EQ(d.Image.pixel(l.X0 + l.TotalW, l.Y0), Red);
    EXPECT_EQ(d.Image.pixel(l.X0 + l.TotalW + 6, l.Y0), Red);
    EXPECT_EQ(d.Image.pixel(l.X0 + l.TotalW + 7, l.Y0), White);
}

TEST(DrawCircuit, LoneCapacitorHasNoRails)
{
    const Drawn d = Draw({Cap(4.7e-9f)});
    const TRlcLayout& l = d.Layout;
    EXPECT_EQ(Pictures(l), std::vector<int>{rpCapacitor});
    EXPECT_EQ(Texts(l), std::vector<QString>{"C1  4.70 nF"});
    // x is the column's left edge; with a single element nothing is drawn below the main wire at
    // either edge (x or x+86).
    const int x = l.X0 + 10;
    EXPECT_FALSE(AnyBlackInColumn(d.Image, x, l.Y0 + 1, d.Image.height() - 1));
    EXPECT_FALSE(AnyBlackInColumn(d.Image, x + 86, l.Y0 + 1, d.Image.height() - 1));
    // The label is centred in the column.
    const QFontMetrics fm(QFont("DejaVu Sans", 8), &d.Image);
    EXPECT_EQ(l.Labels[0].TopLeft.x(), x + (87 - fm.horizontalAdvance("C1  4.70 nF")) / 2);
}

TEST(DrawCircuit, FullTankColumnWithRailsAndDots)
{
    // Elements are stacked 26 px apart. The L and series R share one rpInductorResistor element,
    // so four labels go with three pictures. The fourth label sits 13 px below the third (72 = 59
    // + 13).
    const Drawn d = Draw({Full(10e-9f, 0.01f, 1.5e-6f, 1.0f)});
    const TRlcLayout& l = d.Layout;
    const int x = l.X0 + 10, y0 = l.Y0;
    EXPECT_EQ(Pictures(l), (std::vector<int>{rpCapacitor, rpResistor, rpInductorResistor}));
    EXPECT_EQ(l.Elements[0].TopLeft, QPoint(x, y0 - 6));
    EXPECT_EQ(l.Elements[1].TopLeft, QPoint(x, y0 + 26 - 6));
    EXPECT_EQ(l.Elements[2].TopLeft, QPoint(x, y0 + 52 - 6));
    EXPECT_EQ(Texts(l), (std::vector<QString>{"C1  10.00 nF", "R1  100.00 Ω", "L1  1.50 µH", "R2  1.00 Ω"}));
    EXPECT_EQ(l.Labels[0].TopLeft.y(), y0 + 7);
    EXPECT_EQ(l.Labels[1].TopLeft.y(), y0 + 33);
    EXPECT_EQ(l.Labels[2].TopLeft.y(), y0 + 59);
    EXPECT_EQ(l.Labels[3].TopLeft.y(), y0 + 72);
    // Rails on both edges of the column, from the main wire down to the third element.
    for (int y = y0; y <= y0 + 52; ++y) {
        ASSERT_EQ(d.Image.pixel(x, y), Black) << y;
        ASSERT_EQ(d.Image.pixel(x + 86, y), Black) << y;
    }
    EXPECT_NE(d.Image.pixel(x, y0 + 53), Black);
    // Junction dots at the first and second element's level, not at the third's.
    for (int yDot : {y0, y0 + 26}) {
        EXPECT_EQ(d.Image.pixel(x - 2, yDot), Black) << yDot;
        EXPECT_EQ(d.Image.pixel(x + 88, yDot), Black) << yDot;
    }
    EXPECT_NE(d.Image.pixel(x - 2, y0 + 52), Black);
    EXPECT_NE(d.Image.pixel(x + 88, y0 + 52), Black);
}

// Each kind of component is numbered on its own, in drawing order, over the whole circuit.
TEST(DrawCircuit, LabelsNumberedPerKindAcrossTanks)
{
    {
        // G = 0.002 gives 500 Ω and G = 1/1024 gives 1024 Ω, shown as "1.02 kΩ". Two columns take
        // 2 × 98 + 10 px, and the second starts 98 px right of the first.
        const Drawn d = Draw({Par(0, 0.002f), Par(0, 0.0009765625f)});
        EXPECT_EQ(Texts(d.Layout), (std::vector<QString>{"R1  500.00 Ω", "R2  1.02 kΩ"}));
        EXPECT_EQ(d.Layout.TotalW, 2 * 98 + 10);
        EXPECT_EQ(d.Layout.Elements[1].TopLeft.x(), d.Layout.Elements[0].TopLeft.x() + 98);
    }
    {
        TTank inductorOnly;
        inductorOnly.G = 0.02f;
        inductorOnly.L = 2.2e-6f;
        // The second tank is default-built with only G and L set. It adds R3 and L2 after the
        // first tank's R1 and R2, and shows no capacitor. The taller image leaves room for the
        // deeper first column.
        const Drawn d = Draw({Full(1.5e-12f, 0.5f, 3e-9f, 4.0f), inductorOnly}, 400, 160);
        EXPECT_EQ(Texts(d.Layout), (std::vector<QString>{"C1  1.50 pF", "R1  2.00 Ω", "L1  3.00 nH", "R2  4.00 Ω",
                                                         "R3  50.00 Ω", "L2  2.20 µH"}));
        EXPECT_EQ(Pictures(d.Layout),
                  (std::vector<int>{rpCapacitor, rpResistor, rpInductorResistor, rpResistor, rpInductor}));
    }
}

// Centring applies while TotalW + 40 fits the width. Five columns at width 300, and also at
// exactly RlcTotalWidth(5) + 40, start at X0 = 20.
TEST(DrawCircuit, CentredWhenItFitsElseTwentyFromTheLeft)
{
    EXPECT_EQ(Draw({Cap(1e-9f)}, 401).Layout.X0, (401 - 108) / 2);
    const TTankList five(5, Cap(1e-9f));
    EXPECT_EQ(Draw(five, 300).Layout.X0, 20);
    EXPECT_EQ(Draw(five, RlcTotalWidth(5) + 40).Layout.X0, 20);
}

class RlcFrameTest : public ::testing::Test {
protected:
    TRlcFrame Frame;
    void SetUp() override
    {
        Frame.resize(280, 120);
        Frame.show();
        QApplication::processEvents();
    }
};

// A null list and an empty list both show the caption. An empty list also clears HasCircuit, as
// after a failed fit.
TEST_F(RlcFrameTest, NoFitWithoutListOrWithEmptyList)
{
    EXPECT_TRUE(Frame.Caption()->isVisible());
    EXPECT_EQ(Frame.Caption()->text(), "No Fit");
    EXPECT_FALSE(Frame.ScrollBox()->isVisible());

    const TTankList one{Cap(1e-9f)};
    Frame.PlotCircuit(&one);
    EXPECT_TRUE(Frame.ScrollBox()->isVisible());
    EXPECT_FALSE(Frame.Caption()->isVisible());
    EXPECT_TRUE(Frame.HasCircuit());

    Frame.PlotCircuit(nullptr);
    EXPECT_FALSE(Frame.ScrollBox()->isVisible());
    EXPECT_TRUE(Frame.Caption()->isVisible());

    Frame.PlotCircuit(&one);
    const TTankList none;
    Frame.PlotCircuit(&none);  // a failed fit
    EXPECT_FALSE(Frame.ScrollBox()->isVisible());
    EXPECT_TRUE(Frame.Caption()->isVisible());
    EXPECT_FALSE(Frame.HasCircuit());
}

// "Save RLC Image" writes this picture whenever it is asked, before the first circuit too.
TEST_F(RlcFrameTest, PictureWithoutACircuitIsWhiteAtTheViewsSize)
{
    const auto expectWhite = [&](const char* AWhen) {
        SCOPED_TRACE(AWhen);
        // The bitmap is expected at the caption's size whenever no circuit is shown, so it follows
        // a resize too.
        const QImage b = Frame.Bitmap();
        ASSERT_FALSE(b.isNull());
        EXPECT_EQ(b.format(), QImage::Format_RGB888);
        EXPECT_EQ(b.size(), Frame.Caption()->size());
        QImage white(b.size(), QImage::Format_RGB888);
        white.fill(Qt::white);
        EXPECT_EQ(b, white);
    };
    expectWhite("before any circuit");
    const TTankList one{Cap(1e-9f)};
    Frame.PlotCircuit(&one);
    Frame.PlotCircuit(nullptr);
    expectWhite("after a transmission sweep");
    Frame.resize(330, 150);
    QApplication::processEvents();
    expectWhite("after a resize");

    // Never shown, so it has no laid-out size, yet Bitmap must still return a non-null image.
    TRlcFrame hidden;  // never shown: still a picture to save
    EXPECT_FALSE(hidden.Bitmap().isNull());
}

TEST_F(RlcFrameTest, NarrowCircuitCentredInTheView)
{
    const TTankList one{Cap(1e-9f)};
    Frame.PlotCircuit(&one);
    QApplication::processEvents();
    const QWidget* view = Frame.ScrollBox()->viewport();
    EXPECT_EQ(Frame.Bitmap().format(), QImage::Format_RGB888);
    // A circuit narrower than the viewport gets a bitmap the viewport's size, is centred in it,
    // and leaves nothing to scroll.
    EXPECT_EQ(Frame.Bitmap().size(), view->size());
    EXPECT_EQ(Frame.Layout().X0, (view->width() - 108) / 2);
    EXPECT_EQ(Frame.ScrollBox()->horizontalScrollBar()->maximum(), 0);
}

TEST_F(RlcFrameTest, WideCircuitScrolls)
{
    const TTankList many(6, Par(1e-9f, 0.01f));
    Frame.PlotCircuit(&many);
    QApplication::processEvents();
    const int totalW = RlcTotalWidth(6);
    // Six columns overflow 280 px, so the bitmap is TotalW plus a 20 px margin on each side. The
    // scroll range is that width minus the viewport width.
    EXPECT_EQ(Frame.Bitmap().width(), totalW + 40);
    EXPECT_EQ(Frame.Layout().X0, 20);
    EXPECT_EQ(Frame.Bitmap().height(), Frame.ScrollBox()->viewport()->height());
    EXPECT_EQ(Frame.ScrollBox()->horizontalScrollBar()->maximum(),
              totalW + 40 - Frame.ScrollBox()->viewport()->width());
    // The copy stays valid after the caller's list is gone.
    const QImage before = Frame.Bitmap();
    {
        TTankList gone(2, Cap(1e-9f));
        Frame.PlotCircuit(&gone);
    }
    // The resize forces a redraw after the list went out of scope; two elements show that the
    // frame drew from its own copy.
    Frame.resize(300, 130);
    QApplication::processEvents();
    EXPECT_EQ(Frame.Layout().Elements.size(), 2u);
}

// The uncertainties: a "± u" row under each value, red where the value is not determined; the
// layout without them is the plain one.
TEST(DrawCircuit, UncertaintyRowsUnderTheValues)
{
    static const TRlcPictures pictures = MakeRlcPictures();
    const TTankList tanks{Full(10e-9f, 0.01f, 1.5e-6f, 1.0f)};
    // The uncertainty list has one entry per tank; a list of another length is ignored.
    TTankUncertaintyList u(1);
    u[0].C = 0.05e-9;
    u[0].G = 0.0001;  // 1 % of G: 1 Ω of the 100 Ω resistor
    u[0].L = 2e-6;    // more than L
    u[0].R = 0.01;
    QImage image(400, 160, QImage::Format_RGB888);
    QPainter p(&image);
    p.setFont(QFont("DejaVu Sans", 8));
    // C: 10 nF ± 0.05 nF gives "10.000 nF" and "± 50 pF". G ± 1 % gives 100.0 ± 1.0 Ω. R 1.0 ±
    // 0.01 Ω stays in mΩ as "1000 mΩ", which has four whole digits. L's uncertainty exceeds L.
    const TRlcLayout l = DrawCircuit(p, 400, 160, tanks, pictures, &u);
    p.end();
    // Each value with the digits its uncertainty supports, in the uncertainty's prefix unless
    // that would take five whole digits (then its own); the undetermined inductor keeps its
    // plain value.
    EXPECT_EQ(Texts(l), (std::vector<QString>{"C1  10.000 nF", "± 50 pF", "R1  100.0 Ω", "± 1.0 Ω",
                                              "L1  1.50 µH", "± 2.0 µH", "R2  1000 mΩ", "± 10 mΩ"}));
    // Each "± u" row sits one picture height (13 px) below its value.
    EXPECT_EQ(l.Labels[1].TopLeft.y(), l.Labels[0].TopLeft.y() + RlcPictureHeight);
    // The undetermined inductor's row is red, the others blue.
    // (Text may be smoothed: a pixel counts by its dominant channel.)
    auto hasColour = [&](const TRlcLabel& ALabel, bool ARed) {
        for (int y = ALabel.TopLeft.y(); y < ALabel.TopLeft.y() + RlcPictureHeight; ++y) {
            for (int x = ALabel.TopLeft.x(); x < ALabel.TopLeft.x() + 60 && x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                const bool red = c.red() > 150 && c.blue() < 100 && c.green() < 100;
                const bool blue = c.blue() > 150 && c.red() < 100 && c.green() < 100;
                if (ARed ? red : blue)
                    return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(hasColour(l.Labels[5], true));
    EXPECT_FALSE(hasColour(l.Labels[3], true));
    EXPECT_TRUE(hasColour(l.Labels[3], false));

    // No list, or one not matching the tanks: the plain drawing.
    const TTankUncertaintyList two(2);
    QImage other(400, 160, QImage::Format_RGB888);
    QPainter q(&other);
    q.setFont(QFont("DejaVu Sans", 8));
    EXPECT_EQ(Texts(DrawCircuit(q, 400, 160, tanks, pictures, &two)),
              (std::vector<QString>{"C1  10.00 nF", "R1  100.00 Ω", "L1  1.50 µH", "R2  1.00 Ω"}));
}

TEST_F(RlcFrameTest, UncertaintiesShownUntilHiddenAndANoteBelow)
{
    const TTankList one{Par(4.7e-9f, 0.01f)};
    TTankUncertaintyList u(1);
    u[0].C = 1e-11;
    u[0].G = 1e-4;
    Frame.PlotCircuit(&one, u);
    // Two values plus their two "± u" rows. Hiding the uncertainties relays out without them, and
    // showing them again restores them from the kept list.
    EXPECT_EQ(Texts(Frame.Layout()).size(), 4u);
    Frame.SetShowUncertainty(false);
    EXPECT_EQ(Texts(Frame.Layout()), (std::vector<QString>{"C1  4.70 nF", "R1  100.00 Ω"}));
    Frame.SetShowUncertainty(true);
    EXPECT_EQ(Texts(Frame.Layout()).size(), 4u);
    Frame.PlotCircuit(&one);  // without uncertainties: none kept from before
    EXPECT_EQ(Texts(Frame.Layout()).size(), 2u);

    // The note is hidden while its text is empty.
    EXPECT_FALSE(Frame.Note()->isVisible());
    Frame.SetNote("Fitted over 5 MHz to 15 MHz");
    EXPECT_TRUE(Frame.Note()->isVisible());
    Frame.SetNote({});
    EXPECT_FALSE(Frame.Note()->isVisible());
}

// A vector picture is drawn by Paint, the bitmap by the view: the same content, "± u" rows
// included while they are shown.
TEST_F(RlcFrameTest, EveryPictureShowsWhatTheBitmapShows)
{
    const TTankList one{Par(4.7e-9f, 0.01f)};
    TTankUncertaintyList u(1);
    u[0].C = 1e-11;
    u[0].G = 1e-4;
    Frame.PlotCircuit(&one, u);
    for (const bool rows : {true, false}) {
        Frame.SetShowUncertainty(rows);
        const QImage bitmap = Frame.Bitmap();
        QImage painted(bitmap.size(), QImage::Format_RGB888);
        // The image starts black, so any area Paint leaves untouched differs from the bitmap's
        // white background.
        painted.fill(Qt::black);
        QPainter p(&painted);
        Frame.Paint(p, painted.size());
        p.end();
        EXPECT_EQ(painted, bitmap) << (rows ? "with" : "without") << " the ± rows";
    }
}

}  // namespace
}  // namespace orvalis
