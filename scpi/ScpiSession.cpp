/*
 * Turns a client's bytes into lines, each line into commands, and each command into a call of a
 * handler from a table of patterns. The line's query answers are gathered into one response line.
 * Feed queues complete lines; a line that is too long is kept only as a count of its queries. Run
 * takes queued lines in order within a step budget, and stops early where *WAI or *OPC? must wait
 * for a busy instrument; the next Run resumes at that command. The constructor builds the table
 * once through Add. Errors go to a queue whose event bits feed *ESR and *STB. FORMat decides
 * whether data answers are ASCII or binary blocks.
 */
#include "scpi/ScpiSession.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <type_traits>
#include <utility>

#include "calibration/Calibr.h"
#include "scpi/ScpiMatch.h"

namespace orvalis {

// ---------------------------------------------------------------------------------------------
// Error queue

namespace {

// The event status bit an error sets, by its class.
std::uint8_t EventBit(int ACode)
{
    // The code's hundreds decide the bit: -113 sets the command error bit, -222 the execution
    // error bit and -410 the query error bit. Any other non-zero code, such as -350 or -310, sets
    // the device error bit.
    if (ACode <= -100 && ACode > -200)
        return scpistatus::CommandError;
    if (ACode <= -200 && ACode > -300)
        return scpistatus::ExecutionError;
    if (ACode <= -400 && ACode > -500)
        return scpistatus::QueryError;
    return ACode == 0 ? 0 : scpistatus::DeviceError;
}

}  // namespace

// The event bit is set even when the entry cannot be kept.
void TScpiErrorQueue::Push(int ACode, const std::string& ADetail)
{
    FEvents |= EventBit(ACode);
    // With the queue full, the last entry is overwritten, not added to. Earlier errors stay in
    // order and the last place reports -350, so a client learns that errors were lost.
    if (FItems.size() >= Capacity) {
        FItems.back() = {scpierr::QueueOverflow, std::string()};
        FEvents |= EventBit(scpierr::QueueOverflow);
        return;
    }
    FItems.emplace_back(ACode, ADetail);
}

// Pop runs once before the loop, so an empty queue still answers with the single no-error entry.
// Otherwise every entry is taken, oldest first, joined by commas.
std::string TScpiErrorQueue::PopAll()
{
    std::string all = Pop();
    while (!FItems.empty())
        all += "," + Pop();
    return all;
}

std::string TScpiErrorQueue::Pop()
{
    if (FItems.empty())
        return "0," + ScpiQuote(ScpiErrorText(scpierr::NoError));
    auto [code, detail] = std::move(FItems.front());
    FItems.pop_front();
    // The detail follows the standard text after "; ". For example, -113 with detail "FOO:BAR"
    // gives -113 and a quoted text ending in "; FOO:BAR"; ScpiQuote doubles any inner quotes.
    const std::string text = detail.empty() ? ScpiErrorText(code) : ScpiErrorText(code) + "; " + detail;
    return std::to_string(code) + "," + ScpiQuote(text);
}

namespace {

template <class T>
void AppendNumber(std::string& AOut, T AValue)
{
    char buf[32];
    const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, AValue);
    // When to_chars fails, ptr is not used: nothing is appended for that value.
    AOut.append(buf, ec == std::errc() ? ptr : buf);
}

// A response in ASCII; most are already, and a long data answer is not copied for nothing.
void MakeAscii(std::string& AText)
{
    // The text is only rebuilt when some byte is 0x80 or above.
    if (std::any_of(AText.begin(), AText.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        AText = ScpiAscii(AText);
}

void NoParams(const TScpiCall& ACall)
{
    // -108 for any parameter given to a command that takes none.
    if (!ACall.Command.Params.empty())
        throw EScpiError(scpierr::ParameterNotAllowed);
}

const TScpiParam& OneParam(const TScpiCall& ACall)
{
    // -109 when nothing is given and -108 for two or more, so a handler sees exactly one
    // parameter.
    if (ACall.Command.Params.empty())
        throw EScpiError(scpierr::MissingParameter);
    if (ACall.Command.Params.size() > 1)
        throw EScpiError(scpierr::ParameterNotAllowed);
    return ACall.Command.Params.front();
}

std::string StringParam(const TScpiCall& ACall)
{
    const TScpiParam& p = OneParam(ACall);
    // The parser has already removed the quotes, so p.Text is the bare name.
    if (p.Kind != TScpiParamKind::String)
        throw EScpiError(scpierr::DataTypeError, "a quoted file name is needed");
    return p.Text;
}

// The calibration's plan limits bound each value; the plan as a whole is checked when a sweep
// starts. The others are the window's: VNA > Averaging, the Order slider, the markers.
constexpr double MinFreq = MinPlanFreq;
constexpr double MaxFreq = MaxPlanFreq;
// MaxPoints takes its bound from the calibration's plan limits, while the smallest count,
// MinPlanPoints, is used directly where the points are set.
constexpr int MaxPoints = MaxPlanPoints;
constexpr int MaxAverage = 16;
constexpr int MaxFitOrder = 30;
constexpr int MarkerCount = 6;

double FreqParam(const TScpiCall& ACall)
{
    // The number is checked against the plan limits first and only then rounded to a whole hertz.
    // "1.5MHZ" becomes 1500000.
    const double f = ScpiNumber(OneParam(ACall), true);
    if (f < MinFreq || f > MaxFreq)
        throw EScpiError(scpierr::DataOutOfRange, "allowed: 100 kHz to 61 MHz");
    return std::round(f);
}

void CheckMarker(int ANumber)
{
    // The suffix comes from the MARKer<n> node and is 1 when none was written, so MARK:FREQ?
    // refers to marker 1.
    if (ANumber < 1 || ANumber > MarkerCount)
        throw EScpiError(scpierr::HeaderSuffixOutOfRange, "markers 1 to 6");
}

// Writes AValue as a binary float of the block's kind, in the byte order asked for; returns
// the position after it.
template <class TFloat, class TValue>
char* PutBinary(char* AOut, TValue AValue, bool ALittleEndian)
{
    using TBits = std::conditional_t<sizeof(TFloat) == 4, std::uint32_t, std::uint64_t>;
    // The value is first narrowed to TFloat, so under REAL,32 a double is sent as the nearest
    // float.
    TBits bits = std::bit_cast<TBits>(static_cast<TFloat>(AValue));
    // Bytes are swapped only when the wanted order differs from the machine's. On a little-endian
    // machine the NORMal order (ALittleEndian false) is swapped to big-endian, and SWAPped is
    // written as is.
    if (ALittleEndian != (std::endian::native == std::endian::little)) {
        if constexpr (sizeof(TBits) == 4)
            bits = __builtin_bswap32(bits);
        else
            bits = __builtin_bswap64(bits);
    }
    std::memcpy(AOut, &bits, sizeof bits);
    return AOut + sizeof bits;
}

}  // namespace

// AValues is called once with an adder and calls that adder once per value, in order. The same
// code thus serves ASCII and binary forms, and the values need not be gathered first.
template <class TFill>
std::string TScpiSession::DataAnswer(std::size_t ACount, TFill AValues)
{
    std::string out;
    if (FFormat == TScpiDataFormat::Ascii) {
        out.reserve(ACount * 14);
        bool first = true;
        // The ASCII form is the values joined by commas, with no header and no FBlock.
        AValues([&](auto AValue) {
            if (!first)
                out += ',';
            first = false;
            AppendNumber(out, AValue);
        });
        return out;
    }
    // #<digits of the length><length><bytes>: the client reads the header, then exactly that.
    const std::size_t size = FFormat == TScpiDataFormat::Real32 ? 4 : 8;
    // This is the IEEE 488.2 definite-length block. For example, 100 values in REAL,64 take 800
    // bytes, so the header is "#3800": one digit that tells the length has 3 digits, then the
    // length.
    const std::string length = std::to_string(ACount * size);
    out = '#' + std::to_string(length.size()) + length;
    const std::size_t header = out.size();
    // Sized once and written in place: the callers add exactly ACount values.
    out.resize(header + ACount * size);
    char* p = out.data() + header;
    const bool little = FSwapped;
    if (size == 4)
        AValues([&](auto AValue) { p = PutBinary<float>(p, AValue, little); });
    else
        AValues([&](auto AValue) { p = PutBinary<double>(p, AValue, little); });
    // Marks the answer as binary, so Run does not pass it through MakeAscii; its bytes of 0x80 and
    // above would otherwise be turned into '?'.
    FBlock = true;
    return out;
}

// ---------------------------------------------------------------------------------------------
// The table

TScpiSession::TScpiSession(TScpiInstrument& AInstrument, TScpiFileGuard AFiles)
    : FInst(AInstrument), FFiles(std::move(AFiles))
{
    // The table is fixed for the session's whole life; every handler captures this session or the
    // instrument by reference.
    AddCommands();
}

// Parses a pattern into nodes. "[SENSe:]FREQuency:STARt" gives SENSe (optional), FREQuency and
// STARt. "CALCulate:MARKer<n>:Y" gives MARKer with Suffix set.
void TScpiSession::Add(const std::string& APattern, TScpiHandler ASet, TScpiHandler AQuery)
{
    TEntry e;
    e.Text = APattern;
    std::string node;
    bool optional = false;
    auto flush = [&] {
        if (node.empty())
            return;
        TPatternNode n;
        n.Optional = optional;
        // Only a trailing "<n>" after at least one letter marks a suffix node; the marker is cut
        // off the mnemonic.
        if (node.size() > 3 && node.compare(node.size() - 3, 3, "<n>") == 0) {
            n.Suffix = true;
            node.resize(node.size() - 3);
        }
        n.Mnemonic = node;
        e.Nodes.push_back(n);
        node.clear();
    };
    for (char c : APattern) {
        if (c == '[') {
            flush();
            // Every node until the matching ']' is optional. In "[:NEXT]" the ':' just after '['
            // flushes an empty node, which is skipped.
            optional = true;
        } else if (c == ']') {
            flush();
            optional = false;
        } else if (c == ':') {
            flush();
        } else {
            node += c;
        }
    }
    flush();
    e.Set = std::move(ASet);
    e.Query = std::move(AQuery);
    // The '*' is taken off the first node's mnemonic, and the entry goes into FCommon. RunCommand
    // compares common commands by that mnemonic alone, and Find never searches them.
    if (!APattern.empty() && APattern.front() == '*') {
        e.Nodes.front().Mnemonic.erase(0, 1);
        FCommon.push_back(std::move(e));
    } else {
        FEntries.push_back(std::move(e));
    }
}

void TScpiSession::AddCommands()
{
    TScpiInstrument& inst = FInst;
    // --- common commands ---
    Add("*IDN", nullptr, [&inst](const TScpiCall& c) {
        NoParams(c);
        const TScpiIdentity id = inst.Identity();
        // *IDN? answers four comma-separated fields. Commas, semicolons and line ends inside a
        // field would change the field count, split the response or end the line, so each becomes
        // a blank.
        auto clean = [](std::string s) {
            for (char& ch : s)
                if (ch == ',' || ch == ';' || ch == '\n' || ch == '\r')
                    ch = ' ';
            return s;
        };
        return clean(id.Maker) + "," + clean(id.Model) + "," + clean(id.Serial) + "," + clean(id.Version);
    });
    Add(
        "*RST",
        [this](const TScpiCall& c) {
            NoParams(c);
            FInst.Reset();
            // *RST also restores the session's own data form, byte order, match topology and
            // pending *OPC. The error queue and the enable masks are left as they are.
            FFormat = TScpiDataFormat::Ascii;
            FSwapped = false;
            FMatchTopology = TMatchTopology::L;
            FOpcPending = false;
            return std::string();
        },
        nullptr);
    Add(
        "*CLS",
        [this](const TScpiCall& c) {
            NoParams(c);
            FErrors.Clear();
            // TakeEvents is called after Clear so that the queue's collected error bits do not
            // turn up again in the next EventRegister.
            FErrors.TakeEvents();
            FEvents = 0;
            FOpcPending = false;
            return std::string();
        },
        nullptr);
    // *OPC? and *WAI wait in RunCommand; here they only answer. *OPC sets the event bit once
    // the sweep running now has ended (at once when none runs).
    Add(
        "*OPC",
        [this](const TScpiCall& c) {
            NoParams(c);
            // Takes effect at once when no sweep runs; otherwise a later UpdateOperationComplete
            // sets the bit.
            FOpcPending = true;
            UpdateOperationComplete();
            return std::string();
        },
        [](const TScpiCall& c) {
            // This runs only after RunCommand has waited for the sweep, so the answer is always 1.
            NoParams(c);
            return std::string("1");
        });
    Add(
        "*WAI",
        [](const TScpiCall& c) {
            NoParams(c);
            return std::string();
        },
        nullptr);
    Add("*TST", nullptr, [](const TScpiCall& c) {
        NoParams(c);
        return std::string("0");
    });
    // Status for clients that poll it rather than wait in *OPC?.
    Add("*ESR", nullptr, [this](const TScpiCall& c) {
        NoParams(c);
        // EventRegister first takes in the queue's error bits, so clearing FEvents afterwards
        // clears those bits as well.
        const std::uint8_t events = EventRegister();
        FEvents = 0;  // reading clears it
        return std::to_string(events);
    });
    Add(
        "*ESE",
        [this](const TScpiCall& c) {
            // 0 to 255, or -222 from ScpiInteger.
            FEventEnable = std::uint8_t(ScpiInteger(OneParam(c), 0, 255));
            return std::string();
        },
        [this](const TScpiCall& c) {
            NoParams(c);
            return std::to_string(FEventEnable);
        });
    Add(
        "*SRE",
        [this](const TScpiCall& c) {
            // Bit 6 cannot request service: it is the summary itself.
            FServiceEnable = std::uint8_t(ScpiInteger(OneParam(c), 0, 255) & ~scpistatus::MasterSummary);
            return std::string();
        },
        [this](const TScpiCall& c) {
            NoParams(c);
            return std::to_string(FServiceEnable);
        });
    Add("*STB", nullptr, [this](const TScpiCall& c) {
        NoParams(c);
        // The status byte is derived fresh on each query, not stored. Reading it clears nothing,
        // though EventRegister still takes the queue's error bits into FEvents.
        std::uint8_t stb = 0;
        if (FErrors.Count() > 0)
            stb |= scpistatus::ErrorAvailable;
        if (EventRegister() & FEventEnable)
            stb |= scpistatus::EventSummary;
        if (stb & FServiceEnable)
            stb |= scpistatus::MasterSummary;
        return std::to_string(stb);
    });

    // --- system ---
    Add("SYSTem:ERRor[:NEXT]", nullptr, [this](const TScpiCall& c) {
        NoParams(c);
        // Through the optional node, both SYST:ERR? and SYST:ERR:NEXT? come here; each takes one
        // entry, oldest first.
        return FErrors.Pop();
    });
    Add("SYSTem:ERRor:COUNt", nullptr, [this](const TScpiCall& c) {
        NoParams(c);
        return std::to_string(FErrors.Count());
    });
    Add("SYSTem:ERRor:ALL", nullptr, [this](const TScpiCall& c) {
        NoParams(c);
        return FErrors.PopAll();
    });
    Add("SYSTem:VERSion", nullptr, [](const TScpiCall& c) {
        NoParams(c);
        return std::string("1999.0");
    });
    Add(
        "SYSTem:CONNect",
        [&inst](const TScpiCall& c) {
            NoParams(c);
            inst.Connect();
            return std::string();
        },
        nullptr);
    Add(
        "SYSTem:DISConnect",
        [&inst](const TScpiCall& c) {
            NoParams(c);
            inst.Disconnect();
            return std::string();
        },
        nullptr);
    Add("SYSTem:STATus", nullptr, [&inst](const TScpiCall& c) {
        NoParams(c);
        return ScpiQuote(inst.StatusText());
    });

    // --- the plan and the mode ---
    Add(
        "[SENSe:]FREQuency:STARt",
        [&inst](const TScpiCall& c) {
            // The whole plan is read, one field changed and the whole plan written back, so the
            // other fields keep their values.
            TScpiPlan p = inst.Plan();
            p.StartHz = FreqParam(c);
            inst.SetPlan(p);
            return std::string();
        },
        [&inst](const TScpiCall& c) {
            NoParams(c);
            return ScpiNumberText(inst.Plan().StartHz);
        });
    Add(
        "[SENSe:]FREQuency:STOP",
        [&inst](const TScpiCall& c) {
            TScpiPlan p = inst.Plan();
            p.StopHz = FreqParam(c);
            inst.SetPlan(p);
            return std::string();
        },
        [&inst](const TScpiCall& c) {
            NoParams(c);
            return ScpiNumberText(inst.Plan().StopHz);
        });
    Add(
        "[SENSe:]SWEep:POINts",
        [&inst](const TScpiCall& c) {
            TScpiPlan p = inst.Plan();
            // Whole numbers from MinPlanPoints to MaxPoints; a fraction gives -120 and a value
            // outside that range gives -222.
            p.Points = std::int32_t(ScpiInteger(OneParam(c), MinPlanPoints, MaxPoints));
            inst.SetPlan(p);
            return std::string();
        },
        [&inst](const TScpiCall& c) {
            NoParams(c);
            return std::to_string(inst.Plan().Points);
        });
    Add(
        "[SENSe:]SWEep:SPACing",
        [&inst](const TScpiCall& c) {
            const TScpiParam& v = OneParam(c);
            TScpiPlan p = inst.Plan();
            // ScpiWordIs accepts the short or the long form; the query always answers with the
            // short form.
            if (ScpiWordIs(v, "LINear"))
                p.Log = false;
            else if (ScpiWordIs(v, "LOGarithmic"))
                p.Log = true;
            else
                throw EScpiError(scpierr::IllegalParameterValue, "LIN or LOG");
            inst.SetPlan(p);
            return std::string();
        },
        [&inst](const TScpiCall& c) {
            NoParams(c);
            return std::string(inst.Plan().Log ? "LOG" : "LIN");
        });
    Add(
        "[SENSe:]AVERage:COUNt",
        [&inst](const TScpiCall& c) {
            // 1 to MaxAverage.
            inst.SetAverageCount(int(ScpiInteger(OneParam(c), 1, MaxAverage)));
            return std::string();
        },
        [&inst](const TScpiCall& c) {
            NoParams(c);
            return std::to_string(inst.AverageCount());
        });
    Add(
        "[SENSe:]MODE",
        [&inst](const TScpiCall& c) {
            const TScpiParam& v = OneParam(c);
            if (ScpiWordIs(v, "REFLection"))
                inst.SetReflection(true);
            else if (ScpiWordIs(v, "TRANsmission"))
                inst.SetReflection(false);
            else
                throw EScpiError(scpierr::IllegalParameterValue, "REFL or TRAN");
            return std::string();
        },
        [&inst](const TScpiCall& c) {
            NoParams(c);
            return std::string(inst.Reflection() ? "REFL" : "TRAN");
        });
    Add("[SENSe:]FREQuency:DATA", nullptr, [this](const TScpiCall& c) {
        NoParams(c);
        const TScanArray data = FInst.SData();
        if (data.empty())
            throw EScpiError(scpierr::DataStale, "no measurement");
        // One value per point, in the present FORMat and byte order.
        return DataAnswer(data.size(), [&](auto AAdd) {
            for (const TScanPoint& p : data)
                AAdd(p.Freq);
        });
    });

    // --- sweeps ---
    Add(
        "INITiate[:IMMediate]",
        [&inst](const TScpiCall& c) {
            NoParams(c);
            // A sweep request while busy is refused with -213, not queued.
            if (inst.Busy())
                throw EScpiError(scpierr::InitIgnored, "a sweep is running");
            inst.StartSweep();
            return std::string();
        },
        nullptr);
    Add(
        "INITiate:CONTinuous",
        [&inst](const TScpiCall& c) {
            inst.SetContinuous(ScpiBool(OneParam(c)));
            return std::string();
        },
        [&inst](const TScpiCall& c) {
            NoParams(c);
            return std::string(inst.Continuous() ? "1" : "0");
        });
    Add(
        "ABORt",
        [&inst](const TScpiCall& c) {
            NoParams(c);
            inst.Abort();
            return std::string();
        },
        nullptr);

    // --- results ---
    Add("CALCulate:DATA:SDATa", nullptr, [this](const TScpiCall& c) {
        NoParams(c);
        const TScanArray data = FInst.SData();
        if (data.empty())
            throw EScpiError(scpierr::DataStale, "no measurement");
        // Real and imaginary parts are interleaved, so the count is twice the points. For example,
        // 201 points give 402 values; under REAL,32 that is 1608 bytes with the header "#41608".
        return DataAnswer(2 * data.size(), [&](auto AAdd) {
            for (const TScanPoint& p : data) {
                AAdd(p.Value.Re);
                AAdd(p.Value.Im);
            }
        });
    });
    Add("CALCulate:DATA:FDATa", nullptr, [this](const TScpiCall& c) {
        const TScpiParam& v = OneParam(c);
        // A quoted name is refused with -104.
        if (v.Kind != TScpiParamKind::Word)
            throw EScpiError(scpierr::DataTypeError, "a curve name such as ZMAG");
        for (const TScpiParamName& n : ScpiParamNames()) {
            // The name must equal a listed name exactly, in the parser's upper case; unlike other
            // words, no short form matches here.
            if (v.Text != n.Name)
                continue;
            const TPlotArray curve = FInst.Curve(n.Param);
            if (curve.empty())
                throw EScpiError(scpierr::DataStale, std::string("no ") + n.Name + " curve");
            return DataAnswer(curve.size(), [&](auto AAdd) {
                for (const TPlotPoint& p : curve)
                    AAdd(p.Value);
            });
        }
        throw EScpiError(scpierr::IllegalParameterValue, "unknown curve " + v.Text);
    });
    Add("CALCulate:FIT", nullptr, [&inst](const TScpiCall& c) {
        NoParams(c);
        return ScpiQuote(inst.FitText());
    });
    Add(
        "CALCulate:FIT:ORDer",
        [&inst](const TScpiCall& c) {
            const TScpiParam& v = OneParam(c);
            // AUTO is tested first and stored as 0, which the query turns back into AUTO. Any
            // other word then fails in ScpiInteger.
            inst.SetFitOrder(ScpiWordIs(v, "AUTO") ? 0 : int(ScpiInteger(v, 1, MaxFitOrder)));
            return std::string();
        },
        [&inst](const TScpiCall& c) {
            NoParams(c);
            const int order = inst.FitOrder();
            return order == 0 ? std::string("AUTO") : std::to_string(order);
        });
    Add(
        "CALCulate:FIT:WEIGht",
        [&inst](const TScpiCall& c) {
            const TScpiParam& v = OneParam(c);
            if (ScpiWordIs(v, "NOISe"))
                inst.SetFitNoiseWeighted(true);
            else if (ScpiWordIs(v, "FREQuency"))
                inst.SetFitNoiseWeighted(false);
            else
                throw EScpiError(scpierr::IllegalParameterValue, "NOISe or FREQuency expected");
            return std::string();
        },
        [&inst](const TScpiCall& c) {
            NoParams(c);
            return std::string(inst.FitNoiseWeighted() ? "NOIS" : "FREQ");
        });
    Add(
        "CALCulate:MARKer<n>:FREQuency",
        [&inst](const TScpiCall& c) {
            // The marker number is checked before the frequency is parsed, so a bad suffix reports
            // -114 even when the value is bad too.
            CheckMarker(c.Suffix);
            inst.SetMarker(c.Suffix, FreqParam(c));
            return std::string();
        },
        [&inst](const TScpiCall& c) {
            NoParams(c);
            CheckMarker(c.Suffix);
            return ScpiNumberText(inst.MarkerFreq(c.Suffix));
        });
    Add("CALCulate:MARKer<n>:Y", nullptr, [&inst](const TScpiCall& c) {
        NoParams(c);
        CheckMarker(c.Suffix);
        const auto [re, im] = inst.MarkerValue(c.Suffix);
        // The two parts of the marker's value, as two comma-separated numbers.
        return ScpiNumberText(re) + "," + ScpiNumberText(im);
    });
    Add("CALCulate:ANALysis", nullptr, [&inst](const TScpiCall& c) {
        NoParams(c);
        return ScpiQuote(inst.AnalysisText());
    });
    Add("CALCulate:MATCh", nullptr, [this](const TScpiCall& c) {
        NoParams(c);
        // The mode is checked first (-221), then the data (-230).
        if (!FInst.Reflection())
            throw EScpiError(scpierr::SettingsConflict, "matching needs reflection mode");
        const TScanArray data = FInst.SData();
        if (data.empty())
            throw EScpiError(scpierr::DataStale, "no measurement");
        // Marker 1 alone: at its frequency; markers 1 and 2: the band between them.
        const double m1 = FInst.MarkerFreq(1);
        std::optional<double> m2;
        try {
            // A second marker that raises -230 counts as not set, and the match covers marker 1's
            // frequency alone. Any other error of marker 2 propagates, as does any error of marker
            // 1.
            m2 = FInst.MarkerFreq(2);
        } catch (const EScpiError& e) {
            if (e.Code() != scpierr::DataStale)
                throw;
        }
        return ScpiQuote(ScpiMatchText(data, m1, m2, FMatchTopology, TPartQ{}));
    });
    Add(
        "CALCulate:MATCh:TOPology",
        [this](const TScpiCall& c) {
            const TScpiParam& v = OneParam(c);
            if (ScpiWordIs(v, "L"))
                FMatchTopology = TMatchTopology::L;
            else if (ScpiWordIs(v, "PI"))
                FMatchTopology = TMatchTopology::Pi;
            else if (ScpiWordIs(v, "T"))
                FMatchTopology = TMatchTopology::T;
            else
                throw EScpiError(scpierr::IllegalParameterValue, "L, PI or T");
            return std::string();
        },
        [this](const TScpiCall& c) {
            NoParams(c);
            return std::string(FMatchTopology == TMatchTopology::L ? "L" : FMatchTopology == TMatchTopology::Pi ? "PI" : "T");
        });

    // --- de-embedding and limit lines ---
    Add(
        "CALCulate:DEEMbed:FILE",
        [this](const TScpiCall& c) {
            // The name passes FFiles.CheckRead before the instrument sees it.
            FInst.LoadDeembedFile(FFiles.CheckRead(StringParam(c)));
            return std::string();
        },
        [&inst](const TScpiCall& c) {
            NoParams(c);
            return ScpiQuote(inst.DeembedFile());
        });
    Add(
        "CALCulate:DEEMbed[:STATe]",
        [&inst](const TScpiCall& c) {
            inst.SetDeembedOn(ScpiBool(OneParam(c)));
            return std::string();
        },
        [&inst](const TScpiCall& c) {
            NoParams(c);
            return std::string(inst.DeembedOn() ? "1" : "0");
        });
    Add(
        "CALCulate:LIMit:FILE",
        [this](const TScpiCall& c) {
            FInst.LoadLimitsFile(FFiles.CheckRead(StringParam(c)));
            return std::string();
        },
        [&inst](const TScpiCall& c) {
            NoParams(c);
            return ScpiQuote(inst.LimitsFile());
        });
    Add(
        "CALCulate:LIMit[:STATe]",
        [&inst](const TScpiCall& c) {
            inst.SetLimitsOn(ScpiBool(OneParam(c)));
            return std::string();
        },
        [&inst](const TScpiCall& c) {
            NoParams(c);
            return std::string(inst.LimitsOn() ? "1" : "0");
        });
    Add("CALCulate:LIMit:FAIL", nullptr, [&inst](const TScpiCall& c) {
        NoParams(c);
        return std::string(inst.LimitVerdict().Fail ? "1" : "0");
    });
    Add("CALCulate:LIMit:FAIL:COUNt", nullptr, [&inst](const TScpiCall& c) {
        NoParams(c);
        return std::to_string(inst.LimitVerdict().FailCount);
    });

    // --- the form of data answers ---
    Add(
        "FORMat[:DATA]",
        [this](const TScpiCall& c) {
            // One or two parameters: "FORM REAL,32" gives Real32 and a bare "FORM REAL" gives
            // Real64. "FORM ASC,3" is refused with -224, and a word as the second parameter gets
            // -104 from ScpiNumber.
            const auto& params = c.Command.Params;
            if (params.empty())
                throw EScpiError(scpierr::MissingParameter);
            if (params.size() > 2)
                throw EScpiError(scpierr::ParameterNotAllowed);
            if (ScpiWordIs(params[0], "ASCii")) {
                // ASC,0 as the query answers it: the number of digits, chosen by the instrument.
                if (params.size() == 2 && ScpiNumber(params[1]) != 0.0)
                    throw EScpiError(scpierr::IllegalParameterValue, "ASC or ASC,0");
                FFormat = TScpiDataFormat::Ascii;
            } else if (ScpiWordIs(params[0], "REAL")) {
                const double bits = params.size() == 2 ? ScpiNumber(params[1]) : 64.0;
                if (bits != 32.0 && bits != 64.0)
                    throw EScpiError(scpierr::IllegalParameterValue, "REAL,32 or REAL,64");
                FFormat = bits == 32.0 ? TScpiDataFormat::Real32 : TScpiDataFormat::Real64;
            } else {
                throw EScpiError(scpierr::IllegalParameterValue, "ASC, REAL,32 or REAL,64");
            }
            return std::string();
        },
        [this](const TScpiCall& c) {
            NoParams(c);
            return std::string(FFormat == TScpiDataFormat::Ascii    ? "ASC,0"
                               : FFormat == TScpiDataFormat::Real32 ? "REAL,32"
                                                                    : "REAL,64");
        });
    Add(
        "FORMat:BORDer",
        [this](const TScpiCall& c) {
            // NORMal writes binary blocks big-endian and SWAPped little-endian; ASCII answers are
            // not affected.
            const TScpiParam& v = OneParam(c);
            if (ScpiWordIs(v, "NORMal"))
                FSwapped = false;
            else if (ScpiWordIs(v, "SWAPped"))
                FSwapped = true;
            else
                throw EScpiError(scpierr::IllegalParameterValue, "NORM or SWAP");
            return std::string();
        },
        [this](const TScpiCall& c) {
            NoParams(c);
            return std::string(FSwapped ? "SWAP" : "NORM");
        });

    // --- files ---
    Add(
        "MMEMory:LOAD:CALibration",
        [this](const TScpiCall& c) {
            FInst.LoadCalibration(FFiles.CheckRead(StringParam(c)));
            return std::string();
        },
        nullptr);
    Add(
        "MMEMory:STORe:SNP",
        [this](const TScpiCall& c) {
            // "<file>"[,1|2]: the Touchstone version, 1 unless asked for.
            const auto& params = c.Command.Params;
            if (params.empty())
                throw EScpiError(scpierr::MissingParameter);
            if (params.size() > 2)
                throw EScpiError(scpierr::ParameterNotAllowed);
            if (params[0].Kind != TScpiParamKind::String)
                throw EScpiError(scpierr::DataTypeError, "a quoted file name is needed");
            // "MMEM:STOR:SNP \"a.s1p\",2" asks for version 2; any number other than 1 or 2 gives
            // -224.
            TTouchstoneVersion version = TTouchstoneVersion::tv1;
            if (params.size() == 2) {
                const double v = ScpiNumber(params[1]);
                if (v == 2.0)
                    version = TTouchstoneVersion::tv2;
                else if (v != 1.0)
                    throw EScpiError(scpierr::IllegalParameterValue, "Touchstone version 1 or 2");
            }
            // The name passes FFiles.CheckWrite before anything is written.
            FInst.StoreTouchstone(FFiles.CheckWrite(params[0].Text), version);
            return std::string();
        },
        nullptr);
}

// Common patterns come first, each with its '*', then the others in the order they were added.
std::vector<std::string> TScpiSession::Patterns() const
{
    std::vector<std::string> r;
    for (const TEntry& e : FCommon)
        r.push_back(e.Text);
    for (const TEntry& e : FEntries)
        r.push_back(e.Text);
    return r;
}

namespace {

struct TMatchNode {
    const std::string* Mnemonic;
    bool Optional;
    bool Suffix;
};

// Whether AInput[AI..] matches APattern[AP..]; the suffix of a <n> node goes to ASuffix.
template <class TNodes>
bool MatchFrom(const std::vector<TScpiNode>& AInput, std::size_t AI, const TNodes& APattern, std::size_t AP,
               int& ASuffix)
{
    // Backtracking: each pattern node is first tried against the next input node, and then, if it
    // is optional, skipped. The match holds only when pattern and input end together.
    if (AP == APattern.size())
        return AI == AInput.size();
    const auto& p = APattern[AP];
    // For example, FREQ:STAR against [SENSe:]FREQuency:STARt: FREQ fails against SENSe, so SENSe
    // is skipped and FREQ matches FREQuency.
    if (AI < AInput.size() && ScpiMnemonicMatches(AInput[AI].Mnemonic, p.Mnemonic)) {
        const int s = AInput[AI].Suffix;
        // A node without <n> takes only the suffix 1, which is its default.
        if (p.Suffix || s == -1 || s == 1) {
            const int saved = ASuffix;
            if (p.Suffix)
                ASuffix = s == -1 ? 1 : s;
            if (MatchFrom(AInput, AI + 1, APattern, AP + 1, ASuffix))
                return true;
            // A branch that failed leaves no suffix behind for the branch tried next.
            ASuffix = saved;
        }
    }
    return p.Optional && MatchFrom(AInput, AI, APattern, AP + 1, ASuffix);
}

}  // namespace

const TScpiSession::TEntry* TScpiSession::Find(const std::vector<TScpiNode>& ANodes, int& ASuffix) const
{
    // The first matching entry in the order of Add wins; the suffix is reset to 1 for each entry
    // tried.
    for (const TEntry& e : FEntries) {
        ASuffix = 1;
        if (MatchFrom(ANodes, 0, e.Nodes, 0, ASuffix))
            return &e;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Running

void TScpiSession::UpdateOperationComplete()
{
    // Clearing FOpcPending makes one *OPC set the bit only once.
    if (FOpcPending && !FInst.Busy()) {
        FOpcPending = false;
        FEvents |= scpistatus::OperationComplete;
    }
}

std::uint8_t TScpiSession::EventRegister()
{
    UpdateOperationComplete();
    FEvents |= FErrors.TakeEvents();
    return FEvents;
}

std::string TScpiSession::RunCommand(const std::string& AText, bool& AWait, bool& AQuery)
{
    // AQuery is only set once the command has parsed, so after a parse error the caller's own
    // guess remains.
    AWait = false;
    // Before this command can start another sweep, a pending *OPC sees the last one's end.
    UpdateOperationComplete();
    const TScpiCommand cmd = ParseScpiCommand(AText);
    AQuery = cmd.Query;
    const TEntry* entry = nullptr;
    int suffix = 1;
    if (cmd.Common) {
        // The comparison is exact, on the parser's upper case: common commands have no long forms.
        for (const TEntry& e : FCommon)
            if (cmd.Nodes.front().Mnemonic == e.Nodes.front().Mnemonic)
                entry = &e;
        // Both wait for the sweep before they count as done.
        if (entry && (cmd.Nodes.front().Mnemonic == "WAI" || (cmd.Nodes.front().Mnemonic == "OPC" && cmd.Query)) &&
            FInst.Busy()) {
            // The command is not run. The caller leaves FUnit where it is, so the same *WAI or
            // *OPC? is parsed and tried again in the next Run.
            AWait = true;
            return std::string();
        }
    } else {
        // A header without a leading ':' continues the previous one's path ("FREQ:STAR 1e6;STOP
        // 2e6"); when that names nothing, it is taken from the root, as most clients mean it.
        if (!cmd.Absolute && FPath.size() > 1) {
            // The prefix is every node of the last matched path except its leaf. After FREQ:STAR,
            // "STOP 2e6" tries FREQ:STOP and matches; after FREQ:STAR, "SWE:POIN 101" tries
            // FREQ:SWE:POIN, fails and is found from the root.
            std::vector<TScpiNode> nodes(FPath.begin(), FPath.end() - 1);
            nodes.insert(nodes.end(), cmd.Nodes.begin(), cmd.Nodes.end());
            entry = Find(nodes, suffix);
            if (entry)
                FPath = nodes;
        }
        // FPath becomes the written nodes even when nothing matches, so the next relative header
        // builds on them. Common commands leave FPath alone.
        if (!entry) {
            entry = Find(cmd.Nodes, suffix);
            FPath = cmd.Nodes;
        }
    }
    std::string header;
    // The header in the error is rebuilt from the mnemonics as parsed, without suffixes.
    for (const TScpiNode& n : cmd.Nodes)
        header += (header.empty() ? "" : ":") + n.Mnemonic;
    if (!entry)
        throw EScpiError(scpierr::UndefinedHeader, (cmd.Common ? "*" : "") + header);
    // A pattern may lack either form; a nullptr handler reports -113 with the note saying which
    // form is missing.
    const TScpiHandler& handler = cmd.Query ? entry->Query : entry->Set;
    if (!handler)
        throw EScpiError(scpierr::UndefinedHeader,
                         (cmd.Common ? "*" : "") + header + (cmd.Query ? " has no query form" : " is a query only"));
    return handler(TScpiCall{cmd, suffix});
}

void TScpiSession::TQueryCounter::Scan(std::string_view ABytes)
{
    // The state is kept between calls, so a line dropped across many reads is counted as one line.
    for (char c : ABytes) {
        if (Quote) {
            if (c == Quote)
                Quote = 0;
        } else if (c == '"' || c == '\'') {
            Quote = c;
            // A quote ends the header, so a '?' inside a string or after it does not make a query.
            InHeader = false;
        } else if (c == ';') {
            // A ';' ends a command: it counts if a '?' was seen in its header, and every field
            // except Count starts afresh.
            Count += Query ? 1 : 0;
            *this = TQueryCounter{0, false, true, false, Count};
        } else if (c == ' ' || c == '\t' || c == '\r') {
            // Blanks before the first character keep the header open; a blank after it ends the
            // header, so "X 1?" counts as no query.
            InHeader = !Started;
        } else {
            Started = true;
            Query = Query || (InHeader && c == '?');
        }
    }
}

void TScpiSession::Feed(std::string_view ABytes)
{
    // Splits at '\n'. A line without its end waits in FPartial for the next call.
    while (!ABytes.empty()) {
        const std::size_t nl = ABytes.find('\n');
        const std::string_view piece = ABytes.substr(0, nl);
        if (!FOverrun) {
            // A line that passes MaxLine is dropped whole. Its buffer is freed, -363 is pushed
            // once for it, and the rest of it is only scanned for queries until its '\n'.
            if (FPartial.size() + piece.size() > MaxLine) {
                FOverrun = true;
                // The line is dropped, but its queries still get their (empty) answers.
                FDropped = TQueryCounter();
                FDropped.Scan(FPartial);
                FDropped.Scan(piece);
                FPartial.clear();
                FPartial.shrink_to_fit();
                FErrors.Push(scpierr::InputBufferOverrun, "a line is longer than 64 KiB");
            } else {
                FPartial.append(piece);
            }
        } else {
            FDropped.Scan(piece);
        }
        if (nl == std::string_view::npos)
            return;
        if (!FOverrun) {
            // Each line counts its text plus its '\n' (only the '\n' for a dropped line), which
            // matches what Run subtracts when it takes the line.
            FPendingBytes += FPartial.size() + 1;
            FLines.push_back({std::move(FPartial), -1});
        } else {
            FPendingBytes += 1;
            // Empty text and a query count mark a dropped line; -1 marks a line to run.
            FLines.push_back({std::string(), FDropped.Finish()});
        }
        FPartial = std::string();
        FOverrun = false;
        ABytes.remove_prefix(nl + 1);
    }
}

void TScpiSession::StartLine(std::string ALine)
{
    // Per-line state is reset, FPath included, so a relative header never continues a previous
    // line's path.
    FUnits.clear();
    FUnit = 0;
    FResponses.clear();
    FPath.clear();
    bool unterminated = false;
    FUnits = SplitScpiLine(ALine, &unterminated);
    if (!unterminated)
        return;
    FUnits.clear();
    // Nothing of a line with an open string runs; its queries answer empty. The stray quote
    // more likely is a typing slip than a string to the line end, so queries are counted at
    // every ';'.
    FErrors.Push(scpierr::StringDataError, "unterminated string");
    // Pieces are cut at every ';', quotes ignored, and each that looks like a query gets one empty
    // answer. `FREQ:STAR?;SYST:ERR?;X "abc` gives two.
    std::size_t start = 0;
    // The bound includes the line's end, so the last piece is also checked, even when it is empty.
    while (start <= ALine.size()) {
        const std::size_t end = std::min(ALine.find(';', start), ALine.size());
        if (ScpiLooksLikeQuery(std::string_view(ALine).substr(start, end - start)))
            FResponses.emplace_back();
        start = end + 1;
    }
}

std::string TScpiSession::FinishLine()
{
    std::string out;
    // A line of set commands alone has no answers and sends nothing, not even a '\n'.
    if (FResponses.size() == 1)
        out = std::move(FResponses.front());  // a long answer is not copied again
    else
        for (std::size_t i = 0; i < FResponses.size(); ++i) {
            if (i)
                out += ';';
            out += FResponses[i];
        }
    if (!FResponses.empty())
        out += '\n';
    FResponses.clear();
    FUnits.clear();
    FUnit = 0;
    return out;
}

bool TScpiSession::Waiting() const
{
    // True only while the current command is *WAI or *OPC, in either form, and the instrument is
    // busy. The server then stops rescheduling until Resume.
    if (FUnit >= FUnits.size() || !FInst.Busy())
        return false;
    try {
        const TScpiCommand cmd = ParseScpiCommand(FUnits[FUnit]);
        return cmd.Common && (cmd.Nodes.front().Mnemonic == "WAI" || cmd.Nodes.front().Mnemonic == "OPC");
    } catch (const EScpiError&) {
        return false;
    }
}

std::string TScpiSession::Run(int AMaxSteps)
{
    std::string out;
    // A step is either one line taken from the queue or one command run; AMaxSteps bounds both
    // together.
    int steps = 0;
    while (true) {
        if (FUnit >= FUnits.size()) {
            if (FLines.empty() || steps >= AMaxSteps)
                return out;
            TLine line = std::move(FLines.front());
            FLines.pop_front();
            FPendingBytes -= line.Text.size() + 1;
            ++steps;
            // A dropped line is answered by N empty fields: 3 dropped queries give ";;\n".
            if (line.DroppedQueries >= 0) {
                FUnits.clear();
                FUnit = 0;
                FResponses.assign(std::size_t(line.DroppedQueries), std::string());
            } else {
                StartLine(std::move(line.Text));
            }
            // A line with nothing to run and nothing to answer is passed over, but it has still
            // cost a step.
            if (FUnits.empty() && FResponses.empty())
                continue;
        }
        while (FUnit < FUnits.size()) {
            // A line of thousands of commands is also run in slices; its answer line is sent
            // when it is complete.
            if (steps >= AMaxSteps)
                return out;
            ++steps;
            bool wait = false;
            // A query that fails still answers (an empty field), so answers keep in step with
            // the client's queries; one that does not even parse is told by its '?'.
            bool query = ScpiLooksLikeQuery(FUnits[FUnit]);
            FBlock = false;
            std::string r;
            try {
                r = RunCommand(FUnits[FUnit], wait, query);
                if (wait)
                    return out;  // picked up again once the sweep has ended
            } catch (const EScpiError& e) {
                FErrors.Push(e);
                r.clear();
            } catch (const std::exception& e) {
                FErrors.Push(scpierr::ExecutionError, e.what());
                r.clear();
            } catch (...) {
                FErrors.Push(scpierr::ExecutionError);
                r.clear();
            }
            // A failed query answers with an empty field, since r was cleared.
            if (query) {
                // FBlock is reset before each command and set only by a binary data answer.
                if (!FBlock)
                    MakeAscii(r);  // the one place every text answer passes
                FResponses.push_back(std::move(r));
            }
            ++FUnit;
        }
        if (out.empty())
            out = FinishLine();
        else
            out += FinishLine();
    }
}

// The line end is added so that Feed queues the text as one complete line. The answer can still
// stop short of the line's end when a command waits for a sweep; the rest runs in later Run calls.
std::string TScpiSession::Execute(std::string_view ALine)
{
    Feed(ALine);
    Feed("\n");
    return Run();
}

}  // namespace orvalis
