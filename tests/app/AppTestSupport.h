#pragma once
// Shared helpers of the window tests: a recorder for the desktop services (no modal box, no file
// dialog ever blocks a test), bounded waits, and a main window on a temporary settings folder.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <deque>
#include <functional>
#include <memory>

#include "app/Main.h"
#include "app/UiServices.h"
#include "support/SupportTempDir.h"

namespace orvalis::test {

// Records what the program asks of the desktop.
struct TUiRecorder {
    QStringList Errors;
    int Beeps = 0;
    std::deque<QString> FileAnswers;  // answers of the next file dialogs; empty: cancelled
    QList<TFileDialogRequest> FileRequests;
    QList<QUrl> OpenedUrls;
    std::function<void(const QString&)> OnError;  // extra action when an error box is shown

    TUiServices Services()
    {
        TUiServices s;
        s.Beep = [this] { ++Beeps; };
        s.ErrorBox = [this](QWidget*, const QString& AMessage, std::optional<QPoint>) {
            Errors << AMessage;
            if (OnError)
                OnError(AMessage);
        };
        s.FileDialog = [this](const TFileDialogRequest& ARequest) {
            FileRequests << ARequest;
            if (FileAnswers.empty())
                return QString();
            QString answer = FileAnswers.front();
            FileAnswers.pop_front();
            return answer;
        };
        s.OpenUrl = [this](const QUrl& AUrl) { OpenedUrls << AUrl; };
        return s;
    }
};

// Runs the event loop until ACondition holds or ATimeoutMs passes; returns ACondition().
inline bool WaitUntil(const std::function<bool()>& ACondition, int ATimeoutMs = 5000)
{
    QElapsedTimer clock;
    clock.start();
    while (!ACondition()) {
        if (clock.elapsed() > ATimeoutMs)
            return ACondition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// Runs the event loop for AMs milliseconds.
inline void Pump(int AMs)
{
    WaitUntil([] { return false; }, AMs);
}

}  // namespace orvalis::test
