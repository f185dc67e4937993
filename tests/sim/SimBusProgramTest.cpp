/*
 * Runs the simulator program as a child process against a temporary bus file and settings file,
 * checking it end to end. The child's stdout is a pipe, and its first line is the device path of
 * the port it serves. The test waits for the settings file to map COM7 to that path, then opens
 * the path, sends one framed request and expects the echo followed by the sensor's answer. Finally
 * SIGTERM must end the child with status 0 and remove the mapping, while the rest of the settings
 * file survives both edits.
 */
#include "SimTestSupport.h"
#include "TempDir.h"

#include "sim/SettingsPorts.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// POSIX headers leave environ undeclared; it is passed to posix_spawn so the child inherits this
// environment.
extern char **environ;

namespace kzr::sim::test {
namespace {

namespace fs = std::filesystem;

using kzr::test::readText;

// The first line the program writes, within the deadline.
std::string firstLine(int fd, std::chrono::milliseconds timeout) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Polls in 50 ms slices so the deadline is checked even while the child writes nothing.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        // Reads one byte at a time so nothing past the newline is taken from the pipe.
        char c = 0;
        // A return of 0 means the child closed stdout; the partial line is then returned, empty if
        // nothing came.
        if (::read(fd, &c, 1) != 1)
            break;
        if (c == '\n')
            return line;
        line += c;
    }
    // On timeout whatever arrived is returned; the caller treats an empty string as failure.
    return line;
}

TEST(SimBusProgram, ServesSensorsAndMapsItsPortWhileItRuns) {
    // The process ID in the directory name keeps concurrent runs of this test apart.
    const fs::path dir =
        fs::path(::testing::TempDir()) / ("kzr-simbus-" + std::to_string(::getpid()));
    fs::create_directories(dir / "config");
    const fs::path busFile = dir / "bus.ini";
    const fs::path settings = dir / "config" / "settings.ini";
    std::ofstream(busFile) << "[sensor]\nnode = 4\nuid = 0xCAFE0001\nfirmware = 2.0.0.1\n";
    // An unrelated entry that must survive both the adding and the removal of the port mapping.
    std::ofstream(settings) << "[general]\nlanguage=de\n";

    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the child; dup2 puts a copy on its stdout without that
    // flag, so only fd 1 reaches the program.
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    UniqueFd outRead(out[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string program = KZR_SIMBUS_PROGRAM;
    std::vector<std::string> args{program, "--settings", settings.string(),
                                  "--com", "7",          busFile.string()};
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ASSERT_EQ(spawned, 0) << "cannot start " << program;

    const std::string path = firstLine(outRead.get(), 5000ms);
    ASSERT_FALSE(path.empty()) << "the program printed no device path";
    // The mapping is written right after the path is printed.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (SettingsPorts::get(readText(settings), 7) != path &&
           std::chrono::steady_clock::now() < deadline)
        ::poll(nullptr, 0, 10);
    EXPECT_EQ(SettingsPorts::get(readText(settings), 7), path);
    EXPECT_NE(readText(settings).find("language=de"), std::string::npos);

    {
        // O_NONBLOCK keeps reads from blocking the loop, and O_NOCTTY stops the terminal from
        // becoming this process's controlling terminal.
        UniqueFd port(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_TRUE(port.valid());
        // Firmware version request to node 4.
        const Bytes request = frame({0x04, 0x0E});
        ASSERT_EQ(::write(port.get(), request.data(), request.size()),
                  static_cast<ssize_t>(request.size()));
        const Bytes expected = concat({request, frame({0x04, 0x0E, 0x01, 0x00, 0x00, 0x02})});
        Bytes got;
        const auto until = std::chrono::steady_clock::now() + 5s;
        // Reads until the whole echo and answer have arrived or 5 s pass, so a short result fails
        // the comparison instead of hanging.
        while (got.size() < expected.size() && std::chrono::steady_clock::now() < until) {
            pollfd p{port.get(), POLLIN, 0};
            std::uint8_t buf[64];
            if (::poll(&p, 1, 50) > 0) {
                const ssize_t n = ::read(port.get(), buf, sizeof buf);
                if (n > 0)
                    got.insert(got.end(), buf, buf + n);
            }
        }
        EXPECT_EQ(got, expected);
    }

    // The program must treat SIGTERM as a clean shutdown: exit status 0 and its COM7 entry
    // removed.
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(SettingsPorts::get(readText(settings), 7), std::nullopt);
    EXPECT_NE(readText(settings).find("language=de"), std::string::npos);
    fs::remove_all(dir);
}

} // namespace
} // namespace kzr::sim::test
