#pragma once
// VNA > De-embedding...: the fixture between the calibration plane and the device (a test jig,
// an adapter), chosen as its two-port Touchstone file and switched on or off. While on, every
// reflection sweep of the window is referred through it to the device, so the charts, the fit,
// the markers and the exports see the device alone; a sweep the fixture does not cover is
// refused. Calibration standards and opened files are never de-embedded.
#include <QObject>
#include <QString>
#include <functional>
#include <string>

#include "app/base/UiServices.h"

class QAction;
class QCheckBox;
class QDialog;
class QDialogButtonBox;
class QLineEdit;
class QMenu;
class QToolButton;
class QWidget;

namespace orvalis {

struct TFixtureStep;

class TDeembedding : public QObject {
public:
    // AStep: the sweep flow's, which this fills; must outlive us.
    TDeembedding(QWidget* AWindow, TFixtureStep& AStep, TUiServices AUi);

    // Reads the fixture's two-port file. A file that cannot be read or is no two-port raises,
    // and the choice stays as it was; a new fixture keeps the switch as it was.
    void Load(const QString& AFileName);
    // No fixture and off.
    void Clear();
    // Raises std::runtime_error when switched on without a fixture.
    void SetOn(bool AOn);
    bool On() const;
    QString FileName() const { return FFileName; }
    // What the status line says while on ("de-embedded through jig.s2p"); empty when off.
    QString Note() const;

    // The choice kept in the settings, taken back at start: a file that can no longer be read
    // leaves de-embedding off, and the returned message says why (empty when all went well).
    QString Restore(const std::string& AFileName, bool AOn);

    // The menu item (added to AMenu) and its dialog; OK applies the file and the switch.
    QAction* AddMenuItem(QMenu* AMenu);
    void Execute();

    QAction* MenuAction = nullptr;
    QDialog* Dialog = nullptr;
    QLineEdit* FileEdit = nullptr;
    QToolButton* BrowseBtn = nullptr;
    QCheckBox* OnBox = nullptr;
    QDialogButtonBox* Buttons = nullptr;

    // After every change of file or switch (the status line follows).
    std::function<void()> OnChange;

private:
    void CreateDialog();
    void Changed();

    QWidget* FWindow;
    TFixtureStep& FStep;
    TUiServices FUi;
    QString FFileName;
};

}  // namespace orvalis
