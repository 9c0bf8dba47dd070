// The process as the program sets it up for one run of the whole shell (`runDesktopShell` or a
// driven run): the shell's values and the recovered documents' registry fresh, the engine and
// the shell's pages found in the tree's installation folder, a data folder of the test's own
// (the single instance's mailbox beneath it), and the program's end recorded instead of taken.
// Everything is put back afterwards. Needs TV_INSTALL_DIR.
#pragma once

#include "common/DesktopPaths.hpp"
#include "common/ProcUtil.hpp"
#include "common/RecoveredDocuments.hpp"
#include "common/SigUtil.hpp"
#include "common/Util.hpp"
#include "test/TempFolder.hpp"
#include "windows/vado/AITransport.hpp"
#include "windows/vado/ShellValues.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vadotest
{

class WholeShellTest : public testing::Test
{
protected:
    WholeShellTest()
    {
        ShellValues::resetForTest();
        RecoveredDocuments::Registry::clearForTest();
        DesktopPaths::setInstallationFolderForTest(TV_INSTALL_DIR);
        for (const char* name : {"VADO_TEST_DATA_DIR", "XDG_RUNTIME_DIR", "XDG_DATA_HOME"})
        {
            const char* value = std::getenv(name);
            _saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("VADO_TEST_DATA_DIR", _folder.path("data").c_str(), 1);
        // The user's data folder, where the shell registers its document types, is the test's.
        ::setenv("XDG_DATA_HOME", _folder.path("home-data").c_str(), 1);
        // The single instance's mailbox goes under the data folder, whatever session runs this.
        // Emptied (read as unset), not removed: the restore below then only overwrites it, and
        // adds no name while the shell's threads may still read the environment.
        ::setenv("XDG_RUNTIME_DIR", "", 1);
        Util::setExitFunctionForTest(recordExit);
        recordedExit() = -1;
    }

    ~WholeShellTest() override
    {
        unregisterAIHttpTransport(std::chrono::milliseconds(0));
        Util::setExitFunctionForTest(nullptr);
        DesktopPaths::setAppDataDir(std::string());
        DesktopPaths::setInstallationFolderForTest(std::string());
        RecoveredDocuments::Registry::clearForTest();
        SigUtil::resetTerminationFlags();
        threadCheckBypass = false;
        ShellValues::resetForTest();
        for (const auto& [name, value] : _saved)
        {
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
    }

    /// The code the program asked to end with; -1 before it asked.
    static std::atomic<int>& recordedExit()
    {
        static std::atomic<int> code{-1};
        return code;
    }

    testsupport::TempFolder _folder{"tvwholeshell"};

private:
    static void recordExit(int code)
    {
        int none = -1;
        recordedExit().compare_exchange_strong(none, code);
    }

    std::vector<std::pair<const char*, std::optional<std::string>>> _saved;
};

} // namespace vadotest
