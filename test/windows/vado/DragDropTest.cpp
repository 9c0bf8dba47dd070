// Files dropped on document windows: which are inserted into the active document and which are
// opened, the drop point in the page area (mirrored windows and unknown points too), the size
// limit of an inserted file on sparse files, and the overlay that takes drags over the page.

#include "windows/vado/DragDrop.hpp"

#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Util.hpp"
#include "test/windows/vado/ShellWindowsFixture.hpp"
#include "windows/vado/Bridge.hpp"
#include "windows/vado/DocumentWindowMessages.hpp"
#include "windows/vado/DocumentWindowProc.hpp"
#include "windows/vado/FileDialogs.hpp"
#include "windows/vado/WindowLayout.hpp"

#include <Poco/JSON/Object.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

class DragDropTest : public vadotest::ShellWindowsTest
{
protected:
    /// What a page was sent: the tab, and the text (its first bytes only when it is large).
    struct Sent
    {
        int tabId = 0;
        std::size_t size = 0;
        std::string text;
    };

    DragDropTest()
        : ShellWindowsTest(
              [this](ui::Message& message) -> ui::LResult
              {
                  if (message.id != WM_POST_JSON)
                      return _proc(message);
                  const std::string* json = message.payload.get<std::string>();
                  _sent.push_back({static_cast<int>(message.lParam), json ? json->size() : 0,
                                   json ? json->substr(0, 4096) : std::string()});
                  return 0;
              })
    {
        _platform.desktop().setContentType(u".png", u"image/png");
        _platform.desktop().setContentType(u".mp4", u"video/mp4");
        _platform.desktop().setContentType(u".ogg", u"audio/ogg");
        _platform.desktop().setContentType(u".odt", u"application/vnd.oasis.opendocument.text");
        _platform.desktop().setContentType(u".img", u"image");
    }

    void registerOverlayClass()
    {
        _platform.registerClass(ui::WindowClass{DropOverlayWindowClass, [this](ui::Message& message)
                                                { return _platform.defaultProcedure(message); }});
    }

    /// A shown document window of its own whose active tab is a document.
    WindowState& documentWindow()
    {
        WindowState* state = _windows.createDocumentWindow();
        EXPECT_NE(nullptr, state);
        _platform.setWindowPos(state->hwnd, ui::Rect{100, 50, 1100, 850}, ui::SWP_NOZORDER);
        const std::string name = "doc" + std::to_string(++_documents) + ".odt";
        _windows.openDocumentTab(name, "file://" + _data.path(name), TabMode::Document,
                                 state->hwnd);
        _platform.pumpPending();
        _ownerMessages.clear();
        return *_windows.findWindow(state->hwnd);
    }

    /// A file of `content` under the test's folder; its path.
    std::string file(const std::string& name, const std::string& content = "bytes")
    {
        _data.write("drop/" + name, content);
        return _data.path("drop/" + name);
    }

    std::vector<std::u16string> paths(const std::vector<std::string>& names)
    {
        std::vector<std::u16string> wide;
        for (const std::string& name : names)
            wide.push_back(Util::utf8ToUtf16(name.empty() ? name : file(name)));
        return wide;
    }

    std::vector<std::string> queuedNames() const
    {
        std::vector<std::string> names;
        for (const ShellValues::QueuedFile& queued : ShellValues::get().filesToOpen)
            names.push_back(queued.displayName);
        return names;
    }

    std::vector<std::string> insertedNames() const
    {
        std::vector<std::string> names;
        for (const Sent& sent : _sent)
        {
            Poco::JSON::Object::Ptr object;
            EXPECT_TRUE(JsonUtil::parseJSON(sent.text, object)) << sent.text;
            if (object)
                names.push_back(object->getValue<std::string>("name"));
        }
        return names;
    }

    DocumentWindowProc _proc{_windows};
    std::vector<Sent> _sent;
    int _documents = 0;
};

// Pictures, sound and video go into a document tab's page; everything else (and everything while
// the active tab is no document of its own window) is queued to open, the queue's reader asked
// once.
TEST_F(DragDropTest, MediaGoIntoTheDocumentAndOtherFilesOpen)
{
    struct Case
    {
        const char* what;
        TabMode mode;
        bool popup;
        std::vector<std::string> dropped;
        std::vector<std::string> inserted;
        std::vector<std::string> queued;
    };
    const std::vector<Case> cases{
        {"a document and a picture",
         TabMode::Document,
         false,
         {"a.odt", "b.png"},
         {"b.png"},
         {"a.odt"}},
        {"media of every kind",
         TabMode::NewDocument,
         false,
         {"c.mp4", "d.ogg", "e.PNG"},
         {"c.mp4", "d.ogg", "e.PNG"},
         {}},
        {"no extension, an unknown one, a type too short",
         TabMode::Document,
         false,
         {"noext", "f.zzz", "g.img", ""},
         {},
         {"noext", "f.zzz", "g.img"}},
        {"the Start page", TabMode::StartPage, false, {"b.png"}, {}, {"b.png"}},
        {"a popup", TabMode::Document, true, {"b.png"}, {}, {"b.png"}},
    };
    _platform.desktop().setContentType(u".PNG", u"image/png");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        WindowState& state = documentWindow();
        DocumentTab& tab = *_windows.findTab(state.activeTab);
        tab.mode = c.mode;
        tab.isPopup = c.popup;
        ShellValues::get().filesToOpen.clear();
        _sent.clear();

        handleDroppedFiles(_windows, state.hwnd, paths(c.dropped), ui::Point{-1, -1});
        _platform.pumpPending();

        EXPECT_EQ(c.inserted, insertedNames());
        for (const Sent& sent : _sent)
            EXPECT_EQ(tab.id, sent.tabId);
        EXPECT_EQ(c.queued, queuedNames());
        EXPECT_EQ(c.queued.empty() ? 0U : 1U, takeOwnerMessages().size());
    }
    // The queued address is the file's "file" URI.
    EXPECT_EQ(pickedFileOfPath(_data.path("drop/b.png")).uri,
              ShellValues::get().filesToOpen.front().argument);

    // A queue that is already being read is only added to.
    WindowState& state = documentWindow();
    handleDroppedFiles(_windows, state.hwnd, paths({"a.odt"}), ui::Point{-1, -1});
    EXPECT_TRUE(takeOwnerMessages().empty());
    EXPECT_EQ(2U, ShellValues::get().filesToOpen.size());
}

// The insertion message in full, and an empty picture that does nothing at all.
TEST_F(DragDropTest, TheInsertionMessageCarriesTheFileAndItsPoint)
{
    WindowState& state = documentWindow();
    const std::string bytes("\x89PNG\r\n\x1a\n\0\xff", 10);
    insertDroppedFile(_platform, state.hwnd, 7, file("p \"q\".png", bytes), "image/png",
                      ui::Point{12, 34});
    insertDroppedFile(_platform, state.hwnd, 7, file("empty.png", ""), "image/png",
                      ui::Point{1, 1});
    _platform.pumpPending();
    ASSERT_EQ(1U, _sent.size());
    EXPECT_EQ(7, _sent[0].tabId);
    EXPECT_EQ(R"({"command":"insertdroppedfile","data":")" + Util::base64Encode(bytes) +
                  R"(","mimetype":"image/png","name":"p \"q\".png","x":12,"y":34})",
              _sent[0].text);
}

// The point sent is measured in the page area: from its left edge, from its right edge in a
// mirrored window, and (-1, -1) stays unknown. Drops on the overlay come in screen points,
// drops on the window's frame through WM_DROPFILES.
TEST_F(DragDropTest, TheDropPointIsMeasuredInThePageArea)
{
    registerOverlayClass();
    for (const bool mirrored : {false, true})
    {
        SCOPED_TRACE(mirrored ? "right to left" : "left to right");
        WindowState& state = documentWindow();
        if (mirrored)
            _platform.setExStyle(state.hwnd, _platform.exStyle(state.hwnd) | ui::WS_EX_LAYOUTRTL);
        const ui::Rect content = contentRect(_platform, state);
        ASSERT_GT(content.top, 0) << "the page area lies below the title bar";
        const std::string picture = file("pic.png");
        _sent.clear();

        // 30 pixels in from the page area's leading edge, 40 below its top.
        const ui::Point client{mirrored ? 30 : content.left + 30, content.top + 40};
        handleDroppedFiles(_windows, state.hwnd, {Util::utf8ToUtf16(picture)}, client);
        handleDroppedFiles(_windows, state.hwnd, {Util::utf8ToUtf16(picture)}, {-1, -1});

        showDropOverlay(_windows, state);
        ASSERT_NE(0U, state.dropOverlay);
        const ui::Point screen = *_platform.clientToScreen(state.hwnd, client);
        ui::HeadlessDragDrop& user = _platform.dragDrop();
        const ui::DragData files{
            {{ui::CF_HDROP, ui::encodeFileList({Util::utf8ToUtf16(picture)})}}};
        EXPECT_EQ(ui::DropEffect::Copy, user.enter(state.dropOverlay, files, screen));
        EXPECT_EQ(ui::DropEffect::Copy, user.drop(screen));

        // A drop on the window itself (the overlay hidden) comes as WM_DROPFILES, with its
        // point in client coordinates or, when the system cannot tell where, none.
        EXPECT_EQ(ui::DropEffect::Copy, user.enter(state.hwnd, files, screen));
        EXPECT_EQ(ui::DropEffect::Copy, user.drop(screen));
        user.enter(state.hwnd, files, screen);
        EXPECT_EQ(ui::DropEffect::Copy, user.drop(std::nullopt));
        _platform.pumpPending();
        _platform.pumpPending();

        std::vector<std::pair<int, int>> points;
        for (const Sent& sent : _sent)
        {
            Poco::JSON::Object::Ptr object;
            ASSERT_TRUE(JsonUtil::parseJSON(sent.text, object));
            points.emplace_back(object->getValue<int>("x"), object->getValue<int>("y"));
        }
        EXPECT_EQ(
            (std::vector<std::pair<int, int>>{{30, 40}, {-1, -1}, {30, 40}, {30, 40}, {-1, -1}}),
            points);
    }
}

// A dropped file up to 256 MiB is inserted; one byte more is refused without being read, and so
// is a file of several gigabytes (all sparse). A file that cannot be opened, or is no regular
// file (a pipe would block the reader), is logged; the other files of the drop are still handled.
TEST_F(DragDropTest, MediaFilesAbove256MiBAreRefusedUnread)
{
    WindowState& state = documentWindow();
    const auto sparse = [this](const std::string& name, std::uintmax_t size)
    {
        const std::string path = file(name, "");
        fs::resize_file(path, size);
        return Util::utf8ToUtf16(path);
    };
    const std::string pipe = _data.path("drop/pipe.png");
    fs::create_directories(_data.path("drop"));
    ASSERT_EQ(0, ::mkfifo(pipe.c_str(), 0600)) << "a pipe that no one writes";
    Log::CaptureForTest log("error");
    handleDroppedFiles(_windows, state.hwnd,
                       {sparse("over.mp4", MaxInsertedFileSize + 1), sparse("huge.mp4", 6ULL << 30),
                        Util::utf8ToUtf16(_data.path("drop/gone.png")), Util::utf8ToUtf16(pipe),
                        paths({"small.png"})[0]},
                       {-1, -1});
    _platform.pumpPending();
    EXPECT_EQ(1U, log.count("Dropped file [over.mp4] is too large to insert, 268435457 bytes"));
    EXPECT_EQ(1U, log.count("Dropped file [huge.mp4] is too large to insert, 6442450944 bytes"));
    EXPECT_EQ(1U, log.count("Cannot open dropped file [" + _data.path("drop/gone.png") + "]"));
    EXPECT_EQ(1U, log.count("Cannot open dropped file [" + pipe + "]"));
    EXPECT_EQ(std::vector<std::string>{"small.png"}, insertedNames());
    EXPECT_TRUE(queuedNames().empty());

    _sent.clear();
    handleDroppedFiles(_windows, state.hwnd, {sparse("limit.mp4", MaxInsertedFileSize)}, {-1, -1});
    _platform.pumpPending();
    ASSERT_EQ(1U, _sent.size());
    EXPECT_EQ(insertionMessage("limit.mp4", "video/mp4", "", {-1, -1}).size() +
                  (MaxInsertedFileSize + 2) / 3 * 4,
              _sent[0].size);
    EXPECT_TRUE(_sent[0].text.starts_with(R"({"command":"insertdroppedfile","data":"AAAA)"));
}

// The overlay: made at the first file drag over the page, laid over the page area, invisible
// but taking the mouse; shown again at the next drag; hidden when the drag leaves, drops, or ends
// elsewhere (the timer once no button is held); gone with its window.
TEST_F(DragDropTest, TheOverlayTakesDragsOverThePage)
{
    WindowState& state = documentWindow();
    const ui::WindowHandle window = state.hwnd;
    DocumentTab& tab = *_windows.findTab(state.activeTab);

    // Without its class the overlay cannot be made; the next drag tries again.
    {
        Log::CaptureForTest log("error");
        processMessage(_windows, tab, u"MSG FILEDRAGENTER");
        EXPECT_EQ(0U, state.dropOverlay);
        EXPECT_EQ(1U, log.count("CreateWindowExW() for the drop overlay failed"));
    }
    registerOverlayClass();
    processMessage(_windows, tab, u"MSG FILEDRAGENTER");
    const ui::WindowHandle overlay = state.dropOverlay;
    ASSERT_NE(0U, overlay);
    ASSERT_TRUE(state.dropTarget);
    EXPECT_EQ(window, _platform.owner(overlay));
    EXPECT_EQ(ui::WS_POPUP, _platform.style(overlay) & ui::WS_POPUP);
    EXPECT_EQ(ui::WS_EX_NOACTIVATE | ui::WS_EX_LAYERED | ui::WS_EX_TOOLWINDOW,
              _platform.exStyle(overlay));
    EXPECT_EQ(std::optional<std::uint8_t>(1), _platform.desktop().layeredAlpha(overlay));
    EXPECT_TRUE(_platform.isVisible(overlay));
    const ui::Rect content = contentRect(_platform, state);
    const ui::Point origin = *_platform.clientToScreen(window, {content.left, content.top});
    EXPECT_EQ(
        (ui::Rect{origin.x, origin.y, origin.x + content.width(), origin.y + content.height()}),
        _platform.windowRect(overlay));

    // Text is refused; leaving hides the overlay.
    ui::HeadlessDragDrop& user = _platform.dragDrop();
    EXPECT_EQ(
        ui::DropEffect::None,
        user.enter(overlay, ui::DragData{{{ui::CF_UNICODETEXT, ui::Bytes{'a', 0, 0, 0}}}}, origin));
    EXPECT_EQ(ui::DropEffect::None, user.over(origin));
    EXPECT_EQ(ui::DropEffect::None, user.drop(origin));
    EXPECT_FALSE(_platform.isVisible(overlay));
    EXPECT_TRUE(ShellValues::get().filesToOpen.empty());
    processMessage(_windows, tab, u"MSG FILEDRAGENTER");
    EXPECT_EQ(overlay, state.dropOverlay) << "made once";
    EXPECT_TRUE(_platform.isVisible(overlay));
    const ui::DragData files{
        {{ui::CF_HDROP, ui::encodeFileList({Util::utf8ToUtf16(file("a.odt"))})}}};
    EXPECT_EQ(ui::DropEffect::Copy, user.enter(overlay, files, origin));
    EXPECT_EQ(ui::DropEffect::Copy, user.over(origin));
    user.leave();
    EXPECT_FALSE(_platform.isVisible(overlay));

    // A drag cancelled elsewhere: the timer hides the overlay once no button is held.
    _platform.setWindowPos(window, ui::Rect{200, 100, 1000, 700}, ui::SWP_NOZORDER);
    processMessage(_windows, tab, u"MSG FILEDRAGENTER");
    const ui::Point moved = *_platform.clientToScreen(window, {content.left, content.top});
    EXPECT_EQ(moved.x, _platform.windowRect(overlay)->left) << "laid over the page again";
    _platform.desktop().setKeyDown(ui::VirtualKey::RightButton, true);
    _timers.clear();
    _platform.advanceClockForTest(DropOverlayTimerPeriod);
    _platform.pumpPending();
    EXPECT_EQ(1, std::count(_timers.begin(), _timers.end(), DropOverlayTimer));
    EXPECT_TRUE(_platform.isVisible(overlay));
    _platform.desktop().setKeyDown(ui::VirtualKey::RightButton, false);
    _platform.advanceClockForTest(DropOverlayTimerPeriod);
    _platform.pumpPending();
    EXPECT_FALSE(_platform.isVisible(overlay));
    _platform.advanceClockForTest(DropOverlayTimerPeriod * 4);
    _platform.pumpPending();
    EXPECT_EQ(2, std::count(_timers.begin(), _timers.end(), DropOverlayTimer))
        << "the timer stopped";

    // A drop of files hides it and opens them.
    processMessage(_windows, tab, u"MSG FILEDRAGENTER");
    EXPECT_EQ(ui::DropEffect::Copy, user.enter(overlay, files, origin));
    EXPECT_EQ(ui::DropEffect::Copy, user.drop(origin));
    EXPECT_FALSE(_platform.isVisible(overlay));
    EXPECT_EQ(std::vector<std::string>{"a.odt"}, queuedNames());

    // The window's end takes the overlay and its target with it.
    const std::weak_ptr<ui::DropTarget> target = state.dropTarget;
    _platform.destroyWindow(window);
    EXPECT_FALSE(_platform.isWindow(overlay));
    EXPECT_TRUE(target.expired());
}

} // namespace
