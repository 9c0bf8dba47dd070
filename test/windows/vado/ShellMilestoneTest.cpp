// The whole shell in-process, as the program runs it (`runDesktopShell`) on the headless
// platform with the real server, kit and stand-in engine: a document named on the command line
// opens in a window, its page (played by the test) connects, loads it, gets its progress,
// status, invalidations and tiles, types, saves it to disk, and says good-bye; the last window
// then stops the server and the program ends with 0.
//
// The shell's UI thread is the test's main thread, inside `runDesktopShell`; the page is driven
// from a second thread, each of its steps dispatched to the UI thread as the browser's events
// would arrive there.

#include "common/FileUtil.hpp"
#include "common/SigUtil.hpp"
#include "common/Util.hpp"
#include "kit/Kit.hpp"
#include "platform/ui/headless/HeadlessPlatform.hpp"
#include "test/WaitFor.hpp"
#include "test/kit/KitTestTools.hpp"
#include "test/windows/vado/ShellTestSupport.hpp"
#include "test/windows/vado/WholeShellFixture.hpp"
#include "test/wsd/TileTestSupport.hpp"
#include "windows/vado/Startup.hpp"
#include "wsd/ZIRAWSD.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using shelltest::Delivery;
using shelltest::FakeEditorPage;

std::string fileText(const std::string& path)
{
    std::string text;
    return FileUtil::readFile(path, text) < 0 ? std::string("<missing>") : text;
}

/// Drives the shell's UI thread from another thread: each step runs there, between the
/// messages the shell's loop dispatches.
class UiThread
{
public:
    explicit UiThread(ui::Platform& platform) : _platform(platform) {}

    /// Runs `step` on the UI thread and waits for it; false when it did not run in time (the
    /// loop ended or hangs).
    bool run(const std::function<void()>& step)
    {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> ran = done->get_future();
        if (!_platform.dispatch(
                [step, done]
                {
                    step();
                    done->set_value();
                }))
            return false;
        return ran.wait_for(20s) == std::future_status::ready;
    }

    /// Runs `condition` on the UI thread until it holds; false when it did not in time.
    bool waitFor(const std::function<bool()>& condition)
    {
        return testsupport::waitFor(
            [&]
            {
                bool held = false;
                return run([&] { held = condition(); }) && held;
            });
    }

private:
    ui::Platform& _platform;
};

/// The first view that the shell has navigated to the editor page with `needle` in its
/// address (views are numbered from 1 as they are made).
std::optional<ui::ViewId> findView(ui::HeadlessWebView& web, std::u16string_view needle)
{
    for (std::uint64_t id = 1; id < 64; ++id)
    {
        const auto view = static_cast<ui::ViewId>(id);
        const std::vector<std::u16string> navigations = web.navigationsForTest(view);
        if (!navigations.empty() && navigations.back().find(needle) != std::u16string::npos &&
            navigations.back().find(u"zira/zira.html?") != std::u16string::npos)
            return view;
    }
    return std::nullopt;
}

class ShellMilestoneTest : public vadotest::WholeShellTest
{
};

/// What the document's page does, from its load to its good-bye; run on the driving thread.
void playTheDocumentPage(ui::HeadlessPlatform& platform, const kittest::TempDocument& file)
{
    UiThread ui(platform);
    ui::HeadlessWebView& web = platform.headlessWebView();
    std::optional<ui::ViewId> view;
    ASSERT_TRUE(ui.waitFor([&] { return (view = findView(web, u"file_path=")).has_value(); }))
        << "the document's view was never navigated to its page";
    FakeEditorPage page(web, *view);

    std::vector<Delivery> got;
    std::size_t seen = 0;
    // Every delivery the page took until `until` holds of the new ones.
    const auto receive = [&](const std::function<bool(const Delivery&)>& until)
    {
        return ui.waitFor(
            [&]
            {
                for (Delivery& delivery : page.takeDeliveries())
                    got.push_back(std::move(delivery));
                for (; seen < got.size(); ++seen)
                {
                    if (until(got[seen]))
                    {
                        ++seen;
                        return true;
                    }
                }
                return false;
            });
    };
    // What the page got, for a step that waited in vain: the first line of each delivery.
    const auto gotSoFar = [&]
    {
        std::string lines;
        for (const Delivery& delivery : got)
            lines += "\n  " +
                     delivery.bytes.substr(0, std::min<std::size_t>(delivery.bytes.find('\n'), 80));
        return lines;
    };
    const auto text = [&](const std::string& prefix)
    {
        return receive([prefix](const Delivery& delivery)
                       { return !delivery.binary && delivery.bytes.starts_with(prefix); });
    };
    const auto send = [&](const std::string& message)
    { return ui.run([&] { page.postMessage(message); }); };

    // A browser's page loads long after the server listens, this one at once: it waits for the
    // server as the real page's load would.
    ASSERT_TRUE(testsupport::waitFor([] { return ZIRAWSD::ClientListenFd >= 0; }));
    // The loaded page's emulated WebSocket asks for its connection, then speaks the client
    // protocol, which reaches the server unchanged.
    ASSERT_TRUE(ui.run([&] { page.load(); }));
    ASSERT_TRUE(send("ziraclient 0.1"));
    ASSERT_TRUE(send("load url=" + file.url()));
    ASSERT_TRUE(text("progress:")) << "the load's progress" << gotSoFar();
    ASSERT_TRUE(text("status:")) << "the load's status" << gotSoFar();

    ASSERT_TRUE(send("clientzoom tilepixelwidth=256 tilepixelheight=256 tiletwipwidth=3840 "
                     "tiletwipheight=3840"));
    ASSERT_TRUE(send("clientvisiblearea x=0 y=0 width=11520 height=7680"));
    ASSERT_TRUE(send(kittest::blockTileCombine(0, 3, 2)));
    wsdtest::FramePage tiles;
    std::vector<TileWireId> wids;
    const auto tile = [&](const Delivery& delivery)
    {
        if (!delivery.binary || !delivery.bytes.starts_with("tile:"))
            return false;
        EXPECT_TRUE(tiles.feed(delivery.bytes)) << tiles.lastError();
        const std::string header = delivery.bytes.substr(0, delivery.bytes.find('\n'));
        wids.push_back(TileDesc::parseString(header).getWireId());
        return true;
    };
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(receive(tile)) << "tile " << i << gotSoFar();
    std::string processed;
    for (const TileWireId wid : wids)
        processed += (processed.empty() ? "" : ",") + std::to_string(wid);
    ASSERT_TRUE(send("tileprocessed wids=" + processed));

    // Typing repaints: the page is told which tiles changed and gets them again.
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_TRUE(send("key type=input char=90 key=0"));
        ASSERT_TRUE(send("key type=up char=90 key=0"));
    }
    ASSERT_TRUE(text("invalidatetiles:")) << gotSoFar();
    const auto changedTile = [&](const Delivery& delivery)
    {
        if (!delivery.binary ||
            !(delivery.bytes.starts_with("tile:") || delivery.bytes.starts_with("delta:")))
            return false;
        EXPECT_TRUE(tiles.feed(delivery.bytes)) << tiles.lastError();
        return true;
    };
    ASSERT_TRUE(receive(changedTile)) << "a repainted tile" << gotSoFar();

    ASSERT_TRUE(send("save dontTerminateEdit=1 dontSaveIfUnmodified=0"));
    ASSERT_TRUE(
        testsupport::waitFor([&] { return fileText(file.path()).find("ZZ") != std::string::npos; }))
        << fileText(file.path());
    EXPECT_NE(std::string::npos, fileText(file.path()).find("Hello"));

    // The page says good-bye: its tab goes and the window's Start page takes its place.
    ASSERT_TRUE(send("BYE"));
    std::optional<ui::ViewId> start;
    ASSERT_TRUE(
        ui.waitFor([&] { return (start = findView(web, u"starterMode=true")).has_value(); }))
        << "no Start page took the closed tab's place";

    // Closing the Start page closes the last window, which stops the server.
    FakeEditorPage startPage(web, *start);
    ASSERT_TRUE(ui.run([&] { startPage.postMessage("BYE"); }));
}

TEST_F(ShellMilestoneTest, ACommandLineDocumentIsEditedSavedAndClosedThroughItsPage)
{
    kittest::TempDocument file;
    int code = -1;
    {
        ui::HeadlessPlatform platform;
        std::thread page(
            [&]
            {
                playTheDocumentPage(platform, file);
                // A page that failed on its way ends the server, and so the shell's loop (with
                // the code 1 of a server that ended on its own).
                if (testing::Test::HasFatalFailure())
                    SigUtil::requestShutdown();
            });
        code = runDesktopShell(platform, {file.path()});
        page.join();
    }
    EXPECT_EQ(0, code);
    EXPECT_EQ(0, recordedExit().load()) << "the program asked to end with 0";
    EXPECT_NE(std::string::npos, fileText(file.path()).find("ZZ"));
}

} // namespace
