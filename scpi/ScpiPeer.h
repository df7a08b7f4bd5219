#pragma once
// Who is at the other end of a loopback TCP connection: the system lists every TCP socket of
// this machine with its owner's user id (/proc/net/tcp and tcp6 on Linux), so the client's
// socket is found by its two ends, which are the server's ends the other way round.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvalis {

struct TTcpEnd {
    std::array<std::uint8_t, 16> Address{};  // network order; an IPv4 address in the first 4 bytes
    bool V6 = false;
    std::uint16_t Port = 0;
};

// The user id of the socket whose local end is ALocal and remote end ARemote in ATable, a table
// in the form of /proc/net/tcp (AV6 false) or /proc/net/tcp6; an IPv4 end is also found as an
// IPv4-mapped address in the IPv6 table. nullopt when no line has both ends, or the line is
// malformed. Sockets closed already (TIME_WAIT) have no owner there and are not found.
std::optional<unsigned> FindTcpSocketOwner(std::string_view ATable, bool AV6, const TTcpEnd& ALocal,
                                           const TTcpEnd& ARemote);

// The user id of the process that holds the client's end of a connection made on this machine,
// given the server's two ends of it; nullopt when it cannot be established (not Linux, tables
// not readable, the client's socket gone).
std::optional<unsigned> LocalPeerUid(const TTcpEnd& AServerEnd, const TTcpEnd& AClientEnd);

}  // namespace orvalis
