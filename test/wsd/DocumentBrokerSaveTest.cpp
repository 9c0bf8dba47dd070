// The document broker's loading, saving, uploading and renaming of a real file, with the real kit
// on the stand-in engine doing the saves.
//
// The broker runs without its poll thread: the test's thread is its thread. Its kit connection
// is one end of an emulated pair; the test reads what the broker sends the kit there and relays
// the saves to a real kit (`kittest::KitHarness`) that loaded the same file, whose replies it
// hands back to the broker as the client session will. Views record what their page gets.

#include "wsd/DocumentBroker.hpp"

#include "common/Authorization.hpp"
#include "common/FileUtil.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Message.hpp"
#include "common/SigUtil.hpp"
#include "common/StringVector.hpp"
#include "wsd/ClientSession.hpp"
#include "wsd/Process.hpp"
#include "wsd/RequestDetails.hpp"
#include "wsd/Storage.hpp"

#include "test/kit/KitSessionTestSupport.hpp"
#include "test/net/NetTestSupport.hpp"
#include "test/wsd/WsdTestSupport.hpp"
#include "test/CaseNames.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using Activity = DocumentBroker::DocumentState::Activity;
using Clock = std::chrono::steady_clock;
using Result = StorageBase::UploadResult::Result;
using State = StorageBase::AsyncUpload::State;

// Any negative result of readFile() becomes the text "<missing>", so a vanished file never
// compares equal to an empty one. The rename test relies on this to tell that the old path is
// gone.
std::string fileText(const std::string& path)
{
    std::string text;
    return FileUtil::readFile(path, text) < 0 ? std::string("<missing>") : text;
}

/// Writes `text` over the file as another program would, and moves its time `ahead`.
void writeBehindTheBrokersBack(const std::string& path, const std::string& text,
                               std::chrono::seconds ahead = 10s)
{
    // The stream is a temporary, so it is closed and its bytes are written by the end of this
    // statement. The time is moved only afterwards: done the other way round, the write would
    // stamp the file afresh and the `ahead` would be lost. With the default 10s the file ends ten
    // seconds past its write time, which differs from the time the broker recorded even when both
    // writes fall within one clock tick.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + ahead);
}

/// Waits until a file written now gets a later time than `path` has: saves the file system
/// stamps within one tick of its clock would look alike.
bool waitForNewerFileTime(const std::string& path)
{
    // The probe lies in the same folder as `path`, so the same file system stamps both and their
    // times can be compared.
    const std::string probe = path + ".probe";
    const auto stamp = std::filesystem::last_write_time(path);
    const bool newer = testsupport::waitFor(
        [&]
        {
            // The probe is rewritten at each poll and closed at the end of the statement, so the
            // time read next is that of a finished write. Equality is not enough: the loop goes on
            // until the probe is strictly later than `stamp`.
            std::ofstream(probe, std::ios::trunc) << 'x';
            return std::filesystem::last_write_time(probe) > stamp;
        });
    // Removed whether the wait succeeded or ran out, so nothing extra stays beside the document.
    std::filesystem::remove(probe);
    return newer;
}

/// A storage whose uploads end as the test says: with `state` and `result`, at once or (with
/// `deferred`) when the test completes them on the broker's thread.
class UploadDouble final : public LocalStorage
{
public:
    using LocalStorage::LocalStorage;

    // Records the call, then either hands it to the local storage or plays the storage's part. In
    // the second case nothing is copied: the callback first hears Running, and then the configured
    // outcome from complete(), within this same call unless `deferred` is set. With `state` left
    // at Running the second report says Running again and the upload never ends, which is how the
    // "Running" row of UploadCases works.
    std::uint64_t uploadLocalFileToStorageAsync(const Authorization& auth, LockContext& lockCtx,
                                                const std::string& saveAsPath,
                                                const std::string& saveAsFilename, bool isRename,
                                                const Attributes& attribs,
                                                const std::shared_ptr<SocketPoll>& poll,
                                                const AsyncUploadCallback& callback) override
    {
        // Counted before the pass-through branch, so `uploads` and the two `last...` records hold
        // for real uploads as well as for played ones.
        ++uploads;
        lastAttributes = attribs;
        lastAuthorization = auth;
        if (passThrough)
            return LocalStorage::uploadLocalFileToStorageAsync(
                auth, lockCtx, saveAsPath, saveAsFilename, isRename, attribs, poll, callback);
        // Stored before complete() can run, because complete() does nothing without a pending
        // callback.
        pending = callback;
        callback(AsyncUpload(State::Running, UploadResult()));
        if (!deferred)
            complete();
        return 42;
    }

    /// Ends the upload in flight with the configured outcome.
    void complete()
    {
        // Without an upload in flight this is a no-op, and clearing `pending` afterwards makes a
        // second call one too. `state` and `result` are read here and not when the upload started,
        // so a test may still change the outcome of a deferred upload while it is pending.
        if (pending)
            pending(AsyncUpload(state, result));
        pending = nullptr;
    }

    // With `lockAnswer` set, the storage is not asked: the reason, retry time and status come from
    // the canned answer, but the lock state is the one requested in this call, not the one stored
    // in the answer.
    LockUpdateResult changeLockState(const Authorization& auth, LockContext& lockCtx,
                                     LockState lock, const Attributes& attribs,
                                     std::chrono::seconds timeout, SocketPoll& poll) override
    {
        if (lockAnswer)
            return LockUpdateResult{lockAnswer->reason, lockAnswer->retryAfter, lockAnswer->status,
                                    lock};
        return LocalStorage::changeLockState(auth, lockCtx, lock, attribs, timeout, poll);
    }

    // With `deferLocks` the update is only reported as Running, and its callback and requested
    // state are kept for answerLock(). There is one slot, so a second deferred update would
    // overwrite the first; the broker's refusal of overlapping updates, tested below, keeps that
    // from happening.
    void changeLockStateAsync(const Authorization& auth, LockContext& lockCtx, LockState lock,
                              const Attributes& attribs, SocketPoll& poll,
                              const AsyncLockStateCallback& callback) override
    {
        if (!deferLocks)
            return LocalStorage::changeLockStateAsync(auth, lockCtx, lock, attribs, poll, callback);
        pendingLock = callback;
        pendingLockState = lock;
        callback(AsyncLockUpdate(AsyncLockUpdate::State::Running, LockUpdateResult()));
    }

    /// Answers the lock update in flight with `status` and `reason`.
    void answerLock(LockUpdateResult::Status status, const std::string& reason = "")
    {
        // The slot is emptied before the callback runs, so a new lock update started from within
        // the callback can be stored without being wiped afterwards. There must be an update in
        // flight, since the callback is called without a check. The explicit null is needed
        // because a moved-from callback is not guaranteed to be empty.
        const AsyncLockStateCallback callback = std::move(pendingLock);
        pendingLock = nullptr;
        callback(AsyncLockUpdate(AsyncLockUpdate::State::Complete,
                                 LockUpdateResult{reason, std::nullopt, status, pendingLockState}));
    }

    /// A storage with locks says so when it makes the document available.
    std::string downloadToJail(const Authorization& auth, LockContext& lockCtx,
                               const std::string& templateUri,
                               const std::map<std::string, std::string>& options) override
    {
        lockCtx.supportsLocks = locks;
        return LocalStorage::downloadToJail(auth, lockCtx, templateUri, options);
    }

    // Copied from TestBroker::storageLocks when the storage is made, and passed to the lock
    // context on download. Setting it after the document was made available has no effect on the
    // context already filled in.
    bool locks = false;
    bool deferLocks = false;
    AsyncLockStateCallback pendingLock;
    LockState pendingLockState = LockState::LOCK;
    // True by default, so tests that look at the file on disk get the real local upload. Tests of
    // outcomes turn it off after opening a view, as the storage does not exist for them before
    // that.
    bool passThrough = true;
    bool deferred = false;
    State state = State::Complete;
    UploadResult result;
    // Cumulative over the storage's life. Tests compare it with an absolute count or with a value
    // taken just before the step they check.
    int uploads = 0;
    Attributes lastAttributes;
    Authorization lastAuthorization;
    AsyncUploadCallback pending;
    // Stays in force until reset: every synchronous lock change gets this same answer, which lets
    // the lock test fail four times in a row from one assignment.
    std::optional<LockUpdateResult> lockAnswer;
};

/// A broker whose storage is the upload double and whose passes the test runs.
class TestBroker final : public DocumentBroker
{
public:
    using DocumentBroker::autoSaveAndStop;
    using DocumentBroker::checkActivities;
    using DocumentBroker::DocumentBroker;
    using DocumentBroker::passTimeoutMicroS;
    using DocumentBroker::terminateChild;

    // The broker's hook for making its storage, and the one place where `storageDouble` is set.
    // The raw pointer refers to the object whose ownership goes to the caller, so it is valid only
    // while the broker keeps that storage. `storageLocks` is read at this moment, so a test must
    // set it before it opens its first view.
    std::unique_ptr<StorageBase> createStorage(const Poco::URI& uri, const std::string& jailRoot,
                                               const std::string& jailPath) override
    {
        auto storage = std::make_unique<UploadDouble>(uri, jailRoot, jailPath, false,
                                                      AdditionalFilePocoUris());
        storage->locks = storageLocks;
        storageDouble = storage.get();
        return storage;
    }

    // Not owned. It is null until the broker has made its storage, and BrokerSaveTest::storage()
    // dereferences it unchecked, so tests open a view first.
    UploadDouble* storageDouble = nullptr;
    /// The storage made next supports locks.
    bool storageLocks = false;
};

// A test's handle on one client: the session the broker knows and the handler that records what
// the session writes. Both are shared pointers, so copying a View gives a second handle on the
// same client, and a View kept in a test keeps its session alive.
struct View
{
    std::shared_ptr<nettest::RecordingHandler> handler;
    std::shared_ptr<ClientSession> session;

    /// What the page got, once the view's queue was written out (on the broker's thread, which
    /// is the test's).
    std::vector<std::string> sent() const
    {
        // The huge capacity lets one call write out the whole queue. The result is the full
        // history since the view was opened, not just the new messages, so positions such as at(1)
        // are stable, and a test that wants only new messages must remember the earlier size.
        session->writeQueuedMessages(static_cast<std::size_t>(INT32_MAX));
        return handler->sent();
    }

    std::size_t count(const std::string& prefix) const
    {
        // rfind() with position 0 can match only at the start, so this counts messages that begin
        // with the prefix. Each comparison adds 1 or 0. The count covers the view's whole life,
        // which is why many tests take it before a step and expect that value plus one afterwards.
        std::size_t n = 0;
        for (const std::string& message : sent())
            n += message.rfind(prefix, 0) == 0;
        return n;
    }
    /// The last message that begins with `prefix`, or "".
    std::string last(const std::string& prefix) const
    {
        // The loop runs on after a match and overwrites `found`, so the newest matching message
        // wins.
        std::string found;
        for (const std::string& message : sent())
            if (message.rfind(prefix, 0) == 0)
                found = message;
        return found;
    }
};

/// The save outcome a view got last, parsed; null without one.
Poco::JSON::Object::Ptr lastSaveOutcome(const View& view)
{
    // "commandresult: " is 15 characters long, the blank included, so substr(15) starts at the
    // opening brace of the JSON. The null for a view without an outcome is what the tests'
    // ASSERT_TRUE checks before they read any field.
    const std::string message = view.last("commandresult: ");
    return message.empty() ? nullptr : JsonUtil::parseObject(message.substr(15));
}

// Holds a broker and a real kit that share one file but are not connected. A save takes three
// steps by hand: the broker writes a frame into the pipe, saveFrames() and kitReply() carry it to
// the kit and wait for the answer, and handleSaveResponse() gives that answer back. Because each
// step is a separate call, a test can drop, delay or alter a reply in between. Time moves only
// when a test changes `_offset`.
class BrokerSaveTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StorageBase::initialize();
        _broker = wsdtest::makeDocumentBroker<TestBroker>(_file.url());
        // The lambda reads `_offset` at each call, so adding to it moves the broker's time at
        // once, with no real waiting. It captures the fixture, so the broker must not ask for the
        // time once the fixture is gone.
        _broker->setClockForTest([this] { return _t0 + _offset; });
        _kitSocket = StreamSocket::createStreamSocket(
            std::string(), _pipe.a(), Socket::Type::Unix, false, StreamSocket::HostType::LocalHost,
            std::make_shared<nettest::RecordingHandler>());
        // For the broker this is its kit. What it sends goes into end a of the pipe and waits at
        // end b until kitFrames() reads it; no process is started and nothing answers by itself.
        _broker->setChildProcess(std::make_shared<ChildProcess>(100, "jail", "", _kitSocket));
        _kit = std::make_unique<kittest::KitHarness>(kittest::engine().makeKit());
        _kit->loadSession("1", _file.url());
        // Takes out the frames of the load, so that the waits in edit() and kitReply() match only
        // what their own commands caused.
        _kit->takeFrames();
    }

    void TearDown() override
    {
        // Each view and its page's handler hold one another until the view is let go.
        closeDocument();
        fakeSocketClose(_pipe.b());
    }

    /// Lets the views, the kit and the broker go, as the document's close does.
    void closeDocument()
    {
        // The test may have closed the document and dropped the broker itself, in which case
        // TearDown() comes here with a null broker. If only the document was closed, a second call
        // finds no views left and repeats nothing harmful.
        if (!_broker)
            return;
        // finalRemoveSession() and not removeSession(): the latter is the path of a view that
        // leaves, which starts a save when there are edits and can keep the session with the kit.
        // Here the sessions have to go whatever the document's state.
        for (const std::shared_ptr<ClientSession>& session : _views)
            _broker->getSessions().finalRemoveSession(session);
        _views.clear();
        _kit.reset();
        _broker->setChildProcess(nullptr);
    }

    /// A view `id` with an access token of its own that loaded the document and is live.
    View openView(const std::string& id, bool readonly = false)
    {
        // Goes through the broker's own session creation and registration, then sets by hand what
        // the kit's messages would bring about, since no kit is connected. `id` must be unique
        // within a test. A failed creation is reported and returns a View with a null session.
        View view;
        view.handler = std::make_shared<nettest::RecordingHandler>();
        view.session = _broker->getSessions().createNewClientSession(
            view.handler, id, Poco::URI(_file.url() + "?access_token=token" + id), readonly,
            RequestDetails(_file.url()));
        EXPECT_TRUE(view.session);
        if (!view.session)
            return view;
        // Noted before the session is registered, so closeDocument() lets it go even if
        // addSession() throws.
        _views.push_back(view.session);
        EXPECT_NO_THROW(_broker->getSessions().addSession(view.session));
        view.session->setState(ClientSession::SessionState::LIVE);
        // Called for every view opened, but only the first report counts: a repeated one changes
        // neither the load duration nor the saving time-out, as the broker state test below shows.
        _broker->setLoaded();
        return view;
    }

    /// What the broker sent the kit since the last call.
    std::vector<std::string> kitFrames()
    {
        std::vector<std::string> frames;
        // Reads until the pipe is empty, one packet for each frame. Reading consumes, so a frame
        // is returned by one call only; the copy in `_toKit` is what lets sentToKit() still find
        // frames that another helper has already taken.
        while (!nettest::nothingQueued(_pipe.b()))
            frames.push_back(nettest::readPacket(_pipe.b()));
        _toKit.insert(_toKit.end(), frames.begin(), frames.end());
        return frames;
    }

    /// Whether the broker ever sent the kit `frame`.
    bool sentToKit(const std::string& frame)
    {
        // Drains the pipe first, so a save waiting there ends up in `_toKit` and a later
        // saveFrames() will not return it. Fetch pending saves before asking this. The comparison
        // is for the whole frame, so "exit" does not match a longer frame that merely begins with
        // it.
        kitFrames();
        return std::find(_toKit.begin(), _toKit.end(), frame) != _toKit.end();
    }

    /// The poll thread's passes, a second apart on the broker's clock, until the broker stops
    /// (at most `passes`): each save it sends goes to the real kit, whose reply reaches the
    /// broker as `view` hands it over, and a successful one clears the modified flag as the
    /// kit's state message does.
    void runPasses(const View& view, int passes = 20)
    {
        // The stop is checked before each pass, so a broker that has stopped gets no further pass.
        // With the default of 20 the broker sees at most 20 seconds go by, and a caller must check
        // isStopped() itself, because running out of passes is not an error here.
        for (int i = 0; i < passes && !_broker->isStopped(); ++i)
        {
            // Moved before the pass, so that the time passed to checkActivities() and the time the
            // broker reads from its own clock are the same.
            _offset += 1s;
            _broker->checkActivities(_t0 + _offset);
            for (const std::string& save : saveFrames())
            {
                const Poco::JSON::Object::Ptr reply = kitReply(save);
                ASSERT_TRUE(reply);
                _broker->handleSaveResponse(view.session, reply);
                // Done after the reply was handled. A failed save leaves the flag set, so the
                // broker goes on seeing unsaved edits in the next pass.
                if (reply->getValue<bool>("success"))
                    _broker->setModified(false);
            }
        }
    }

    /// The saves among the broker's frames since the last call.
    std::vector<std::string> saveFrames()
    {
        // Frames of other kinds are left out of the result but are consumed all the same. A test
        // that waits for another command, such as the save-as of a conflict copy, must therefore
        // go through kitFrames() directly.
        std::vector<std::string> saves;
        for (std::string& frame : kitFrames())
            if (frame.rfind("child-", 0) == 0 &&
                frame.find(" save background= ") != std::string::npos)
                saves.push_back(std::move(frame));
        return saves;
    }

    /// An edit in the real kit, reported to the broker as the kit's state message would be.
    void edit(const std::string& text = "!")
    {
        // The text goes into the JSON as it is, so it must need no escaping. Each insertion lands
        // after the one before: from "Hello" the default gives "Hello!", and a following edit("?")
        // gives "Hello!?". The edit is made by the kit's session 1, the one loaded in SetUp().
        _kit->send(R"(child-1 kemo .kemo:InsertText {"Text":{"type":"string","value":")" + text +
                   R"("}})");
        // A document still modified after a failed save reports only its repaint.
        ASSERT_TRUE(_kit->waitForFrame(
            [](const std::string& f)
            {
                return f == "client-1 statechanged: .kemo:ModifiedStatus=true" ||
                       f.rfind("client-1 invalidatetiles:", 0) == 0;
            }));
        // Clears the frames of this edit, so that the next edit() cannot take an old repaint for
        // its own.
        _kit->takeFrames();
        // The activity is booked under view "1" whatever the test calls that view. The time comes
        // from the broker's clock, so where `_offset` stands when edit() is called decides when
        // the idle interval ends.
        _broker->updateLastModifyingActivityTime("1");
        _broker->setModified(true);
    }

    /// Hands `save` (one of the broker's frames) to the real kit; its reply.
    Poco::JSON::Object::Ptr kitReply(const std::string& save)
    {
        // The kit harness has loaded session 1 only, so the frame's own "child-N" is replaced:
        // "child-2 save background= ..." is sent as "child-1 save background= ...". The frame must
        // contain a blank, which those from saveFrames() do.
        _kit->send("child-1" + save.substr(save.find(' ')));
        const std::string prefix = "client-1 kemocommandresult: ";
        Poco::JSON::Object::Ptr reply;
        // On a wait that runs out the reply stays null and the test is marked as failed without
        // being ended here, so callers assert on the result before they use it.
        if (_kit->waitForFrame([&](const std::string& f) { return f.rfind(prefix, 0) == 0; }))
        {
            EXPECT_TRUE(JsonUtil::parseJSON(_kit->framesStartingWith(prefix).back(), reply));
        }
        _kit->takeFrames();
        EXPECT_TRUE(reply) << "the kit did not answer " << save;
        return reply;
    }

    /// Relays the one save the broker sent and hands it the kit's reply for `view`.
    void relaySave(const View& view)
    {
        // Expects exactly one save since the frames were last read, so a leftover or doubled save
        // fails here and not somewhere later. Unlike runPasses() it does not clear the broker's
        // modified flag: tests that depend on the cleared flag call setModified(false) themselves.
        const std::vector<std::string> saves = saveFrames();
        ASSERT_EQ(1u, saves.size());
        const Poco::JSON::Object::Ptr reply = kitReply(saves.front());
        ASSERT_TRUE(reply);
        _broker->handleSaveResponse(view.session, reply);
    }

    UploadDouble& storage() { return *_broker->storageDouble; }

    kittest::TempDocument _file;
    nettest::Pipe _pipe;
    std::shared_ptr<StreamSocket> _kitSocket;
    std::shared_ptr<TestBroker> _broker;
    std::unique_ptr<kittest::KitHarness> _kit;
    // Keeps the sessions opened so far for closeDocument(). It is in opening order, which the
    // asynchronous lock test uses when it takes the last one out.
    std::vector<std::shared_ptr<ClientSession>> _views;
    /// Every frame the broker sent the kit, in order.
    std::vector<std::string> _toKit;
    /// The broker's clock starts ahead of the times its records were made with.
    const Clock::time_point _t0 = Clock::now() + 1h;
    // Added to `_t0` this is the broker's present. Tests only move it forward, and mostly in two
    // steps around a limit: one millisecond short, then the last millisecond.
    Clock::duration _offset{0};
};

// ---- Load, edit, save --------------------------------------------------------------------------

TEST_F(BrokerSaveTest, SavedEditReachesTheFileAndTheUploadConfirmsItsSizeAndTime)
{
    const View view = openView("1");
    // Position 0 is skipped on purpose: the order checked starts with the permission, then the
    // file's info, then its time. For a file that cannot be written a "filemode:" message comes in
    // between, as the read-only test shows.
    EXPECT_EQ("perm: edit", view.sent().at(1));
    EXPECT_EQ("wopi: {\"BaseFileName\":\"test.odt\",\"UserCanWrite\":true}", view.sent().at(2));
    EXPECT_EQ("lastmodtime: " + LocalStorage::fileModifiedTime(_file.path()), view.sent().at(3));
    EXPECT_TRUE(view.session->isWritable());
    EXPECT_EQ(_file.url(), _broker->getJailedUri());

    edit();
    EXPECT_TRUE(_broker->getSaveUpload().manualSave(view.session, false, false, ""));
    EXPECT_EQ(Activity::Save, _broker->getDocState().activity());
    // A second save while this one runs is refused.
    EXPECT_FALSE(_broker->getSaveUpload().manualSave(view.session, false, false, ""));
    // Opening the view has already sent one "lastmodtime: ", so the save is checked by the
    // increase and not by the absolute count.
    const std::size_t before = view.count("lastmodtime: ");
    relaySave(view);

    EXPECT_EQ("Hello!\n", fileText(_file.path()));
    EXPECT_EQ(Activity::None, _broker->getDocState().activity());
    EXPECT_EQ(1, storage().uploads);
    const DocumentBroker::StorageManager& uploaded = _broker->getStorageManager();
    EXPECT_EQ(0u, uploaded.getFailureCount());
    EXPECT_EQ(static_cast<std::uint64_t>(FileUtil::Stat(_file.path()).size()),
              uploaded.getLastUploadSize());
    // The copy for upload, which keeps the saved file's times, goes once the upload took it.
    EXPECT_EQ(FileUtil::Stat(_file.path()).modifiedTime(), uploaded.getFileLastModifiedTime());
    EXPECT_TRUE(FileUtil::Stat(_file.path() + FileUtil::UploadingSuffix).missing());
    EXPECT_EQ(LocalStorage::fileModifiedTime(_file.path()),
              uploaded.getLastModifiedServerTimeString());
    EXPECT_EQ(before + 1, view.count("lastmodtime: "));
    EXPECT_EQ("lastmodtime: " + uploaded.getLastModifiedServerTimeString(),
              view.last("lastmodtime: "));
    // One save taken over makes version 1. The refused second save above leaves no trace in it.
    EXPECT_EQ(1, _broker->getSaveManager().getVersion());
    EXPECT_FALSE(_broker->getSaveUpload().isStorageOutdated());
}

// A failed upload keeps its copy beside the document for a retry, so something has to clear it
// away when no retry comes. Dropping the broker does that. The fixture's TearDown() then finds a
// null broker and has nothing more to let go.
TEST_F(BrokerSaveTest, ACopyForUploadThatWasNotTakenGoesWhenTheDocumentCloses)
{
    const View view = openView("1");
    storage().passThrough = false;
    storage().result.result = Result::FAILED;
    edit();
    ASSERT_TRUE(_broker->getSaveUpload().manualSave(view.session, false, false, ""));
    relaySave(view);
    const std::string copy = _file.path() + FileUtil::UploadingSuffix;
    EXPECT_TRUE(FileUtil::Stat(copy).isFile()) << "kept for the upload's retry";

    closeDocument();
    _broker.reset();
    EXPECT_TRUE(FileUtil::Stat(copy).missing());
}

// The simulated fault lasts as long as the `unwritable` object, so it must be in place before the
// view opens, which is when the permission is decided. The additional "filemode:" message takes
// position 2 and moves "wopi: " to position 3.
TEST_F(BrokerSaveTest, FileThatCannotBeWrittenOpensReadOnlyWithItsFileMode)
{
    // Root may write anything: the write test is made to fail instead.
    const FileUtil::FailForTest unwritable(FileUtil::FaultOp::OpenWrite, _file.path(), EACCES);
    const View view = openView("1");
    EXPECT_EQ("perm: readonly", view.sent().at(1));
    EXPECT_EQ("filemode:{\"readOnly\": true, \"readOnlyFile\": true, \"editComment\": false, "
              "\"manageRedlines\": false, \"viewModeExtensions\": \"\"}",
              view.sent().at(2));
    EXPECT_EQ("wopi: {\"BaseFileName\":\"test.odt\",\"UserCanWrite\":false}", view.sent().at(3));
    EXPECT_FALSE(view.session->isWritable());
}

// ---- Conflict with a file changed behind the document's back ----------------------------------

TEST_F(BrokerSaveTest, ChangedFileRefusesUnconfirmedSavesUntilTheUserKeepsTheirVersion)
{
    const View view = openView("1");
    edit();
    const std::string other = "The other version\n";
    writeBehindTheBrokersBack(_file.path(), other);

    // With true as its first argument autoSave() does not wait for the idle or autosave interval,
    // so a false result here is due to the changed file and not to the clock.
    EXPECT_FALSE(_broker->getSaveUpload().autoSave(true, true, false));
    EXPECT_TRUE(_broker->isDocumentChangedInStorage());
    EXPECT_EQ(1u, view.count("error: cmd=storage kind=documentconflict errordetail="));
    // The user's plain save asks again; nothing reaches the kit.
    EXPECT_FALSE(_broker->getSaveUpload().manualSave(view.session, false, false, ""));
    EXPECT_EQ(2u, view.count("error: cmd=storage kind=documentconflict"));
    EXPECT_TRUE(saveFrames().empty());
    EXPECT_EQ(other, fileText(_file.path()));

    // The user keeps their version.
    _broker->getSaveUpload().saveAndForceUploadToStorage(view.session);
    relaySave(view);
    EXPECT_EQ("Hello!\n", fileText(_file.path()));
    EXPECT_FALSE(_broker->isDocumentChangedInStorage());
    EXPECT_TRUE(storage().lastAttributes.isForced());

    // Our own save is no change behind our back.
    edit("?");
    // The forced save has given the file a new time. Were the broker still comparing with the time
    // it knew before, it would take its own write for another program's and refuse this save.
    EXPECT_TRUE(_broker->getSaveUpload().autoSave(true, true, false));
    relaySave(view);
    EXPECT_EQ("Hello!?\n", fileText(_file.path()));
    EXPECT_FALSE(_broker->isDocumentChangedInStorage());
}

// The leaving view would normally trigger a save that overwrites the file. With the file changed
// by another program no save reaches the kit, the view is told of the conflict, and the unload is
// requested while the session stays live.
TEST_F(BrokerSaveTest, ChangedFileSurvivesTheSaveOfTheLastViewLeaving)
{
    const View view = openView("1");
    edit();
    const std::string other = "Written by another program\n";
    writeBehindTheBrokersBack(_file.path(), other);

    _broker->getSessions().removeSession(view.session);
    EXPECT_TRUE(saveFrames().empty());
    EXPECT_EQ(other, fileText(_file.path()));
    EXPECT_EQ(1u, view.count("error: cmd=storage kind=documentconflict"));
    // The view stays with the kit, so that the unload can keep its edits in a copy.
    EXPECT_EQ(ClientSession::SessionState::LIVE, view.session->getState());
    EXPECT_TRUE(_broker->getDocState().isUnloadRequested());
}

// ---- The kit's save replies --------------------------------------------------------------------

TEST_F(BrokerSaveTest, SaveRepliesAreReadByOutcome)
{
    // One row for each way a reply can be read. The rows run against one document and broker, so
    // text and versions accumulate and the checks are on differences. A row after "Failure" also
    // shows that a good save brings the failure count back to 0.
    struct Case
    {
        const char* name;
        bool edit;
        bool failWrite;
        /// Drop "success" from the kit's reply, after (with `touch`) a new time on the file.
        bool dropSuccess;
        bool touch;
        bool failed;
        int newVersions;
    };
    const Case cases[] = {
        {"Success", true, false, false, false, false, 1},
        {"Unmodified", false, false, false, false, false, 0},
        {"NoSuccessSameTime", false, false, true, false, false, 0},
        {"Failure", true, true, false, false, true, 0},
        {"NoSuccessNewTime", true, false, true, true, false, 1},
    };
    const View view = openView("1");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.edit)
            edit();
        const int version = _broker->getSaveManager().getVersion();
        const std::size_t failures = view.count("commandresult: ");
        const std::string before = fileText(_file.path());
        if (c.failWrite)
        {
            // Arms an I/O error for the engine's next save only. The file must then still hold the
            // text from before, although the kit has the new edit in memory.
            ASSERT_TRUE(
                kittest::engine().failNextSave(_kit->document()->getOVKitDocument().get(), EIO));
        }
        // The third argument is true for the rows without an edit. A frame is still sent in those
        // rows, and it is the kit's reply that shows nothing new was written.
        ASSERT_TRUE(_broker->getSaveUpload().manualSave(view.session, false, !c.edit, ""));
        const std::vector<std::string> saves = saveFrames();
        ASSERT_EQ(1u, saves.size());
        Poco::JSON::Object::Ptr reply = kitReply(saves.front());
        ASSERT_TRUE(reply);
        if (c.dropSuccess)
            reply->remove("success");
        // A reply without "success" leaves the file's time as the evidence: unchanged means no new
        // version, changed means one. The extra five seconds make the difference certain even if
        // the kit's write fell into the same clock tick as the previous one.
        if (c.touch)
            std::filesystem::last_write_time(_file.path(),
                                             std::filesystem::last_write_time(_file.path()) + 5s);
        _broker->handleSaveResponse(view.session, reply);

        EXPECT_EQ(Activity::None, _broker->getDocState().activity());
        EXPECT_EQ(version + c.newVersions, _broker->getSaveManager().getVersion());
        EXPECT_EQ(c.failed ? 1u : 0u, _broker->getSaveManager().getFailureCount());
        EXPECT_EQ(failures + (c.failed ? 1 : 0), view.count("commandresult: "));
        if (c.failed)
        {
            const Poco::JSON::Object::Ptr outcome = lastSaveOutcome(view);
            ASSERT_TRUE(outcome);
            EXPECT_EQ("false", outcome->get("success").toString());
            EXPECT_EQ("Could not save the document", outcome->get("result").toString());
            EXPECT_EQ(before, fileText(_file.path()));
        }
        // The kit's own write is ours, never a conflict.
        EXPECT_FALSE(_broker->isDocumentChangedInStorage());
    }
}

// The broker must tell replies apart when a save was given up and another one has begun. If it
// took the late reply for the running save, it would end that activity and upload a file that does
// not yet hold the last edit.
TEST_F(BrokerSaveTest, LateReplyOfATimedOutSaveIsDropped)
{
    const View view = openView("1");
    _broker->getSaveManager().setSavingTimeout(5s);
    edit();
    ASSERT_TRUE(_broker->getSaveUpload().manualSave(view.session, false, false, ""));
    const std::vector<std::string> saves = saveFrames();
    ASSERT_EQ(1u, saves.size());

    // The kit holds the save inside the engine; meanwhile the broker's time-out ends it.
    TVKitDocument* const doc = _kit->document()->getOVKitDocument().get();
    // Armed before the save is sent, as the save could otherwise be over before there is anything
    // to pause.
    ASSERT_TRUE(kittest::engine().pauseSave(doc));
    std::atomic<bool> timedOut{false};
    // Two threads are needed because kitReply() blocks this one until the kit answers, and the kit
    // answers only once the save is resumed. The helper thread waits for the pause, plays the
    // broker's pass at 6s, past the 5s time-out, and then lets the save go on.
    std::thread broker(
        [&]
        {
            if (kittest::engine().waitForPausedSave(doc))
            {
                // The test's thread waits inside the kit: the broker is this thread's alone.
                _offset = 6s;
                _broker->checkActivities(_t0 + _offset);
                timedOut = _broker->getDocState().activity() == Activity::None;
            }
            // Outside the condition, so the save is resumed even when the wait for the pause
            // failed. The main thread could otherwise stay in its wait for a reply.
            kittest::engine().resumeSave(doc);
        });
    const Poco::JSON::Object::Ptr reply = kitReply(saves.front());
    // After the join `_offset` and the broker belong to the test's thread again, so nothing that
    // reads them may be moved above it.
    broker.join();
    ASSERT_TRUE(timedOut);
    ASSERT_TRUE(reply);
    EXPECT_EQ(1u, _broker->getSaveManager().getFailureCount());

    // The next save is sent; the late reply is not taken for it.
    edit("?");
    ASSERT_TRUE(_broker->getSaveUpload().manualSave(view.session, false, false, ""));
    _broker->handleSaveResponse(view.session, reply);
    EXPECT_EQ(Activity::Save, _broker->getDocState().activity());
    EXPECT_EQ(0, storage().uploads);
    EXPECT_EQ(0, _broker->getSaveManager().getVersion());

    // The answer to the second save is the one that counts: version 1, the failure count back at 0
    // and both edits in the file.
    relaySave(view);
    EXPECT_EQ(Activity::None, _broker->getDocState().activity());
    EXPECT_EQ(1, _broker->getSaveManager().getVersion());
    EXPECT_EQ(0u, _broker->getSaveManager().getFailureCount());
    EXPECT_EQ("Hello!?\n", fileText(_file.path()));
    EXPECT_FALSE(_broker->isDocumentChangedInStorage());
}

// A user's save is not refused while an autosave runs, though it would be while another user's
// save runs. It is held back: one frame goes out at first, and the second is sent while the
// autosave's reply is being handled. Both count, hence version 2.
TEST_F(BrokerSaveTest, UserSaveDuringAnAutosaveFollowsItWithItsOwnReply)
{
    const View view = openView("1");
    edit();
    ASSERT_TRUE(_broker->getSaveUpload().autoSave(true, true, false));
    EXPECT_TRUE(_broker->getSaveUpload().manualSave(view.session, true, false, "custom"));
    const std::vector<std::string> first = saveFrames();
    ASSERT_EQ(1u, first.size());
    const Poco::JSON::Object::Ptr autosaveReply = kitReply(first.front());
    ASSERT_TRUE(autosaveReply);
    _broker->handleSaveResponse(view.session, autosaveReply);

    // The user's save went out once the autosave was answered.
    const std::vector<std::string> second = saveFrames();
    ASSERT_EQ(1u, second.size());
    EXPECT_EQ(Activity::Save, _broker->getDocState().activity());
    // The fourth argument of manualSave() is the extended data. It must belong to the user's own
    // save and not to the autosave that happened to run before it.
    EXPECT_EQ("custom", _broker->getNextStorageAttributes().getExtendedData());
    const Poco::JSON::Object::Ptr userReply = kitReply(second.front());
    ASSERT_TRUE(userReply);
    EXPECT_EQ("true", userReply->get("success").toString());
    _broker->handleSaveResponse(view.session, userReply);
    EXPECT_EQ(Activity::None, _broker->getDocState().activity());
    EXPECT_EQ(2, _broker->getSaveManager().getVersion());
}

// ---- Renaming ----------------------------------------------------------------------------------

TEST_F(BrokerSaveTest, RenameRefusesBadNamesAndExistingFilesAndRenamesInItsFolder)
{
    const View view = openView("1");
    // Names that could lead out of the folder, contain a separator or a control character, or are
    // empty. They are refused before anything starts, so no save frame may follow.
    for (const char* name : {"..", "a/b", "tab\there", ""})
    {
        EXPECT_EQ("error: cmd=renamefile kind=invalid",
                  _broker->getSaveUpload().handleRenameFileCommand("1", name))
            << name;
    }
    EXPECT_TRUE(saveFrames().empty());

    struct Case
    {
        const char* name;
        bool existing;
        bool failRename;
        bool renamed;
    };
    // The order matters. The first two rows leave the document where it is, while the last moves
    // it away from `_file.path()`, after which no further row could begin from the same state.
    const Case cases[] = {{"ExistingTarget", true, false, false},
                          {"RenameFails", false, true, false},
                          {"Renamed", false, false, true}};
    // The +1 keeps the trailing slash, so a file name can be appended directly.
    const std::string folder = _file.path().substr(0, _file.path().rfind('/') + 1);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string target = folder + c.name + ".odt";
        if (c.existing)
            std::ofstream(target) << "keep me\n";
        // Lives for one turn of the loop, so the simulated rename fault is gone before the next
        // row starts.
        std::optional<FileUtil::FailForTest> failure;
        if (c.failRename)
            failure.emplace(FileUtil::FaultOp::Rename, target, EACCES);

        const std::size_t blocked = view.count("blockui: rename");
        // An empty string means the command was accepted, not that the rename is done. The
        // document is saved first, and the file is renamed while the kit's reply is handled in
        // relaySave() below.
        EXPECT_EQ("", _broker->getSaveUpload().handleRenameFileCommand("1", std::string(c.name) +
                                                                                ".odt"));
        EXPECT_EQ(Activity::Rename, _broker->getDocState().activity());
        EXPECT_EQ(blocked + 1, view.count("blockui: rename"));
        // While it runs, the same name is taken again silently and another one is refused.
        EXPECT_EQ("", _broker->getSaveUpload().handleRenameFileCommand("1", std::string(c.name) +
                                                                                ".odt"));
        EXPECT_EQ("error: cmd=renamefile kind=conflict",
                  _broker->getSaveUpload().handleRenameFileCommand("1", "Other.odt"));
        EXPECT_EQ(blocked + 1, view.count("blockui: rename"));
        relaySave(view);

        // After a failed rename the broker does not become idle at once but waits in
        // SyncFileTimestamp. The ten seconds added below end that wait, so the next row starts
        // from None.
        EXPECT_EQ(c.renamed ? Activity::None : Activity::SyncFileTimestamp,
                  _broker->getDocState().activity());
        EXPECT_EQ(blocked + 1, view.count("unblockui: "));
        if (!c.renamed)
        {
            EXPECT_EQ("error: cmd=renamefile kind=failed", view.last("error: cmd=renamefile"));
            EXPECT_EQ("Hello\n", fileText(_file.path()));
            EXPECT_EQ(c.existing ? "keep me\n" : "<missing>", fileText(target));
            // The failed rename's retry grace passes.
            _offset += 10s;
            _broker->checkActivities(_t0 + _offset);
            EXPECT_EQ(Activity::None, _broker->getDocState().activity());
            continue;
        }
        EXPECT_EQ("<missing>", fileText(_file.path()));
        EXPECT_EQ("Hello\n", fileText(target));
        EXPECT_EQ("renamefile: filename=Renamed.odt url=file://" + target,
                  view.last("renamefile: "));
        EXPECT_EQ(1u, view.count("close: reloadafterrename"));
    }
}

// ---- Upload outcomes ---------------------------------------------------------------------------

struct UploadCase
{
    // Also the name of the generated test and the text PrintTo() writes.
    const char* name;
    State state;
    Result result;
    /// What the saving view and the other view get (message prefixes; "" for nothing).
    const char* toSaver;
    // When empty, the test checks that the other view gets no "error: " at all, so a failure that
    // concerns only the saving view does not disturb the others.
    const char* toOther;
    /// The save outcome every view gets; "" for none.
    const char* outcome;
    Activity activityAfter;
    // Last and with a default, so that most rows can leave it out of their initializer list. When
    // true, the saver's token is invalidated before the save.
    bool expiredToken = false;
};

// GoogleTest finds this by argument-dependent lookup. Without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const UploadCase& c, std::ostream* os)
{
    *os << c.name;
}

class UploadOutcomeTest : public BrokerSaveTest, public testing::WithParamInterface<UploadCase>
{
};

// A single body serves all rows. The outcome is set on the storage double after both views are
// open, the edit is saved through the kit, and the messages caused by the upload are compared with
// the row.
TEST_P(UploadOutcomeTest, ViewsLearnTheOutcomeAndAFailedUploadKeepsWhatItCarried)
{
    const UploadCase& c = GetParam();
    const View saver = openView("1");
    const View other = openView("2");
    storage().passThrough = false;
    storage().state = c.state;
    storage().result.result = c.result;
    storage().result.reason = "Quota \"exceeded\"";
    if (c.expiredToken)
        saver.session->invalidateAuthorizationToken();

    edit();
    ASSERT_TRUE(_broker->getSaveUpload().manualSave(saver.session, false, false, "ext"));
    // Taken after the save was requested and before the reply is relayed. Since sent() returns the
    // whole history, cutting off this many messages leaves just those that the reply and the
    // upload caused.
    const std::size_t saverBefore = saver.sent().size();
    const std::size_t otherBefore = other.sent().size();
    relaySave(saver);
    ASSERT_EQ(1, storage().uploads);
    std::vector<std::string> toSaver = saver.sent();
    toSaver.erase(toSaver.begin(), toSaver.begin() + saverBefore);
    std::vector<std::string> toOther = other.sent();
    toOther.erase(toOther.begin(), toOther.begin() + otherBefore);
    const auto got = [](const std::vector<std::string>& messages, const std::string& prefix)
    {
        return std::any_of(messages.begin(), messages.end(),
                           [&](const std::string& m) { return m.rfind(prefix, 0) == 0; });
    };

    if (*c.toSaver)
    {
        EXPECT_TRUE(got(toSaver, c.toSaver)) << testing::PrintToString(toSaver);
    }
    if (*c.toOther)
    {
        EXPECT_TRUE(got(toOther, c.toOther)) << testing::PrintToString(toOther);
    }
    else
        EXPECT_FALSE(got(toOther, "error: ")) << testing::PrintToString(toOther);

    if (*c.outcome)
    {
        for (const View* view : {&saver, &other})
        {
            const Poco::JSON::Object::Ptr outcome = lastSaveOutcome(*view);
            ASSERT_TRUE(outcome);
            EXPECT_EQ("save", outcome->get("command").toString());
            EXPECT_EQ("false", outcome->get("success").toString());
            EXPECT_EQ(c.outcome, outcome->get("result").toString());
            // The storage's reason, its double quotes made single.
            EXPECT_EQ("Quota 'exceeded'", outcome->get("errorMsg").toString());
        }
    }
    else
        EXPECT_FALSE(got(toSaver, "commandresult: ")) << testing::PrintToString(toSaver);
    EXPECT_EQ(c.activityAfter, _broker->getDocState().activity());

    const DocumentBroker::StorageManager& uploads = _broker->getStorageManager();
    // An upload still running has neither failed nor succeeded, so the checks of counts and
    // carried attributes below do not apply.
    if (c.state == State::Running)
    {
        EXPECT_TRUE(uploads.isUploading());
        return;
    }
    // Both parts have to agree. Rows with State::None or State::Error carry Result::OK and still
    // count as failures, because the result means nothing unless the upload was completed.
    const bool ok = c.state == State::Complete && c.result == Result::OK;
    EXPECT_EQ(ok ? 0u : 1u, uploads.getFailureCount());
    EXPECT_EQ(c.expiredToken, _broker->getSaveUpload().isLastResortUploadFailed());
    if (!ok)
    {
        // The next upload carries what this one did.
        const StorageBase::Attributes& pending =
            _broker->getSaveUpload().getCurrentStorageAttributes();
        // A failed upload must not use up its attributes. The user's change and the extended data
        // stay with the current attributes for the next attempt, while the last ones, those of the
        // last successful upload, remain without them.
        EXPECT_TRUE(pending.isUserModified());
        EXPECT_EQ("ext", pending.getExtendedData());
        EXPECT_FALSE(_broker->getSaveUpload().getLastStorageAttributes().isUserModified());
    }
}

// "Failed" is the one row that ends in SyncFileTimestamp: its result leaves `definitelyFailed`
// unset, so the host may still have written the file and the broker waits before it goes on.
// "ChangedInStorage" and "Conflict" are different results with the same messages.
const UploadCase UploadCases[] = {
    {"Ok", State::Complete, Result::OK, "lastmodtime: ", "lastmodtime: ", "", Activity::None},
    {"DiskFull", State::Complete, Result::DISKFULL, "error: cmd=storage kind=savediskfull",
     "error: cmd=storage kind=savediskfull", "Disk full", Activity::None},
    {"TooLarge", State::Complete, Result::TOOLARGE, "error: cmd=storage kind=savetoolarge",
     "error: cmd=storage kind=savetoolarge", "Too large", Activity::None},
    {"Unauthorized", State::Complete, Result::UNAUTHORIZED, "tokenexpired", "", "", Activity::None},
    {"ChangedInStorage", State::Complete, Result::DOC_CHANGED,
     "error: cmd=storage kind=documentconflict", "error: cmd=storage kind=documentconflict",
     "Conflict: Document changed in storage", Activity::None},
    {"Conflict", State::Complete, Result::CONFLICT, "error: cmd=storage kind=documentconflict",
     "error: cmd=storage kind=documentconflict", "Conflict: Document changed in storage",
     Activity::None},
    {"PreconditionRequired", State::Complete, Result::PRECONDITION,
     "error: cmd=storage kind=saveprecondition", "error: cmd=storage kind=saveprecondition",
     "Precondition required", Activity::None},
    {"Failed", State::Complete, Result::FAILED, "error: cmd=storage kind=savefailed", "",
     "Save failed", Activity::SyncFileTimestamp},
    {"StateNone", State::None, Result::OK, "error: cmd=storage kind=savefailed", "",
     "Could not upload document to storage", Activity::None},
    {"StateError", State::Error, Result::OK, "error: cmd=storage kind=savefailed", "",
     "Could not upload document to storage", Activity::None},
    {"ErrorOfALastResort", State::Error, Result::OK, "error: cmd=storage kind=savefailed", "",
     "Could not upload document to storage", Activity::None, true},
    {"Running", State::Running, Result::OK, "", "", "", Activity::None},
};

INSTANTIATE_TEST_SUITE_P(Outcomes, UploadOutcomeTest, testing::ValuesIn(UploadCases),
                         testsupport::ByName());

// Two kinds of failure follow one another. After a refusal with a definite answer the same file is
// not offered again until a newer save exists. After a failure without one, the hash of what was
// sent is kept and the upload is retried once the grace is over.
TEST_F(BrokerSaveTest, RefusedUploadWaitsForANewerSaveAndFailedHostWriteIsRemembered)
{
    const View view = openView("1");
    storage().passThrough = false;
    storage().result.result = Result::PRECONDITION;
    edit();
    ASSERT_TRUE(_broker->getSaveUpload().manualSave(view.session, false, false, ""));
    relaySave(view);
    EXPECT_TRUE(_broker->getSaveUpload().isUploadRefused());
    EXPECT_EQ(DocumentBroker::NeedToUpload::No, _broker->getSaveUpload().needToUploadToStorage());

    // A newer save is uploaded again; the host then fails without a definite answer.
    ASSERT_TRUE(waitForNewerFileTime(_file.path()));
    storage().result.result = Result::FAILED;
    // Ten seconds are more than the pacing of uploads and saves asks for, so the second save and
    // its upload are not held back.
    _offset += 10s;
    edit("?");
    ASSERT_TRUE(_broker->getSaveUpload().manualSave(view.session, false, false, ""));
    relaySave(view);
    EXPECT_EQ(2, storage().uploads);
    EXPECT_FALSE(_broker->getSaveUpload().isUploadRefused());
    EXPECT_EQ(FileUtil::sha256Base64(_file.path() + FileUtil::UploadingSuffix),
              _broker->getSaveUpload().getLastUploadedFileHash());
    EXPECT_EQ(Activity::SyncFileTimestamp, _broker->getDocState().activity());
    // The host's grace (the minimum time between uploads) passes, then the upload is retried.
    _offset += 4999ms;
    _broker->checkActivities(_t0 + _offset);
    EXPECT_EQ(Activity::SyncFileTimestamp, _broker->getDocState().activity());
    _offset += 1ms;
    _broker->checkActivities(_t0 + _offset);
    EXPECT_EQ(Activity::None, _broker->getDocState().activity());
    storage().result.result = Result::OK;
    // The kit has reported the document saved; the timed save check of this pass finds
    // nothing to do, the next pass retries the upload.
    _broker->setModified(false);
    _broker->checkActivities(_t0 + _offset);
    EXPECT_EQ(2, storage().uploads);
    _broker->checkActivities(_t0 + _offset);
    EXPECT_EQ(3, storage().uploads);
    EXPECT_EQ(0u, _broker->getStorageManager().getFailureCount());
}

// ---- Upload pacing after a failure, on the broker's clock -------------------------------------

TEST_F(BrokerSaveTest, FailedUploadIsRetriedOnlyAfterTheSlowerOfIntervalAndItsDuration)
{
    struct Case
    {
        const char* name;
        std::chrono::milliseconds duration;
        bool closing;
        std::chrono::milliseconds wait;
    };
    // The wait is the larger of 5000ms and the upload's own duration, and a tenth of that while
    // closing. An upload of 200ms gives 5000ms, or 500ms when closing; one of 8000ms gives 8000ms,
    // or 800ms.
    const Case cases[] = {{"Fast", 200ms, false, 5000ms},
                          {"FastWhileClosing", 200ms, true, 500ms},
                          {"Slow", 8000ms, false, 8000ms},
                          {"SlowWhileClosing", 8000ms, true, 800ms}};
    const View view = openView("1");
    storage().passThrough = false;
    storage().deferred = true;
    storage().result.result = Result::FAILED;
    // With a definite failure there is no grace for a host that may still be writing, so the
    // pacing is the one thing that delays the next upload.
    storage().result.definitelyFailed = true;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // An hour is far beyond the longest wait in the table, so the failure of the previous row
        // no longer counts.
        _offset += 1h;
        // A forced upload is never held back; this one fails after `duration`.
        _broker->getSaveUpload().uploadToStorage(view.session, true);
        // Read after the forced upload has started, so that upload is included and the checks
        // below concern the unforced attempts alone.
        const int uploads = storage().uploads;
        // The upload is deferred, so moving the clock between its start and complete() is what
        // gives it its duration.
        _offset += c.duration;
        storage().complete();
        _broker->getDocState().setUnloadRequested(c.closing);

        _offset += c.wait - 1ms;
        _broker->getSaveUpload().uploadToStorage(view.session, false);
        EXPECT_EQ(uploads, storage().uploads);
        _offset += 1ms;
        _broker->getSaveUpload().uploadToStorage(view.session, false);
        EXPECT_EQ(uploads + 1, storage().uploads);
        // Ends the upload that the last check let through. Left in flight, it would be mixed up
        // with the forced one of the next row.
        storage().complete();
        _broker->getDocState().setUnloadRequested(false);
    }
}

// ---- Tokens and locks --------------------------------------------------------------------------

TEST_F(BrokerSaveTest, UnauthorizedUploadsAskForThreeTokensThenGiveUp)
{
    const View view = openView("1");
    storage().passThrough = false;
    storage().result.result = Result::UNAUTHORIZED;
    // A reference into the session and not a copy, so the loop sees what the broker changes and
    // resetAccessToken() acts on the credential that the next upload uses.
    Authorization& auth = view.session->getAuthorization();

    // No failed upload: a new token starts nothing.
    _broker->onTokenRefreshed(view.session);
    EXPECT_EQ(0, storage().uploads);

    edit();
    ASSERT_TRUE(_broker->getSaveUpload().manualSave(view.session, false, false, ""));
    relaySave(view);
    // The first upload, before the loop, brings the first request for a token. Each turn then
    // answers it and causes one more upload: attempt 1 makes the second, attempt 3 the fourth.
    // That fourth refusal is answered with the final error and not with another "tokenexpired".
    for (int attempt = 1; attempt <= 3; ++attempt)
    {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(static_cast<std::size_t>(attempt), view.count("tokenexpired"));
        EXPECT_EQ(Authorization::Type::TokenRefresh, auth.getType());
        EXPECT_EQ(attempt, view.session->getTokenRefreshAttempts());
        // The page answers with a new token; the retry waits out the pacing.
        auth.resetAccessToken("fresh" + std::to_string(attempt), Authorization::duration(0));
        // More than the 5000ms that must pass after a failed upload. Without it onTokenRefreshed()
        // could not start the retry in the same call.
        _offset += 6s;
        _broker->onTokenRefreshed(view.session);
        EXPECT_EQ(attempt + 1, storage().uploads);
        EXPECT_EQ("fresh" + std::to_string(attempt), storage().lastAuthorization.getData());
    }
    EXPECT_EQ(3u, view.count("tokenexpired"));
    EXPECT_EQ(1u, view.count("error: cmd=storage kind=saveunauthorized"));
    EXPECT_EQ(Authorization::Type::Expired, auth.getType());
    const Poco::JSON::Object::Ptr outcome = lastSaveOutcome(view);
    ASSERT_TRUE(outcome);
    EXPECT_EQ("Invalid or expired access token", outcome->get("result").toString());
}

// Three forced uploads, two of which reach the storage. The first asks the page for a token, the
// second is refused while that request is open and ends the matter, and the third is not tried at
// all because the last resort has already failed.
TEST_F(BrokerSaveTest, UnauthorizedUploadWhileWaitingForATokenGivesUpAtOnce)
{
    const View view = openView("1");
    storage().passThrough = false;
    storage().result.result = Result::UNAUTHORIZED;
    _broker->getSaveUpload().uploadToStorage(view.session, true);
    EXPECT_EQ(1u, view.count("tokenexpired"));

    // The page has not answered: the credential still waits for its refresh.
    _broker->getSaveUpload().uploadToStorage(view.session, true);
    EXPECT_EQ(1u, view.count("tokenexpired"));
    EXPECT_EQ(1u, view.count("error: cmd=storage kind=saveunauthorized"));
    // The expired token was tried once as a last resort, with the type it had.
    EXPECT_EQ(Authorization::Type::Token, storage().lastAuthorization.getType());
    EXPECT_TRUE(_broker->getSaveUpload().isLastResortUploadFailed());
    _broker->getSaveUpload().uploadToStorage(view.session, true);
    EXPECT_EQ(2, storage().uploads);
}

TEST_F(BrokerSaveTest, LocksAreCheckedThenTakenAndRefreshFailuresAreToleratedThrice)
{
    using Status = StorageBase::LockUpdateResult::Status;
    using Lock = StorageBase::LockState;
    const View editor = openView("1");
    const View reader = openView("2", true);
    // A view asked for read-only stays so on a file that may be written.
    EXPECT_TRUE(reader.session->isReadOnly());
    EXPECT_FALSE(reader.session->isEditable());
    EXPECT_EQ("perm: readonly", reader.sent().at(1));
    std::string error;

    // For a read-only session asking for the lock is an error, whereas releasing it succeeds, so a
    // reader can go through the unlock path without being treated as a failure.
    EXPECT_FALSE(_broker->getStorageLock().updateStorageLockState(*reader.session, Lock::LOCK,
                                                                  error, 0s, nullptr, nullptr));
    EXPECT_EQ("Readonly session", error);
    EXPECT_TRUE(_broker->getStorageLock().updateStorageLockState(*reader.session, Lock::UNLOCK,
                                                                 error, 0s, nullptr, nullptr));
    EXPECT_TRUE(_broker->getStorageLock().attemptLock(*editor.session, error));
    EXPECT_EQ(Lock::LOCK, _broker->getLockContext().lockState);

    // Three transient refresh failures are waited out; the fourth makes the view read-only.
    storage().lockAnswer = StorageBase::LockUpdateResult{"busy", 10s, Status::RETRY, Lock::LOCK};
    // The clock stands still during the loop, so attemptLock() itself does not wait for
    // `retryNotBefore`; it only records it as the present plus the storage's 10s. The calls return
    // true although the refresh failed, and the view can go on editing.
    for (unsigned attempt = 1; attempt <= 3; ++attempt)
    {
        EXPECT_TRUE(_broker->getStorageLock().attemptLock(*editor.session, error));
        EXPECT_EQ(attempt, _broker->getLockContext().transientFailures);
        EXPECT_EQ(_t0 + _offset + 10s, _broker->getLockContext().retryNotBefore);
    }
    // The fourth failure in a row is final: the storage's reason goes to the page and the counter
    // starts again from 0.
    EXPECT_FALSE(_broker->getStorageLock().attemptLock(*editor.session, error));
    EXPECT_EQ(0u, _broker->getLockContext().transientFailures);
    EXPECT_EQ("lockfailed:busy", editor.sent().back());
    EXPECT_TRUE(editor.session->isReadOnly());
    EXPECT_TRUE(editor.session->isLockFailed());

    // An expired credential asks the storage nothing.
    storage().lockAnswer.reset();
    // The canned answer was removed first, so the refusal checked next can only come from the
    // expired credential. The recorded lock state stays as it was.
    editor.session->invalidateAuthorizationToken();
    EXPECT_FALSE(_broker->getStorageLock().updateStorageLockState(*editor.session, Lock::UNLOCK,
                                                                  error, 0s, nullptr, nullptr));
    EXPECT_EQ("Expired authorization token", error);
    EXPECT_EQ(Lock::LOCK, _broker->getLockContext().lockState);
}

// Follows lock updates whose answer comes later than the request. The recorded lock state may
// change only with a successful answer, and each answer must find its request and its session, or
// be dropped with a log entry.
TEST_F(BrokerSaveTest, AsynchronousLockUpdatesAreSettledByTheStoragesLaterAnswer)
{
    using Status = StorageBase::LockUpdateResult::Status;
    using Lock = StorageBase::LockState;
    // Reads the flag from the text of the state dump, so it depends on the exact wording and
    // indentation of that line.
    const auto inFlight = [&]
    {
        std::ostringstream dump;
        _broker->dumpState(dump);
        return dump.str().find("\n  lock update in flight: true\n") != std::string::npos;
    };
    const View editor = openView("1");
    const View other = openView("2");
    std::string error;

    // Local storage answers at once.
    EXPECT_TRUE(
        _broker->getStorageLock().updateStorageLockStateAsync(editor.session, Lock::LOCK, error));
    EXPECT_FALSE(inFlight());
    EXPECT_EQ(Lock::LOCK, _broker->getLockContext().lockState);

    // A storage that answers later: one update at a time, settled by its answer.
    Log::CaptureForTest log(Log::Level::Trace);
    storage().deferLocks = true;
    EXPECT_TRUE(
        _broker->getStorageLock().updateStorageLockStateAsync(editor.session, Lock::UNLOCK, error));
    EXPECT_TRUE(log.contains("Async locking of [" + _broker->getDocKeyForLog() +
                             "] is in progress during Activity::None"));
    EXPECT_TRUE(inFlight());
    // The request alone changes nothing: the old state holds until answerLock(), so a storage that
    // refuses leaves no wrong state behind.
    EXPECT_EQ(Lock::LOCK, _broker->getLockContext().lockState);
    EXPECT_FALSE(
        _broker->getStorageLock().updateStorageLockStateAsync(other.session, Lock::LOCK, error));
    EXPECT_EQ("Lock update in flight", error);
    storage().answerLock(Status::OK);
    EXPECT_FALSE(inFlight());
    EXPECT_EQ(Lock::UNLOCK, _broker->getLockContext().lockState);

    // A failed answer reaches its session; an answer without a request is only logged.
    EXPECT_TRUE(
        _broker->getStorageLock().updateStorageLockStateAsync(other.session, Lock::LOCK, error));
    storage().answerLock(Status::FAILED, "taken");
    EXPECT_EQ("lockfailed:taken", other.sent().back());
    EXPECT_TRUE(other.session->isReadOnly());
    EXPECT_TRUE(
        _broker->getStorageLock().updateStorageLockStateAsync(editor.session, Lock::LOCK, error));
    // A copy taken before answerLock() empties the slot. It is used to answer the same request
    // twice; the second answer finds no request any more.
    const StorageBase::AsyncLockStateCallback answer = storage().pendingLock;
    storage().answerLock(Status::OK);
    answer(StorageBase::AsyncLockUpdate(StorageBase::AsyncLockUpdate::State::Complete, {}));
    EXPECT_TRUE(
        log.contains("There is no asynchronous lock-state update request to process callback"));

    // The session left before the answer: nothing is applied to it.
    {
        // In a scope of its own, because the session has to be gone when the answer comes. The
        // broker's reference goes with finalRemoveSession(), the fixture's with pop_back(), which
        // hits the right one as this view was opened last, and the test's own at the closing
        // brace.
        const View leaving = openView("3");
        EXPECT_TRUE(_broker->getStorageLock().updateStorageLockStateAsync(leaving.session,
                                                                          Lock::UNLOCK, error));
        _broker->getSessions().finalRemoveSession(leaving.session);
        _views.pop_back();
    }
    storage().answerLock(Status::OK);
    EXPECT_TRUE(log.contains("RequestingSession no longer exists"));
    // Still the state from the editor's last successful lock: the UNLOCK answered for the vanished
    // session was not applied.
    EXPECT_EQ(Lock::LOCK, _broker->getLockContext().lockState);
}

TEST_F(BrokerSaveTest, ALockRefusedByTheStoragesLaterAnswerLeavesTheEditingViewReadOnly)
{
    // Must come before openView(), since the flag is copied when the storage is made. Only then
    // does the document count as one with locks.
    _broker->storageLocks = true;
    const View view = openView("1");
    EXPECT_FALSE(view.session->isReadOnly());
    storage().deferLocks = true;
    _broker->getStorageLock().lockIfEditing(view.session);
    EXPECT_FALSE(view.session->isReadOnly()) << "not before the answer";
    storage().answerLock(StorageBase::LockUpdateResult::Status::FAILED, "held elsewhere");
    EXPECT_TRUE(view.session->isReadOnly());
    EXPECT_FALSE(view.session->isWritable());
    EXPECT_EQ("lockfailed:held elsewhere", view.last("lockfailed:"));
}

// ---- Document state ----------------------------------------------------------------------------

TEST(BrokerStateTest, SavingTimeoutIsFourTimesTheLoadAtLeastFiveSecondsAndSetOnce)
{
    struct Case
    {
        std::chrono::milliseconds load;
        std::chrono::seconds timeout;
    };
    // The time-out is four times the load time in seconds, but no less than five. 1000ms gives 4s
    // and is raised to 5s; 1300ms gives 5.2s and becomes 5s; 1500ms gives 6s; 2400ms gives 9.6s
    // and becomes 10s, so the value is rounded and not cut off.
    const Case cases[] = {{1000ms, 5s}, {1300ms, 5s}, {1500ms, 6s}, {2400ms, 10s}, {0ms, 5s}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.load.count());
        const auto broker = wsdtest::makeBroker("timeout");
        std::chrono::milliseconds offset = c.load;
        // Time is counted from the broker's own creation, so the load duration is exactly `offset`
        // however long the real set-up took.
        broker->setClockForTest([&broker, &offset] { return broker->getCreateTime() + offset; });
        broker->setLoaded();
        EXPECT_EQ(c.load, broker->getLoadDuration());
        EXPECT_EQ(c.timeout, broker->getSaveManager().getSavingTimeout());
        EXPECT_EQ(DocumentBroker::DocumentState::Status::Live, broker->getDocState().status());

        // A second load report changes nothing.
        offset += 10s;
        broker->setLoaded();
        EXPECT_EQ(c.load, broker->getLoadDuration());
        EXPECT_EQ(c.timeout, broker->getSaveManager().getSavingTimeout());
        // The lambda refers to the local `broker` and `offset`, and `offset` is destroyed before
        // `broker`. The clock is taken out first, so that nothing asks for the time through a
        // dangling reference.
        broker->setClockForTest(nullptr);
    }
}

// ---- Closing with unsaved edits ----------------------------------------------------------------
//
// One test per way of closing, each on its fresh broker and kit; each asserts the file on disk
// once the broker has stopped and told its kit to exit.

TEST_F(BrokerSaveTest, LastViewClosingSavesItsEditsBeforeTheKitExits)
{
    const View view = openView("1");
    edit();
    // Marks the page as gone on its own account. The removal that follows is therefore a normal
    // leave with unsaved edits, and it is this removal that starts the save.
    view.session->setCloseFrame();
    _broker->getSessions().removeSession(view.session);
    runPasses(view);

    EXPECT_EQ("Hello!\n", fileText(_file.path()));
    ASSERT_TRUE(_broker->isStopped());
    EXPECT_EQ("unloading", _broker->getCloseReason());
    EXPECT_FALSE(sentToKit("exit"));
    // Stopping and ending the kit are separate steps. The broker's stop sends no "exit"; this call
    // does, and by then the file is known to be written.
    _broker->terminateChild(_broker->getCloseReason());
    EXPECT_TRUE(sentToKit("exit"));
    EXPECT_EQ(0u, _broker->getSessions().getSessionCount());
}

// Without a view a document would normally be unloaded. A detached one is saved when the view
// leaves but stays loaded, so three passes must not stop it, and it takes an explicit
// closeDocument() to do so.
TEST_F(BrokerSaveTest, DetachedDocumentIsSavedWhenItsViewLeavesAndClosesWithoutLoss)
{
    const View view = openView("1");
    edit();
    _broker->setDetached(true);
    view.session->setCloseFrame();
    _broker->getSessions().removeSession(view.session);
    runPasses(view, 3);
    EXPECT_EQ("Hello!\n", fileText(_file.path()));
    EXPECT_FALSE(_broker->isStopped()) << "a detached document stays loaded";

    // The shell closes the tab.
    _broker->closeDocument("closed");
    runPasses(view);
    ASSERT_TRUE(_broker->isStopped());
    EXPECT_EQ("closed", _broker->getCloseReason());
    EXPECT_EQ("Hello!\n", fileText(_file.path()));
}

TEST_F(BrokerSaveTest, QuittingSavesAnOpenViewsEditsFirst)
{
    const View view = openView("1");
    edit();
    // Sets flags for the whole process and not just for this broker.
    SigUtil::requestShutdown();
    runPasses(view);
    // Before the assertions on purpose: one that ends the test early would otherwise leave the
    // shutdown request standing for the tests that run after it.
    SigUtil::resetTerminationFlags();

    EXPECT_EQ("Hello!\n", fileText(_file.path()));
    ASSERT_TRUE(_broker->isStopped());
    EXPECT_EQ("recycling", _broker->getCloseReason());
}

// With the kit gone there is nobody left to write the edits. The broker must still stop, leave the
// last saved file as it is, and log the loss as an error instead of waiting for a save that cannot
// happen.
TEST_F(BrokerSaveTest, KitGoneLeavesTheLastSavedFileWholeAndReportsTheLoss)
{
    const View view = openView("1");
    edit();
    const Log::CaptureForTest log("error");
    _broker->disconnectedFromKit(true);
    _broker->autoSaveAndStop("docdisconnected");

    EXPECT_EQ("Hello\n", fileText(_file.path()));
    ASSERT_TRUE(_broker->isStopped());
    EXPECT_EQ("docdisconnected", _broker->getCloseReason());
    EXPECT_TRUE(log.contains("Cannot save because CanSave::NoKit though NeedToSave::Yes_Modified. "
                             "May have data loss, but must stop"));
}

// When the file was changed by another program, closing cannot write over it and must not drop the
// edits either. The broker has the kit save them under a new name in the same folder, and stops
// only once the kit has answered.
TEST_F(BrokerSaveTest, ConflictKeepsTheEditsInACopyAndTheOtherFileUntouched)
{
    const View view = openView("1");
    edit();
    const std::string other = "Written by another program\n";
    writeBehindTheBrokersBack(_file.path(), other);
    EXPECT_FALSE(_broker->getSaveUpload().autoSave(true, true, false));
    ASSERT_TRUE(_broker->isDocumentChangedInStorage());

    _broker->closeDocument("closed");
    EXPECT_FALSE(_broker->isStopped()) << "not before the copy is saved";
    const std::string copy =
        std::filesystem::path(_file.path()).parent_path() / "test (conflict copy).odt";
    EXPECT_TRUE(std::filesystem::exists(copy)) << "its name is taken at once";

    // The kit saves the copy; its answer reaches the broker.
    std::vector<std::string> saveAs;
    // Read through kitFrames(), as saveFrames() would discard this command.
    for (const std::string& frame : kitFrames())
        if (frame.rfind("child-1 saveas url=", 0) == 0)
            saveAs.push_back(frame);
    ASSERT_EQ(1u, saveAs.size());
    EXPECT_TRUE(_broker->hasSaveAtKit());
    // Sent as it is: the filter above has already made sure that it is addressed to child-1, the
    // session the harness loaded.
    _kit->send(saveAs.front());
    ASSERT_TRUE(_kit->waitForFrame([](const std::string& f)
                                   { return f.rfind("client-1 saveas: ", 0) == 0; }));
    // A save-as is answered by an ordinary client message and not by a save result, so it enters
    // through the broker's handling of kit input. Handling it is also what lets the broker stop.
    _broker->handleInput(std::make_shared<Message>(
        _kit->framesStartingWith("client-1 saveas: ").front(), Message::Dir::Out));

    EXPECT_EQ("Hello!\n", fileText(copy));
    EXPECT_EQ(other, fileText(_file.path()));
    ASSERT_TRUE(_broker->isStopped());
    EXPECT_EQ("closed", _broker->getCloseReason());
    EXPECT_EQ(1u, view.count("error: cmd=storage kind=conflictcopy errordetail="));
}

// A time-out ends the activity, but the kit may still be writing. If the broker stopped then and
// told the kit to exit, the edits could be lost, so hasSaveAtKit() holds the stop until an answer
// has come.
TEST_F(BrokerSaveTest, SavePastItsTimeoutHoldsTheStopUntilTheKitAnswers)
{
    const View view = openView("1");
    _broker->getSaveManager().setSavingTimeout(5s);
    edit();
    view.session->setCloseFrame();
    _broker->getSessions().removeSession(view.session);
    const std::vector<std::string> saves = saveFrames();
    ASSERT_EQ(1u, saves.size());

    // The kit holds the save inside the engine, past the time-out and many passes of the loop.
    TVKitDocument* const doc = _kit->document()->getOVKitDocument().get();
    ASSERT_TRUE(kittest::engine().pauseSave(doc));
    std::atomic<bool> held{false};
    std::thread broker(
        [&]
        {
            if (kittest::engine().waitForPausedSave(doc))
            {
                // The test's thread waits inside the kit: the broker is this thread's alone.
                _offset = 6s;
                // Ten passes, at 6s, 7s and so on up to 15s, all beyond the 5s time-out and
                // without the kit having answered.
                for (int pass = 0; pass < 10; ++pass, _offset += 1s)
                    _broker->checkActivities(_t0 + _offset);
                held = _broker->getDocState().activity() == Activity::None &&
                       _broker->hasSaveAtKit() && !_broker->isStopped() && !sentToKit("exit");
            }
            kittest::engine().resumeSave(doc);
        });
    const Poco::JSON::Object::Ptr reply = kitReply(saves.front());
    broker.join();
    ASSERT_TRUE(held) << "the time-out ends the save activity, not the wait for the kit";
    ASSERT_TRUE(reply);

    // Late as it is, this reply is used: no newer save was sent in the meantime, unlike in the
    // test of the dropped reply. It takes back the failure that the time-out had counted, and its
    // upload is the only one.
    _broker->handleSaveResponse(view.session, reply);
    _broker->setModified(false);
    EXPECT_FALSE(_broker->hasSaveAtKit());
    EXPECT_EQ(0u, _broker->getSaveManager().getFailureCount()) << "the late save succeeded";
    runPasses(view);
    EXPECT_EQ("Hello!\n", fileText(_file.path()));
    ASSERT_TRUE(_broker->isStopped());
    EXPECT_EQ(1, storage().uploads);
    EXPECT_FALSE(sentToKit("exit"));
    _broker->terminateChild(_broker->getCloseReason());
    EXPECT_TRUE(sentToKit("exit"));
}

// The view whose save failed has left, so the message has to reach whoever is still there, here a
// read-only view. The error is also logged, once, and the file keeps its old text.
TEST_F(BrokerSaveTest, FailedLastSaveIsReportedToTheViewsLeft)
{
    const View editor = openView("1");
    const View reader = openView("2", /*readonly=*/true);
    edit();
    ASSERT_TRUE(kittest::engine().failNextSave(_kit->document()->getOVKitDocument().get(), EIO));
    const Log::CaptureForTest log("error");
    editor.session->setCloseFrame();
    _broker->getSessions().removeSession(editor.session);
    relaySave(editor);

    EXPECT_EQ("Hello\n", fileText(_file.path()));
    EXPECT_EQ(1u, log.count("The last save of docKey ["));
    const Poco::JSON::Object::Ptr outcome = lastSaveOutcome(reader);
    ASSERT_TRUE(outcome);
    EXPECT_EQ("false", outcome->get("success").toString());
    EXPECT_NE("", outcome->get("errorMsg").toString());
    // The editor stays with the kit while its edits are not saved.
    EXPECT_EQ(ClientSession::SessionState::LIVE, editor.session->getState());
}

// Starting None is not an activity and is refused. Ending twice is harmless and leaves None, after
// which the next activity can start.
TEST(BrokerStateTest, ActivitiesRunOneAtATime)
{
    const auto broker = wsdtest::makeBroker("activities");
    EXPECT_FALSE(broker->startActivity(Activity::None));
    EXPECT_TRUE(broker->startActivity(Activity::Save));
    EXPECT_FALSE(broker->startActivity(Activity::Rename));
    EXPECT_EQ(Activity::Save, broker->getDocState().activity());
    broker->endActivity();
    broker->endActivity();
    EXPECT_EQ(Activity::None, broker->getDocState().activity());
    EXPECT_TRUE(broker->startActivity(Activity::Rename));

    EXPECT_FALSE(broker->hasSeenStateCommand(".kemo:TrackChanges"));
    broker->markStateCommandSeen(".kemo:TrackChanges");
    EXPECT_TRUE(broker->hasSeenStateCommand(".kemo:TrackChanges"));
}

} // namespace

// ---- Timed saves, stopping and the poll's storage checks --------------------------------------

TEST_F(BrokerSaveTest, TimedSavesComeAfterTheIdleIntervalOrAfterTheAutosaveInterval)
{
    const View view = openView("1");
    // The limits are read from the broker and not written down here, so the test holds for other
    // settings as long as the two assertions below are met.
    const std::chrono::milliseconds idle = _broker->getSaveManager().getIdleSaveInterval();
    const std::chrono::milliseconds autosave = _broker->getSaveManager().getAutosaveInterval();
    ASSERT_GT(idle.count(), 0);
    // The part about edits that never rest needs room for several steps of half an idle interval
    // before the autosave is due.
    ASSERT_GT(autosave, 2 * idle);
    EXPECT_FALSE(_broker->getSaveUpload().autoSave(false, true, false)) << "nothing to save";
    // The intervals count from the last save.
    edit();
    ASSERT_TRUE(_broker->getSaveUpload().manualSave(view.session, false, false, ""));
    relaySave(view);

    // The idle save: once the edits have rested for the idle interval.
    edit("?");
    _offset += idle - 1ms;
    EXPECT_FALSE(_broker->getSaveUpload().autoSave(false, true, false));
    EXPECT_TRUE(saveFrames().empty());
    _offset += 1ms;
    EXPECT_TRUE(_broker->getSaveUpload().autoSave(false, true, false));
    relaySave(view);
    EXPECT_EQ("Hello!?\n", fileText(_file.path()));

    // Edits that never rest: the autosave interval after the last save brings the next one.
    const Clock::time_point saved = _t0 + _offset;
    // The steps are half an idle interval long and each renews the activity time, so the edits
    // never rest long enough for an idle save. Only the broker's records are touched here; the
    // kit's document stays unchanged.
    for (_offset += idle / 2; _t0 + _offset < saved + autosave; _offset += idle / 2)
    {
        _broker->updateLastModifyingActivityTime("1");
        _broker->setModified(true);
        EXPECT_FALSE(_broker->getSaveUpload().autoSave(false, true, false));
    }
    EXPECT_TRUE(saveFrames().empty());
    // The last step could overshoot the limit, so the offset is set to exactly one autosave
    // interval after the save. The last activity is at most half an idle interval old, which
    // leaves the autosave interval as the only cause of this save.
    _offset = saved - _t0 + autosave;
    EXPECT_TRUE(_broker->getSaveUpload().autoSave(false, true, false));
    EXPECT_EQ(1u, saveFrames().size());
}

// With no edits there is nothing to wait for: the broker stops within the call, and the kit is not
// asked to save.
TEST_F(BrokerSaveTest, StoppingWithNothingToSaveStopsAtOnce)
{
    const View view = openView("1");
    _broker->autoSaveAndStop("closed");
    ASSERT_TRUE(_broker->isStopped());
    EXPECT_EQ("closed", _broker->getCloseReason());
    EXPECT_TRUE(saveFrames().empty());
}

TEST_F(BrokerSaveTest, StoppingWaitsTwoSecondsForAModifiedFlagLeftOverFromASave)
{
    const View view = openView("1");
    edit();
    ASSERT_TRUE(_broker->getSaveUpload().manualSave(view.session, false, false, ""));
    relaySave(view);
    // The kit never clears its flag, though the save covered every edit.
    _broker->setModified(true);
    Log::CaptureForTest log(Log::Level::Information);
    _offset += 1999ms;
    _broker->autoSaveAndStop("closed");
    EXPECT_FALSE(_broker->isStopped());
    EXPECT_TRUE(log.contains("but will wait for isModified to clear."));
    // The next pass comes when the wait is over, not at the poll's idle wait.
    EXPECT_EQ(1000, _broker->passTimeoutMicroS(_t0 + _offset));
    _offset += 1ms;
    _broker->autoSaveAndStop("closed");
    ASSERT_TRUE(_broker->isStopped());
    EXPECT_TRUE(log.contains("even with isModified, which is not clearing."));
    EXPECT_TRUE(saveFrames().empty());
}

TEST_F(BrokerSaveTest, StoppingSavesNoSoonerThanTheMinimumTimeBetweenSaves)
{
    const View view = openView("1");
    edit();
    ASSERT_TRUE(_broker->getSaveUpload().manualSave(view.session, false, false, ""));
    relaySave(view);
    // Puts the edit just after the save in the broker's time, so that it counts as not covered by
    // it.
    _offset += 1ms;
    edit("?");
    const std::chrono::milliseconds minimum = _broker->getSaveManager().getMinTimeBetweenRequests();
    ASSERT_GT(minimum.count(), 2);
    // Together with the 1ms above this is one millisecond short of the minimum counted from the
    // save, hence the 1000 microseconds expected as the time to the next pass.
    _offset += minimum - 2ms;
    _broker->autoSaveAndStop("closed");
    EXPECT_TRUE(saveFrames().empty()) << "too soon";
    EXPECT_EQ(1000, _broker->passTimeoutMicroS(_t0 + _offset)) << "the next pass saves";
    _offset += 1ms;
    _broker->autoSaveAndStop("closed");
    relaySave(view);
    EXPECT_EQ("Hello!?\n", fileText(_file.path()));
    EXPECT_FALSE(_broker->isStopped()) << "a later pass stops it";
    // Takes the part of the kit's state message. With the flag still set the next call would wait
    // for it to clear instead of stopping.
    _broker->setModified(false);
    _broker->autoSaveAndStop("closed");
    EXPECT_TRUE(_broker->isStopped());
}

TEST_F(BrokerSaveTest, AClosingDocumentRetriesAFailedUploadTheMomentTheHostHadItsTime)
{
    const View view = openView("1");
    storage().passThrough = false;
    storage().result.result = Result::FAILED;
    _broker->getDocState().setCloseRequested();
    // The wait between passes of a closing document that has nothing pending, kept for comparison:
    // the grace below must be shorter, or it would not be the reason for the pass to come earlier.
    const std::int64_t windingDown = _broker->passTimeoutMicroS(_t0 + _offset);

    // The host may still be writing an upload it did not answer: the first wait is its grace.
    _broker->getSaveUpload().uploadToStorage(view.session, true);
    ASSERT_EQ(Activity::SyncFileTimestamp, _broker->getDocState().activity());
    const std::chrono::milliseconds grace =
        _broker->getStorageManager().getMinTimeBetweenRequests() / 4;
    ASSERT_LT(std::chrono::microseconds(grace).count(), windingDown);
    EXPECT_EQ(std::chrono::microseconds(grace).count(), _broker->passTimeoutMicroS(_t0 + _offset));
    // Then no pass waits: not the one that ends the wait, nor the one that goes on from there.
    _offset += grace;
    // Zero and not the usual wait, as the grace ends at this very instant and the pass that ends
    // it is already due.
    EXPECT_EQ(0, _broker->passTimeoutMicroS(_t0 + _offset));
    _broker->checkActivities(_t0 + _offset);
    EXPECT_EQ(Activity::None, _broker->getDocState().activity());
    EXPECT_EQ(0, _broker->passTimeoutMicroS(_t0 + _offset));
    // That pass takes the next step: with no saved copy left to upload, the document stops.
    _broker->checkActivities(_t0 + _offset);
    EXPECT_TRUE(_broker->isStopped());
}

TEST_F(BrokerSaveTest, ATokenRefreshThatIsNotAnsweredInTimeEndsTheViewsCredential)
{
    const View first = openView("1");
    const View second = openView("2");
    const Clock::time_point start = _t0 + _offset;
    for (const View* view : {&first, &second})
        view->session->getAuthorization().startTokenRefresh(60s, start);

    // The times are handed to the passes directly and `_offset` is left alone. Both refreshes
    // began at `start` with 60s allowed, so 59s must change nothing and 60s is the first moment at
    // which one counts as unanswered.
    _broker->checkActivities(start + 59s);
    EXPECT_EQ(0u, first.count("error: cmd=storage kind=saveunauthorized"));
    _broker->checkActivities(start + 60s);
    // One view a pass; the second's turn comes in the next.
    EXPECT_EQ("error: cmd=storage kind=saveunauthorized", first.last("error:"));
    EXPECT_TRUE(first.session->getAuthorization().isExpired());
    EXPECT_EQ(0u, second.count("error: cmd=storage kind=saveunauthorized"));
    // The failed outcome goes to all views, so the second has it already, while its own credential
    // is still waiting for its turn.
    const Poco::JSON::Object::Ptr outcome = lastSaveOutcome(second);
    ASSERT_TRUE(outcome);
    EXPECT_EQ("Invalid or expired access token", outcome->get("result").toString());
    _broker->checkActivities(start + 61s);
    EXPECT_EQ(1u, second.count("error: cmd=storage kind=saveunauthorized"));
    // Still one: a credential that has ended is not reported again in later passes.
    EXPECT_EQ(1u, first.count("error: cmd=storage kind=saveunauthorized"));
}

TEST_F(BrokerSaveTest, AnUnloadAfterTooManyFailedUploadsStopsWithStoreFailed)
{
    const View view = openView("1");
    storage().passThrough = false;
    storage().result.result = Result::FAILED;
    storage().result.definitelyFailed = true;
    // Forced uploads skip the pacing, and the definite failure skips the grace, so five failures
    // can be collected without moving the clock.
    for (int i = 0; i < 5; ++i)
        _broker->getSaveUpload().uploadToStorage(view.session, true);
    ASSERT_EQ(5u, _broker->getStorageManager().getFailureCount());

    // Starts after the uploads, so what it captures comes from the passes that close the document
    // and not from the five failures themselves.
    Log::CaptureForTest log(Log::Level::Error);
    _broker->getDocState().setCloseRequested();
    runPasses(view, 3);
    ASSERT_TRUE(_broker->isStopped());
    EXPECT_EQ("storefailed", _broker->getCloseReason());
    EXPECT_TRUE(log.contains("Failed to store the document and reached maximum retry count of 5 "
                             "Save failures: 0, Upload failures: 5"));
}

TEST_F(BrokerSaveTest, TheFirstTileSentGivesEveryViewTheLoadTimingsOnce)
{
    const View first = openView("1");
    const View second = openView("2");
    // Recorded twice on purpose: the timings describe the load and must not be repeated when
    // further tiles are sent.
    _broker->getKitMessages().recordFirstTileSent();
    _broker->getKitMessages().recordFirstTileSent();
    for (const View* view : {&first, &second})
    {
        EXPECT_EQ(1u, view->count("serverloadtimings:"));
        EXPECT_NE(std::string::npos, view->last("serverloadtimings:").find(" firstTileSent="));
    }
}

// The fixture always loads its text document into the real kit, so this test sets up its own
// broker, pipe and view for the other file type. Nothing is saved, so there is no kit at the far
// end of the pipe, and the last three lines do by hand what the fixture's TearDown() does.
TEST(BrokerViewOnlyTest, AViewOnlyFileOpensForCommentsAndItsModifiedFlagSavesNothing)
{
    StorageBase::initialize();
    const kittest::TempDocument pdf("paper.pdf", "%PDF-1.4\n");
    const auto broker = wsdtest::makeDocumentBroker<TestBroker>(pdf.url());
    nettest::Pipe pipe;
    const auto kitSocket = StreamSocket::createStreamSocket(
        std::string(), pipe.a(), Socket::Type::Unix, false, StreamSocket::HostType::LocalHost,
        std::make_shared<nettest::RecordingHandler>());
    broker->setChildProcess(std::make_shared<ChildProcess>(100, "jail", "", kitSocket));
    View view;
    view.handler = std::make_shared<nettest::RecordingHandler>();
    view.session = broker->getSessions().createNewClientSession(
        view.handler, "1", Poco::URI(pdf.url()), false, RequestDetails(pdf.url()));
    ASSERT_TRUE(view.session);
    ASSERT_NO_THROW(broker->getSessions().addSession(view.session));
    view.session->setState(ClientSession::SessionState::LIVE);
    broker->setLoaded();

    EXPECT_TRUE(view.session->isReadOnly());
    EXPECT_TRUE(view.session->isAllowChangeComments());
    EXPECT_EQ(1u, view.count("filemode:{\"readOnly\": true, \"editComment\": true"));
    // The engine's modified flag counts for nothing in a file that is only viewed.
    broker->setModified(true);
    EXPECT_EQ(NeedToSave::No, broker->needToSaveToDisk());
    EXPECT_FALSE(broker->isPossiblyModified());
    EXPECT_NE(std::string::npos, broker->getStateDump().find("\n  isViewFileExtension: true\n"));

    broker->getSessions().finalRemoveSession(view.session);
    broker->setChildProcess(nullptr);
    fakeSocketClose(pipe.b());
}
