// The system's socket table as read to find a loopback client's user (/proc/net/tcp, tcp6): any
// bytes, looked up with IPv4, IPv4-mapped and IPv6 ends. Nothing may crash or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scpi/ScpiPeer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    using namespace orvalis;
    const std::string_view table(reinterpret_cast<const char*>(AData), ASize);
    TTcpEnd v4;
    v4.Address = {127, 0, 0, 1};
    v4.Port = 5025;
    TTcpEnd client = v4;
    client.Port = 40000;
    TTcpEnd v6;
    v6.Address[15] = 1;
    v6.V6 = true;
    v6.Port = 5025;
    TTcpEnd client6 = v6;
    client6.Port = 40000;
    for (const bool v6Table : {false, true}) {
        (void)FindTcpSocketOwner(table, v6Table, client, v4);
        (void)FindTcpSocketOwner(table, v6Table, client6, v6);
    }
    return 0;
}
