// The window program's rooms include only downwards (base <- measuring, tools <- shell <- demo
// <- start; measuring and tools not each other), and no source file in app/ grows past 600
// lines. A change that breaks either fails here, naming the file.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTextStream>
#include <map>

namespace orvalis {
namespace {

const std::map<QString, int> RoomLevels{{"base", 0},  {"measuring", 1}, {"tools", 1},
                                        {"shell", 2}, {"demo", 3},      {"start", 4}};

QString AppFolder()
{
    return QStringLiteral(ORVALIS_SOURCE_DIR) + QStringLiteral("/app");
}

// The room of a path below app/ ("shell/Main.cpp"), empty for the modules at app/'s top.
QString RoomOf(const QString& ARelative)
{
    const qsizetype slash = ARelative.indexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : ARelative.left(slash);
}

QStringList AppSources()
{
    QStringList files;
    QDirIterator it(AppFolder(), {"*.h", "*.cpp"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next().mid(AppFolder().size() + 1);
    files.sort();
    return files;
}

TEST(RoomLayout, EveryRoomIsKnownAndIncludesOnlyDownwards)
{
    const QRegularExpression include(QStringLiteral("^\\s*#\\s*include\\s+\"app/([a-z]+)/"));
    const QStringList files = AppSources();
    ASSERT_FALSE(files.isEmpty());
    for (const QString& name : files) {
        const QString room = RoomOf(name);
        if (room.isEmpty())
            continue;
        ASSERT_TRUE(RoomLevels.count(room)) << name.toStdString() << ": a room the layout does not know";
        QFile f(AppFolder() + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text)) << name.toStdString();
        QTextStream in(&f);
        int line = 0;
        while (!in.atEnd()) {
            const QString text = in.readLine();
            ++line;
            const QRegularExpressionMatch m = include.match(text);
            if (!m.hasMatch())
                continue;
            const QString target = m.captured(1);
            if (target == room)
                continue;
            ASSERT_TRUE(RoomLevels.count(target)) << name.toStdString() << ":" << line;
            EXPECT_LT(RoomLevels.at(target), RoomLevels.at(room))
                << name.toStdString() << ":" << line << " includes upwards or sideways: " << text.toStdString();
        }
    }
}

TEST(RoomLayout, NoSourceFileOverSixHundredLines)
{
    for (const QString& name : AppSources()) {
        QFile f(AppFolder() + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text)) << name.toStdString();
        const qsizetype lines = f.readAll().count('\n');
        EXPECT_LE(lines, 600) << name.toStdString();
    }
}

}  // namespace
}  // namespace orvalis
