#include "sim/BoardModel.h"

#include <algorithm>
#include <cmath>

namespace orvalis {

namespace {

constexpr int kFrameSize = 1032;
constexpr int kSlotsPerSubFrame = 63;
constexpr double kFullScaleCounts = 8388608.0;  // 2^23: the ADC's 24-bit full scale
constexpr std::int32_t kMaxCount = 8388607;
constexpr double kTransientTau = 8.0;      // samples; e^(-100/8) is far below the noise
constexpr double kTransientPeriod = 11.0;  // samples per ring of the settling transient
constexpr std::size_t kGaussTableSize = 1 << 16;
constexpr std::uint64_t kDefaultSeed = 20261216;

// The MAC of the simulated board: locally administered, so it never matches a real one.
constexpr unsigned char kMac[6] = {0x02, 0x00, 0x5E, 0x0B, 0x5A, 0x01};
constexpr unsigned char kFirmware = 31;  // version 3.1

void PutBE32(char* AData, std::uint32_t AValue)
{
    AData[0] = char(AValue >> 24);
    AData[1] = char(AValue >> 16);
    AData[2] = char(AValue >> 8);
    AData[3] = char(AValue);
}

}  // namespace

TBoardModel::TBoardModel(TSimShared& AShared) : FOwner(AShared), FFrame(kFrameSize, '\0')
{
    Reseed(kDefaultSeed);
}

double TBoardModel::Gauss()
{
    return FGaussTable[Fast() & (kGaussTableSize - 1)];
}

void TBoardModel::Reseed(std::uint64_t ASeed)
{
    // The default seed's table is made once per process (every board starts with it, and the
    // fuzzer makes a board per input); the generator goes on from where it left off.
    struct TSeeded {
        std::mt19937_64 Rng;
        std::vector<double> Table;
    };
    const auto make = [](std::uint64_t ASeed2) {
        TSeeded t;
        t.Rng.seed(ASeed2);
        std::normal_distribution<double> gauss(0.0, 1.0);
        t.Table.resize(kGaussTableSize);
        for (double& g : t.Table)
            g = gauss(t.Rng);
        return t;
    };
    static const TSeeded standard = make(kDefaultSeed);
    TSeeded t = ASeed == kDefaultSeed ? standard : make(ASeed);
    FRng = t.Rng;
    FGaussTable = std::move(t.Table);
    FFast = FRng() | 1;
}

TSimSettings TBoardModel::TakeRequests(int& AGarbage, int& AForeign)
{
    std::lock_guard lock(FOwner.Mutex);
    TSimRequests& r = FOwner.Requests;
    FDrop += std::exchange(r.Drop, 0);
    if (r.StopAfter != -2) {
        FStopAfter = r.StopAfter;
        r.StopAfter = -2;  // taken
    }
    if (std::exchange(r.StopNow, false))
        FStreaming = false;
    AGarbage = std::exchange(r.Garbage, 0);
    AForeign = std::exchange(r.Foreign, 0);
    if (r.NextSequence && FStreaming) {  // otherwise the next start takes it
        FSequence = *r.NextSequence;
        r.NextSequence.reset();
    }
    if (r.Seed) {
        Reseed(*r.Seed);
        r.Seed.reset();
    }
    FOwner.Stats.Streaming = FStreaming;
    return FOwner.Settings;
}

bool TBoardModel::HandleDatagram(const QByteArray& AData, const QHostAddress& ASender, quint16 APort,
                                 const TBoardSend& ASend)
{
    const auto byte = [&](int i) { return static_cast<quint8>(AData[i]); };
    if (AData.size() < 3 || byte(0) != 0xEF || byte(1) != 0xFE) {
        std::lock_guard lock(FOwner.Mutex);
        ++FOwner.Stats.OtherDatagrams;
        return false;
    }
    switch (byte(2)) {
        case 0x02: {  // discovery
            int code = 0;
            {
                std::lock_guard lock(FOwner.Mutex);
                ++FOwner.Stats.DiscoveryRequests;
                code = FOwner.Settings.ReplyCode;
            }
            QByteArray reply(60, '\0');
            reply[0] = char(0xEF);
            reply[1] = char(0xFE);
            reply[2] = char(code != 0 ? code : (FStreaming ? 0x03 : 0x02));
            for (int i = 0; i < 6; ++i)
                reply[3 + i] = char(kMac[i]);
            reply[9] = char(kFirmware);
            reply[10] = char(0x01);  // board id: Hermes
            ASend(reply, ASender, APort, false);
            return false;
        }
        case 0x04:  // start / stop
            if (AData.size() >= 4) {
                bool started = false;
                const bool start = (byte(3) & 0x01) != 0;
                std::lock_guard lock(FOwner.Mutex);
                if (start) {
                    ++FOwner.Stats.StartCommands;
                    FClient = ASender;
                    FClientPort = APort;
                    if (!FStreaming) {
                        FStreaming = true;
                        FSequence = FOwner.Requests.NextSequence.value_or(0);
                        FOwner.Requests.NextSequence.reset();
                        started = true;
                    }
                } else {
                    ++FOwner.Stats.StopCommands;
                    FStreaming = false;
                }
                FOwner.Stats.Streaming = FStreaming;
                return started;
            }
            break;
        case 0x01:  // command frame to endpoint 2
            if (AData.size() == kFrameSize && byte(3) == 0x02) {
                const int c1 = 11;
                const int c2 = 11 + 512;
                HandleCommand(byte(c1), byte(c1 + 1), byte(c1 + 2), byte(c1 + 3), byte(c1 + 4));
                // Sub-frame 2 repeats sub-frame 1 in every frame the client sends; a different one
                // is obeyed as well.
                if (AData.mid(c1, 5) != AData.mid(c2, 5))
                    HandleCommand(byte(c2), byte(c2 + 1), byte(c2 + 2), byte(c2 + 3), byte(c2 + 4));
                return false;
            }
            break;
        default:
            break;
    }
    std::lock_guard lock(FOwner.Mutex);
    ++FOwner.Stats.OtherDatagrams;
    return false;
}

void TBoardModel::HandleCommand(quint8 AC0, quint8 AC1, quint8 AC2, quint8 AC3, quint8 AC4)
{
    std::lock_guard lock(FOwner.Mutex);
    TSimStats& st = FOwner.Stats;
    switch (AC0 & 0xFE) {  // bit 0 is the transmit request
        case 0x00:
            // C3 bit 2 set: attenuator off. Only 48 kHz and one receiver are simulated.
            FAttenuator = (AC3 & 0x04) == 0;
            st.Attenuator = FAttenuator;
            ++st.ConfigFrames;
            break;
        case 0x12:
            FVnaMode = (AC2 & 0x80) != 0;
            st.VnaMode = FVnaMode;
            ++st.ConfigFrames;
            break;
        case 0x02: {
            const std::int32_t f = static_cast<std::int32_t>((std::uint32_t(AC1) << 24) | (std::uint32_t(AC2) << 16) |
                                                             (std::uint32_t(AC3) << 8) | AC4);
            FSwitches.emplace_back(FSample + static_cast<std::uint64_t>(std::max(FOwner.Settings.Latency, 0)), f);
            st.Freq = f;
            ++st.FreqCommands;
            break;
        }
        default:
            ++st.OtherDatagrams;
            break;
    }
}

void TBoardModel::SendPacket(const TSimSettings& ASettings, const TBoardSend& ASend)
{
    char* d = FFrame.data();
    d[0] = char(0xEF);
    d[1] = char(0xFE);
    d[2] = char(0x01);
    d[3] = char(0x06);
    PutBE32(d + 4, FSequence);

    const TSimDevice& device = *ASettings.Device;
    const auto reading = [&](std::int32_t AFreq) {
        return FVnaMode ? ExpectedReading(device, AFreq, FAttenuator, ASettings.Level) : TSimComplex(0.0, 0.0);
    };
    TSimComplex target = reading(FFreq);
    bool overload = false;
    for (int k = 0; k < TBoardSimulator::SamplesPerPacket; ++k) {
        bool marker = false;
        while (!FSwitches.empty() && FSwitches.front().first <= FSample) {
            // The reading just before the switch is where the settling starts from.
            TSimComplex from = target;
            if (FHasTransient) {
                const double age = double(FSample - FSwitchSample);
                from += (FTransientFrom - target) * std::exp(-age / kTransientTau) *
                        std::cos(2 * 3.14159265358979323846 * age / kTransientPeriod);
            }
            FFreq = FSwitches.front().second;
            FSwitches.pop_front();
            FTransientFrom = from;
            FSwitchSample = FSample;
            FHasTransient = true;
            target = reading(FFreq);
            marker = ASettings.Marker;
        }
        TSimComplex v = target;
        if (FHasTransient) {
            const double age = double(FSample - FSwitchSample);
            if (age < 40 * kTransientTau)
                v += (FTransientFrom - target) * std::exp(-age / kTransientTau) *
                     std::cos(2 * 3.14159265358979323846 * age / kTransientPeriod);
            else
                FHasTransient = false;
        }
        double re = (v.real() + ASettings.Noise * Gauss()) * kFullScaleCounts;
        double im = (v.imag() + ASettings.Noise * Gauss()) * kFullScaleCounts;
        // A reading that is not a number (a device model taken beyond its range, found by the
        // fuzzer) overloads like one beyond full scale and reads as 0.
        if (!(std::fabs(re) <= kMaxCount) || !(std::fabs(im) <= kMaxCount))
            overload = true;
        const auto counts = [](double x) {
            if (std::isnan(x))
                return std::int32_t(0);
            return static_cast<std::int32_t>(std::clamp(std::nearbyint(x), double(-kMaxCount - 1), double(kMaxCount)));
        };
        const std::int32_t ci = counts(im);
        const std::int32_t cr = counts(re);
        const int offset = (k < kSlotsPerSubFrame ? 16 : 528) + 8 * (k % kSlotsPerSubFrame);
        char* s = d + offset;
        s[0] = char(ci >> 16);
        s[1] = char(ci >> 8);
        s[2] = char(ci);
        s[3] = char(cr >> 16);
        s[4] = char(cr >> 8);
        s[5] = char(cr);
        // The microphone bytes carry noise; only bit 0 of the last one is the marker.
        const auto mic = static_cast<std::uint32_t>(Fast());
        s[6] = char(mic);
        s[7] = char(((mic >> 8) & 0xFE) | (marker ? 1 : 0));
        ++FSample;
    }

    // Sub-frame 1: the status register (C0 = 0) with the ADC overload flag in C1 bit 0.
    // Sub-frame 2: the other status registers in turn, whose C1 bit 0 means something else.
    char* c = d + 8;
    c[0] = c[1] = c[2] = char(0x7F);
    c[3] = char(0x00);
    c[4] = char(overload ? 0x01 : 0x00);
    c[5] = char(0x00);
    c[6] = char(0x00);
    c[7] = char(kFirmware);
    c = d + 520;
    c[0] = c[1] = c[2] = char(0x7F);
    static constexpr quint8 kAddresses[3] = {0x08, 0x10, 0x18};
    c[3] = char(kAddresses[FStatusRotation++ % 3]);
    c[4] = char(0x01);  // power readings: bit 0 set on purpose
    c[5] = char(0x23);
    c[6] = char(0x01);
    c[7] = char(0x45);

    ++FSequence;
    bool drop = false;
    if (FDrop > 0) {
        --FDrop;
        drop = true;
    } else if (ASettings.LossRate > 0 && FUniform(FRng) < ASettings.LossRate) {
        drop = true;
    }
    if (!drop)
        ASend(FFrame, FClient, FClientPort, false);
    if (FStopAfter > 0 && --FStopAfter == 0) {
        FStreaming = false;
        FStopAfter = -1;
    }
    std::lock_guard lock(FOwner.Mutex);
    TSimStats& st = FOwner.Stats;
    st.SamplesGenerated += TBoardSimulator::SamplesPerPacket;
    if (drop)
        ++st.PacketsDropped;
    else
        ++st.PacketsSent;
    if (overload)
        ++st.OverloadPackets;
    st.Streaming = FStreaming;
}

void TBoardModel::SendGarbage(int ACount, const TBoardSend& ASend)
{
    if (FClientPort == 0)
        return;
    for (int i = 0; i < ACount; ++i) {
        const int size = static_cast<int>(FRng() % kFrameSize);  // 0 .. 1031: never a whole frame
        QByteArray g(size, '\0');
        for (char& ch : g)
            ch = char(FRng());
        // Every other one looks like the start of a data packet, cut short.
        if (i % 2 == 1 && size >= 8) {
            g[0] = char(0xEF);
            g[1] = char(0xFE);
            g[2] = char(0x01);
            g[3] = char(0x06);
            PutBE32(g.data() + 4, FSequence);
        }
        ASend(g, FClient, FClientPort, false);
    }
}

void TBoardModel::SendForeign(int ACount, const TBoardSend& ASend)
{
    if (FClientPort == 0)
        return;
    // Full frames a client must not take: full-scale samples, overload flags and markers.
    QByteArray f(kFrameSize, '\0');
    f[0] = char(0xEF);
    f[1] = char(0xFE);
    f[2] = char(0x01);
    f[3] = char(0x06);
    for (int base : {8, 520}) {
        f[base] = f[base + 1] = f[base + 2] = char(0x7F);
        f[base + 3] = char(0x00);
        f[base + 4] = char(0x01);
    }
    for (int k = 0; k < 126; ++k) {
        char* s = f.data() + (k < 63 ? 16 : 528) + 8 * (k % 63);
        s[0] = char(0x7F);
        s[1] = s[2] = char(0xFF);
        s[3] = char(0x80);
        s[4] = s[5] = char(0x00);
        s[7] = char(0x01);
    }
    for (int i = 0; i < ACount; ++i) {
        PutBE32(f.data() + 4, FSequence + std::uint32_t(i));
        ASend(f, FClient, FClientPort, true);
    }
}

}  // namespace orvalis
