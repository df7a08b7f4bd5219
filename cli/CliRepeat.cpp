#include "cli/CliRepeat.h"

#include <QFileInfo>

#include "cli/CliBoard.h"

namespace orvalis::cli {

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

void RunRepeated(TBoardSession& ABoard, int ACount, const std::function<void(int AIndex)>& AMeasure)
{
    struct TFinishGuard {
        TBoardSession& S;
        ~TFinishGuard() { S.SetFinishSweepOnInterrupt(false); }
    } guard{ABoard};
    // A half-measured sweep is worth nothing; the one under way is worth finishing.
    ABoard.SetFinishSweepOnInterrupt(true);
    for (int i = 1; ACount == 0 || i <= ACount; ++i) {
        AMeasure(i);
        if (InterruptRequested()) {
            ABoard.Disconnect();
            throw EInterrupted(
                QString("interrupted after sweep %1; the board's stream was stopped").arg(i).toStdString());
        }
    }
}

}  // namespace orvalis::cli
