#pragma once
// A scripted demonstration on the simulated board: connect, calibrate with open, short and
// load, measure a parallel tank (with markers and the analysis read-out; then again after a
// change, against the first as the reference), a cable in the time-domain window, then a low-pass
// filter against a thru reference (and against limit lines), a tank behind a fixture that is
// de-embedded, and save pictures of the window, both charts, the circuit and
// the time-domain window. The screenshot script of the repository runs the program with it;
// nothing here waits for a person.
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <vector>

namespace orvalis {

class TMainForm;

class TDemoScript : public QObject {
    Q_OBJECT
public:
    // Pictures go to AFolder (created if missing).
    TDemoScript(TMainForm& AForm, QString AFolder);
    void Start();

signals:
    void Finished(bool AOk);

private:
    void Next();
    void Fail(const QString& AWhy);
    void WaitFor(std::function<bool()> ACondition, int ATimeoutMs, const QString& AWhat);
    void Save(const QImage& AImage, const QString& AName);

    TMainForm& FForm;
    QString FFolder;
    QTemporaryDir FFiles;  // the fixture and limits files the script chooses
    std::vector<std::function<void()>> FSteps;
    std::size_t FNext = 0;
    bool FDone = false;
};

}  // namespace orvalis
