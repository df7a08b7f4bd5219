// The simulator's line commands, as orvalis-sim reads them from stdin.
#include <gtest/gtest.h>

#include <stdexcept>

#include "sim/SimCommands.h"

namespace orvalis {
namespace {

TEST(SimCommands, ChangeTheBoardAndReport)
{
    TBoardSimulator sim;
    // An empty line and a comment line, even one with leading spaces, are accepted and do not ask
    // to quit.
    EXPECT_FALSE(RunSimCommand(sim, "").Quit);
    EXPECT_FALSE(RunSimCommand(sim, "   # a comment").Quit);
    RunSimCommand(sim, "device series:10,1e-6,0");
    EXPECT_EQ(sim.Device().Kind, sdSeriesRlc);
    // The command word is matched whatever its case and surrounding spaces.
    RunSimCommand(sim, "  DEVICE   lowpass:2.5e6 ");
    EXPECT_EQ(sim.Device().Kind, sdLowPass);
    EXPECT_DOUBLE_EQ(sim.Device().Cutoff, 2.5e6);
    RunSimCommand(sim, "speed 7.5");
    EXPECT_DOUBLE_EQ(sim.Speed(), 7.5);
    RunSimCommand(sim, "noise 2e-5");
    EXPECT_DOUBLE_EQ(sim.Noise(), 2e-5);
    // Several of these lie at the edge of what is accepted, such as "stop-after -1" and "sequence
    // 4294967295", the largest 32-bit unsigned value; none may throw.
    for (const char* ok :
         {"level 2", "latency 10", "seed 5", "loss 0.1", "drop 3", "stop-after 10", "stop-after -1", "stop",
          "silent on", "silent off", "marker off", "reply 3", "garbage 2", "foreign 1", "sequence 4294967295"})
        EXPECT_NO_THROW(RunSimCommand(sim, ok)) << ok;
    // The status follows the commands above, so it names the low-pass device set last and reports
    // no packets, since nothing streamed.
    const TSimCommandResult st = RunSimCommand(sim, "status");
    EXPECT_TRUE(st.Output.contains("low-pass filter")) << st.Output.toStdString();
    EXPECT_TRUE(st.Output.contains("packets sent 0")) << st.Output.toStdString();
    EXPECT_TRUE(RunSimCommand(sim, "quit").Quit);
    EXPECT_TRUE(RunSimCommand(sim, "exit").Quit);
}

TEST(SimCommands, ErrorsNameTheProblem)
{
    TBoardSimulator sim;
    struct TCase {
        const char* Line;
        const char* Says;
    } cases[] = {
        {"jump 3", "unknown command"},           {"speed fast", "not a number"}, {"speed 0", "positive"},
        {"loss 2", "between 0 and 1"},           {"drop -1", "whole number"},    {"drop 1.5", "whole number"},
        {"reply 256", "whole number"},           {"marker maybe", "on or off"},  {"device resistor", "Unknown device"},
        {"sequence 4294967296", "whole number"}, {"level nan", "not a number"},
    };
    // Each bad line must throw std::invalid_argument whose text holds the phrase, as "reply 256"
    // and "sequence 4294967296" do one past their largest values; a line that is accepted is a
    // failure.
    for (const TCase& c : cases) {
        try {
            RunSimCommand(sim, c.Line);
            ADD_FAILURE() << c.Line << " was accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.Says), std::string::npos) << c.Line << ": " << e.what();
        }
    }
}

}  // namespace
}  // namespace orvalis
