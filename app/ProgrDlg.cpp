#include "app/ProgrDlg.h"

#include <QProgressBar>
#include <QPushButton>

namespace orvalis {

TProgressDialog::TProgressDialog(QWidget* AParent, std::function<void()> AAbortScan, TErrorBoxProc AErrorBox)
    : QDialog(AParent), FAbortScan(std::move(AAbortScan)), FErrorBox(std::move(AErrorBox))
{
    setObjectName(QStringLiteral("ProgressDialog"));
    setWindowTitle(QStringLiteral("Scanning..."));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setModal(true);
    setFixedSize(284, 88);

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry((284 - 241) / 2, 16, 241, 17);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setTextVisible(false);

    Button1 = new QPushButton(QStringLiteral("Cancel"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry((284 - 75) / 2, 48, 75, 25);
    Button1->setAutoDefault(false);
    // Esc rejects the dialog as Cancel does.
    connect(Button1, &QPushButton::clicked, this, &QDialog::reject);
}

void TProgressDialog::Execute()
{
    ProgressBar1->setValue(0);
    exec();
}

void TProgressDialog::Error()
{
    // The link keeps changing state while the message waits for its OK (a retry every 3 s):
    // one message is enough.
    if (!isVisible() || FShowingError)
        return;
    FShowingError = true;
    struct TDone {
        bool& Flag;
        ~TDone() { Flag = false; }
    } done{FShowingError};
    if (FErrorBox)
        FErrorBox(this, QStringLiteral("No response from VNA"), frameGeometry().topLeft());
    if (isVisible())
        reject();
}

void TProgressDialog::SetPosition(int APosition)
{
    ProgressBar1->setValue(std::min(APosition + 1, ProgressBar1->maximum()));
    ProgressBar1->setValue(APosition);
}

void TProgressDialog::done(int AResult)
{
    // Every way of closing abandons the sweep; after a completed one this changes nothing.
    if (FAbortScan)
        FAbortScan();
    QDialog::done(AResult);
}

}  // namespace orvalis
