// The engine's file picker: its requests from the engine's thread reach the hidden owner
// window, whose Open dialog answers them through the engine's completion on the UI thread;
// and the application data folder.

#include "windows/vado/FilePicker.hpp"

#include "test/windows/vado/ShellWindowsFixture.hpp"
#include "windows/vado/HiddenOwnerWindow.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{

/// What the engine's completion was told, and on which thread.
struct Answer
{
    int calls = 0;
    std::optional<std::string> uri;
    std::thread::id thread;
};

void complete(void* data, const char* fileUri)
{
    auto* answer = static_cast<Answer*>(data);
    ++answer->calls;
    answer->uri = fileUri != nullptr ? std::optional<std::string>(fileUri) : std::nullopt;
    answer->thread = std::this_thread::get_id();
}

class FilePickerTest : public vadotest::ShellWindowsTest
{
protected:
    FilePickerTest() : ShellWindowsTest({}, false)
    {
        EXPECT_NE(0U, _owner.create(u"Tarvel Limited.Tarveldesk /data"));
        setFilePickerPlatform(&_platform);
    }
    ~FilePickerTest() override { setFilePickerPlatform(nullptr); }

    /// The engine asks from its own thread; the UI thread then runs what was posted.
    int request(const char* title, const TVKitFilePickerFilter* filters, std::size_t count,
                Answer& answer)
    {
        int posted = -1;
        std::thread engine([&]
                           { posted = requestFilePick(title, filters, count, complete, &answer); });
        engine.join();
        _platform.pumpPending();
        return posted;
    }

    ui::TestUser& user() { return _platform.testUser(); }

    HiddenOwnerWindow _owner{_windows};
};

TEST_F(FilePickerTest, TheChosenFileReachesTheCompletionOnTheUiThread)
{
    _windows.openDocumentTab("shown.odt", "file:///tmp/shown.odt", TabMode::Document);
    const ui::WindowHandle documentWindow = _windows.windows().begin()->first;
    _platform.setForegroundWindow(documentWindow);
    user().openDialogs().answer(ui::FileDialogResult{{u"/pics/a b.png", u"/pics/c.png"}, {}});

    const TVKitFilePickerFilter filters[] = {{"Images", "*.png;*.gif"}, {nullptr, "*.*"}};
    Answer answer;
    EXPECT_EQ(1, request("Insert Image", filters, 2, answer));
    EXPECT_EQ(1, answer.calls);
    EXPECT_EQ(std::optional<std::string>("file:///pics/a%20b.png"), answer.uri);
    EXPECT_EQ(_platform.uiThread(), answer.thread);

    const ui::OpenFileDialog call = user().openDialogs().calls().at(0);
    EXPECT_EQ(documentWindow, call.owner);
    EXPECT_EQ(u"Insert Image", call.title);
    EXPECT_FALSE(call.multiSelect);
    EXPECT_EQ((std::vector<ui::FileFilter>{{u"Images", u"*.png;*.gif"}, {u"", u"*.*"}}),
              call.filters);
}

TEST_F(FilePickerTest, ACancelAFailureAndAForeignForegroundWindowEachAnswerAsExpected)
{
    // Another program's window in front: the hidden owner window owns the dialog. The request
    // has no title and no file types; the user cancels.
    _platform.setForegroundWindow(0);
    Answer cancelled;
    EXPECT_EQ(1, request(nullptr, nullptr, 3, cancelled));
    EXPECT_EQ(1, cancelled.calls);
    EXPECT_EQ(std::nullopt, cancelled.uri);
    const ui::OpenFileDialog call = user().openDialogs().calls().at(0);
    EXPECT_EQ(_owner.handle(), call.owner);
    EXPECT_TRUE(call.title.empty());
    EXPECT_TRUE(call.filters.empty());

    // A dialog that fails still completes, with nothing chosen.
    user().openDialogs().answer(ui::FileDialogResult{{u"/x.png"}, "SetFileTypes"});
    const TVKitFilePickerFilter filters[] = {{"Images", "*.png"}};
    Answer failed;
    EXPECT_EQ(1, request("Insert", filters, 1, failed));
    EXPECT_EQ(1, failed.calls);
    EXPECT_EQ(std::nullopt, failed.uri);
}

TEST_F(FilePickerTest, ARequestThatCannotBePostedAnswersZeroAndIsNeverCompleted)
{
    Answer answer;
    setFilePickerPlatform(nullptr);
    EXPECT_EQ(0, request("Insert", nullptr, 0, answer));
    setFilePickerPlatform(&_platform);
    // The hidden owner window has gone: the post fails and frees the request.
    ASSERT_TRUE(_platform.destroyWindow(_owner.handle()));
    EXPECT_EQ(0, request("Insert", nullptr, 0, answer));
    EXPECT_EQ(0, answer.calls);
    EXPECT_TRUE(user().openDialogs().calls().empty());
}

TEST_F(FilePickerTest, TheAppDataFolderIsTheSameOnEveryThread)
{
    const std::string here = getAppDataDir().toString();
    std::string there;
    std::thread other([&] { there = getAppDataDir().toString(); });
    other.join();
    EXPECT_NE(std::string::npos, here.find("Tarveldesk"));
    EXPECT_EQ(here, there);
}

} // namespace
