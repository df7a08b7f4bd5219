#pragma once
// Qt support for the link and simulator tests: a core application that, like the GUI's, turns an
// exception escaping an event handler into a report instead of a crash, and a wait that keeps
// the event loop running.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace orvalis::test {

class TReportingApp : public QCoreApplication {
public:
    TReportingApp(int& AArgc, char** AArgv) : QCoreApplication(AArgc, AArgv) {}
    bool notify(QObject* AReceiver, QEvent* AEvent) override
    {
        try {
            return QCoreApplication::notify(AReceiver, AEvent);
        } catch (const std::exception& e) {
            Errors().push_back(e.what());
            return false;
        }
    }
    // Messages of the exceptions that reached the application, oldest first.
    static std::vector<std::string>& Errors()
    {
        static std::vector<std::string> errors;
        return errors;
    }
};

class TQtEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "orvalis-test";
        static char* argv[] = {name, nullptr};
        FApp = new TReportingApp(argc, argv);
    }
    void TearDown() override
    {
        delete FApp;
        FApp = nullptr;
    }

private:
    TReportingApp* FApp = nullptr;
};

// Runs the event loop until ACondition holds or ATimeoutMs passed; returns ACondition().
inline bool WaitFor(const std::function<bool()>& ACondition, int ATimeoutMs)
{
    QTimer tick;
    tick.start(1);  // wakes the loop so the condition is checked often
    QElapsedTimer clock;
    clock.start();
    while (!ACondition() && clock.elapsed() < ATimeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return ACondition();
}

// Runs the event loop for AMilliseconds.
inline void Pump(int AMilliseconds)
{
    WaitFor([] { return false; }, AMilliseconds);
}

}  // namespace orvalis::test
