/*
 * Shows a text file in a read-only, fixed-width dialog that is built once per parent and found
 * again by its object name on later calls. Each call retitles the window and reloads the file.
 */
#include "app/shell/ReadmeWindow.h"

#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace orvalis {

QWidget* ShowReadmeWindow(QWidget* AParent, const QString& AFile)
{
    // Only direct children are searched. Without a parent there is nothing to search, so every
    // call builds a new window.
    auto* window = AParent ? AParent->findChild<QDialog*>(QStringLiteral("ReadmeWindow"), Qt::FindDirectChildrenOnly)
                           : nullptr;
    if (!window) {
        window = new QDialog(AParent);
        window->setObjectName(QStringLiteral("ReadmeWindow"));
        window->setModal(false);
        auto* lay = new QVBoxLayout(window);
        lay->setContentsMargins(0, 0, 0, 0);
        auto* text = new QPlainTextEdit(window);
        text->setObjectName(QStringLiteral("ReadmeText"));
        text->setReadOnly(true);
        text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        lay->addWidget(text);
        window->resize(760, 560);
    }
    window->setWindowTitle(QFileInfo(AFile).fileName());
    auto* text = window->findChild<QPlainTextEdit*>(QStringLiteral("ReadmeText"));
    QFile f(AFile);
    // The file is decoded as UTF-8. A failed open puts the path and the error text in the window
    // in place of the contents.
    if (f.open(QIODevice::ReadOnly))
        text->setPlainText(QString::fromUtf8(f.readAll()));
    else
        text->setPlainText(QStringLiteral("%1 cannot be read: %2").arg(AFile, f.errorString()));
    window->show();
    window->raise();
    return window;
}

}  // namespace orvalis
