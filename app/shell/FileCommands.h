#pragma once
// The window's file commands: Touchstone files opened, saved and dropped, the pictures,
// calibration files through the calibration dialog, the readme, and demo-mode devices from
// files. The window makes the File menu's items and the readme's (MainControls.cpp).
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

#include "app/base/UiServices.h"

class QAction;
class QPainter;

namespace orvalis {

class TMainForm;

class TFileCommands : public QObject {
public:
    explicit TFileCommands(TMainForm& AForm);

    // Opens a Touchstone file as Load SnP does, with the window's error handling.
    void OpenSnpFile(const QString& AFileName);
    // Dropped files: exactly one existing file with a name of 1 to 2048 characters is opened.
    // Returns true when it was taken.
    bool DropFiles(const QStringList& AFileNames);

    // --- handlers (public so that tests can act as the user does) ---
    void LoadSnPfileMNUClick();
    void SaveS1PFileMNUClick();
    void SaveS2PFileMNUClick();
    void SaveChartImageMNUClick();
    void SaveRlcImageMNUClick();
    void LoadCalibrationDataMNUClick();
    void SaveCalibrationDataMNUClick();
    void ViewReadmeMNUClick();
    void SimulatorDeviceFromFile();  // demo mode

    QAction* LoadSnPfileMNU = nullptr;
    QAction* SaveS1PFileMNU = nullptr;
    QAction* SaveS2PFileMNU = nullptr;
    QAction* AppendToS2PFileMNU = nullptr;
    QAction* SaveChartImageMNU = nullptr;
    QAction* SaveRlcImageMNU = nullptr;
    QAction* LoadCalibrationDataMNU = nullptr;
    QAction* SaveCalibrationDataMNU = nullptr;
    QAction* ExitMNU = nullptr;
    QAction* ViewReadmeMNU = nullptr;

private:
    QString AskFile(TFileDialogRequest ARequest);
    // Asks for a name and writes the picture: PNG of AImage, or SVG drawn by APaint at its size.
    void SaveImage(const QImage& AImage, const std::function<void(QPainter&)>& APaint);

    TMainForm& FForm;
    QString FLastImageName;
};

}  // namespace orvalis
