#pragma once
// A small dialog that names one file and switches its use on or off (de-embedding, limit lines):
// an explanation, the file's box with Browse..., the on/off box and OK/Cancel. Browse asks the
// desktop's file dialog and ticks the box, since a file just chosen is meant to be used.
#include <QString>

#include "app/base/UiServices.h"

class QCheckBox;
class QDialog;
class QDialogButtonBox;
class QLineEdit;
class QToolButton;
class QWidget;

namespace orvalis {

struct TFileChoiceTexts {
    QString Name;          // object names: <Name>Dialog, <Name>FileEdit, <Name>BrowseBtn, <Name>OnBox
    QString Title;         // the dialog's title
    QString Explanation;   // above the file's box
    QString OnText;        // the on/off box
    QString BrowseTitle;   // the file dialog's title
    QString BrowseFilter;  // and its filter
};

struct TFileChoiceDialog {
    QDialog* Dialog = nullptr;
    QLineEdit* FileEdit = nullptr;
    QToolButton* BrowseBtn = nullptr;
    QCheckBox* OnBox = nullptr;
    QDialogButtonBox* Buttons = nullptr;
};

TFileChoiceDialog MakeFileChoiceDialog(QWidget* AParent, const TFileChoiceTexts& ATexts, TFileDialogProc AFileDialog);

}  // namespace orvalis
