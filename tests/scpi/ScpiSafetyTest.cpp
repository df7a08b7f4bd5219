// What keeps remote control from harming the user: a save goes only to a Touchstone file of the
// measurement's kind and never over the program's own files, and the owner of a loopback
// client's socket is found in the system's table of sockets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "scpi/ScpiFiles.h"
#include "scpi/ScpiParser.h"
#include "scpi/ScpiPeer.h"
#include "support/SupportTempDir.h"
#include "touchstone/TouchStone.h"

namespace orvalis {
namespace {

namespace fs = std::filesystem;

// The code EScpiError carries, 0 when AAction passes.
template <class TAction>
int CodeOf(TAction&& AAction)
{
    // Only EScpiError is caught; any other exception reaches the test framework and fails the
    // test, so a wrong exception type is never read as a pass.
    try {
        AAction();
    } catch (const EScpiError& e) {
        return e.Code();
    }
    return 0;
}

void WriteText(const fs::path& APath, const std::string& AText)
{
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next line reads it; binary mode keeps CR LF exactly as given.
    std::ofstream(APath, std::ios::binary) << AText;
}

// Each case checks the code and that the file's bytes are the same before and after, so the check
// never creates, truncates or writes its target.
TEST(ScpiSaveTargets, OnlyTouchstoneFilesOfTheMeasurementsKind)
{
    test::TempHome home;
    const fs::path dir = home.Path().toStdString();
    // The same two points go in the first array for old.s1p and in the second for old.s2p, giving
    // one file for each kind.
    const TScanArray s11 = {{1000000, {0.5f, 0.25f}, 0.0f}, {2000000, {-0.5f, 0.125f}, 0.0f}};
    WriteTouchstoneFile((dir / "old.s1p").string(), s11, {});
    WriteTouchstoneFile((dir / "old.s2p").string(), {}, s11);
    // Beside the real Touchstone files: an empty file and a Touchstone file with a '!' comment and
    // a '#' option line are accepted, while plain text and files in bracketed-section form are
    // refused as not Touchstone.
    WriteText(dir / "empty.s1p", "");
    WriteText(dir / "notes.s1p", "Shopping: milk, bread\n");
    WriteText(dir / "cal.s1p", "[Settings]\r\nFreqB=100000\r\n[Open]\r\n00100000=0.5|0.1\r\n");
    WriteText(dir / "kit.s1p", "[Kit]\r\nOpenC0=0\r\n");
    WriteText(dir / "bench.s1p", "! from a bench instrument\n# HZ S RI R 50\n1000000 0.1 0.2\n");
    // TwoPort picks the extension that must match: .s1p without it and .s2p with it, in any letter
    // case, as NEW.S1P shows. A bare "s1p" with no dot is refused.
    const struct {
        const char* Name;
        bool TwoPort;
        int Code;  // 0: may be written
    } cases[] = {
        {"new.s1p", false, 0},
        {"NEW.S1P", false, 0},
        {"old.s1p", false, 0},
        {"empty.s1p", false, 0},
        {"bench.s1p", false, 0},
        {"old.s2p", true, 0},
        {"new.s2p", true, 0},
        {"new.s2p", false, scpierr::FileNameError},  // reflection data belongs in .s1p
        {"new.s1p", true, scpierr::FileNameError},
        {".bashrc", false, scpierr::FileNameError},
        {"notes.txt", false, scpierr::FileNameError},
        {"orvalis.ini", false, scpierr::FileNameError},
        {"s1p", false, scpierr::FileNameError},
        {"notes.s1p", false, scpierr::FileNameError},  // not Touchstone: left as it is
        {"cal.s1p", false, scpierr::FileNameError},
        {"kit.s1p", false, scpierr::FileNameError},
    };
    for (const auto& c : cases) {
        const std::string name = (dir / c.Name).string();
        const std::string before = test::ReadBytes(name);
        // The name and flag are streamed on failure because several cases share a file name.
        EXPECT_EQ(CodeOf([&] { CheckTouchstoneTarget(name, c.TwoPort); }), c.Code) << c.Name << " " << c.TwoPort;
        EXPECT_EQ(test::ReadBytes(name), before) << c.Name;
    }
}

// The guard gets one allowed folder, false for "every folder", and a callback listing the
// program's own files: a settings path that does not exist yet, the calibration file and an empty
// entry.
TEST(ScpiSaveTargets, TheProgramsOwnFilesAreNeverReplaced)
{
    test::TempHome home;
    const fs::path dir = home.Path().toStdString();
    const fs::path settings = dir / "config" / "orvalis.ini";  // not written yet
    const fs::path cal = dir / "mine.s1p";
    fs::create_directory(dir / "config");
    WriteText(cal, "[Settings]\r\n");
    // The calibration file is reached four ways: directly, through a hard link, through a symbolic
    // link and through a path with "..". Each way must be refused.
    fs::create_hard_link(cal, dir / "alias.s1p");
    fs::create_symlink(cal, dir / "link.s1p");
    int asked = 0;
    const TScpiFileGuard guard({dir.string()}, false, [&] {
        ++asked;
        return std::vector<std::string>{settings.string(), cal.string(), std::string()};
    });
    // Five refusals plus the one accepted write make the six calls to the callback counted below.
    for (const fs::path& p : {settings, cal, dir / "alias.s1p", dir / "link.s1p", dir / "config" / ".." / "mine.s1p"})
        EXPECT_EQ(CodeOf([&] { guard.CheckWrite(p.string()); }), scpierr::FileNameError) << p;
    // The accepted path comes back in weakly_canonical form, which is the form later passed on for
    // writing; the empty entry in the list does not block other files.
    EXPECT_EQ(guard.CheckWrite((dir / "other.s1p").string()), fs::weakly_canonical(dir / "other.s1p").string());
    // Asked at every check: the calibration file changes while the window runs.
    EXPECT_EQ(asked, 6);
    // Reading stays allowed (loading the calibration back).
    EXPECT_EQ(CodeOf([&] { guard.CheckRead(cal.string()); }), 0);
    // With every folder allowed they stay protected.
    const TScpiFileGuard any({}, true, [&] { return std::vector<std::string>{cal.string()}; });
    EXPECT_EQ(CodeOf([&] { any.CheckWrite(cal.string()); }), scpierr::FileNameError);
}

// inet_pton returns 1 only for valid text; its bytes are already in network order and fill the
// first four bytes of Address. The port stays in host order, and V6 keeps its default.
TTcpEnd V4(const char* AAddress, std::uint16_t APort)
{
    TTcpEnd e;
    in_addr a{};
    EXPECT_EQ(::inet_pton(AF_INET, AAddress, &a), 1);
    std::memcpy(e.Address.data(), &a, 4);
    e.Port = APort;
    return e;
}

// Like V4, but all 16 address bytes are copied and V6 is set.
TTcpEnd V6(const char* AAddress, std::uint16_t APort)
{
    TTcpEnd e;
    in6_addr a{};
    EXPECT_EQ(::inet_pton(AF_INET6, AAddress, &a), 1);
    std::memcpy(e.Address.data(), &a, 16);
    e.V6 = true;
    e.Port = APort;
    return e;
}

TEST(ScpiPeerUser, FindsTheClientsSocketByBothEnds)
{
    // As the system lists them (x86-64): the server's listening socket, the two ends of one
    // connection from port 40000 to 5025 owned by 1000 and 1001, a closed one waiting out its
    // time (no owner: uid 0, inode 0), and rubbish.
    const std::string v4 =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:13A5 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 51 1 0 100 0 0 10 0\n"
        "   1: 0100007F:9C40 0100007F:13A5 01 00000000:00000000 00:00000000 00000000  1000        0 52 1 0 20 4 30 10 -1\n"
        "   2: 0100007F:13A5 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1001        0 53 1 0 20 4 30 10 -1\n"
        "   3: 0100007F:9C41 0100007F:13A5 06 00000000:00000000 03:00000F9E 00000000     0        0 0 3 0\n"
        "   4: 0100007f:9c42 0100007f:13a5 01 00000000:00000000 00:00000000 00000000  4294967295 0 54 1\n"
        "   5: garbage\n"
        "   6: 0100007F:9C43 0100007F:13A5 01 00000000:00000000 00:00000000 00000000  12x  0 55 1\n";
    const std::string v6 =
        "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
        "tm->when retrnsmt   uid  timeout inode\n"
        "   0: 00000000000000000000000001000000:9C44 00000000000000000000000001000000:13A5 01 00000000:00000000 "
        "00:00000000 00000000  1002        0 61 1\n"
        "   1: 0000000000000000FFFF00000100007F:9C45 0000000000000000FFFF00000100007F:13A5 01 00000000:00000000 "
        "00:00000000 00000000  1003        0 62 1\n";
    // Port 5029 is 13A5, the server's port in every row.
    const TTcpEnd server = V4("127.0.0.1", 5029);
    const struct {
        const char* What;
        const std::string& Table;
        bool V6Table;
        TTcpEnd Local, Remote;
        std::optional<unsigned> Uid;
    } cases[] = {
        {"the client's end", v4, false, V4("127.0.0.1", 40000), server, 1000u},
        {"the server's end", v4, false, server, V4("127.0.0.1", 40000), 1001u},
        {"waiting out its time", v4, false, V4("127.0.0.1", 40001), server, std::nullopt},
        {"lower-case hex, largest uid", v4, false, V4("127.0.0.1", 40002), server, 4294967295u},
        {"no such connection", v4, false, V4("127.0.0.1", 40009), server, std::nullopt},
        {"another address", v4, false, V4("127.0.0.2", 40000), server, std::nullopt},
        {"a uid that is no number", v4, false, V4("127.0.0.1", 40003), server, std::nullopt},
        {"::1", v6, true, V6("::1", 40004), V6("::1", 5029), 1002u},
        {"IPv4 in the IPv6 table", v6, true, V4("127.0.0.1", 40005), server, 1003u},
        {"IPv6 end in the IPv4 table", v4, false, V6("::1", 40004), V6("::1", 5029), std::nullopt},
        {"an empty table", std::string(), false, V4("127.0.0.1", 40000), server, std::nullopt},
    };
    // V6Table tells the parser which column layout to expect.
    for (const auto& c : cases)
        EXPECT_EQ(FindTcpSocketOwner(c.Table, c.V6Table, c.Local, c.Remote), c.Uid) << c.What;
}

// A loopback connection of this process: its owner is this user.
TEST(ScpiPeerUser, ARealLoopbackClientIsThisUser)
{
    // Each family runs the full cycle of listen, connect, accept, look up and close, so IPv4 and
    // IPv6 are checked alone.
    for (const int family : {AF_INET, AF_INET6}) {
        const int listener = ::socket(family, SOCK_STREAM, 0);
        ASSERT_GE(listener, 0);
        sockaddr_storage addr{};
        socklen_t len = 0;
        if (family == AF_INET) {
            auto* a = reinterpret_cast<sockaddr_in*>(&addr);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            len = sizeof *a;
        }
        // Port 0 from the zeroed address lets the system pick a free port. Failure is fatal for
        // IPv4 but only skips IPv6.
        if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
            ::close(listener);
            ASSERT_EQ(family, AF_INET6) << "no IPv4 loopback";
            continue;  // a machine without IPv6
        }
        ASSERT_EQ(::listen(listener, 1), 0);
        // getsockname fills in the chosen port, so connect reaches the listener; len is both the
        // input size and the returned size.
        ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
        const int client = ::socket(family, SOCK_STREAM, 0);
        ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), len), 0);
        const int served = ::accept(listener, nullptr, nullptr);
        ASSERT_GE(served, 0);
        sockaddr_storage local{}, peer{};
        socklen_t l1 = sizeof local, l2 = sizeof peer;
        ASSERT_EQ(::getsockname(served, reinterpret_cast<sockaddr*>(&local), &l1), 0);
        ASSERT_EQ(::getpeername(served, reinterpret_cast<sockaddr*>(&peer), &l2), 0);
        // The ports come back in network order, so ntohs puts them into the host order that
        // TTcpEnd holds, as V4 and V6 do.
        const auto end = [](const sockaddr_storage& A) {
            TTcpEnd e;
            if (A.ss_family == AF_INET) {
                const auto* a = reinterpret_cast<const sockaddr_in*>(&A);
                std::memcpy(e.Address.data(), &a->sin_addr, 4);
                e.Port = ntohs(a->sin_port);
            } else {
                const auto* a = reinterpret_cast<const sockaddr_in6*>(&A);
                std::memcpy(e.Address.data(), &a->sin6_addr, 16);
                e.V6 = true;
                e.Port = ntohs(a->sin6_port);
            }
            return e;
        };
        // Both ends belong to this process, so the uid found must be this process's own.
        EXPECT_EQ(LocalPeerUid(end(local), end(peer)), std::optional<unsigned>(unsigned(::getuid()))) << family;
        ::close(client);
        ::close(served);
        ::close(listener);
    }
}

}  // namespace
}  // namespace orvalis
