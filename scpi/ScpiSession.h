#pragma once
// One remote client's conversation: the error queue, the command table and the session that
// cuts the byte stream into lines, runs their commands against the instrument and collects the
// responses. No sockets here: the server feeds bytes in and sends out what comes back.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/MatchBand.h"
#include "results/VnaResults.h"
#include "scpi/ScpiFiles.h"
#include "scpi/ScpiInstrument.h"
#include "scpi/ScpiParser.h"

namespace orvalis {

// Errors in order of arrival, the oldest read first. When full, the newest entry becomes
// "Queue overflow" and later errors are dropped until one is read.
class TScpiErrorQueue {
public:
    static constexpr std::size_t Capacity = 32;

    void Push(int ACode, const std::string& ADetail = std::string());
    void Push(const EScpiError& AError) { Push(AError.Code(), AError.Detail()); }
    // The oldest error as the response of SYSTem:ERRor? ("-113,\"Undefined header; FOO\""),
    // or 0,"No error".
    std::string Pop();
    // Every error, oldest first, comma separated, as SYSTem:ERRor:ALL? answers; the queue is
    // emptied. 0,"No error" when it was empty.
    std::string PopAll();
    void Clear() { FItems.clear(); }
    std::size_t Count() const { return FItems.size(); }
    // The standard event status bits of the errors pushed since the last call (command,
    // execution, device-dependent and query error), cleared by taking them.
    std::uint8_t TakeEvents() { return std::exchange(FEvents, std::uint8_t(0)); }

private:
    std::deque<std::pair<int, std::string>> FItems;
    std::uint8_t FEvents = 0;
};

// The bits of the standard event status register (*ESR?) and of the status byte (*STB?).
namespace scpistatus {
inline constexpr std::uint8_t OperationComplete = 0x01;
inline constexpr std::uint8_t QueryError = 0x04;
inline constexpr std::uint8_t DeviceError = 0x08;
inline constexpr std::uint8_t ExecutionError = 0x10;
inline constexpr std::uint8_t CommandError = 0x20;
inline constexpr std::uint8_t ErrorAvailable = 0x04;  // status byte: the error queue is not empty
inline constexpr std::uint8_t EventSummary = 0x20;    // status byte: an enabled event is set
inline constexpr std::uint8_t MasterSummary = 0x40;   // status byte: an enabled summary is set
}  // namespace scpistatus

// How data queries answer: text, or definite-length binary blocks of 4- or 8-byte floats.
enum class TScpiDataFormat { Ascii, Real32, Real64 };

// The short names of the catalogue's curves for CALCulate:DATA:FDATa?, in catalogue order.
using TScpiParamName = TParamScpiName;
inline const std::array<TScpiParamName, VnaParamCount>& ScpiParamNames()
{
    return ParamScpiNames;
}

// A command of the table: its header pattern and what runs it.
struct TScpiCall {
    const TScpiCommand& Command;
    int Suffix = 1;  // the value of the pattern's <n> node, 1 when not written
};
using TScpiHandler = std::function<std::string(const TScpiCall&)>;

class TScpiSession {
public:
    // The longest line taken; a longer one is dropped whole with -363 "Input buffer overrun".
    static constexpr std::size_t MaxLine = 64 * 1024;

    TScpiSession(TScpiInstrument& AInstrument, TScpiFileGuard AFiles);

    // Bytes from the client; complete lines are queued.
    void Feed(std::string_view ABytes);
    // Runs queued commands until none is left, a *OPC? or *WAI waits for a sweep, or AMaxSteps
    // steps are done (a step: one command, or the start of a line). Returns the responses of the
    // lines completed: one line per program line that had queries, one field per query (empty
    // for a query that failed, its error queued), in 7-bit ASCII except binary blocks.
    std::string Run(int AMaxSteps = 1 << 30);
    // Feed(ALine + "\n") and Run(), for tests and benchmarks.
    std::string Execute(std::string_view ALine);

    // A *OPC? or *WAI waits for the instrument's sweep to end.
    bool Waiting() const;
    // Queued input not yet run (lines and any part line).
    std::size_t PendingBytes() const { return FPendingBytes + FPartial.size(); }
    bool HasWork() const { return !FLines.empty() || FUnit < FUnits.size(); }

    TScpiErrorQueue& Errors() { return FErrors; }
    TScpiDataFormat DataFormat() const { return FFormat; }
    bool Swapped() const { return FSwapped; }
    const TScpiFileGuard& Files() const { return FFiles; }

    // Header patterns of the table, e.g. "[SENSe:]FREQuency:STARt" (for the documentation test).
    std::vector<std::string> Patterns() const;

private:
    struct TPatternNode {
        std::string Mnemonic;  // mixed case: capitals are the short form
        bool Optional = false;
        bool Suffix = false;  // <n>
    };
    struct TEntry {
        std::string Text;
        std::vector<TPatternNode> Nodes;
        TScpiHandler Set;
        TScpiHandler Query;
    };

    void Add(const std::string& APattern, TScpiHandler ASet, TScpiHandler AQuery);
    void AddCommands();
    // The entry matching ANodes, with the suffix of its <n>; nullptr when none does.
    const TEntry* Find(const std::vector<TScpiNode>& ANodes, int& ASuffix) const;
    // One command; its response ("" for none). Raises EScpiError.
    std::string RunCommand(const std::string& AText, bool& AWait, bool& AQuery);
    void StartLine(std::string ALine);
    std::string FinishLine();
    // A pending *OPC completes once the instrument's sweep has ended.
    void UpdateOperationComplete();
    // The standard event status register, with the errors queued since it was last read.
    std::uint8_t EventRegister();
    // The answer of a data query: AValues(add) calls add(value) ACount times; as text or block.
    template <class TFill>
    std::string DataAnswer(std::size_t ACount, TFill AValues);

    // Counts the queries of a line that is dropped for its length, as it streams past.
    struct TQueryCounter {
        char Quote = 0;
        bool Started = false;
        bool InHeader = true;
        bool Query = false;
        int Count = 0;
        void Scan(std::string_view ABytes);
        int Finish() { return Count + (Query ? 1 : 0); }
    };
    struct TLine {
        std::string Text;
        int DroppedQueries = -1;  // >= 0: a line dropped for its length, with that many queries
    };

    TScpiInstrument& FInst;
    TScpiFileGuard FFiles;
    TScpiErrorQueue FErrors;
    std::vector<TEntry> FEntries;
    std::vector<TEntry> FCommon;

    std::string FPartial;   // an unfinished line
    bool FOverrun = false;  // dropping the rest of a line that is too long
    TQueryCounter FDropped;
    std::deque<TLine> FLines;
    std::size_t FPendingBytes = 0;
    std::vector<std::string> FUnits;  // the commands of the line in progress
    std::size_t FUnit = 0;
    std::vector<std::string> FResponses;
    std::vector<TScpiNode> FPath;  // the previous header, for headers relative to it

    TScpiDataFormat FFormat = TScpiDataFormat::Ascii;
    bool FSwapped = false;  // blocks little-endian; big-endian (NORMal) by default
    TMatchTopology FMatchTopology = TMatchTopology::L;  // CALCulate:MATCh:TOPology
    bool FBlock = false;    // the command's answer is a binary block, to be sent as it is
    std::uint8_t FEvents = 0;        // standard event status register
    std::uint8_t FEventEnable = 0;   // *ESE
    std::uint8_t FServiceEnable = 0; // *SRE
    bool FOpcPending = false;        // a *OPC waits for the sweep to end
};

}  // namespace orvalis
