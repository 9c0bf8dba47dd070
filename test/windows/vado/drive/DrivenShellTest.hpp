// The fixture of the end-to-end cases that run the desktop program on the GTK display: a
// document of the test's own, the shell driven from a second thread as a user would drive it,
// and the page once it shows the document.
#pragma once

#include "common/FileUtil.hpp"
#include "common/Log.hpp"
#include "platform/ui/gtk/GtkWebView.hpp"
#include "test/windows/vado/WholeShellFixture.hpp"
#include "tools/drive/ShellDriver.hpp"

#include <Poco/Path.h>
#include <Poco/URI.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vadotest
{

inline std::string fileText(const std::string& path)
{
    std::string text;
    return FileUtil::readFile(path, text) < 0 ? std::string("<missing>") : text;
}

inline std::string fileUri(const std::string& path)
{
    Poco::Path absolute(path);
    absolute.makeAbsolute();
    return Poco::URI(absolute).toString();
}

/// Every line that the program driven meanwhile logs at `level` (as VADO_LOGLEVEL sets it), from
/// its making to its end: make it before the program runs, read it once the program ended.
class ProgramLog
{
public:
    explicit ProgramLog(const char* level)
        : _probe(Log::setDebuggerProbeForTest([] { return true; }))
    {
        if (const char* saved = std::getenv("VADO_LOGLEVEL"))
            _savedLevel = saved;
        ::setenv("VADO_LOGLEVEL", level, 1);
    }

    ~ProgramLog()
    {
        if (_savedLevel)
            ::setenv("VADO_LOGLEVEL", _savedLevel->c_str(), 1);
        else
            ::unsetenv("VADO_LOGLEVEL");
        Log::setDebuggerProbeForTest(_probe);
    }

    ProgramLog(const ProgramLog&) = delete;
    ProgramLog& operator=(const ProgramLog&) = delete;

    const Log::CaptureForTest& lines() const { return _capture; }

private:
    // The program sets its level and the debugger flag, which the capture needs, at its start.
    Log::CaptureForTest _capture;
    Log::DebuggerProbe _probe;
    std::optional<std::string> _savedLevel;
};

class DrivenShellTest : public WholeShellTest
{
protected:
    void SetUp() override
    {
        if (const std::optional<std::string> problem = ui::webSandboxProblem())
            GTEST_SKIP() << "the web process sandbox cannot start here: " << *problem;
    }

    /// A document of the stand-in engine in the test's folder.
    std::string document(const std::string& name, const std::string& text)
    {
        const std::string path = _folder.path(name);
        std::ofstream(path) << text;
        return path;
    }

    /// Runs the shell on `file` with `user` driving it from another thread, until the shell
    /// ends; its exit code. A user that fails on its way ends the server, and so the shell.
    int runShell(const std::string& file, const std::function<void(ShellDriver&)>& user)
    {
        return runShellOn(std::vector<std::string>{file}, user);
    }
    /// The same with `arguments` as the command line (none: the program's own start).
    int runShellOn(const std::vector<std::string>& arguments,
                   const std::function<void(ShellDriver&)>& user)
    {
        std::string error;
        const int code = ShellDriver::runDriven(
            arguments,
            [&](ShellDriver& driver)
            {
                user(driver);
                return !testing::Test::HasFailure();
            },
            error);
        EXPECT_NE(-1, code) << error;
        return code;
    }
};

/// The page once its document is shown, every tile it asked for drawn.
inline std::optional<ShellDriver::Page> shownPage(ShellDriver& driver, const std::string& path)
{
    using namespace std::chrono_literals;
    std::optional<ShellDriver::Page> page = driver.waitForDocumentPage(fileUri(path), 60s);
    if (!page)
    {
        ADD_FAILURE() << "the document's page did not open";
        return std::nullopt;
    }
    if (!driver.waitUntil(*page,
                          "window.ziraPage && ziraPage.loaded && ziraPage.painted > 0 && "
                          "ziraPage.pendingTiles() === 0",
                          60s))
    {
        ADD_FAILURE() << "the document was not shown: "
                      << driver.evaluate(*page, "JSON.stringify(window.ziraPage)").value_or("?");
        return std::nullopt;
    }
    return page;
}

} // namespace vadotest
