// TarveldeskDrive: the desktop program run unattended on one document, for a machine without a
// user (CI, a server, under xvfb-run): the shell starts on the GTK display as `Tarveldesk` does,
// and a driving thread types a line into the document's page, presses Ctrl+S, saves a picture
// of the window, closes the window and prints the saved text and the picture's path. The
// program then ends as the shell ends when its last window goes (with 0). A message box the
// shell shows is closed and reported, so that a fatal error ends the run with its line.
//
//   TarveldeskDrive [--type TEXT] [--screenshot PATH] FILE
//
// It is a program of its own so that the product's start has no driving mode.

#include "common/FileUtil.hpp"
#include "common/HyperlinkPolicy.hpp"
#include "common/ProcessEnvironment.hpp"
#include "common/Util.hpp"
#include "platform/linux/LinuxHost.hpp"
#include "platform/linux/LinuxShellQuery.hpp"
#include "windows/vado/AITransport.hpp"
#include "tools/drive/ShellDriver.hpp"

#include <Poco/Path.h>
#include <Poco/URI.h>

#include <gdk/gdk.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

using namespace std::chrono_literals;

struct Options
{
    std::string text = "Typed by TarveldeskDrive.";
    std::string screenshot = "screenshot.png";
    std::string file;
};

bool parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if ((arg == "--type" || arg == "--screenshot") && i + 1 < argc)
            (arg == "--type" ? options.text : options.screenshot) = argv[++i];
        else if (options.file.empty() && !arg.starts_with("--"))
            options.file = arg;
        else
            return false;
    }
    return !options.file.empty();
}

/// The steps of the run; a step that fails says which and what the page knew, and ends the
/// program with 1.
bool drive(ShellDriver& driver, const Options& options)
{
    const auto fail = [&](const char* step, const std::optional<ShellDriver::Page>& page)
    {
        std::fprintf(stderr, "TarveldeskDrive: %s\n", step);
        if (page)
        {
            const std::optional<std::string> state = driver.evaluate(
                *page,
                "JSON.stringify(window.ziraPage, (k, v) => k === 'lastTile' ? undefined : v)");
            std::fprintf(stderr, "The page: %s\n", state ? state->c_str() : "(no answer)");
        }
        // The run failed: the program ends so, with what it has (a server asked to stop would
        // end it with 0).
        Util::exitProcess(1);
        return false;
    };

    Poco::Path path(options.file);
    path.makeAbsolute();
    const std::string uri = Poco::URI(path).toString();
    const std::optional<ShellDriver::Page> page = driver.waitForDocumentPage(uri, 60s);
    if (!page)
        return fail("the document's page did not open", page);
    if (!driver.waitUntil(*page,
                          "window.ziraPage && ziraPage.loaded && ziraPage.painted > 0 && "
                          "ziraPage.pendingTiles() === 0",
                          60s))
        return fail("the document was not shown", page);

    const std::string painted = driver.evaluate(*page, "ziraPage.painted").value_or("0");
    if (!driver.typeText(*page, "\n" + options.text) ||
        !driver.waitUntil(*page,
                          "ziraPage.modified && ziraPage.painted > " + painted +
                              " && ziraPage.pendingTiles() === 0",
                          30s))
        return fail("the typed line was not shown", page);

    if (!driver.pressKey(*page, GDK_KEY_s, GDK_CONTROL_MASK) ||
        !driver.waitUntil(*page, "ziraPage.saves >= 1 && !ziraPage.saving", 30s))
        return fail("Ctrl+S did not save the document", page);

    // The picture once the page has shown its last frame.
    driver.evaluate(*page, "ziraPage.framesShown = false; requestAnimationFrame(() => "
                           "requestAnimationFrame(() => { ziraPage.framesShown = true; }))");
    Poco::Path picture(options.screenshot);
    picture.makeAbsolute();
    if (!driver.waitUntil(*page, "ziraPage.framesShown", 10s) ||
        !driver.screenshot(*page, picture.toString()))
        return fail("no picture of the window could be saved", page);

    std::string saved;
    if (FileUtil::readFile(path.toString(), saved) < 0)
        return fail("the saved document cannot be read", page);
    std::printf("Saved text of %s:\n%s\nPicture of the window: %s\n", path.toString().c_str(),
                saved.c_str(), picture.toString().c_str());
    std::fflush(stdout);

    return driver.closeWindow(*page) || fail("the window could not be closed", std::nullopt);
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options))
    {
        std::fprintf(stderr, "usage: %s [--type TEXT] [--screenshot PATH] FILE\n", argv[0]);
        return 2;
    }
    // Before any thread, as the program does.
    ProcessEnvironment::reserve();
    LinuxHost::installBackEnds();
    static const LinuxShellQuery shellQuery;
    HyperlinkPolicy::setShellQuery(&shellQuery);

    std::string error;
    const int code = ShellDriver::runDriven(
        {options.file}, [&](ShellDriver& driver) { return drive(driver, options); }, error);
    if (code == -1)
    {
        std::fprintf(stderr, "TarveldeskDrive: %s\n", error.c_str());
        return 1;
    }
    unregisterAIHttpTransport(std::chrono::seconds(5));
    return code;
}
