#include "views/SmithFrm.h"

#include <QLine>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "plot/Plot.h"
#include "results/VnaResults.h"
#include "views/AngleTxt.h"
#include "views/ReferenceCurves.h"

namespace orvalis {

namespace {

constexpr double Pi = std::numbers::pi;
constexpr std::array<float, 5> SmithGridValues = {0.2f, 0.5f, 1.0f, 2.0f, 5.0f};
// Points further out than this (in pixels from the centre) are pulled in along their own
// direction: what is visible of a line to them stays the same, and the rasteriser never sees
// coordinates it cannot handle (an impedance near -50 ohm lies almost at infinity).
constexpr double FarLimit = 1.0e5;

// Gamma of an impedance, or nothing for the one impedance that has none (-50 + j0).
std::optional<TComplex> GammaOf(TComplex AZ)
{
    try {
        // Not GammaFromImpedance: a value beyond the saturated range has no place on the chart.
        return CDiv(CSub(AZ, SmithReferenceZ), CAdd(AZ, SmithReferenceZ));
    } catch (const EMathError&) {
        return std::nullopt;
    }
}

// Rnd's rounding, halves to even, for coordinates far below 2^51: adding 1.5 * 2^52 leaves no
// fraction bits, so the sum is rounded as Rnd rounds, without Rnd's library call.
double RoundHalfEven(double AValue)
{
    constexpr double Shift = 6755399441055744.0;
    return (AValue + Shift) - Shift;
}

QPoint PixelOf(const TSmithGeometry& AG, TComplex AGamma)
{
    double x = AG.R * double(AGamma.Re);
    double y = AG.R * double(AGamma.Im);
    // hypot is slow, and a repaint maps every point; within half the limit on both axes a
    // point cannot lie beyond it.
    if (std::fabs(x) > FarLimit / 2 || std::fabs(y) > FarLimit / 2) {
        const double d = std::hypot(x, y);
        if (d > FarLimit) {
            x *= FarLimit / d;
            y *= FarLimit / d;
        }
    }
    // Both are within FarLimit now, where RoundHalfEven is Rnd.
    return {AG.C.x() + int(RoundHalfEven(x)), AG.C.y() - int(RoundHalfEven(y))};
}

// GammaOf's arithmetic step for step (CSub, CAdd and CDiv by Smith's method, each result
// rounded to Single), without the checks after every step: a repaint maps every point of two
// long curves. Any value the checks would refuse leaves a non-finite or zero value behind,
// and then GammaOf itself decides.
std::optional<TComplex> FastGammaOf(TComplex AZ)
{
    const float zi = AZ.Im;
    const float are = float(double(AZ.Re) - SmithReferenceZ);
    const float bre = float(double(AZ.Re) + SmithReferenceZ);
    float d, gre, gim;
    if (std::fabs(bre) >= std::fabs(zi)) {
        const float r = float(double(zi) / double(bre));
        d = float(double(bre) + double(r) * zi);
        gre = float((double(are) + double(r) * zi) / double(d));
        gim = float((double(zi) - double(r) * are) / double(d));
    } else {
        const float r = float(double(bre) / double(zi));
        d = float(double(zi) + double(r) * bre);
        gre = float((double(r) * are + zi) / double(d));
        gim = float((double(r) * zi - are) / double(d));
    }
    if (std::isfinite(are) && std::isfinite(bre) && std::isfinite(d) && d != 0.0f && std::isfinite(gre) &&
        std::isfinite(gim)) [[likely]]
        return TComplex(gre, gim);
    return GammaOf(AZ);
}

// Stands for a point without a gamma in a mapped curve; pixels lie within FarLimit of the centre.
constexpr QPoint NoPixel(std::numeric_limits<int>::min(), std::numeric_limits<int>::min());

QPoint PixelOrNone(TComplex AZ, const TSmithGeometry& AG)
{
    const std::optional<TComplex> g = FastGammaOf(AZ);
    return g ? PixelOf(AG, *g) : NoPixel;
}

#if defined(__SSE2__)
__m128d Single(__m128d AValue)
{
    return _mm_cvtps_pd(_mm_cvtpd_ps(AValue));  // rounds to Single as a cast does
}

__m128d Select(__m128d AMask, __m128d AIfSet, __m128d AIfClear)
{
    return _mm_or_pd(_mm_and_pd(AMask, AIfSet), _mm_andnot_pd(AMask, AIfClear));
}
#endif

// PixelOrNone for the ACount points from ACurve on, into AOut. Two points at a time where
// the processor can: the same operations on both lanes, so the same roundings; either branch
// of Smith's method is chosen per lane by a mask. A pair with anything unusual (no gamma, a
// value the checks would refuse, a point far off the chart) goes through PixelOrNone.
void MapPixels(const TScanPoint* ACurve, std::size_t ACount, const TSmithGeometry& AG, QPoint* AOut)
{
    const std::size_t n = ACount;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128d ref = _mm_set1_pd(SmithReferenceZ);
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d singleMax = _mm_set1_pd(double(std::numeric_limits<float>::max()));
    const __m128d near = _mm_set1_pd(FarLimit / 2);
    const __m128d radius = _mm_set1_pd(double(AG.R));
    const __m128d shift = _mm_set1_pd(6755399441055744.0);
    for (; i + 2 <= n; i += 2) {
        const TComplex z0 = ACurve[i].Value, z1 = ACurve[i + 1].Value;
        const __m128d zr = _mm_set_pd(double(z1.Re), double(z0.Re));
        const __m128d zi = _mm_set_pd(double(z1.Im), double(z0.Im));
        const __m128d are = Single(_mm_sub_pd(zr, ref));
        const __m128d bre = Single(_mm_add_pd(zr, ref));
        // Set: |Re(B)| >= |Im(B)|, GammaOf's first branch.
        const __m128d first = _mm_cmpge_pd(_mm_andnot_pd(sign, bre), _mm_andnot_pd(sign, zi));
        const __m128d num = Select(first, zi, bre);
        const __m128d den = Select(first, bre, zi);
        const __m128d r = Single(_mm_div_pd(num, den));
        const __m128d d = Single(_mm_add_pd(den, _mm_mul_pd(r, num)));
        // First branch: (are + r zi) / d and (zi - r are) / d; second: (r are + zi) / d and
        // (r zi - are) / d, that is (zi + r are) / d and -(are - r zi) / d.
        const __m128d p = Select(first, are, zi);
        const __m128d q = Select(first, zi, are);
        const __m128d gre = Single(_mm_div_pd(_mm_add_pd(p, _mm_mul_pd(r, q)), d));
        const __m128d gim =
            Single(_mm_div_pd(_mm_xor_pd(_mm_sub_pd(q, _mm_mul_pd(r, p)), _mm_andnot_pd(first, sign)), d));
        const __m128d x = _mm_mul_pd(radius, gre);
        const __m128d y = _mm_mul_pd(radius, gim);
        // Every value the checks refuse shows in d or in the result: a non-finite A or B makes d
        // non-finite, a zero d makes the quotients non-finite, and a non-finite quotient fails
        // the test for the chart's neighbourhood, as a NaN fails every comparison.
        __m128d ok = _mm_cmple_pd(_mm_andnot_pd(sign, d), singleMax);
        ok = _mm_and_pd(ok, _mm_cmple_pd(_mm_andnot_pd(sign, x), near));
        ok = _mm_and_pd(ok, _mm_cmple_pd(_mm_andnot_pd(sign, y), near));
        if (_mm_movemask_pd(ok) != 3) [[unlikely]] {
            AOut[i] = PixelOrNone(z0, AG);
            AOut[i + 1] = PixelOrNone(z1, AG);
            continue;
        }
        // RoundHalfEven on both lanes; the values are whole numbers, so truncation keeps them.
        const __m128i px = _mm_cvttpd_epi32(_mm_sub_pd(_mm_add_pd(x, shift), shift));
        const __m128i py = _mm_cvttpd_epi32(_mm_sub_pd(_mm_add_pd(y, shift), shift));
        alignas(16) int xs[4], ys[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(xs), px);
        _mm_store_si128(reinterpret_cast<__m128i*>(ys), py);
        AOut[i] = QPoint(AG.C.x() + xs[0], AG.C.y() - ys[0]);
        AOut[i + 1] = QPoint(AG.C.x() + xs[1], AG.C.y() - ys[1]);
    }
#endif
    for (; i < n; ++i)
        AOut[i] = PixelOrNone(ACurve[i].Value, AG);
}

// The circle of centre (AX, AY) and radius AR: its box runs from X - r to X + r inclusive.
void DrawCircle(QPainter& P, int AX, int AY, int AR)
{
    P.drawEllipse(QRect(AX - AR, AY - AR, 2 * AR, 2 * AR));
}

// Counter-clockwise on the screen from direction AStart to AEnd (radians, 0 = +x).
void DrawArc(QPainter& P, int AX, int AY, int AR, double AStart, double AEnd)
{
    const int start = Rnd(AStart * 16.0 * 180.0 / Pi);
    int span = Rnd((AEnd - AStart) * 16.0 * 180.0 / Pi);
    if (span < 0)
        span += 360 * 16;
    P.drawArc(QRect(AX - AR, AY - AR, 2 * AR, 2 * AR), start, span);
}

QString Ohms(int AValue)
{
    return QString::number(AValue) + QStringLiteral("Ω");
}

void DrawGrid(QPainter& P, QSize ASize, const TSmithGeometry& G, const QFont& AFont)
{
    const int cx = G.C.x(), cy = G.C.y(), r = G.R;
    P.fillRect(QRect(QPoint(0, 0), ASize), SmithBackColor);
    if (r < 1)
        return;  // no room for a chart

    P.setBrush(Qt::NoBrush);
    QPen solid(SmithGridColor, 1, Qt::SolidLine);
    QPen dotted(SmithGridColor, 1, Qt::DotLine);
    P.setPen(solid);
    P.drawLine(cx - r, cy, cx + r, cy);

    for (float v : SmithGridValues) {
        const int rr = Rnd(r / (double(v) + 1.0));
        const int b = Rnd(r * double(v));
        const double p = 2.0 * std::atan2(1.0, double(v));
        P.setPen(dotted);
        DrawCircle(P, cx - r + rr, cy, rr);  // constant conductance
        P.setPen(solid);
        DrawCircle(P, cx + r - rr, cy, rr);  // constant resistance
        P.setPen(dotted);                    // constant susceptance +-1/v
        DrawArc(P, cx - r, cy - b, b, 3 * Pi / 2, 3 * Pi / 2 + p);
        DrawArc(P, cx - r, cy + b, b, Pi / 2 - p, Pi / 2);
        P.setPen(solid);  // constant reactance +-1/v
        DrawArc(P, cx + r, cy - b, b, 3 * Pi / 2 - p, 3 * Pi / 2);
        DrawArc(P, cx + r, cy + b, b, Pi / 2, Pi / 2 + p);
    }

    P.setBrush(Qt::NoBrush);
    P.setPen(QPen(SmithCircleColor, 2, Qt::SolidLine));
    DrawCircle(P, cx, cy, r);

    // Opaque labels blank out the lines behind them.
    P.setBrush(SmithBackColor);
    P.setPen(SmithLabelColor);
    P.setFont(AFont);
    for (float v : SmithGridValues) {
        const int rr = Rnd(r / (double(v) + 1.0));
        const double p = 2.0 * std::atan2(1.0, double(v));
        const QString t = Ohms(Rnd(double(v) * SmithReferenceZ));
        AngleTextOut(P, cx + r - 2 * rr, cy, 6, 0.0f, t);
        const int ox = Rnd(std::cos(p) * (r + 3));
        const int oy = Rnd(std::sin(p) * (r + 3));
        AngleTextOut(P, cx + ox, cy - oy, 7, float(p - Pi / 2), QStringLiteral("j") + t);
        AngleTextOut(P, cx + ox, cy + oy, 1, float(Pi / 2 - p), QStringLiteral("-j") + t);
    }
    AngleTextOut(P, cx - r, cy, 6, 0.0f, QStringLiteral("0Ω"));
    AngleTextOut(P, cx - r - 3, cy, 7, float(Pi / 2), QStringLiteral("j0Ω"));

    QFont big = AFont;
    if (big.pointSizeF() > 0)
        big.setPointSizeF(big.pointSizeF() + 2);
    else
        big.setPixelSize(big.pixelSize() + Rnd(2.0 * P.device()->logicalDpiY() / 72.0));
    P.setFont(big);
    AngleTextOut(P, cx + r, cy, 3, 0.0f, QStringLiteral("∞"));
    P.setFont(AFont);
}

// The curve through the impedances of ACurve in the painter's pen. A point without a gamma
// (-50 ohm) interrupts the line. Pens narrower than 5 px mark the first point with a dot.
void DrawImpedanceCurve(QPainter& P, const TSmithGeometry& G, const TScanArray& ACurve)
{
    const QColor color = P.pen().color();
    QPen pen = P.pen();
    pen.setStyle(Qt::SolidLine);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    P.setPen(pen);
    P.setBrush(color);

    // Each step is a line of its own with round ends, as a pen moving from point to point
    // draws it; a run of points on one pixel adds nothing to the line through them.
    std::vector<QLine> lines;
    QPoint last = NoPixel;  // the pen's position; none after a point without a gamma
    // A block at a time: the mapped points stay in the cache, and no long array is made.
    constexpr std::size_t Block = 512;
    std::array<QPoint, Block> pixels;
    for (std::size_t b = 0; b < ACurve.size(); b += Block) {
        const std::size_t count = std::min(Block, ACurve.size() - b);
        MapPixels(ACurve.data() + b, count, G, pixels.data());
        for (std::size_t i = 0; i < count; ++i) {
            const QPoint px = pixels[i];
            if (px != NoPixel && last != NoPixel && last != px)
                lines.emplace_back(last, px);
            last = px;
        }
    }
    if (!lines.empty())
        P.drawLines(lines.data(), int(lines.size()));

    if (pen.width() < 5 && !ACurve.empty()) {
        if (const std::optional<QPoint> px = SmithPixel(ACurve.front().Value, G)) {
            // A one-pixel outline keeps the dot inside its 7 x 7 box; the 2 px pen would
            // spill a pixel over its top and left edges.
            P.setPen(QPen(color, 0));
            P.drawEllipse(QRect(px->x() - 3, px->y() - 3, 6, 6));
        }
    }
}

QString Grouped(double AX, int ADigits)
{
    return QString::fromStdString(FormatFixedGrouped(AX + 0.0, ADigits));  // + 0.0: no "-0.00"
}

// Parallel equivalent of Z (not 0): resistance and reactance texts.
std::pair<QString, QString> ParallelTexts(TComplex AZ)
{
    double g = 0, b = 0, rp = 0, xp = 0;
    try {
        const TComplex y = CDiv(1.0f, AZ);
        g = y.Re;
        b = y.Im;
        rp = g != 0 ? DivS(1.0f, y.Re) : 0.0;
        xp = b != 0 ? -DivS(1.0f, y.Im) : 0.0;
    } catch (const EMathError&) {
        // A tiny or lopsided Z whose admittance leaves the Single range: the same values
        // from |Z|^2 / R and |Z|^2 / X, in double, where they stay finite.
        const double re = AZ.Re, im = AZ.Im, m = re * re + im * im;
        g = re;
        b = -im;
        rp = re != 0 ? m / re : 0.0;
        xp = im != 0 ? m / im : 0.0;
    }
    const QString rText = g == 0 ? QStringLiteral("∞") : Grouped(rp, 2);
    QString xText;
    if (b == 0)
        xText = QStringLiteral("∞");
    else if (xp >= 0)
        xText = Grouped(xp, 2);
    else
        xText = QStringLiteral("(") + Grouped(xp, 2) + QStringLiteral(")");
    return {rText, xText};
}

}  // namespace

TSmithGeometry SmithGeometry(int AWidth, int AHeight)
{
    TSmithGeometry g;
    g.C = QPoint((AWidth - 1) / 2, (AHeight - 1) / 2);
    g.R = std::min(g.C.x(), g.C.y()) - 14;
    return g;
}

std::vector<std::optional<QPoint>> SmithPixels(const TScanArray& ACurve, const TSmithGeometry& AGeometry)
{
    std::vector<QPoint> pixels(ACurve.size());
    MapPixels(ACurve.data(), ACurve.size(), AGeometry, pixels.data());
    std::vector<std::optional<QPoint>> result(pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i)
        if (pixels[i] != NoPixel)
            result[i] = pixels[i];
    return result;
}

std::optional<QPoint> SmithPixel(TComplex AZ, const TSmithGeometry& AGeometry)
{
    const QPoint px = PixelOrNone(AZ, AGeometry);
    if (px == NoPixel)
        return std::nullopt;
    return px;
}

namespace {

// The grid exactly as a direct paint draws it.
void PaintGrid(QPainter& APainter, QSize ASize, const TSmithGeometry& AGeometry, const QFont& AFont)
{
    APainter.setRenderHint(QPainter::Antialiasing, false);
    DrawGrid(APainter, ASize, AGeometry, AFont);
}

// The pixel format a copy must have to give the surface's own pixels; an opaque picture
// copied onto it then changes nothing the surface's own painting would not.
QImage::Format SurfaceFormat(const QPaintDevice* ADevice)
{
    if (ADevice && ADevice->devType() == QInternal::Image)
        return static_cast<const QImage*>(ADevice)->format();
    return QImage::Format_ARGB32_Premultiplied;  // what the raster engine renders windows in
}

void PaintCurves(QPainter& APainter, const TSmithGeometry& g, const TSmithContent& AContent)
{
    if (g.R < 1)
        return;
    // The fitted band lies under the measured curve.
    if (AContent.FitData && !AContent.FitData->empty() && AContent.ReflectionMode && AContent.ShowFit) {
        APainter.setPen(QPen(SmithFitColor, SmithFitPenWidth));
        DrawImpedanceCurve(APainter, g, *AContent.FitData);
    }
    if (AContent.ReferenceData && AContent.ReflectionMode)
        DrawSmithReference(APainter, *AContent.ReferenceData, g);
    if (AContent.CorrectedData && !AContent.CorrectedData->empty() && AContent.ReflectionMode) {
        APainter.setPen(QPen(SmithDataColor, SmithDataPenWidth));
        DrawImpedanceCurve(APainter, g, *AContent.CorrectedData);
    }
    if (AContent.GatedData && AContent.ReflectionMode)
        DrawSmithReference(APainter, *AContent.GatedData, g, TOverlayStyle::Gated);
    if (AContent.MatchedData && AContent.MatchedData->size() >= 2 && AContent.ReflectionMode)
        DrawSmithMatched(APainter, *AContent.MatchedData, g);
}

void PaintMatchedLabel(QPainter& APainter, QSize ASize, const TSmithContent& AContent)
{
    if (AContent.MatchedData && AContent.MatchedData->size() >= 2 && AContent.ReflectionMode)
        DrawMatchedLabel(APainter, QRect(QPoint(0, 0), ASize), MatchedColor(SmithDataColor));
}

}  // namespace

void TSmithGridCache::Clear()
{
    FImage = QImage();
}

void TSmithGridCache::Draw(QPainter& APainter, QSize ASize, const QFont& AFont)
{
    Draw(APainter, ASize, SmithGeometry(ASize.width(), ASize.height()), AFont);
}

void TSmithGridCache::Draw(QPainter& APainter, QSize ASize, const TSmithGeometry& AGeometry, const QFont& AFont)
{
    const QPaintDevice* device = APainter.device();
    const QTransform t = APainter.deviceTransform();
    const bool copyable = device && device->devicePixelRatio() == 1.0 && t.type() <= QTransform::TxTranslate &&
                          t.dx() == std::round(t.dx()) && t.dy() == std::round(t.dy()) && !ASize.isEmpty();
    if (!copyable) {
        PaintGrid(APainter, ASize, AGeometry, AFont);
        return;
    }
    const QImage::Format format = SurfaceFormat(device);
    const int dpiX = device->logicalDpiX(), dpiY = device->logicalDpiY();
    if (FImage.isNull() || FImage.size() != ASize || FImage.format() != format || FDpiX != dpiX || FDpiY != dpiY ||
        FFont != AFont || FCentre != AGeometry.C || FRadius != AGeometry.R) {
        FImage = QImage(ASize, format);
        // Point sizes turn into pixels at the surface's resolution, not the picture's default.
        FImage.setDotsPerMeterX(qRound(dpiX / 0.0254));
        FImage.setDotsPerMeterY(qRound(dpiY / 0.0254));
        FDpiX = dpiX;
        FDpiY = dpiY;
        FFont = AFont;
        FCentre = AGeometry.C;
        FRadius = AGeometry.R;
        QPainter p(&FImage);
        PaintGrid(p, ASize, AGeometry, AFont);
        ++FRenders;
    }
    APainter.drawImage(QPoint(0, 0), FImage);
}

void PaintSmithChart(QPainter& APainter, QSize ASize, const TSmithGeometry& AGeometry, const TSmithContent& AContent,
                     const QFont& AFont, TSmithGridCache& ACache)
{
    APainter.save();
    ACache.Draw(APainter, ASize, AGeometry, AFont);
    APainter.setRenderHint(QPainter::Antialiasing, false);
    // A zoomed chart reaches beyond the surface: nothing is drawn outside it.
    APainter.setClipRect(QRect(QPoint(0, 0), ASize));
    PaintCurves(APainter, AGeometry, AContent);
    PaintMatchedLabel(APainter, ASize, AContent);
    APainter.restore();
}

void PaintSmithChart(QPainter& APainter, QSize ASize, const TSmithContent& AContent, const QFont& AFont,
                     TSmithGridCache& ACache)
{
    PaintSmithChart(APainter, ASize, SmithGeometry(ASize.width(), ASize.height()), AContent, AFont, ACache);
}

void PaintSmithChart(QPainter& APainter, QSize ASize, const TSmithContent& AContent, const QFont& AFont)
{
    const TSmithGeometry g = SmithGeometry(ASize.width(), ASize.height());
    APainter.save();
    PaintGrid(APainter, ASize, g, AFont);
    PaintCurves(APainter, g, AContent);
    PaintMatchedLabel(APainter, ASize, AContent);
    APainter.restore();
}

float SmithNearestPoint(const TScanArray& ACurve, const TSmithGeometry& AG, int AX, int AY)
{
    if (ACurve.empty() || AG.R < 1)
        return -1;
    const TComplex gc(float(double(AX - AG.C.x()) / AG.R), float(double(AG.C.y() - AY) / AG.R));
    std::vector<std::optional<TComplex>> gam;
    gam.reserve(ACurve.size());
    for (const TScanPoint& pt : ACurve)
        gam.push_back(GammaOf(pt.Value));

    double best = INFINITY;
    float result = -1;
    if (gam[0]) {
        const double dx = double(gc.Re) - gam[0]->Re, dy = double(gc.Im) - gam[0]->Im;
        best = dx * dx + dy * dy;
        result = 0;
    }
    for (std::size_t i = 1; i < gam.size(); ++i) {
        if (!gam[i] || !gam[i - 1])
            continue;  // no segment to a point at infinity
        const TComplex a = *gam[i - 1], e = *gam[i];
        const double sx = double(e.Re) - a.Re, sy = double(e.Im) - a.Im;
        const double s2 = sx * sx + sy * sy;
        if (s2 == 0)
            continue;  // two equal values: no segment to measure against
        const double t = (sx * (double(gc.Re) - a.Re) + sy * (double(gc.Im) - a.Im)) / s2;
        if (t < 0)
            continue;
        const double ex = double(gc.Re) - e.Re, ey = double(gc.Im) - e.Im;
        double d;
        if (t > 1) {
            d = ex * ex + ey * ey;
        } else {
            const double c = sx * ey - sy * ex;
            d = c * c / s2;
        }
        if (d < best) {
            best = d;
            result = float(double(i - 1) + std::min(t, 1.0));
        }
    }
    if (result < 0 || std::sqrt(best) * AG.R > 5)
        return -1;
    return result;
}

QString SmithReadoutText(const TScanArray* ACurve, const TSmithGeometry& AG, int AX, int AY)
{
    QString text;
    bool open = false, shortCircuit = false;
    TComplex z;
    const float k = ACurve ? SmithNearestPoint(*ACurve, AG, AX, AY) : -1.0f;
    if (k >= 0) {
        const std::size_t i = std::size_t(k);
        const double f = double(k) - double(i);
        double freq = At(*ACurve, std::int64_t(i)).Freq;
        z = (*ACurve)[i].Value;
        if (i + 1 < ACurve->size()) {
            freq = (1 - f) * freq + f * (*ACurve)[i + 1].Freq;
            z = CAdd(CMul(float(1 - f), z), CMul(float(f), (*ACurve)[i + 1].Value));
        }
        text = QStringLiteral(" F=") + Grouped(freq / 1000, 3) + QStringLiteral("kHz");
    } else {
        if (AG.R < 1)
            return {};
        const TComplex g(float(double(AX - AG.C.x()) / AG.R), float(double(AG.C.y() - AY) / AG.R));
        shortCircuit = g.Re == -1.0f && g.Im == 0.0f;
        open = g.Re == 1.0f && g.Im == 0.0f;
        if (!open)
            z = ImpedanceFromGamma(g);
    }

    if (open)
        text += QStringLiteral("  Z=(∞ + j*∞)Ω");
    else
        text += QStringLiteral("  Z=(%1 %2 j*%3)Ω")
                    .arg(Grouped(z.Re, 2), z.Im >= 0 ? QStringLiteral("+") : QStringLiteral("-"),
                         Grouped(std::fabs(z.Im), 2));

    if (open) {
        text += QStringLiteral("  Zp=(∞ ‖ j*∞)Ω");
    } else if (shortCircuit || (z.Re == 0 && z.Im == 0)) {
        // A zero impedance has no finite parallel form; it reads like the short-circuit end.
        text += QStringLiteral("  Zp=(0.00 ‖ j*0.00)Ω");
    } else {
        const auto [rText, xText] = ParallelTexts(z);
        text += QStringLiteral("  Zp=(%1 ‖ j*%2)Ω ").arg(rText, xText);
    }
    return text;
}

TSmithChartFrame::TSmithChartFrame(const TVnaResults& ARes, TFlagQuery AIsReflectionMode, TFlagQuery AShowFit,
                                   QWidget* AParent)
    : QWidget(AParent), FRes(ARes), FIsReflectionMode(std::move(AIsReflectionMode)), FShowFit(std::move(AShowFit))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
}

TSmithContent TSmithChartFrame::Content() const
{
    TSmithContent c;
    c.CorrectedData = &FRes.CorrectedData;
    c.FitData = &FRes.GetFitData();
    c.ReflectionMode = FIsReflectionMode && FIsReflectionMode();
    c.ShowFit = FShowFit && FShowFit();
    c.ReferenceData = FReference;
    c.GatedData = FGated;
    c.MatchedData = FMatched;
    return c;
}

const TScanArray* TSmithChartFrame::MeasuredCurve() const
{
    if (FRes.CorrectedData.empty() || !(FIsReflectionMode && FIsReflectionMode()))
        return nullptr;
    return &FRes.CorrectedData;
}

void TSmithChartFrame::Paint(QPainter& APainter, QSize ASize) const
{
    // The zoom is the widget's: a surface of another size gets the same view scaled to it.
    TSmithGeometry g = SmithGeometry(ASize.width(), ASize.height());
    if (FZoom != 1.0 || FCentreRe != 0.0 || FCentreIm != 0.0) {
        const double r = g.R * FZoom;
        g.C = QPoint(g.C.x() - int(std::lround(FCentreRe * r)), g.C.y() + int(std::lround(FCentreIm * r)));
        g.R = int(std::lround(r));
    }
    PaintSmithChart(APainter, ASize, g, Content(), font(), FGrid);
    if (FMarkers)
        DrawSmithMarkers(APainter, g, FMarkers());
}

TSmithGeometry TSmithChartFrame::Geometry() const
{
    TSmithGeometry g = SmithGeometry(width(), height());
    const double r = g.R * FZoom;
    g.C = QPoint(g.C.x() - int(std::lround(FCentreRe * r)), g.C.y() + int(std::lround(FCentreIm * r)));
    g.R = int(std::lround(r));
    return g;
}

void TSmithChartFrame::ResetZoom()
{
    FZoom = 1.0;
    FCentreRe = FCentreIm = 0.0;
    FPanning = false;
    update();
}

void TSmithChartFrame::ClampCentre()
{
    // The view's centre stays on the chart: a drag cannot lose it off to one side.
    const double d = std::hypot(FCentreRe, FCentreIm);
    if (d > 1.0) {
        FCentreRe /= d;
        FCentreIm /= d;
    }
    if (FZoom <= 1.0)
        FCentreRe = FCentreIm = 0.0;
}

void TSmithChartFrame::MouseWheel(QPoint APos, bool AUp)
{
    const TSmithGeometry before = Geometry();
    if (before.R < 1)
        return;
    // The reflection coefficient under the cursor stays under it.
    const double gre = double(APos.x() - before.C.x()) / before.R;
    const double gim = double(before.C.y() - APos.y()) / before.R;
    FZoom = std::clamp(AUp ? FZoom * SmithZoomStep : FZoom / SmithZoomStep, 1.0, SmithMaxZoom);
    const TSmithGeometry base = SmithGeometry(width(), height());
    const double r = base.R * FZoom;
    FCentreRe = gre - double(APos.x() - base.C.x()) / r;
    FCentreIm = gim - double(base.C.y() - APos.y()) / r;
    ClampCentre();
    update();
    ShowReadoutAt(APos);
}

QImage TSmithChartFrame::RenderImage() const
{
    QImage img(size().expandedTo(QSize(1, 1)), QImage::Format_RGB888);
    QPainter p(&img);
    Paint(p, img.size());
    return img;
}

float TSmithChartFrame::FindNearestPoint(int AX, int AY) const
{
    const TScanArray* curve = MeasuredCurve();
    return curve ? SmithNearestPoint(*curve, Geometry(), AX, AY) : -1.0f;
}

QString TSmithChartFrame::CursorReadoutText(int AX, int AY) const
{
    return SmithReadoutText(MeasuredCurve(), Geometry(), AX, AY);
}

void TSmithChartFrame::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    Paint(p, size());
}

void TSmithChartFrame::SetCursorShape(Qt::CursorShape AShape)
{
    setCursor(AShape);
}

void TSmithChartFrame::ShowStatus()
{
    if (FShowStatus)
        FShowStatus();
}

void TSmithChartFrame::mousePressEvent(QMouseEvent* AEvent)
{
    FPressed = AEvent->button() == Qt::LeftButton && !(AEvent->modifiers() & Qt::AltModifier);
    FPressPos = AEvent->position().toPoint();
    FPressRe = FCentreRe;
    FPressIm = FCentreIm;
    QWidget::mousePressEvent(AEvent);
}

void TSmithChartFrame::mouseReleaseEvent(QMouseEvent* AEvent)
{
    FPressed = false;
    if (FPanning) {
        FPanning = false;
        setCursor(FMouseInCircle ? Qt::CrossCursor : Qt::ArrowCursor);
    }
    QWidget::mouseReleaseEvent(AEvent);
}

void TSmithChartFrame::mouseMoveEvent(QMouseEvent* AEvent)
{
    const QPoint pos = AEvent->position().toPoint();
    // A plain left drag moves a zoomed chart, as on the rectangular chart (Alt drags a marker).
    const QPoint moved = pos - FPressPos;
    if (!FPanning && FPressed && (AEvent->buttons() & Qt::LeftButton) && FZoom > 1.0 && (std::abs(moved.x()) > 1 || std::abs(moved.y()) > 1)) {
        FPanning = true;
        setCursor(Qt::SizeAllCursor);
    }
    if (FPanning) {
        const double r = SmithGeometry(width(), height()).R * FZoom;
        if (r >= 1.0) {
            FCentreRe = FPressRe - moved.x() / r;
            FCentreIm = FPressIm + moved.y() / r;
            ClampCentre();
            update();
        }
        return;
    }
    ShowReadoutAt(pos);
}

void TSmithChartFrame::ShowReadoutAt(QPoint APos)
{
    const QPoint pos = APos;
    const TSmithGeometry g = Geometry();
    const qint64 dx = pos.x() - g.C.x(), dy = pos.y() - g.C.y();
    const bool inside = g.R >= 1 && dx * dx + dy * dy <= qint64(g.R) * g.R;
    if (inside != FMouseInCircle) {
        SetCursorShape(inside ? Qt::CrossCursor : Qt::ArrowCursor);
        FMouseInCircle = inside;
    }
    if (!inside) {
        ShowStatus();
        return;
    }
    QString text;
    try {
        text = CursorReadoutText(pos.x(), pos.y());
    } catch (const EMathError&) {
        // Values at the edge of the Single range: no read-out rather than an error per move.
        ShowStatus();
        return;
    }
    if (FReadout)
        FReadout(text);
}

void TSmithChartFrame::leaveEvent(QEvent*)
{
    ShowStatus();
}

}  // namespace orvalis
