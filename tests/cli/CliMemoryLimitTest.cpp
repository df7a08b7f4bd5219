// orvalis-cli under a limit on its address space (ulimit -v): whatever the limit, the program
// ends, with its result or with "not enough memory"; it never hangs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/TextFile.h"
#include "support/SupportTempDir.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool AddressSanitizer = true;  // its shadow memory alone needs terabytes of address space
#else
constexpr bool AddressSanitizer = false;
#endif

std::string CliProgram()
{
#ifdef ORVALIS_CLI_EXE
    return ORVALIS_CLI_EXE;
#else
    std::error_code ec;
    return (std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "../programs/orvalis-cli").string();
#endif
}

struct TLimitedRun {
    bool Ended = false;  // false: still running at the deadline, killed
    int Code = -1;       // the exit code, or -signal
    std::string Err;
};

// Runs the program with its address space limited to ALimitBytes; its standard error is read
// until the program closes it (it ends), for at most ASeconds, then it is killed.
TLimitedRun RunLimited(const std::vector<std::string>& AArgs, rlim_t ALimitBytes, int ASeconds)
{
    std::vector<char*> argv;
    for (const std::string& a : AArgs)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int errPipe[2];
    if (::pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        const rlimit limit{ALimitBytes, ALimitBytes};
        ::setrlimit(RLIMIT_AS, &limit);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(errPipe[1], STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(126);
    }
    ::close(errPipe[1]);
    TLimitedRun run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(ASeconds);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p{errPipe[0], POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, int(left)) == 0)
            break;
        char buf[4096];
        const ssize_t n = ::read(errPipe[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            run.Ended = true;
            break;
        }
        run.Err.append(buf, std::size_t(n));
    }
    ::close(errPipe[0]);
    if (!run.Ended)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return run;
}

// A measured series circuit of 201 points, as the bench's own files come.
std::string SmallFile()
{
    std::string text = "# HZ S RI R 50\n";
    for (int i = 0; i < 201; ++i) {
        const double f = 1e6 + i * 1e5, w = 2.0 * std::numbers::pi * f;
        const std::complex<double> z(10.0, w * 1e-6 - 1.0 / (w * 1e-9));
        const std::complex<double> g = (z - 50.0) / (z + 50.0);
        char line[100];
        std::snprintf(line, sizeof line, "%.0f %.9f %.9f\n", f, g.real(), g.imag());
        text += line;
    }
    return text;
}

}  // namespace

TEST(CliMemoryLimit, EndsWithItsResultOrNotEnoughMemoryAtEveryLimit)
{
    if (AddressSanitizer)
        GTEST_SKIP() << "the address sanitizer cannot run under a limit on the address space";
    const std::string program = CliProgram();
    if (::access(program.c_str(), X_OK) != 0)
        GTEST_SKIP() << "orvalis-cli is not built next to the tests";
    orvalis::test::TempHome home;
    const std::string file = home.File("small.s1p").toStdString();
    orvalis::WriteFileAtomic(file, SmallFile());

    // Where the program's own memory runs out lies between the loader's needs (below: the
    // program never starts) and what a fit needs (above: it succeeds); the step is finer than
    // the buffers the libraries take.
    for (const char* command : {"fit", "analyze", "params"}) {
        int ranOut = 0, succeeded = 0;
        for (rlim_t mb = 120; mb <= 400; mb += 20) {
            const TLimitedRun run = RunLimited({program, command, file}, mb << 20, 60);
            const std::string what = std::string(command) + " at " + std::to_string(mb) + " MiB: " + run.Err;
            ASSERT_TRUE(run.Ended) << what << "(still running after 60 s)";
            if (run.Code == 127 && run.Err.find("error while loading shared libraries") != std::string::npos)
                continue;  // the loader's own failure, before any code of the program runs
            if (run.Code == 0) {
                ++succeeded;
                continue;
            }
            EXPECT_EQ(run.Code, 1) << what;
            EXPECT_EQ(run.Err, "orvalis-cli: " + std::string(command) + ": not enough memory\n") << what;
            ++ranOut;
        }
        EXPECT_GT(ranOut + succeeded, 0) << command;
        // With room to spare the limit changes nothing.
        const TLimitedRun roomy = RunLimited({program, command, file}, rlim_t(2048) << 20, 60);
        ASSERT_TRUE(roomy.Ended) << command;
        EXPECT_EQ(roomy.Code, 0) << command << ": " << roomy.Err;
    }
}
