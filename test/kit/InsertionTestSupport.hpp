// Test support for the kit session's clipboard and file commands: a kit of the test's own whose
// jail documents folder lies in a folder of the test, commands run as the dispatcher runs them
// with what they posted and sent, the stand-in's text as it stands, selections, and a system
// clipboard and a file-open dialog that the test serves, installed as the desktop shell's
// hooks would install them.
#pragma once

#include "KitSessionTestSupport.hpp"

#include "common/DesktopPaths.hpp"
#include "common/FileUtil.hpp"
#include "common/JsonUtil.hpp"
#include "kit/Kit.hpp"
#include "test/TempFolder.hpp"

#include <Poco/JSON/Array.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kittest
{

/// U+FFFC, with which the stand-in's object lines begin.
inline const std::string ObjectMark = "\xEF\xBF\xBC";

/// The header of a PNG picture of the size, as much as the stand-in reads.
inline std::string pngHeader(unsigned width, unsigned height)
{
    std::string png = "\x89PNG\r\n\x1a\n";
    png += std::string("\0\0\0\x0dIHDR", 8);
    for (const unsigned value : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            png += static_cast<char>((value >> shift) & 0xFF);
    return png + std::string("\x08\x06\0\0\0", 5);
}

/// The whole file at `path`; empty when it cannot be read.
inline std::string readFile(const std::string& path)
{
    std::string content;
    FileUtil::readFile(path, content);
    return content;
}

/// A file staged in the staging folder `staging`, as the server stages one: its path.
inline std::string stageFile(const std::string& staging, const std::string& name,
                             const std::string& content)
{
    const std::string path = staging + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

/// Whether anything stands at `path`, a dangling link included.
inline bool exists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

/// The engine commands a call log shows posted, in order.
inline std::vector<std::string> postedCommands(const std::vector<std::string>& calls)
{
    std::vector<std::string> posts;
    for (const std::string& call : calls)
        if (call.rfind("document.postKemoCommand(", 0) == 0)
            posts.push_back(call);
    return posts;
}

/// The texts of part `part` of the stand-in's document, paragraph by paragraph (cell by cell in
/// a sheet), as it holds them now.
inline std::vector<std::string> partTexts(TVKitDocument* document, int part = 0)
{
    std::vector<std::string> result;
    const std::string json =
        ovkit::getCommandValues(document, ".kemo:VectorPrimitives?partid=" + std::to_string(part));
    const Poco::JSON::Object::Ptr values = JsonUtil::parseObject(json);
    const Poco::JSON::Array::Ptr primitives = values ? values->getArray("primitives") : nullptr;
    for (std::size_t i = 0; primitives && i < primitives->size(); ++i)
        result.push_back(primitives->getObject(i)->getValue<std::string>("text"));
    return result;
}

/// The system clipboard of the test: what it offers, whether it still holds what the engine
/// offered, and what the engine offered. The engine calls it from any thread.
struct TestClipboard
{
    std::mutex mutex;
    std::map<std::string, std::string> offered;
    bool engineOwns = true;
    std::vector<std::vector<std::string>> announced;

    static TestClipboard& instance()
    {
        static TestClipboard clipboard;
        return clipboard;
    }

    /// The clipboard now holds `data` of someone else's.
    void offer(std::map<std::string, std::string> data)
    {
        std::lock_guard<std::mutex> lock(mutex);
        offered = std::move(data);
        engineOwns = false;
    }

    void reset()
    {
        std::lock_guard<std::mutex> lock(mutex);
        offered.clear();
        engineOwns = true;
        announced.clear();
    }

    static const TVKitClipboardCallbacks& table()
    {
        static const TVKitClipboardCallbacks callbacks{
            [](const char* const* types)
            {
                TestClipboard& c = instance();
                std::lock_guard<std::mutex> lock(c.mutex);
                std::vector<std::string> list;
                for (const char* const* type = types; type && *type; ++type)
                    list.emplace_back(*type);
                c.announced.push_back(std::move(list));
                c.engineOwns = true;
            },
            []
            {
                TestClipboard& c = instance();
                std::lock_guard<std::mutex> lock(c.mutex);
                return c.engineOwns;
            },
            []() -> char**
            {
                TestClipboard& c = instance();
                std::lock_guard<std::mutex> lock(c.mutex);
                auto** list = static_cast<char**>(std::calloc(c.offered.size() + 1, sizeof(char*)));
                std::size_t i = 0;
                for (const auto& item : c.offered)
                    list[i++] = strdup(item.first.c_str());
                return list;
            },
            [](const char* type, char** data, std::size_t* size)
            {
                TestClipboard& c = instance();
                std::lock_guard<std::mutex> lock(c.mutex);
                const auto it = c.offered.find(type);
                if (it == c.offered.end())
                    return false;
                *data = static_cast<char*>(std::malloc(it->second.size() + 1));
                std::memcpy(*data, it->second.data(), it->second.size());
                *size = it->second.size();
                return true;
            }};
        return callbacks;
    }
};

/// The file-open dialog of the test: it records each request, as the shell hands one to the
/// page, and answers nothing itself.
struct TestFilePicker
{
    struct Request
    {
        TVKitFilePickerCompletion completion;
        void* data;
    };
    std::mutex mutex;
    std::vector<Request> requests;

    static TestFilePicker& instance()
    {
        static TestFilePicker picker;
        return picker;
    }

    std::vector<Request> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Request> taken;
        taken.swap(requests);
        return taken;
    }

    static const TVKitFilePickerCallbacks& table()
    {
        static const TVKitFilePickerCallbacks callbacks{
            [](const char*, const TVKitFilePickerFilter*, std::size_t,
               TVKitFilePickerCompletion completion, void* data)
            {
                TestFilePicker& p = instance();
                std::lock_guard<std::mutex> lock(p.mutex);
                p.requests.push_back({completion, data});
                return 1;
            }};
        return callbacks;
    }
};

/// The test's shell hooks: its clipboard and its file-open dialog.
inline KitShellHooks testShellHooks()
{
    KitShellHooks hooks;
    hooks.registerClipboardCallbacks = [](TVKit* kit)
    { ovkit::setClipboardCallbacks(kit, &TestClipboard::table()); };
    hooks.registerFilePickerCallback = [](TVKit* kit)
    { return ovkit::setFilePickerCallback(kit, &TestFilePicker::table()); };
    return hooks;
}

/// A kit whose jail documents folder is the test's, with the test's shell hooks installed.
class InsertionFixture : public KitSessionFixture
{
protected:
    void SetUp() override
    {
        DesktopPaths::setAppDataDirForTest(_appData.path());
        TestClipboard::instance().reset();
        TestFilePicker::instance().take();
        KitSessionFixture::SetUp();
        // As the engine thread installs them before its main loop.
        const KitShellHooks hooks = testShellHooks();
        hooks.registerClipboardCallbacks(_kit.get());
        hooks.registerFilePickerCallback(_kit.get());
    }

    void TearDown() override
    {
        KitSessionFixture::TearDown();
        DesktopPaths::setAppDataDirForTest("");
    }

    /// Runs `line` in session `id` as the dispatcher does: its result, with the engine
    /// commands it posted and the frames it sent.
    bool run(const std::string& id, const std::string& line)
    {
        engine().clearCallLog(_kit.get());
        kit().takeFrames();
        const bool result = session(id)->handleCommand(line.data(), static_cast<int>(line.size()));
        _posts = postedCommands(engine().callLog(_kit.get()));
        _frames = kit().takeFrames();
        return result;
    }

    /// The jail documents folder of the sessions (the kit's jail id), and its staging folder.
    std::string docs() { return session("1")->insertion().getJailDocsPath(); }
    std::string staging() { return session("1")->insertion().getStagingPath(); }

    /// A file staged in the staging folder, as the server stages one.
    std::string stage(const std::string& name, const std::string& content)
    {
        return stageFile(staging(), name, content);
    }

    /// The texts of part `part` of the stand-in's document as it holds them now.
    std::vector<std::string> texts(int part = 0) { return partTexts(engineDocument(), part); }

    /// Selects the text of session `id` from the start of paragraph `first` to the end of
    /// paragraph `last`, by the boxes the engine paints them in.
    void selectParagraphs(const std::string& id, int first, int last)
    {
        const std::vector<std::string> boxes = engine().paragraphRectangles(engineDocument(), 0);
        const auto box = [&](int p)
        {
            int x = 0, y = 0, w = 0, h = 0;
            std::sscanf(boxes.at(static_cast<std::size_t>(p)).c_str(), "%d, %d, %d, %d", &x, &y, &w,
                        &h);
            return std::vector<int>{x, y, w, h};
        };
        const std::vector<int> from = box(first);
        const std::vector<int> to = box(last);
        ASSERT_TRUE(run(id, "selecttext type=start x=" + std::to_string(from[0]) +
                                " y=" + std::to_string(from[1] + from[3] / 2)));
        ASSERT_TRUE(run(id, "selecttext type=end x=" + std::to_string(to[0] + to[2]) +
                                " y=" + std::to_string(to[1] + to[3] - 1)));
    }

    testsupport::TempFolder _appData{"kit-insertion"};
    std::vector<std::string> _posts;
    std::vector<std::string> _frames;
};

} // namespace kittest
