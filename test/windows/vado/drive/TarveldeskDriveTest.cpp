// TarveldeskDrive as the unattended run starts it: a program of its own on the display, nobody
// at it. A run that cannot go on must end by itself, saying why.

#include "common/FileUtil.hpp"
#include "test/TempFolder.hpp"
#include "test/WaitFor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{

using namespace std::chrono_literals;

struct Ended
{
    bool ended = false;
    int status = 0;
    std::string errors;
};

/// Runs TarveldeskDrive on `file` with the environment's `changes` (a value of null unsets the
/// variable), its stderr kept, for at most `bound`; killed when it runs longer.
Ended runDrive(const testsupport::TempFolder& folder, const std::string& file,
               const std::vector<std::pair<std::string, const char*>>& changes,
               std::chrono::milliseconds bound)
{
    std::vector<std::string> environment;
    for (char** at = environ; *at != nullptr; ++at)
    {
        const std::string entry = *at;
        const std::string name = entry.substr(0, entry.find('='));
        if (std::none_of(changes.begin(), changes.end(),
                         [&](const auto& change) { return change.first == name; }))
            environment.push_back(entry);
    }
    for (const auto& [name, value] : changes)
    {
        if (value != nullptr)
            environment.push_back(name + '=' + value);
    }
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    const std::string errorsPath = folder.path("stderr.txt");
    std::string program = TV_DRIVE_PROGRAM;
    std::string screenshot = "--screenshot";
    std::string picture = folder.path("picture.png");
    std::string document = file;
    std::vector<char*> argv{program.data(), screenshot.data(), picture.data(), document.data(),
                            nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorsPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = -1;
    const int spawned =
        ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    Ended result;
    if (spawned != 0)
    {
        result.errors = "posix_spawn failed";
        return result;
    }
    result.ended = testsupport::waitFor(
        [&] { return ::waitpid(child, &result.status, WNOHANG) == child; }, bound);
    if (!result.ended)
    {
        ::kill(child, SIGKILL);
        ::waitpid(child, &result.status, 0);
    }
    FileUtil::readFile(errorsPath, result.errors);
    return result;
}

TEST(TarveldeskDriveTest, ARunWithNoWayToMakeAWebViewEndsSayingWhatIsMissing)
{
    testsupport::TempFolder folder;
    const std::string document = folder.path("doc.txt");
    std::ofstream(document) << "Hello\n";
    std::filesystem::create_directories(folder.path("bin"));
    // No bubblewrap on the path: the web process sandbox cannot start, so no web view can be
    // made. The program's data, the user's data folder (where the program registers its
    // document types) and its single instance's mailbox are the test's own.
    const Ended run = runDrive(folder, document,
                               {{"PATH", folder.path("bin").c_str()},
                                {"VADO_TEST_DATA_DIR", folder.path("data").c_str()},
                                {"XDG_DATA_HOME", folder.path("home-data").c_str()},
                                {"XDG_RUNTIME_DIR", nullptr}},
                               // Well within the drive's own wait for the page (60 s): the end
                               // comes from the failure, not from a step that gave up.
                               40s);
    ASSERT_TRUE(run.ended) << "still running after 40 s; it said:\n" << run.errors;
    ASSERT_TRUE(WIFEXITED(run.status)) << run.errors;
    EXPECT_NE(0, WEXITSTATUS(run.status)) << run.errors;
    // The fatal error's box, closed, with what is missing.
    EXPECT_NE(std::string::npos,
              run.errors.find("closed a box nobody can answer here: [ERROR] "
                              "CreateCoreWebView2EnvironmentWithOptions() gave us no environment: "
                              "the web process sandbox cannot start here (bubblewrap (bwrap) is "
                              "not installed)"))
        << run.errors;
    EXPECT_EQ(std::string::npos, run.errors.find("did not open")) << run.errors;
}

} // namespace
