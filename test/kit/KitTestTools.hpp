// Tools for driving a kit from a test or a benchmark, without a test framework: the stand-in
// engine loaded by path with its test control, document files it can load, tile requests, and
// a kit poll driven by the calling thread with a fake server peer at the other end of the
// kit's emulated connection. Failures throw std::runtime_error.
//
// The calling thread owns the kit poll: every pass (`pump`) runs on it, and engine callbacks
// from the stand-in's worker thread are handed to it, exactly as they are handed to the engine
// thread.
#pragma once

#include "common/DesktopPaths.hpp"
#include "common/TileDesc.hpp"
#include "kit/Document.hpp"
#include "kit/KitSocketPoll.hpp"
#include "kit/KitWebSocket.hpp"
#include "kit/TVKitWrapper.hpp"
#include "net/FakeSocket.h"
#include "platform/engine/TVKitTestControl.h"

#include "test/WaitFor.hpp"
#include "test/TempFolder.hpp"
#include "test/EngineControls.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace kittest
{

using testsupport::waitFor;

/// The stand-in engine library of the installation folder, with its test control.
class StandInEngine
{
public:
    StandInEngine() : _controls(libraryPath()) {}

    /// The engine library of the build's installation folder ("bin", beside the tests' folder).
    static std::string libraryPath()
    {
        const std::string here = DesktopPaths::installationFolder();
        for (const std::string& candidate : {here + "mergedov.so", here + "../bin/mergedov.so"})
            if (std::filesystem::exists(candidate))
                return candidate;
        return here + "../bin/mergedov.so";
    }

    /// A new engine kit.
    std::shared_ptr<TVKit> makeKit()
    {
        TVKit* kit = _controls.hook2(DesktopPaths::installationFolder().c_str(), nullptr);
        if (!kit)
            throw std::runtime_error("The stand-in engine made no kit");
        return ovkit::wrapKit(kit);
    }

    std::vector<std::string> callLog(TVKit* kit) { return _controls.calls(kit); }

    void clearCallLog(TVKit* kit) { _controls.clearCallLog(kit); }

    /// The number of call-log entries that begin with `prefix`.
    std::size_t countCalls(TVKit* kit, const std::string& prefix)
    {
        return _controls.count(kit, prefix);
    }

    /// Every test control of the engine.
    const testsupport::EngineControls& controls() const { return _controls; }

    int fireCallback(TVKit* kit, int where, int type, const char* payload)
    {
        return _controls.fireCallback(kit, where, type, payload);
    }
    int fireViewCallback(TVKitDocument* doc, int viewId, int where, int type, const char* payload)
    {
        return _controls.fireViewCallback(doc, viewId, where, type, payload);
    }
    bool waitForWorker(TVKit* kit) { return _controls.waitForWorker(kit, 20000) == 1; }
    std::string getViewSetting(TVKitDocument* doc, int viewId, const std::string& name)
    {
        return testsupport::EngineControls::take(
            _controls.getViewSetting(doc, viewId, name.c_str()));
    }
    std::string getOption(TVKit* kit, const std::string& name)
    {
        return testsupport::EngineControls::take(_controls.getOption(kit, name.c_str()));
    }
    /// Runs what the engine queued for its main loop, which these tests do not run.
    int runMainLoopTasks(TVKit* kit) { return _controls.runMainLoopTasks(kit); }
    bool failNextSave(TVKitDocument* doc, int errnoValue)
    {
        return _controls.failNextSave(doc, errnoValue) == 1;
    }
    bool pauseSave(TVKitDocument* doc) { return _controls.pauseSave(doc) == 1; }
    bool resumeSave(TVKitDocument* doc) { return _controls.resumeSave(doc) == 1; }
    bool waitForPausedSave(TVKitDocument* doc)
    {
        return _controls.waitForPausedSave(doc, 20000) == 1;
    }
    bool setNextExportOutcome(TVKitDocument* doc, const char* outcome)
    {
        return _controls.setNextExportOutcome(doc, outcome) == 1;
    }
    /// A callback of the last script run, with its data: the console one with (`first`,
    /// `second`), or (`proxy`) the proxy one with `first`.
    int fireScriptCallback(TVKit* kit, int where, bool proxy, const std::string& first,
                           const std::string& second = std::string())
    {
        return _controls.fireScriptCallback(kit, where, proxy ? 1 : 0, first.c_str(),
                                            second.c_str());
    }
    /// "<part> <paragraph> <offset> <anchor paragraph> <anchor offset> <object>".
    std::string getCursor(TVKitDocument* doc, int viewId)
    {
        return testsupport::EngineControls::take(_controls.getCursor(doc, viewId));
    }
    /// "<undo steps> <redo steps> <bytes they keep>".
    std::string getUndoHistory(TVKitDocument* doc)
    {
        return testsupport::EngineControls::take(_controls.getUndoHistory(doc));
    }
    /// The text layouts the process's threads keep for their next paint.
    int keptLayoutCount() { return _controls.keptLayoutCount(); }
    /// "<places> <glyphs>": the bytes the text layouts alive in the process keep.
    std::string getLayoutMemory()
    {
        return testsupport::EngineControls::take(_controls.getLayoutMemory());
    }
    /// The twip boxes of a part's paragraphs, lines or rows, "x, y, width, height" each.
    std::vector<std::string> paragraphRectangles(TVKitDocument* doc, int part)
    {
        std::vector<std::string> boxes;
        const std::string text =
            testsupport::EngineControls::take(_controls.getParagraphRectangles(doc, part));
        for (std::size_t start = 0; start < text.size();)
        {
            const std::size_t end = std::min(text.find("; ", start), text.size());
            boxes.push_back(text.substr(start, end - start));
            start = end + 2;
        }
        return boxes;
    }
    std::uint64_t objectId(TVKitDocument* doc, int part, int line)
    {
        return _controls.getObjectId(doc, part, line);
    }
    /// The next slide rendering's layer `layer` gets `description` in place of its own.
    bool setNextSlideLayerDescription(TVKitDocument* doc, int layer, const std::string& description)
    {
        return _controls.setNextSlideLayerDescription(doc, layer, description.c_str()) == 1;
    }
    /// The next slide operation of the document fails as an engine refusal.
    bool failNextSlideOperation(TVKitDocument* doc)
    {
        return _controls.failNextSlideOperation(doc) == 1;
    }
    /// The kit's answers to hasLegacyScriptUse and translateDocument from now on.
    bool setLegacyScriptUse(TVKit* kit, bool used)
    {
        return _controls.setLegacyScriptUse(kit, used) == 1;
    }
    bool setTranslateResult(TVKit* kit, int result)
    {
        return _controls.setTranslateResult(kit, result) == 1;
    }
    /// The document's next createView fails, leaving no view current.
    bool failNextView(TVKitDocument* doc) { return _controls.failNextView(doc) == 1; }
    /// TVKIT_TEST_UNLOCK_*: what lifts the document's lock of its password to modify.
    bool setModifyUnlock(TVKitDocument* doc, int how)
    {
        return _controls.setModifyUnlock(doc, how) == 1;
    }
    bool setJailDocsFolder(TVKitDocument* doc, const std::string& folder)
    {
        return _controls.setJailDocsFolder(doc, folder.c_str()) == 1;
    }

private:
    testsupport::EngineControls _controls;
};

/// The stand-in engine of the installation folder, loaded once for the whole test program.
inline StandInEngine& engine()
{
    static StandInEngine instance;
    return instance;
}

/// A document file the stand-in engine can load, removed again at the end.
class TempDocument
{
public:
    explicit TempDocument(const std::string& name = "test.odt",
                          const std::string& content = "Hello\n")
    {
        _dir = testsupport::makeTempFolder("kitdoc-test");
        _path = _dir + '/' + name;
        std::ofstream(_path) << content;
    }
    ~TempDocument()
    {
        std::error_code ec;
        std::filesystem::remove_all(_dir, ec);
    }
    TempDocument(const TempDocument&) = delete;
    TempDocument& operator=(const TempDocument&) = delete;

    const std::string& path() const { return _path; }
    std::string url() const { return "file://" + _path; }

private:
    std::string _dir;
    std::string _path;
};

/// "tilecombine" of the `across` × `down` block of 256-pixel tiles (3840 twips each) of part 0
/// for canonical view `viewId`, from the left edge of tile row `firstRow` on, with the wire ids
/// the client holds.
inline std::string blockTileCombine(CanonicalViewId viewId, int across, int down,
                                    const std::map<std::pair<int, int>, TileWireId>& wids = {},
                                    int firstRow = 0)
{
    constexpr int twips = 3840;
    std::string xs;
    std::string ys;
    std::string old;
    const auto append = [](std::string& list, long long value)
    {
        if (!list.empty())
            list += ',';
        list += std::to_string(value);
    };
    for (int row = firstRow; row < firstRow + down; ++row)
        for (int column = 0; column < across; ++column)
        {
            append(xs, column * twips);
            append(ys, row * twips);
            const auto it = wids.find({column * twips, row * twips});
            append(old, it != wids.end() ? it->second : 0);
        }
    return "tilecombine nviewid=" + std::to_string(viewId) +
           " part=0 width=256 height=256 tileposx=" + xs + " tileposy=" + ys +
           " tilewidth=3840 tileheight=3840 oldwid=" + old;
}

/// The engine's test controls of the library of the installation folder, which the kit's own
/// loader loads.
inline const testsupport::EngineControls& installedEngine()
{
#ifdef TV_INSTALL_DIR
    static const testsupport::EngineControls controls(std::string(TV_INSTALL_DIR) + "/mergedov.so");
#else
    static const testsupport::EngineControls controls(StandInEngine::libraryPath());
#endif
    return controls;
}

/// A kit with its connection to a fake server peer. The calling thread drives the kit poll.
class KitConnection
{
public:
    explicit KitConnection(std::shared_ptr<TVKit> kit, unsigned appDocId = 1) : _kit(std::move(kit))
    {
        _poll = KitSocketPoll::create();
        if (!_poll->useCallerThread())
            throw std::runtime_error("The kit poll does not take the calling thread");
        _poll->kitPoll(0); // The caller becomes the poll's owner, as the engine thread would.

        _listenFd = fakeSocketSocket();
        if (fakeSocketListen(_listenFd) != 0)
            throw std::runtime_error("The kit's listener does not listen");

        _handler =
            std::make_shared<KitWebSocketHandler>("child_ws", _kit, "jailid", _poll, appDocId);

        std::thread acceptor([this] { _peerFd = fakeSocketAccept4(_listenFd); });
        const bool inserted = _poll->insertNewFakeSocket(_listenFd, _handler);
        acceptor.join();
        if (!inserted || _peerFd < 0)
            throw std::runtime_error("The kit did not connect to its peer");

        // The kit's greeting.
        if (!waitForFrame([](const std::string& f) { return f == "hello"; }))
            throw std::runtime_error("The kit did not say hello");
        _frames.clear();
    }

    ~KitConnection() { close(); }

    KitConnection(const KitConnection&) = delete;
    KitConnection& operator=(const KitConnection&) = delete;

    /// Ends the kit as the server does ("exit", then the connection closes) and lets the poll,
    /// its socket and the document go. True when the poll went; later calls change nothing.
    bool close()
    {
        if (_closed)
            return _released;
        _closed = true;
        if (_peerFd >= 0 && !_exited)
        {
            send("exit");
            pump();
        }
        // The server closes the connection: the handler lets go of the poll, so that the poll,
        // its socket and the document can go.
        if (_peerFd >= 0)
            closePeer();
        const std::weak_ptr<KitSocketPoll> weakPoll = _poll;
        _handler.reset();
        _poll.reset();
        for (int i = 0; i < 100 && !weakPoll.expired(); ++i)
            if (const std::shared_ptr<KitSocketPoll> poll = weakPoll.lock())
                poll->kitPoll(0);
        fakeSocketClose(_listenFd);
        _released = weakPoll.expired();
        return _released;
    }

    const std::shared_ptr<TVKit>& kit() const { return _kit; }
    const std::shared_ptr<KitSocketPoll>& poll() const { return _poll; }
    const std::shared_ptr<KitWebSocketHandler>& handler() const { return _handler; }
    std::shared_ptr<Document> document() const { return _poll->getDocument(); }
    int peerFd() const { return _peerFd; }

    /// The server side goes away without "exit".
    void closePeer()
    {
        fakeSocketClose(_peerFd);
        _peerFd = -1;
    }

    /// The server sends one message to the kit. An empty one is refused: the kit would read it
    /// as the end of the stream.
    void send(const std::string& message)
    {
        if (message.empty())
            throw std::invalid_argument("An empty message reads as the end of the stream");
        if (message == "exit")
            _exited = true;
        if (fakeSocketWrite(_peerFd, message.data(), message.size()) !=
            static_cast<ssize_t>(message.size()))
            throw std::runtime_error("The kit's connection did not take [" + message + ']');
    }

    /// A few passes of the kit poll, each after the engine's main-loop tasks (as the engine
    /// thread runs both), and what the kit sent meanwhile is collected.
    void pump(int passes = 3)
    {
        for (int i = 0; i < passes; ++i)
            pass();
        collect();
    }

    /// Everything the kit sent so far (and not yet taken).
    std::vector<std::string> takeFrames()
    {
        collect();
        std::vector<std::string> frames;
        frames.swap(_frames);
        return frames;
    }

    /// Pumps until a frame that satisfies `predicate` arrived (the frames stay collected).
    bool waitForFrame(const std::function<bool(const std::string&)>& predicate,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (std::size_t seen = 0;;)
        {
            collect();
            for (; seen < _frames.size(); ++seen)
                if (predicate(_frames[seen]))
                    return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            pass();
            std::this_thread::yield();
        }
    }

    bool waitForFrame(const std::string& exact)
    {
        return waitForFrame([&](const std::string& f) { return f == exact; });
    }

    /// The frames collected so far that begin with `prefix`.
    std::vector<std::string> framesStartingWith(const std::string& prefix)
    {
        collect();
        std::vector<std::string> result;
        for (const std::string& frame : _frames)
            if (frame.rfind(prefix, 0) == 0)
                result.push_back(frame);
        return result;
    }

    /// "session <id> <key> <docId>" for the document `url`, and waits for its session.
    void openSession(const std::string& sessionId, const std::string& url,
                     const std::string& docId = "7")
    {
        send("session " + sessionId + ' ' + url + ' ' + docId);
        if (!waitFor(
                [&]
                {
                    _poll->kitPoll(0);
                    const std::shared_ptr<Document> doc = document();
                    return doc && doc->findSession(sessionId);
                },
                std::chrono::seconds(20)))
            throw std::runtime_error("The kit made no session " + sessionId);
    }

    /// Opens a session and loads the document in it; waits for "loaded:".
    void loadSession(const std::string& sessionId, const std::string& url,
                     const std::string& extraTokens = std::string())
    {
        openSession(sessionId, url);
        send("child-" + sessionId + " load url=" + url + " jail=" + url + " xjail=anonymous-path" +
             (extraTokens.empty() ? std::string() : ' ' + extraTokens));
        if (!waitForFrame([&](const std::string& f)
                          { return f.rfind("client-" + sessionId + " loaded:", 0) == 0; }))
            throw std::runtime_error("Session " + sessionId + " did not load " + url);
    }

private:
    void pass()
    {
        engine().runMainLoopTasks(_kit.get());
        _poll->kitPoll(0);
    }

    void collect()
    {
        for (;;)
        {
            const ssize_t length = fakeSocketAvailableDataLength(_peerFd);
            if (length <= 0)
                return;
            std::string frame(static_cast<std::size_t>(length), '\0');
            if (fakeSocketRead(_peerFd, frame.data(), frame.size()) != length)
                return;
            _frames.push_back(std::move(frame));
        }
    }

    std::shared_ptr<TVKit> _kit;
    std::shared_ptr<KitSocketPoll> _poll;
    std::shared_ptr<KitWebSocketHandler> _handler;
    int _listenFd = -1;
    int _peerFd = -1;
    bool _exited = false;
    bool _closed = false;
    bool _released = false;
    std::vector<std::string> _frames;
};

} // namespace kittest
