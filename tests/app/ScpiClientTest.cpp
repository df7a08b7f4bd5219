// The window over TCP as an instrument-control library's client sees it: lines end with "\n",
// every read has a timeout, binary blocks are read by their header, and each query line must
// bring exactly one answer line with one field per query, before and after a measurement and
// whatever fails among the queries, in 7-bit ASCII.
#include <gtest/gtest.h>
#include <QTcpSocket>
#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/shell/RemoteControl.h"
#include "results/VnaResults.h"
#include "support/SupportScpiReader.h"

namespace orvalis {
namespace {

using test::Pump;
using test::WaitUntil;

constexpr int SweepMs = 120000;

class ScpiClientTest : public test::TWindowTest {
protected:
    void SetUp() override
    {
        StartDemo([](TMainFormOptions& AOptions) { AOptions.ScpiPort = 0; });
        ASSERT_TRUE(Form->Remote && Form->Remote->Running());
        Socket.connectToHost(QHostAddress(QHostAddress::LocalHost), Form->Remote->Port());
        ASSERT_TRUE(WaitUntil([&] { return Socket.state() == QAbstractSocket::ConnectedState; }));
    }

    // One line out and its answer's fields; TimedOut when none came within ATimeoutMs, as a
    // client's read times out.
    std::vector<test::TScpiField> Query(const std::string& ALine, int ATimeoutMs = 10000)
    {
        Socket.write((ALine + "\n").c_str());
        std::vector<test::TScpiField> fields;
        TimedOut = !WaitUntil(
            [&] {
                Reader.Add(Socket.readAll().toStdString());
                return Reader.Next(fields);
            },
            ATimeoutMs);
        return fields;
    }
    void Write(const std::string& ALine)
    {
        Socket.write((ALine + "\n").c_str());
        Socket.flush();
    }
    // Nothing more arrives: a line without queries has no answer.
    void ExpectSilence(const std::string& AWhat)
    {
        Pump(100);
        Reader.Add(Socket.readAll().toStdString());
        EXPECT_EQ(Reader.Buffered(), 0u) << AWhat;
    }

    QTcpSocket Socket;
    test::TScpiReader Reader;
    bool TimedOut = false;
};

bool Ascii(const std::string& AText)
{
    return std::all_of(AText.begin(), AText.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

TEST_F(ScpiClientTest, EveryQueryLineIsAnsweredFieldForField)
{
    const struct {
        std::string Line;
        std::size_t Fields;
    } lines[] = {
        {"*IDN?", 1},
        {"CALC:DATA:SDAT?", 1},
        {"CALC:DATA:SDAT?;*IDN?", 2},
        {"SENS:FREQ:DATA?;FOO:BAR?;*OPC?", 3},
        {"CALC:DATA:FDAT? ZMAG;CALC:DATA:FDAT? NOPE;SYST:ERR:COUN?", 3},
        {"CALC:FIT?;CALC:ANAL?;CALC:MARK1:Y?", 3},
        {"SENS:FREQ:STAR 1V;SENS:FREQ:STAR?", 1},
        {"*ESR?;*STB?", 2},
        {"SYST:ERR:ALL?", 1},
    };
    auto runAll = [&](const std::string& AWhen) {
        for (const auto& l : lines) {
            const std::vector<test::TScpiField> fields = Query(l.Line);
            ASSERT_FALSE(TimedOut) << AWhen << l.Line;
            EXPECT_EQ(fields.size(), l.Fields) << AWhen << l.Line;
            for (const test::TScpiField& f : fields) {
                if (!f.Block) {
                    EXPECT_TRUE(Ascii(f.Data)) << AWhen << l.Line << ": " << f.Data;
                }
            }
        }
        Write("*CLS");
        ExpectSilence(AWhen);
    };
    runAll("before a measurement: ");
    // Before any measurement the data queries fail, yet answer.
    const std::vector<test::TScpiField> stale = Query("CALC:DATA:SDAT?;*IDN?");
    ASSERT_EQ(stale.size(), 2u);
    EXPECT_EQ(stale[0].Data, "");
    EXPECT_EQ(stale[1].Data.substr(0, 8), "Orvalis,");
    EXPECT_EQ(Query("SYST:ERR?").at(0).Data.substr(0, 5), "-230,");

    Connect();
    CalibrateReflection(1000, 30000, 40);
    // A client that polls the status rather than wait in *OPC?.
    Write("*CLS;SENS:MODE REFL;:INIT;*OPC");
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::vector<test::TScpiField> esr = Query("*ESR?");
            return !TimedOut && esr.size() == 1 && (std::stoi(esr[0].Data) & 1) != 0;
        },
        SweepMs));
    ASSERT_TRUE(Form->Res->HasReflectionData());

    for (const std::string format : {"FORM ASC", "FORM REAL,32", "FORM REAL,64;FORM:BORD SWAP"}) {
        Write(format);
        runAll("after, " + format + ": ");
    }
    // The blocks hold the window's data exactly: big-endian floats by default.
    const TScanArray s11 = Form->Res->GetS11();
    const std::vector<test::TScpiField> block = Query("FORM REAL,32;FORM:BORD NORM;CALC:DATA:SDAT?;*OPC?");
    ASSERT_EQ(block.size(), 2u);
    ASSERT_TRUE(block[0].Block);
    ASSERT_EQ(block[0].Data.size(), 8 * s11.size());
    for (std::size_t i = 0; i < 2 * s11.size(); ++i) {
        std::uint32_t bits = 0;
        for (int k = 0; k < 4; ++k)
            bits = (bits << 8) | static_cast<unsigned char>(block[0].Data[4 * i + k]);
        const float expected = i % 2 == 0 ? s11[i / 2].Value.Re : s11[i / 2].Value.Im;
        EXPECT_EQ(std::bit_cast<float>(bits), expected) << i;
    }
    EXPECT_EQ(block[1].Data, "1");
    const std::vector<test::TScpiField> freqs = Query("FORM REAL,64;FORM:BORD SWAP;SENS:FREQ:DATA?");
    ASSERT_EQ(freqs.size(), 1u);
    ASSERT_EQ(freqs[0].Data.size(), 8 * s11.size());
    std::uint64_t bits = 0;  // SWAPped: the last byte is the most significant
    for (int k = 7; k >= 0; --k)
        bits = (bits << 8) | static_cast<unsigned char>(freqs[0].Data[freqs[0].Data.size() - 8 + std::size_t(k)]);
    EXPECT_EQ(std::bit_cast<double>(bits), double(s11.back().Freq));
    EXPECT_EQ(Query("*RST;FORM?;FORM:BORD?;SYST:ERR:ALL?").size(), 3u);
    EXPECT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join("; ").toStdString();
}

}  // namespace
}  // namespace orvalis
