// The stand-in engine's documents from several threads at once: edits, render-state changes,
// dialogs and command values while the engine's worker reports their results to the views'
// callbacks (run under TSan).

#include "platform/engine/TVKit.h"
#include "platform/engine/TVKitTestControl.h"
#include "test/TempFolder.hpp"
#include "test/EngineControls.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Takes over the engine's text and frees it, turning null into "". Calling free with null does
// nothing, so a command without a value needs no case of its own.
std::string take(char* text)
{
    std::string result = text != nullptr ? text : "";
    std::free(text);
    return result;
}

// Moves on by one character after a hit, so overlapping hits count as well: "aa" is found twice in
// "aaa". The needles used here cannot overlap themselves.
std::size_t count(const std::string& text, const std::string& needle)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + 1))
        ++n;
    return n;
}

/// Counts the callbacks of each type that reached it, from any thread.
struct Counter
{
    std::mutex mutex;
    std::vector<int> types;
    static void callback(int type, const char* /*payload*/, void* data)
    {
        auto* self = static_cast<Counter*>(data);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->types.push_back(type);
    }
    std::size_t of(int type)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::size_t n = 0;
        for (const int t : types)
            n += t == type ? 1 : 0;
        return n;
    }
};

} // namespace

TEST(EngineDocumentConcurrency, ViewsWorkAtOnceWhileTheWorkerReports)
{
    const testsupport::EngineControls engine(std::string(TV_INSTALL_DIR) + "/mergedov.so");
    // Two controls copied into locals, which are then called like plain functions. `engine` stays
    // in scope to the end of the test, past the last call through them.
    const auto hook = engine.hook2;
    const auto waitForWorker = engine.waitForWorker;

    const testsupport::TempFolder folder("engine-conc");
    const std::string path = folder.path("letter.tvt");
    std::ofstream(path) << "Start\n";

    TVKit* kit = hook(TV_INSTALL_DIR, nullptr);
    ASSERT_NE(nullptr, kit);
    TVKitDocument* doc = kit->pClass->documentLoad(kit, ("file://" + path).c_str(), "");
    ASSERT_NE(nullptr, doc);
    const TVKitDocumentClass& d = *doc->pClass;

    constexpr int Views = 4;
    constexpr int Edits = 50;
    // Sized once and not grown afterwards: the engine is given the address of each element, and a
    // Counter holds a mutex, so it cannot be moved.
    std::vector<Counter> counters(Views);
    std::vector<int> views{0};
    for (int i = 1; i < Views; ++i)
        views.push_back(d.createView(doc, ""));
    for (int i = 0; i < Views; ++i)
    {
        // Registration applies to the view that is current, so setView must come first; in the
        // other order the callbacks would land on the wrong views.
        d.setView(doc, views[static_cast<std::size_t>(i)]);
        d.registerCallback(doc, &Counter::callback, &counters[static_cast<std::size_t>(i)]);
    }

    std::atomic<bool> stop{false};
    std::thread reader(
        [&]
        {
            while (!stop)
            {
                take(d.getCommandValues(doc, ".kemo:Undo"));
                take(d.getCommandValues(doc, ".kemo:VectorPrimitives?partid=0"));
                take(d.getCommandValues(doc, ".kemo:TrackedChangeAuthors"));
            }
        });
    std::vector<std::thread> writers;
    for (int i = 0; i < Views; ++i)
        writers.emplace_back(
            [&, i]
            {
                // The current view can be changed by another writer's setView between these calls.
                // The checks at the end therefore count edits over all views, and do not ask which
                // view made which edit.
                for (int e = 0; e < Edits; ++e)
                {
                    d.setView(doc, views[static_cast<std::size_t>(i)]);
                    d.postKemoCommand(doc, ".kemo:InsertText",
                                      R"({"Text":{"type":"string","value":"#"}})", false);
                    d.postKemoCommand(doc, ".kemo:ControlCodes", "", false);
                    d.postKemoCommand(doc, ".kemo:FontDialog", "", false);
                    // Window ids run from 1 to 50 in every writer, so several may press OK on the
                    // same window, or on one that is not open. No count of dialogs is checked;
                    // these events are here to run against the edits.
                    kit->pClass->sendDialogEvent(kit, static_cast<std::uint64_t>(e + 1),
                                                 R"({"id":"ok","cmd":"click"})");
                }
            });
    for (std::thread& writer : writers)
        writer.join();
    // Set after the writers are joined, so that the reader's queries overlap the edits to the end.
    stop = true;
    reader.join();
    // The commands have returned, but their reports may still be queued on the worker. The
    // counters are complete once it is idle; 1 means it became idle within 20 seconds.
    ASSERT_EQ(1, waitForWorker(kit, 20000));

    // Every edit landed, each once, and every view heard of each.
    const std::string texts = take(d.getCommandValues(doc, ".kemo:VectorPrimitives?partid=0"));
    // 4 views times 50 edits make 200 "#" in the text, 200 undo steps and 200 repaints heard by
    // each view. The modified state changes once, so each view is told of it once.
    EXPECT_EQ(static_cast<std::size_t>(Views * Edits), count(texts, "#")) << texts;
    EXPECT_EQ(static_cast<std::size_t>(Views * Edits),
              count(take(d.getCommandValues(doc, ".kemo:Undo")), "\"viewId\":"));
    for (Counter& counter : counters)
    {
        EXPECT_EQ(static_cast<std::size_t>(Views * Edits),
                  counter.of(TVKIT_CALLBACK_INVALIDATE_TILES));
        EXPECT_EQ(1u, counter.of(TVKIT_CALLBACK_STATE_CHANGED));
    }

    d.destroy(doc);
    kit->pClass->destroy(kit);
}

TEST(EngineDocumentConcurrency, TheKitGivesItsLastOfferWhileViewsCopy)
{
    const testsupport::EngineControls engine(std::string(TV_INSTALL_DIR) + "/mergedov.so");
    const testsupport::TempFolder folder("engine-clip");
    const std::string path = folder.path("letter.tvt");
    std::ofstream(path) << "Start\n";

    TVKit* kit = engine.hook2(TV_INSTALL_DIR, nullptr);
    ASSERT_NE(nullptr, kit);
    // A shell that keeps the clipboard: every copy is offered to it.
    static const TVKitClipboardCallbacks Shell{
        [](const char* const*) {}, [] { return true; }, []() -> char** { return nullptr; },
        [](const char*, char**, std::size_t*) { return false; }};
    kit->pClass->setClipboardCallbacks(kit, &Shell);
    TVKitDocument* doc = kit->pClass->documentLoad(kit, ("file://" + path).c_str(), "");
    ASSERT_NE(nullptr, doc);
    const TVKitDocumentClass& d = *doc->pClass;

    constexpr int Views = 4;
    constexpr int Copies = 50;
    std::vector<int> views{0};
    for (int i = 1; i < Views; ++i)
        views.push_back(d.createView(doc, ""));

    // The shell's renderers read while the views copy.
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r)
        readers.emplace_back(
            [&]
            {
                // The list of wanted types ends with a null pointer, as no length is passed along
                // with it.
                const char* const types[] = {"text/plain;charset=utf-8", nullptr};
                while (!stop)
                {
                    TVKitClipboardItems items{0, nullptr, nullptr, nullptr};
                    // False until the first copy has been made, so the readers simply try again;
                    // this is no error.
                    if (!kit->pClass->getClipboardContent(kit, types, &items))
                        continue;
                    // The content comes with a size and is read by it, not up to a terminating
                    // zero. One item that starts with "copy " shows that a reader saw a whole
                    // offer. `wrong` is atomic because two readers raise it.
                    if (items.count != 1 ||
                        std::string(items.contents[0], items.sizes[0]).rfind("copy ", 0) != 0)
                        ++wrong;
                    // The caller owns what it was given: each type string and content first, then
                    // the three arrays that held them.
                    for (std::size_t i = 0; i < items.count; ++i)
                    {
                        std::free(items.mimeTypes[i]);
                        std::free(items.contents[i]);
                    }
                    std::free(items.mimeTypes);
                    std::free(items.contents);
                    std::free(items.sizes);
                }
            });
    std::vector<std::thread> writers;
    for (int i = 0; i < Views; ++i)
        writers.emplace_back(
            [&, i]
            {
                for (int c = 0; c < Copies; ++c)
                {
                    const std::string content =
                        "copy " + std::to_string(i) + " " + std::to_string(c);
                    const char* const types[] = {"text/plain;charset=utf-8"};
                    const std::size_t sizes[] = {content.size()};
                    const char* const contents[] = {content.data()};
                    d.setView(doc, views[static_cast<std::size_t>(i)]);
                    d.setClipboard(doc, 1, types, sizes, contents);
                }
            });
    for (std::thread& writer : writers)
        writer.join();
    stop = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(0, wrong.load());

    TVKitClipboardItems last{0, nullptr, nullptr, nullptr};
    ASSERT_TRUE(kit->pClass->getClipboardContent(kit, nullptr, &last));
    ASSERT_EQ(1u, last.count);
    // The copy made last of all is the last one of some view.
    const std::string content(last.contents[0], last.sizes[0]);
    // Each writer copies in rising order, so whichever copy was last overall is also the last of
    // its writer: "copy 2 49" passes, "copy 2 48" does not. Which view came last is left open.
    EXPECT_TRUE(content.ends_with(" " + std::to_string(Copies - 1))) << content;
    std::free(last.mimeTypes[0]);
    std::free(last.contents[0]);
    std::free(last.mimeTypes);
    std::free(last.contents);
    std::free(last.sizes);

    d.destroy(doc);
    kit->pClass->destroy(kit);
}
