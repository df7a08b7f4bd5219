#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "calibration/IniFile.h"
#include "core/TextFile.h"
#include "support/SupportTempDir.h"

using namespace orvalis;
using orvalis::test::ReadBytes;

namespace {

void WriteBytes(const std::string& AName, const std::string& AText)
{
    std::ofstream out(AName, std::ios::binary);
    out << AText;
}

const char* const Sample =
    "; a comment\r\n"
    "[Settings]\r\n"
    "FreqB = 100000  \r\n"
    "  freqe=60000000\r\n"
    "Name=\t two words \t\r\n"
    "Dup=first\r\n"
    "Flag=1\r\n"
    "Bad=12abc\r\n"
    "dup=second\r\n"
    "\r\n"
    "[Open]\r\n"
    "b=2\r\n"
    "a=1\r\n"
    "B=3\r\n";

}  // namespace

TEST(IniFile, ReadingFollowsProfileStringRules)
{
    const TIniFile ini = TIniFile::FromText(Sample);
    struct Case {
        const char* Section;
        const char* Key;
        const char* Expected;
    };
    const Case cases[] = {
        {"Settings", "FreqB", "100000"},    // blanks around value stripped
        {"SETTINGS", "FREQE", "60000000"},  // names compared without case, key blanks stripped
        {"settings", "Name", "two words"},  // tabs stripped too, inner blanks kept
        {"Settings", "DUP", "first"},       // the first occurrence wins
        {"Open", "B", "2"},                 //
        {"Open", "missing", "default"},     // missing key gives the default
        {"Nowhere", "FreqB", "default"},    // missing section too
    };
    for (const Case& c : cases)
        EXPECT_EQ(ini.ReadString(c.Section, c.Key, "default"), c.Expected) << c.Section << "/" << c.Key;

    EXPECT_EQ(ini.ReadInteger("Settings", "FreqB", 7), 100000);
    EXPECT_EQ(ini.ReadInteger("Settings", "Bad", 7), 7);  // not an integer: default
    EXPECT_EQ(ini.ReadInteger("Settings", "Name", -1), -1);
    EXPECT_TRUE(ini.ReadBool("Settings", "Flag", false));
    EXPECT_TRUE(ini.ReadBool("Settings", "FreqB", false));  // any non-zero integer
    EXPECT_FALSE(ini.ReadBool("Settings", "Bad", false));
    EXPECT_TRUE(ini.ReadBool("Settings", "Bad", true));

    EXPECT_EQ(ini.ReadSectionKeys("Settings"),
              (std::vector<std::string>{"FreqB", "freqe", "Name", "Dup", "Flag", "Bad"}));
    EXPECT_EQ(ini.ReadSectionKeys("open"), (std::vector<std::string>{"b", "a"}));
    const auto values = ini.ReadSectionValues("Open");
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0], (std::pair<std::string, std::string>{"b", "2"}));
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Settings", "Open"}));
    EXPECT_TRUE(ini.SectionExists("OPEN"));
    EXPECT_FALSE(ini.SectionExists("Load"));
    EXPECT_TRUE(ini.ValueExists("open", "A"));
}

TEST(IniFile, WritingReplacesInPlaceAppendsAndKeepsTheRest)
{
    TIniFile ini = TIniFile::FromText(Sample);
    ini.WriteString("settings", "DUP", "third");  // replaces the first occurrence in place
    ini.WriteString("Settings", "New", "x");      // appended after the last key, before the blank line
    ini.WriteInteger("Load", "K", -5);            // new section at the end
    ini.WriteBool("Load", "On", true);
    ini.WriteString("Load", "Multi", "a\r\nb");  // a line break must not break the file
    EXPECT_EQ(ini.Text(),
              "; a comment\r\n"
              "[Settings]\r\n"
              "FreqB = 100000  \r\n"
              "  freqe=60000000\r\n"
              "Name=\t two words \t\r\n"
              "Dup=third\r\n"
              "Flag=1\r\n"
              "Bad=12abc\r\n"
              "dup=second\r\n"
              "New=x\r\n"
              "\r\n"
              "[Open]\r\n"
              "b=2\r\n"
              "a=1\r\n"
              "B=3\r\n"
              "[Load]\r\n"
              "K=-5\r\n"
              "On=1\r\n"
              "Multi=a  b\r\n");
    EXPECT_EQ(ini.ReadString("Settings", "dup"), "third");

    ini.DeleteKey("Open", "B");  // both occurrences
    EXPECT_EQ(ini.ReadSectionKeys("Open"), (std::vector<std::string>{"a"}));
    ini.EraseSection("SETTINGS");
    EXPECT_FALSE(ini.SectionExists("Settings"));
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Open", "Load"}));
}

TEST(IniFile, ValuesWrittenKeepTheirBlanksButReadStripped)
{
    TIniFile ini;
    ini.WriteString("S", "K", " 0.5|-0.25| 1.0");
    EXPECT_EQ(ini.Text(), "[S]\r\nK= 0.5|-0.25| 1.0\r\n");
    EXPECT_EQ(ini.ReadString("S", "K"), "0.5|-0.25| 1.0");
}

TEST(IniFile, LineEndsOfAnyKindAreRead)
{
    for (const char* text :
         {"[A]\nk=1\nj=2\n", "[A]\rk=1\rj=2", "[A]\r\nk=1\r\nj=2\r\n", "\xEF\xBB\xBF[A]\nk=1\nj=2"}) {
        const TIniFile ini = TIniFile::FromText(text);
        EXPECT_EQ(ini.ReadString("A", "k"), "1") << text;
        EXPECT_EQ(ini.ReadString("A", "j"), "2") << text;
    }
}

TEST(IniFile, ByteOrderMarkIsKeptSoEditedTextReadsBackTheSame)
{
    // Only the first mark is taken off; a second one makes "[A]" an ordinary preamble line, and
    // it must stay one after a save, or the appended section would be shadowed by it.
    for (const char* text :
         {"\xEF\xBB\xBF[A]\r\nk=1\r\n", "\xEF\xBB\xBF\xEF\xBB\xBF[A]\r\nk=1\r\n", "[A]\r\nk=1\r\n"}) {
        TIniFile ini = TIniFile::FromText(text);
        EXPECT_EQ(ini.Text(), text);
        ini.WriteString("A", "j", "2");
        const TIniFile again = TIniFile::FromText(ini.Text());
        EXPECT_EQ(again.ReadString("A", "j"), "2") << text;
        EXPECT_EQ(again.ReadString("A", "k"), ini.ReadString("A", "k")) << text;
        EXPECT_EQ(again.ReadSections(), ini.ReadSections()) << text;
    }
}

TEST(IniFile, FileRoundTripAndMissingFile)
{
    test::TempHome home;
    const std::string name = home.File("s.ini").toStdString();
    TIniFile missing(name);
    EXPECT_FALSE(missing.Loaded());
    EXPECT_EQ(missing.ReadString("A", "k", "d"), "d");
    missing.WriteString("A", "k", "v");
    missing.WriteFloat("A", "f", 0.1);
    missing.UpdateFile();
    EXPECT_EQ(ReadBytes(name), "[A]\r\nk=v\r\nf=0.1\r\n");

    const TIniFile again(name);
    EXPECT_TRUE(again.Loaded());
    EXPECT_EQ(again.ReadString("a", "K"), "v");
    EXPECT_EQ(again.ReadFloat("A", "f", 0.0), 0.1);
}

TEST(IniFile, FailedSaveKeepsTheOldFileAndLeavesNoTemporaryFile)
{
    test::TempHome home;
    const std::string dir = home.Path().toStdString();
    const std::string name = dir + "/s.ini";
    WriteBytes(name, "[A]\r\nk=old\r\n");

    // The target is a folder: nothing can be written there.
    TIniFile blocked;
    blocked.WriteString("A", "k", "new");
    std::filesystem::create_directory(dir + "/folder.ini");
    try {
        blocked.SaveToFile(dir + "/folder.ini");
        ADD_FAILURE() << "no error";
    } catch (const EFileError& e) {
        EXPECT_NE(std::string(e.what()).find("folder.ini"), std::string::npos) << e.what();
    }
    // A folder that does not exist.
    EXPECT_THROW(blocked.SaveToFile(dir + "/no/such/s.ini"), EFileError);

    EXPECT_EQ(ReadBytes(name), "[A]\r\nk=old\r\n");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir))
        ++entries;
    EXPECT_EQ(entries, 3u);  // s.ini, folder.ini and the settings folder of TempHome

    // A successful save replaces the file as a whole and keeps its permissions.
    std::filesystem::permissions(name, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    blocked.SaveToFile(name);
    EXPECT_EQ(ReadBytes(name), "[A]\r\nk=new\r\n");
    EXPECT_EQ(std::filesystem::status(name).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}
