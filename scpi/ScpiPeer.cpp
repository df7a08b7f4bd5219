#include "scpi/ScpiPeer.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace orvalis {

namespace {

// An end as the table writes it: each 32-bit word of the address as the machine holds it, in
// hex, then the port: "0100007F:13C4".
std::string EndText(const TTcpEnd& AEnd, bool AV6Table)
{
    std::array<std::uint8_t, 16> a{};
    if (AEnd.V6 == AV6Table) {
        a = AEnd.Address;
    } else if (AV6Table) {
        // An IPv4 end seen by a socket of the IPv6 table: ::ffff:a.b.c.d.
        a[10] = 0xFF;
        a[11] = 0xFF;
        std::memcpy(a.data() + 12, AEnd.Address.data(), 4);
    } else {
        return {};  // an IPv6 end is never in the IPv4 table
    }
    std::string text;
    char word[9];
    for (int i = 0; i < (AV6Table ? 4 : 1); ++i) {
        std::uint32_t w = 0;
        std::memcpy(&w, a.data() + 4 * i, 4);
        std::snprintf(word, sizeof word, "%08X", unsigned(w));
        text += word;
    }
    char port[6];
    std::snprintf(port, sizeof port, "%04X", unsigned(AEnd.Port));
    return text + ':' + port;
}

bool SameText(std::string_view A, std::string_view B)
{
    if (A.size() != B.size())
        return false;
    for (std::size_t i = 0; i < A.size(); ++i) {
        const auto up = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
        if (up(A[i]) != up(B[i]))
            return false;
    }
    return true;
}

std::vector<std::string_view> Fields(std::string_view ALine)
{
    std::vector<std::string_view> f;
    std::size_t i = 0;
    while (i < ALine.size() && f.size() < 12) {
        while (i < ALine.size() && (ALine[i] == ' ' || ALine[i] == '\t'))
            ++i;
        const std::size_t b = i;
        while (i < ALine.size() && ALine[i] != ' ' && ALine[i] != '\t')
            ++i;
        if (i > b)
            f.push_back(ALine.substr(b, i - b));
    }
    return f;
}

std::optional<unsigned long long> Decimal(std::string_view AText)
{
    unsigned long long v = 0;
    const auto [end, ec] = std::from_chars(AText.data(), AText.data() + AText.size(), v);
    if (ec != std::errc() || end != AText.data() + AText.size())
        return std::nullopt;
    return v;
}

std::string ReadTable(const char* AName)
{
    std::ifstream in(AName, std::ios::binary);
    if (!in)
        return {};
    // A busy machine lists many sockets, but not without end.
    constexpr std::size_t Limit = std::size_t(64) << 20;
    std::string text;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, std::size_t(in.gcount()));
        if (text.size() > Limit)
            break;
    }
    return text;
}

}  // namespace

std::optional<unsigned> FindTcpSocketOwner(std::string_view ATable, bool AV6, const TTcpEnd& ALocal,
                                           const TTcpEnd& ARemote)
{
    const std::string local = EndText(ALocal, AV6);
    const std::string remote = EndText(ARemote, AV6);
    if (local.empty() || remote.empty())
        return std::nullopt;
    std::size_t pos = 0;
    while (pos < ATable.size()) {
        std::size_t end = ATable.find('\n', pos);
        if (end == std::string_view::npos)
            end = ATable.size();
        const std::string_view line = ATable.substr(pos, end - pos);
        pos = end + 1;
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
        const std::vector<std::string_view> f = Fields(line);
        if (f.size() < 10 || !SameText(f[1], local) || !SameText(f[2], remote))
            continue;
        const std::optional<unsigned long long> uid = Decimal(f[7]);
        const std::optional<unsigned long long> inode = Decimal(f[9]);
        // A socket without an inode belongs to nobody any more (closed, waiting out its time).
        if (!uid || !inode || *inode == 0 || *uid > 0xFFFFFFFFull)
            continue;
        return unsigned(*uid);
    }
    return std::nullopt;
}

std::optional<unsigned> LocalPeerUid(const TTcpEnd& AServerEnd, const TTcpEnd& AClientEnd)
{
#ifdef __linux__
    // The client's socket: its local end is the server's remote end.
    if (!AClientEnd.V6)
        if (const auto uid = FindTcpSocketOwner(ReadTable("/proc/net/tcp"), false, AClientEnd, AServerEnd))
            return uid;
    return FindTcpSocketOwner(ReadTable("/proc/net/tcp6"), true, AClientEnd, AServerEnd);
#else
    (void)AServerEnd;
    (void)AClientEnd;
    return std::nullopt;
#endif
}

}  // namespace orvalis
