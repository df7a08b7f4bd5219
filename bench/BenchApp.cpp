// Start-up of the main window: from nothing to a window on the screen, with an empty settings
// folder (goal: under 300 ms).
#include <benchmark/benchmark.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cmath>
#include <complex>
#include <memory>

#include "app/shell/Main.h"
#include "calibration/Calibr.h"

namespace {

// A window that asks nothing of the user, keeps its settings in AFolder and never sends the
// discovery broadcast.
orvalis::TMainFormOptions QuietOptions(const QString& AFolder)
{
    orvalis::TMainFormOptions options;
    options.SettingsFolder = AFolder;
    options.BoardAddress = QHostAddress(QHostAddress::LocalHost);
    options.Ui.Beep = [] {};
    options.Ui.ErrorBox = [](QWidget*, const QString&, std::optional<QPoint>) {};
    options.Ui.FileDialog = [](const orvalis::TFileDialogRequest&) { return QString(); };
    options.Ui.OpenUrl = [](const QUrl&) {};
    return options;
}

void BM_StartupToShown(benchmark::State& AState)
{
    QTemporaryDir settings;
    double totalMs = 0.0;
    for (auto _ : AState) {
        QElapsedTimer clock;
        clock.start();
        auto form = std::make_unique<orvalis::TMainForm>(QuietOptions(settings.path()));
        form->show();
        // Shown means painted once: let the pending layout and paint events run.
        QApplication::processEvents();
        const QImage frame = form->grab().toImage();
        benchmark::DoNotOptimize(frame.constBits());
        totalMs += clock.nsecsElapsed() / 1.0e6;
        AState.PauseTiming();
        form.reset();
        QApplication::processEvents();
        AState.ResumeTiming();
    }
    AState.counters["ms"] = totalMs / static_cast<double>(AState.iterations());
}
BENCHMARK(BM_StartupToShown)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

namespace {

// The end of a 600-point reflection sweep: correction, parameters, RLC fit and the views'
// refresh, all inside the datagram handler that delivered the last point.
void BM_ReflectionSweepToShown(benchmark::State& AState)
{
    QTemporaryDir settings;
    orvalis::TMainForm form(QuietOptions(settings.path()));
    form.show();
    QApplication::processEvents();

    // Ideal standards, so that the raw reading is the device's reflection coefficient.
    const int n = 600;
    orvalis::TScanArray open(n), shrt(n), load(n), raw(n);
    for (int i = 0; i < n; ++i) {
        const int f = 100000 + i * 100000;
        const std::complex<double> s(0.0, 2.0 * M_PI * f);
        const std::complex<double> z = 1.0 / (1.0 / 200.0 + s * 100e-12 + 1.0 / (s * 1e-6));
        const std::complex<double> g = (z - 50.0) / (z + 50.0);
        open[i] = {f, orvalis::TComplex{1.0f, 0.0f}, 0.0f};
        shrt[i] = {f, orvalis::TComplex{-1.0f, 0.0f}, 0.0f};
        load[i] = {f, orvalis::TComplex{0.0f, 0.0f}, 0.0f};
        raw[i] = {f, orvalis::TComplex{float(g.real()), float(g.imag())}, 1e-9f};
    }
    form.Clb->DataO = open;
    form.Clb->DataS = shrt;
    form.Clb->DataL = load;

    double totalMs = 0.0;
    for (auto _ : AState) {
        QElapsedTimer clock;
        clock.start();
        form.SweepFlow().BeginMeasurement(form.Measuring->IsReflectionMode());
        form.Measuring->CliScan(raw);
        QApplication::processEvents();  // the repaints
        totalMs += clock.nsecsElapsed() / 1.0e6;
    }
    AState.counters["ms"] = totalMs / static_cast<double>(AState.iterations());
}
BENCHMARK(BM_ReflectionSweepToShown)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
