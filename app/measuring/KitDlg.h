#pragma once
// The calibration kit editor: one field per key of the [Kit] section. The values are checked as
// a kit file's are, so what the editor accepts is what a file would hold.
#include <QDialog>
#include <QString>
#include <map>

#include "app/base/UiServices.h"
#include "calibration/CalKit.h"

class QLineEdit;
class QPushButton;

namespace orvalis {

class TKitDialog : public QDialog {
    Q_OBJECT
public:
    TKitDialog(QWidget* AParent, TErrorBoxProc AErrorBox);

    void SetKit(const TCalKit& AKit);
    // The fields as a kit; raises EConvertError naming the first malformed key.
    TCalKit Kit() const;

    // OK keeps the dialog open with an error box while a field is malformed.
    void accept() override;

    // --- public for tests only ---
    std::map<QString, QLineEdit*> Fields;  // by key, "Name" included
    QPushButton* OkBtn = nullptr;

private:
    TErrorBoxProc FErrorBox;
};

}  // namespace orvalis
