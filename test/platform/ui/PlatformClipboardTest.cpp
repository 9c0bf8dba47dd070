// The clipboard and drag and drop of the window system, over the headless back end.
#include "test/platform/ui/UiTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace ui;
using uitest::Recorder;

namespace
{

// Copies just the characters, with no terminating zero, so a comparison with clipboard data fails
// if a zero was added on the way.
Bytes bytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// The members depend on each other in this order: the recorder is built on the platform and the
// owner window is made by the recorder. GoogleTest builds a new fixture for each test, so no
// clipboard content, owner or registered format carries over.
class PlatformClipboardTest : public ::testing::Test
{
protected:
    HeadlessPlatform _platform;
    Recorder _recorder{_platform};
    WindowHandle _owner = _recorder.create();
};

TEST_F(PlatformClipboardTest, DelayedFormatsRenderThroughTheOwnersQueueAndEmptyingTellsTheOwner)
{
    const ClipboardFormat html = _platform.registerClipboardFormat(u"HTML Format");
    // The second registration differs only in case and must give the same id, while the name read
    // back below keeps the spelling registered first.
    EXPECT_EQ(html, _platform.registerClipboardFormat(u"html format"));
    EXPECT_GE(html, FirstRegisteredClipboardFormat);
    EXPECT_EQ(u"HTML Format", _platform.clipboardFormatName(html));
    // A predefined format has no registered name, which is reported as an empty string.
    EXPECT_EQ(u"", _platform.clipboardFormatName(CF_UNICODETEXT));

    int destroyed = 0;
    // Both handlers run on this thread, which owns the window, so a plain int is enough although
    // another thread causes the messages.
    _recorder.on(WM_DESTROYCLIPBOARD,
                 [&](Message&)
                 {
                     ++destroyed;
                     return 0;
                 });
    _recorder.on(WM_RENDERFORMAT,
                 [&](Message& message)
                 {
                     EXPECT_TRUE(_platform.isUiThread());
                     // The format to render comes in wParam. The handler stores the data without
                     // opening the clipboard, since the paste that asked for it is still in
                     // progress; the WM_RENDERALLFORMATS handler of a later test does have to open
                     // it.
                     EXPECT_TRUE(_platform.setClipboardData(
                         static_cast<ClipboardFormat>(message.wParam), bytesOf("<b>x</b>")));
                     return 0;
                 });

    // Another thread (the engine's) announces for the owner window, which belongs to this
    // thread: emptying sends it WM_DESTROYCLIPBOARD, answered when this thread pumps.
    std::atomic<bool> announced{false};
    auto announce = [&]
    {
        EXPECT_TRUE(_platform.openClipboard(_owner));
        EXPECT_TRUE(_platform.emptyClipboard());
        // nullopt announces a format without its data, which is what makes the platform ask the
        // owner later.
        EXPECT_TRUE(_platform.setClipboardData(CF_UNICODETEXT, std::nullopt));
        EXPECT_TRUE(_platform.setClipboardData(html, std::nullopt));
        EXPECT_TRUE(_platform.closeClipboard());
        // The flag is set before the wake. The other way round, the loop could wake, find the
        // condition still false and go back to sleep.
        announced = true;
        _platform.wake();
    };
    std::thread first(announce);
    // The loop has to run before the join. In the second round emptyClipboard waits for this
    // thread to answer WM_DESTROYCLIPBOARD, so joining first would block both threads.
    _platform.runLoop([&] { return announced.load(); });
    first.join();
    EXPECT_EQ(0, destroyed) << "nobody owned the clipboard before";
    EXPECT_EQ(_owner, _platform.clipboardOwner());
    EXPECT_EQ((std::vector<ClipboardFormat>{CF_UNICODETEXT, html}), _platform.clipboardFormats());

    // Left at true, the flag would end the second loop at once and the join would then wait on a
    // thread that needs this one to pump.
    announced = false;
    std::thread second(announce);
    _platform.runLoop([&] { return announced.load(); });
    second.join();
    EXPECT_EQ(1, destroyed) << "emptying its own clipboard tells the owner too";

    // Another program pastes HTML: the owner renders that format only.
    EXPECT_EQ(bytesOf("<b>x</b>"), _platform.clipboard().otherProgramPastes(html));
    // One request covers both formats' fate: HTML was rendered on demand and the text stays merely
    // announced. The second paste finds the stored bytes, so the count stays at 1.
    EXPECT_EQ(1, _platform.clipboard().renderRequests());
    EXPECT_EQ(bytesOf("<b>x</b>"), _platform.clipboard().otherProgramPastes(html));
    EXPECT_EQ(1, _platform.clipboard().renderRequests()) << "rendered data stays";

    // Another program copies: the owner loses the clipboard.
    ASSERT_TRUE(_platform.clipboard().otherProgramCopies({{CF_UNICODETEXT, bytesOf("hi")}}));
    // Nothing is pumped between the copy and this check, so the owner must have been told by the
    // time the copy returns.
    EXPECT_EQ(2, destroyed);
    EXPECT_EQ(0U, _platform.clipboardOwner());
    // The clipboard can be opened without a window, which is enough for reading. The copy replaced
    // the whole content, so the HTML format is gone and not just outdated.
    ASSERT_TRUE(_platform.openClipboard(0));
    EXPECT_EQ(bytesOf("hi"), _platform.clipboardData(CF_UNICODETEXT));
    EXPECT_EQ(std::nullopt, _platform.clipboardData(html));
    EXPECT_TRUE(_platform.closeClipboard());
    EXPECT_FALSE(_platform.closeClipboard());
}

TEST_F(PlatformClipboardTest, OpeningFailsWhileAnotherHoldsIt)
{
    _platform.clipboard().otherProgramHoldsOpen(true);
    EXPECT_FALSE(_platform.openClipboard(_owner));
    _platform.clipboard().otherProgramHoldsOpen(false);
    ASSERT_TRUE(_platform.openClipboard(_owner));
    // The clipboard is held by one thread at a time: a second thread of the same process is
    // refused just as another program is in the copy below.
    std::thread other([&] { EXPECT_FALSE(_platform.openClipboard(0)); });
    other.join();
    EXPECT_FALSE(_platform.clipboard().otherProgramCopies({}));
    EXPECT_TRUE(_platform.closeClipboard());
    // Data goes in only while open (or while rendering).
    EXPECT_FALSE(_platform.setClipboardData(CF_UNICODETEXT, Bytes{1}));
    // Reading needs an open clipboard too, so nullopt here says nothing about what the clipboard
    // holds.
    EXPECT_EQ(std::nullopt, _platform.clipboardData(CF_UNICODETEXT));
}

TEST_F(PlatformClipboardTest, DestroyingTheOwnerRendersAllAndDropsWhatItLeft)
{
    const ClipboardFormat png = _platform.registerClipboardFormat(u"PNG");
    // The handler renders one of the two announced formats on purpose. PNG must outlive the
    // window, and the text, which nobody can render any more, must vanish from the list.
    _recorder.on(WM_RENDERALLFORMATS,
                 [&](Message&)
                 {
                     // The window being destroyed opens the clipboard itself, so the message has
                     // to arrive while its handle is still valid.
                     EXPECT_TRUE(_platform.openClipboard(_owner));
                     EXPECT_TRUE(_platform.setClipboardData(png, bytesOf("png")));
                     EXPECT_TRUE(_platform.closeClipboard());
                     return 0;
                 });
    ASSERT_TRUE(_platform.openClipboard(_owner));
    ASSERT_TRUE(_platform.emptyClipboard());
    ASSERT_TRUE(_platform.setClipboardData(png, std::nullopt));
    ASSERT_TRUE(_platform.setClipboardData(CF_UNICODETEXT, std::nullopt));
    ASSERT_TRUE(_platform.closeClipboard());

    ASSERT_TRUE(_platform.destroyWindow(_owner));
    EXPECT_EQ(WM_RENDERALLFORMATS, _recorder.log[1].second) << "before WM_DESTROY";
    EXPECT_EQ(0U, _platform.clipboardOwner());
    // The rendered PNG stays available with no owner left to ask, as the paste below shows.
    EXPECT_EQ((std::vector<ClipboardFormat>{png}), _platform.clipboardFormats());
    EXPECT_EQ(bytesOf("png"), _platform.clipboard().otherProgramPastes(png));
}

/// A drop target that records its calls.
class RecordingTarget final : public DropTarget
{
public:
    DropEffect dragEnter(const DragData& data, Point point) override
    {
        calls.push_back("enter " + std::to_string(point.x));
        // The verdict is kept because dragOver receives a point but no data and has to repeat the
        // same answer.
        accepts = data.has(CF_HDROP);
        return accepts ? DropEffect::Copy : DropEffect::None;
    }
    DropEffect dragOver(Point point) override
    {
        calls.push_back("over " + std::to_string(point.x));
        return accepts ? DropEffect::Copy : DropEffect::None;
    }
    void dragLeave() override { calls.emplace_back("leave"); }
    DropEffect drop(const DragData& data, Point point) override
    {
        calls.push_back("drop " + std::to_string(point.x));
        // The result of get is used unchecked, so a drop must carry CF_HDROP; the test drops on
        // this target only after an enter that it accepted.
        dropped = decodeFileList(*data.get(CF_HDROP));
        return DropEffect::Copy;
    }
    std::vector<std::string> calls;
    std::vector<std::u16string> dropped;
    bool accepts = false;
};

TEST_F(PlatformClipboardTest, ADragReachesTheDropTargetOrArrivesAsDroppedFiles)
{
    const std::vector<std::u16string> paths{u"/home/u/a b.odt", u"/home/u/p.png"};
    const Bytes files = encodeFileList(paths);
    EXPECT_EQ(paths, decodeFileList(files));
    EXPECT_EQ(std::vector<std::u16string>(), decodeFileList(encodeFileList({})));

    // A window with a drop target.
    const WindowHandle overlay = _recorder.create(0, _owner);
    auto target = std::make_shared<RecordingTarget>();
    ASSERT_TRUE(_platform.registerDropTarget(overlay, target));
    HeadlessDragDrop& user = _platform.dragDrop();
    // Text alone is refused, yet the target still sees the enter and the leave, as the call list
    // below shows.
    EXPECT_EQ(DropEffect::None, user.enter(overlay, DragData{{{CF_UNICODETEXT, Bytes{}}}}, {1, 1}));
    user.leave();
    EXPECT_EQ(DropEffect::Copy, user.enter(overlay, DragData{{{CF_HDROP, files}}}, {5, 5}));
    EXPECT_EQ(DropEffect::Copy, user.over({6, 6}));
    EXPECT_EQ(DropEffect::Copy, user.drop(Point{7, 7}));
    EXPECT_EQ((std::vector<std::string>{"enter 1", "leave", "enter 5", "over 6", "drop 7"}),
              target->calls);
    EXPECT_EQ(paths, target->dropped);

    // A window that accepts files: WM_DROPFILES with the client point, or none.
    std::vector<DroppedFiles> drops;
    _recorder.on(WM_DROPFILES,
                 [&](Message& message)
                 {
                     drops.push_back(*message.payload.get<DroppedFiles>());
                     return 0;
                 });
    // Moving the window away from the origin makes screen and client points differ: the drop at
    // (130, 60) becomes (130 - 100, 60 - 50) = (30, 10).
    ASSERT_TRUE(_platform.setWindowPos(_owner, Rect{100, 50, 900, 650}, SWP_NOZORDER));
    // Until dragAcceptFiles is called, a window without a drop target refuses files, and dropping
    // them anyway sends it nothing.
    EXPECT_EQ(DropEffect::None, user.enter(_owner, DragData{{{CF_HDROP, files}}}, {0, 0}));
    EXPECT_EQ(DropEffect::None, user.drop(Point{0, 0}));
    ASSERT_TRUE(_platform.dragAcceptFiles(_owner, true));
    EXPECT_EQ(DropEffect::Copy, user.enter(_owner, DragData{{{CF_HDROP, files}}}, {0, 0}));
    EXPECT_EQ(DropEffect::Copy, user.drop(Point{130, 60}));
    user.enter(_owner, DragData{{{CF_HDROP, files}}}, {0, 0});
    // A drop without a known point still delivers the files, with the point left empty instead of
    // a made-up position.
    user.drop(std::nullopt);
    user.enter(_owner, DragData{{{CF_UNICODETEXT, Bytes{}}}}, {0, 0});
    EXPECT_EQ(DropEffect::None, user.drop(Point{130, 60}));
    _platform.pumpPending();
    // Four drops were made on this window. The one before it accepted files and the one with text
    // only leave no message, so two remain.
    ASSERT_EQ(2U, drops.size());
    EXPECT_EQ(paths, drops[0].paths);
    EXPECT_EQ((Point{30, 10}), drops[0].point);
    EXPECT_EQ(std::nullopt, drops[1].point);

    // The target goes with its window.
    const std::weak_ptr<RecordingTarget> weak = target;
    target.reset();
    ASSERT_TRUE(_platform.destroyWindow(overlay));
    EXPECT_TRUE(weak.expired());
}

} // namespace
