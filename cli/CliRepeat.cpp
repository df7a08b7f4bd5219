/*
 * Names the files of a repeated measurement and runs its loop. NumberedName puts a zero-padded
 * sweep index before the suffix. NumberedNameOf reads the folder once and finds the numbered file
 * that is the same file as a given input. RunRepeated calls the measuring function for each index
 * and ends the run after an interrupt once the current sweep is saved.
 */
#include "cli/CliRepeat.h"

#include <QDir>
#include <QFileInfo>

#include "cli/CliBoard.h"
#include "cli/CliFiles.h"

namespace orvalis::cli {

// For example, "out/a.s1p" with index 7 gives "out/a-0007.s1p" and "a" gives "a-0007"; ".s1p" has
// an empty base name and gives ".s1p-0007"; index 12345 keeps all five digits.
QString NumberedName(const QString& AOut, int AIndex)
{
    const QFileInfo info(AOut);
    const QString suffix = info.suffix();
    const QString number = QString("-%1").arg(AIndex, 4, 10, QChar('0'));
    if (suffix.isEmpty() || info.completeBaseName().isEmpty())
        return AOut + number;
    // The folder part is kept as it was written.
    return AOut.left(AOut.size() - suffix.size() - 1) + number + '.' + suffix;
}

QString NumberedNameOf(const QString& AOut, int ACount, const QString& AInput)
{
    const QFileInfo first(NumberedName(AOut, 1));
    const QString firstName = first.fileName();
    // The last "-0001" is the one NumberedName added, even if the base name contains the same text
    // earlier.
    const qsizetype at = firstName.lastIndexOf("-0001");
    if (at < 0)
        return {};
    // For "a-0001.s1p", head is "a-" (the dash included) and tail is ".s1p".
    const QString head = firstName.left(at + 1), tail = firstName.mid(at + 5);
    const QDir folder = first.absoluteDir();
    for (const QString& entry : folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (!entry.startsWith(head) || !entry.endsWith(tail) || entry.size() < head.size() + tail.size() + 4)
            continue;
        const QString digits = entry.mid(head.size(), entry.size() - head.size() - tail.size());
        bool number = false;
        const int index = digits.toInt(&number);
        // Signs are rejected because toInt accepts them, and when ACount is positive an index
        // above ACount lies outside the run.
        if (!number || index < 1 || (ACount > 0 && index > ACount) || digits.front() == '+' || digits.front() == '-')
            continue;
        const QString name = NumberedName(AOut, index);
        // Rebuilding the name rejects other spellings: "a-00012.s1p" parses as 12 but rebuilds as
        // "a-0012.s1p", so it does not match.
        if (QFileInfo(name).fileName() == entry && SameFileName(name, AInput))
            return name;
    }
    return {};
}

void RunRepeated(TBoardSession& ABoard, int ACount, const std::function<void(int AIndex)>& AMeasure)
{
    // The guard clears the finish-on-interrupt setting on every way out, including an exception
    // thrown by AMeasure.
    struct TFinishGuard {
        TBoardSession& S;
        ~TFinishGuard() { S.SetFinishSweepOnInterrupt(false); }
    } guard{ABoard};
    // A half-measured sweep is worth nothing; the one under way is worth finishing.
    ABoard.SetFinishSweepOnInterrupt(true);
    for (int i = 1; ACount == 0 || i <= ACount; ++i) {
        AMeasure(i);
        // Checked only after AMeasure returns, so the sweep that was interrupted has already been
        // saved.
        if (InterruptRequested()) {
            ABoard.Disconnect();
            throw EInterrupted(
                QString("interrupted after sweep %1; the board's stream was stopped").arg(i).toStdString());
        }
    }
}

}  // namespace orvalis::cli
