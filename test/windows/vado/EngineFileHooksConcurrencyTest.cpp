// The shell's file hooks in the real engine: installed by the kit's engine start, the engine
// calls the save-location picker and the show-in-folder handler on its own thread, and its file
// requests reach the hidden owner window, whose answer the engine inserts.

#include "windows/vado/FileDialogs.hpp"
#include "windows/vado/FilePicker.hpp"

#include "kit/Kit.hpp"
#include "platform/ui/headless/HeadlessPlatform.hpp"
#include "test/TempFolder.hpp"
#include "test/WaitFor.hpp"
#include "test/kit/KitTestTools.hpp"
#include "test/wsd/WsdTestSupport.hpp"
#include "windows/vado/DocumentWindows.hpp"
#include "windows/vado/HiddenOwnerWindow.hpp"
#include "windows/vado/ShellValues.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{

using testsupport::waitFor;

// The 16-byte buffer is the size Linux needs for a thread name: 15 characters and the terminator.
// "ovkit_runloop", the name the tests expect, has 13, so it arrives uncut. A failed lookup gives
// "unnamed", which matches no expectation.
std::string threadName()
{
    char name[16] = {};
    return ::pthread_getname_np(::pthread_self(), name, sizeof(name)) == 0 ? name : "unnamed";
}

class EngineFileHooksTest : public wsdtest::WsdServerFixture
{
protected:
    void SetUp() override
    {
        ShellValues::resetForTest();
        ASSERT_NE(0U, _owner.create(u"Tarvel Limited.Tarveldesk /hooks"));
        // Both setters keep a pointer to this fixture's platform in global state, so TearDown has
        // to set them back to null before the members are destroyed.
        setEngineFileHookPlatform(&_platform);
        setFilePickerPlatform(&_platform);
        // As start-up installs them; the engine takes them when its thread starts.
        KitShellHooks hooks;
        hooks.pickSaveLocation = askSaveLocation;
        hooks.showFileInFolder = revealInExplorer;
        hooks.registerFilePickerCallback = registerFilePickerCallback;
        setKitShellHooks(hooks);
        // The base fixture starts the server, so the hooks have to be in place by now. The macro
        // is needed because a fatal failure inside the called SetUp ends that function alone;
        // without it this one would carry on with no server.
        ASSERT_NO_FATAL_FAILURE(WsdServerFixture::SetUp());

        _client = std::make_unique<wsdtest::FakeClient>();
        ASSERT_TRUE(_client->connected());
        _client->handshake(_file.url(), 0x7e2);
        // The kit is looked up only after the first "status:" message has shown that the document
        // is loaded.
        ASSERT_TRUE(_client->waitForMessage("status:"));
        _kit = getPublishedKit();
        ASSERT_NE(nullptr, _kit);
    }

    // Undoes SetUp from the end backwards: the client leaves and the server stops before the hooks
    // and platform pointers are cleared, so that the engine's thread does not lose them while it
    // may still call them.
    void TearDown() override
    {
        _client.reset();
        WsdServerFixture::TearDown();
        setKitShellHooks(KitShellHooks());
        setFilePickerPlatform(nullptr);
        setEngineFileHookPlatform(nullptr);
        ShellValues::resetForTest();
    }

    /// The call-log entries that begin with `prefix`, once there are `count` of them.
    std::vector<std::string> waitForCalls(const std::string& prefix, std::size_t count = 1)
    {
        // An EXPECT, because gtest's ASSERT macros cannot return from a function that has a
        // result. After a timeout the list can therefore be shorter than `count`; it can also be
        // longer, since all matching entries are returned.
        EXPECT_TRUE(waitFor([&] { return _engine.countCalls(_kit, prefix) >= count; }));
        std::vector<std::string> found;
        for (const std::string& entry : _engine.callLog(_kit))
            if (entry.starts_with(prefix))
                found.push_back(entry);
        return found;
    }

    kittest::TempDocument _file{"hooks.odt"};
    // The order of these members matters: the windows refer to the platform and the owner window
    // to the windows, so each is built after what it uses and destroyed before it.
    ui::HeadlessPlatform _platform;
    DocumentWindows _windows{_platform};
    HiddenOwnerWindow _owner{_windows};
    kittest::StandInEngine _engine;
    std::unique_ptr<wsdtest::FakeClient> _client;
    TVKit* _kit = nullptr;
};

TEST_F(EngineFileHooksTest, TheSaveLocationAndShowInFolderHooksRunOnTheEnginesThread)
{
    std::string dialogThread;
    // This answer runs on the engine's thread and writes `dialogThread`. The test reads it only
    // after the call log holds the picker's result, which exists once the dialog has returned.
    _platform.testUser().saveDialogs().answer(
        [&](const ui::SaveDialogCall&)
        {
            dialogThread = threadName();
            return ui::FileDialogResult{{u"/tmp/chosen report.odt"}, {}};
        });
    const testsupport::EngineControls& controls = _engine.controls();
    ASSERT_EQ(1, controls.callSaveLocationPicker(_kit, TVKIT_TEST_ON_MAIN_LOOP, _file.url().c_str(),
                                                 4096));
    const std::vector<std::string> asked = waitForCalls("shell.pickSaveLocation(");
    ASSERT_EQ(1U, asked.size());
    // The chosen path comes back as a file address, with its space written as %20.
    EXPECT_EQ("shell.pickSaveLocation(\"" + _file.url() +
                  "\", 4096) = \"file:///tmp/chosen%20report.odt\" on ovkit_runloop",
              asked[0]);
    EXPECT_EQ("ovkit_runloop", dialogThread);
    const std::vector<ui::SaveDialogCall> dialogs = _platform.testUser().saveDialogs().calls();
    ASSERT_EQ(1U, dialogs.size());
    EXPECT_EQ(_owner.handle(), dialogs[0].dialog.owner);
    EXPECT_EQ(u"hooks.odt", dialogs[0].dialog.defaultName);

    // Too small a buffer: answered empty without a dialog.
    ASSERT_EQ(
        1, controls.callSaveLocationPicker(_kit, TVKIT_TEST_ON_MAIN_LOOP, _file.url().c_str(), 11));
    // The log keeps the first call, so the wait is for two entries and the new one is at index 1.
    EXPECT_EQ("shell.pickSaveLocation(\"" + _file.url() + "\", 11) = \"\" on ovkit_runloop",
              waitForCalls("shell.pickSaveLocation(", 2).at(1));
    EXPECT_EQ(1U, _platform.testUser().saveDialogs().calls().size());

    ASSERT_EQ(1, controls.callShowInFolder(_kit, TVKIT_TEST_ON_MAIN_LOOP, _file.url().c_str()));
    ASSERT_EQ(1, controls.callShowInFolder(_kit, TVKIT_TEST_ON_MAIN_LOOP, nullptr));
    const std::vector<std::string> shown = waitForCalls("shell.showInFolder(", 2);
    EXPECT_EQ("shell.showInFolder(\"" + _file.url() + "\") on ovkit_runloop", shown.at(0));
    EXPECT_EQ("shell.showInFolder(null) on ovkit_runloop", shown.at(1));
    const std::vector<ui::ShellOpenCall> reveals = _platform.desktop().shellOpens();
    // Two calls were logged but one reveal was made: the null address reaches the hook and opens
    // nothing.
    ASSERT_EQ(1U, reveals.size());
    EXPECT_EQ(ui::ShellOpenCall::Kind::Reveal, reveals[0].kind);
    EXPECT_EQ(Util::utf8ToUtf16(_file.path()), reveals[0].target);
}

TEST_F(EngineFileHooksTest, TheEnginesFileRequestIsAnsweredByTheOpenDialogOnTheUiThread)
{
    testsupport::TempFolder pictures{"tvpicker"};
    // The smallest picture the engine takes: a PNG signature is enough for its stand-in.
    pictures.write("dot.png", std::string("\x89PNG\r\n\x1a\n", 8) + "picture");
    // The answer is set before the command is sent, so that it is ready when the dialog opens.
    _platform.testUser().openDialogs().answer(
        ui::FileDialogResult{{Util::utf8ToUtf16(pictures.path("dot.png"))}, {}});

    _client->send("kemo .kemo:InsertGraphic");
    // The request reaches the hidden owner window; the UI thread answers it.
    ASSERT_TRUE(waitFor([&] { return _platform.queuedForTest(_platform.uiThread()) > 0; }));
    // The engine's request waits in the UI thread's queue until this call runs it, so the dialog's
    // record can be read directly afterwards.
    _platform.pumpPending();
    const std::vector<ui::OpenFileDialog> asked = _platform.testUser().openDialogs().calls();
    ASSERT_EQ(1U, asked.size());
    EXPECT_EQ(u"Insert Image", asked[0].title);
    EXPECT_EQ((std::vector<ui::FileFilter>{{u"Images", u"*.png;*.gif"}}), asked[0].filters);
    EXPECT_EQ(_owner.handle(), asked[0].owner);
    EXPECT_EQ(1U, _engine.countCalls(_kit, "kit.setFilePickerCallback("));
}

} // namespace
