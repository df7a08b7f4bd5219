/*
 * Builds the file-choice dialog on a grid, with every widget parented to the dialog and named
 * after the texts' Name. OK and Cancel only accept or reject, so the result stays in FileEdit and
 * OnBox for whoever shows the dialog. Browse hands a request to the given file dialog procedure
 * and writes the chosen name back.
 */
#include "app/base/FileChoiceDialog.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace orvalis {

TFileChoiceDialog MakeFileChoiceDialog(QWidget* AParent, const TFileChoiceTexts& ATexts, TFileDialogProc AFileDialog)
{
    TFileChoiceDialog d;
    // The dialog is parented to AParent, so Qt deletes it with that parent unless it is deleted
    // first.
    d.Dialog = new QDialog(AParent);
    d.Dialog->setObjectName(ATexts.Name + QStringLiteral("Dialog"));
    d.Dialog->setWindowTitle(ATexts.Title);
    auto* grid = new QGridLayout(d.Dialog);
    auto* text = new QLabel(ATexts.Explanation, d.Dialog);
    text->setWordWrap(true);
    grid->addWidget(text, 0, 0, 1, 2);
    d.FileEdit = new QLineEdit(d.Dialog);
    d.FileEdit->setObjectName(ATexts.Name + QStringLiteral("FileEdit"));
    d.FileEdit->setMinimumWidth(360);
    grid->addWidget(d.FileEdit, 1, 0);
    d.BrowseBtn = new QToolButton(d.Dialog);
    d.BrowseBtn->setObjectName(ATexts.Name + QStringLiteral("BrowseBtn"));
    d.BrowseBtn->setText(QStringLiteral("Browse..."));
    grid->addWidget(d.BrowseBtn, 1, 1);
    d.OnBox = new QCheckBox(ATexts.OnText, d.Dialog);
    d.OnBox->setObjectName(ATexts.Name + QStringLiteral("OnBox"));
    grid->addWidget(d.OnBox, 2, 0, 1, 2);
    d.Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, d.Dialog);
    grid->addWidget(d.Buttons, 3, 0, 1, 2);
    QObject::connect(d.Buttons, &QDialogButtonBox::accepted, d.Dialog, &QDialog::accept);
    QObject::connect(d.Buttons, &QDialogButtonBox::rejected, d.Dialog, &QDialog::reject);
    QObject::connect(d.BrowseBtn, &QToolButton::clicked, d.Dialog,
                     [d, title = ATexts.BrowseTitle, filter = ATexts.BrowseFilter, ask = std::move(AFileDialog)] {
                         if (!ask)
                             return;
                         TFileDialogRequest r;
                         r.Parent = d.Dialog;
                         r.Title = title;
                         r.Filter = filter;
                         const QString now = d.FileEdit->text();
                         // Browsing starts in the folder of the name already typed. An empty box
                         // leaves the folder to the file dialog.
                         r.Directory = now.isEmpty() ? QString() : QFileInfo(now).absolutePath();
                         const QString name = ask(r);
                         // A cancelled choice leaves both the name and the tick as they were.
                         if (name.isEmpty())
                             return;
                         d.FileEdit->setText(name);
                         d.OnBox->setChecked(true);  // a file just chosen is meant to be used
                     });
    return d;
}

}  // namespace orvalis
