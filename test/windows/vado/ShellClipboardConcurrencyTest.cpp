// The engine thread copies while the UI thread answers the hidden owner window's clipboard
// messages: each copy after the first empties the clipboard that window owns, which sends it
// WM_DESTROYCLIPBOARD and waits for the UI thread. Nothing hangs while the UI thread pumps its
// loop and reads the clipboard itself, nor while it waits for the server's thread to end, whose
// shutdown waits for such a copy.

#include "windows/vado/ShellClipboard.hpp"

#include "common/SigUtil.hpp"
#include "platform/ui/headless/HeadlessPlatform.hpp"
#include "test/WaitFor.hpp"
#include "windows/vado/DocumentWindows.hpp"
#include "windows/vado/HiddenOwnerWindow.hpp"
#include "windows/vado/ServerThread.hpp"
#include "windows/vado/ShellValues.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{

constexpr int Copies = 100;

class ShellClipboardConcurrencyTest : public testing::Test
{
protected:
    ShellClipboardConcurrencyTest()
    {
        ShellValues::resetForTest();
        ShellClipboard::get().resetForTest();
        ShellClipboard::get().attach(&_platform);
        EXPECT_NE(0U, _owner.create(u"Tarvel Limited.Tarveldesk /concurrency"));
        HiddenOwnerWindow::Clipboard seam = ShellClipboard::get().ownerWindowClipboard();
        seam.released = [this, released = seam.released]
        {
            // The UI thread's own count.
            ++_destroyed;
            released();
        };
        _owner.setClipboard(std::move(seam));
    }

    ~ShellClipboardConcurrencyTest() override
    {
        ShellClipboard::get().attach(nullptr);
        ShellClipboard::get().resetForTest();
        ShellValues::resetForTest();
    }

    /// One copy as the engine announces it.
    static void copy(int n)
    {
        static const char* const Text[] = {"text/plain;charset=utf-8", "text/html", nullptr};
        static const char* const Picture[] = {"image/png", nullptr};
        ShellClipboard::get().setClipboardMimeTypes(n % 2 == 0 ? Text : Picture);
    }

    ui::HeadlessPlatform _platform;
    DocumentWindows _windows{_platform};
    HiddenOwnerWindow _owner{_windows};
    int _destroyed = 0;
};

} // namespace

TEST_F(ShellClipboardConcurrencyTest, TheEngineCopiesWhileTheUiThreadPumpsAndReads)
{
    std::atomic<bool> engineDone{false};
    std::thread engine(
        [&]
        {
            for (int n = 0; n < Copies; ++n)
            {
                copy(n);
                EXPECT_TRUE(ShellClipboard::get().isClipboardOwner()) << n;
            }
            engineDone = true;
            _platform.wake();
        });

    // Meanwhile the UI thread reads the clipboard as a paste would, between its messages.
    int reads = 0;
    std::function<void()> read = [&]
    {
        ShellClipboard::get().listClipboardMimeTypes();
        (void)_platform.clipboard().otherProgramPastes(ui::CF_UNICODETEXT);
        ++reads;
        if (!engineDone)
            _platform.dispatch(read);
    };
    _platform.dispatch(read);
    _platform.runLoop([&] { return engineDone.load(); });
    engine.join();

    EXPECT_EQ(Copies - 1, _destroyed) << "every copy but the first found the window the owner";
    EXPECT_EQ(_owner.handle(), _platform.clipboardOwner());
    EXPECT_TRUE(ShellClipboard::get().isClipboardOwner());
    EXPECT_EQ(2U, _platform.clipboardFormats().size()) << "the picture of the last copy";
    EXPECT_GT(reads, 0);
}

TEST_F(ShellClipboardConcurrencyTest, TheServerStopsWhileTheEngineCopies)
{
    copy(0); // the hidden owner window owns the clipboard from now on
    ASSERT_EQ(0, _destroyed);

    // The server's shutdown waits for the engine, which is copying just then.
    std::atomic<bool> copied{false};
    ServerThread server(
        {},
        [&]
        {
            ASSERT_TRUE(testsupport::waitFor([] { return SigUtil::getShutdownRequestFlag(); }));
            std::thread engine(
                [&]
                {
                    copy(1);
                    copied = true;
                });
            engine.join();
        },
        &_platform);
    server.start();
    server.stopAndWait();

    EXPECT_TRUE(copied);
    EXPECT_FALSE(server.running());
    EXPECT_EQ(1, _destroyed) << "answered while the UI thread waited for the server";
    EXPECT_TRUE(ShellClipboard::get().isClipboardOwner());
    SigUtil::resetTerminationFlags();
}
