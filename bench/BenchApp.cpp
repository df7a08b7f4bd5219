// Start-up of the main window: from nothing to a window on the screen, with an empty settings
// folder (goal: under 300 ms).
#include <benchmark/benchmark.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <memory>

#include "app/Main.h"

namespace {

void BM_StartupToShown(benchmark::State& AState)
{
    QTemporaryDir settings;
    double totalMs = 0.0;
    for (auto _ : AState) {
        QElapsedTimer clock;
        clock.start();
        orvalis::TMainFormOptions options;
        options.SettingsFolder = settings.path();
        options.Ui.Beep = [] {};
        options.Ui.ErrorBox = [](QWidget*, const QString&, std::optional<QPoint>) {};
        options.Ui.FileDialog = [](const orvalis::TFileDialogRequest&) { return QString(); };
        options.Ui.OpenUrl = [](const QUrl&) {};
        auto form = std::make_unique<orvalis::TMainForm>(std::move(options));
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
