// Program entry of the desktop application: starts anew with the text libraries allocating with
// the C library when the environment does not say how they allocate, reserves the environment
// variables the program sets later (common/ProcessEnvironment.hpp), installs the host's back
// ends (the log's debugger output, the thread descriptions, the shell folders and the clipboard
// rendering at exit) and the hyperlink policy's shell queries, makes the window system and runs
// the desktop shell with the command line (windows/vado/Startup.hpp), and carries the exported
// emulated-socket interface. The window system is GTK's on the display the environment names;
// without one the program cannot show its windows and ends, saying what is missing.

#include "common/HyperlinkPolicy.hpp"
#include "common/ProcessEnvironment.hpp"
#include "platform/linux/LinuxHost.hpp"
#include "platform/linux/LinuxShellQuery.hpp"
#include "platform/ui/gtk/GtkPlatform.hpp"
#include "platform/ui/headless/HeadlessPlatform.hpp"
#include "windows/vado/AITransport.hpp"
#include "windows/vado/Startup.hpp"
#include "windows/vado/WebViewEnvironment.hpp"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    ProcessEnvironment::restartWithTextLibrariesOnTheCAllocator(argv);
    // Before any thread, GTK's included: the server and the kits only overwrite these later.
    ProcessEnvironment::reserve();
    LinuxHost::installBackEnds();
    static const LinuxShellQuery shellQuery;
    HyperlinkPolicy::setShellQuery(&shellQuery);
    int code = 0;
    {
        std::string missing;
        const std::unique_ptr<ui::GtkPlatform> platform = ui::GtkPlatform::open(missing);
        if (!platform)
        {
            // Said on the terminal too: the log is not set up yet. The way out needs a window
            // system: the headless one, whose box only logs.
            const std::string line = "Tarveldesk cannot show its windows: " + missing;
            std::fprintf(stderr, "%s\n", line.c_str());
            ui::HeadlessPlatform headless;
            fatalError(headless, line);
        }
        code = runDesktopShell(*platform, std::vector<std::string>(argv + 1, argv + argc));
    }
    // A POST still running ends on its own thread, and its completion touches only weak
    // references and the in-flight table, which outlives static destruction; the wait lets
    // the replies that are nearly done finish before the process goes.
    unregisterAIHttpTransport(std::chrono::seconds(5));
    return code;
}
