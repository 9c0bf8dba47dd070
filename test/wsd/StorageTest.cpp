// Storage: URI validation, access-token blanking, local storage on real files, dumps, and the
// absence of access tokens from every log line of a request's way to its storage.

#include "wsd/Storage.hpp"

#include "common/Authorization.hpp"
#include "common/Exceptions.hpp"
#include "common/DesktopPaths.hpp"
#include "common/FileUtil.hpp"
#include "common/Log.hpp"
#include "common/Uri.hpp"
#include "net/SocketPoll.hpp"
#include "wsd/RequestDetails.hpp"

#include "test/TempFolder.hpp"
#include "test/CaseNames.hpp"

#include <Poco/URI.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

// --- Validation ------------------------------------------------------------------------------

struct ValidateCase
{
    const char* name;
    std::string uri;
    StorageBase::StorageType expected;
};

// GoogleTest finds this by the argument's type, so it has to stay in the namespace of
// ValidateCase. Failures then show the row's name and not the bytes of the struct.
void PrintTo(const ValidateCase& c, std::ostream* os)
{
    *os << c.name;
}

class StorageValidateTest : public testing::TestWithParam<ValidateCase>
{
protected:
    // Runs once before the first row. The other tests in these suites also initialise the storage
    // before they validate or create one.
    static void SetUpTestSuite() { StorageBase::initialize(); }
};

TEST_P(StorageValidateTest, ClassifiesAndCreates)
{
    const ValidateCase& c = GetParam();
    const bool serverExisted = fs::exists("/server");
    // Trace is needed because the test also relies on a message being absent, which proves nothing
    // if its level is not captured.
    Log::CaptureForTest capture(Log::Level::Trace);

    const Poco::URI uri(c.uri);
    EXPECT_EQ(c.expected, StorageBase::validate(uri, false));

    // Neither this folder nor the document has to exist: classifying a URI and creating its
    // storage are checked without fetching anything.
    const std::string jail = "/nonexistent-jail";
    if (c.expected == StorageBase::StorageType::FileSystem)
    {
        const std::unique_ptr<StorageBase> storage =
            StorageBase::create(uri, jail, jail, false, AdditionalFilePocoUris());
        ASSERT_NE(nullptr, dynamic_cast<LocalStorage*>(storage.get()));
        // For the localhost rows too the path begins at /tmp/, so the host was removed and not put
        // in front of it.
        EXPECT_EQ(0u, static_cast<LocalStorage&>(*storage).getLocalPath().find("/tmp/")) << c.uri;
        return;
    }

    EXPECT_THROW(StorageBase::create(uri, jail, jail, false, AdditionalFilePocoUris()),
                 BadRequestException);
    // The constructor refuses the URI by itself, so code that goes round create() does not get a
    // storage for it either.
    EXPECT_THROW(LocalStorage(uri, jail, jail, false, AdditionalFilePocoUris()), std::exception);
    EXPECT_TRUE(capture.contains("Unsupported URI ["));
    // Nothing looked for the file: a refused host never becomes a path.
    EXPECT_FALSE(capture.contains("Getting info for local uri"));
    EXPECT_EQ(serverExisted, fs::exists("/server"));
}

// The last two rows hold %00 and %0A, which become a NUL and a line feed once the path is decoded.
// The NUL would end the name early in a C call, and the line feed could split a log line. The Http
// row shows that localhost as host does not make another scheme acceptable.
INSTANTIATE_TEST_SUITE_P(
    Uris, StorageValidateTest,
    testing::Values(
        ValidateCase{"NoScheme", "/tmp/a.odt", StorageBase::StorageType::FileSystem},
        ValidateCase{"FileSchemeEmptyHost", "file:///tmp/a.odt",
                     StorageBase::StorageType::FileSystem},
        ValidateCase{"Localhost", "file://localhost/tmp/a.odt",
                     StorageBase::StorageType::FileSystem},
        ValidateCase{"LocalhostAnyCase", "file://LocalHost/tmp/a.odt",
                     StorageBase::StorageType::FileSystem},
        ValidateCase{"OtherHostRefused", "file://server/share/a.odt",
                     StorageBase::StorageType::Unsupported},
        ValidateCase{"Https", "https://server/a.odt", StorageBase::StorageType::Unsupported},
        ValidateCase{"Http", "http://localhost/a.odt", StorageBase::StorageType::Unsupported},
        ValidateCase{"OtherScheme", "zira:/tmp/a.odt", StorageBase::StorageType::Unsupported},
        ValidateCase{"NulInPath", "file:///tmp/a%00b.odt", StorageBase::StorageType::Unsupported},
        ValidateCase{"LineFeedInPath", "/tmp/a%0Ab.odt", StorageBase::StorageType::Unsupported}),
    testsupport::ByName());

// --- Access-token blanking -------------------------------------------------------------------

TEST(StorageBlankingTest, EveryTokenValueGoesAndOtherQueriesStayAsTheyWere)
{
    struct Case
    {
        std::string uri;
        std::string query;
    };
    // Repeated keys are all blanked, not just the first. In the second row %5F is an underscore,
    // so keys are compared decoded and the changed query is written with the plain name. The last
    // two rows have no value to remove, and their %2F and + must come back exactly as they were,
    // without being encoded anew.
    const std::vector<Case> cases{
        {"file:///a.odt?access_token=x&permission=edit&access_token=y&access_header=z",
         "access_token=&permission=edit&access_token=&access_header="},
        {"file:///a.odt?access%5Ftoken=x", "access_token="},
        {"file:///a.odt?a=%2F&b=c+d", "a=%2F&b=c+d"},
        {"file:///a.odt?access_token=&a=%2F", "access_token=&a=%2F"},
    };
    StorageBase::initialize();
    for (const Case& c : cases)
    {
        Poco::URI uri(c.uri);
        StorageBase::blankAccessToken(uri);
        EXPECT_EQ(c.query, uri.getRawQuery()) << c.uri;

        // Made from the original text again, because uri was blanked above and would prove nothing
        // about the constructor. The storage has to blank the main URI and the additional ones by
        // itself.
        const AdditionalFilePocoUris extra{{"template", Poco::URI(c.uri)}};
        const LocalStorage storage(Poco::URI(c.uri), "", "", false, extra);
        EXPECT_EQ(c.query, storage.getUri().getRawQuery());
        EXPECT_EQ(c.query, storage.getAdditionalFileUris().at("template").getRawQuery());
    }
}

// --- Local storage on real files -------------------------------------------------------------

/// A fresh 0700 folder (mkdtemp) with one document file whose modification time is known.
class LocalStorageTest : public testing::Test
{
protected:
    /// 2023-11-14T22:13:20Z, with a fraction that file information drops.
    static constexpr time_t Mtime = 1700000000;

    void SetUp() override
    {
        _file = _folder.path("Report 1.odt");
        _folder.write("Report 1.odt", "12345");
        // Set after the write, which would otherwise leave the current time on the file.
        setMtime(_file, Mtime);
        StorageBase::initialize();
    }

    // The override outlasts a single test, so it is removed here; otherwise later tests would see
    // a user name set by this one.
    void TearDown() override { DesktopPaths::setDesktopUserNameForTest(std::nullopt); }

    static void setMtime(const std::string& path, time_t seconds)
    {
        // The first entry is the access time and the second the modification time. The fraction is
        // not zero on purpose: the expected times end in .000000, which shows that it is dropped.
        const struct timespec times[2] = {{seconds, 123456789}, {seconds, 123456789}};
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0)) << std::strerror(errno);
    }

    std::unique_ptr<LocalStorage> makeStorage() const
    {
        Poco::URI uri;
        uri.setScheme("file");
        uri.setPath(_file);
        std::unique_ptr<StorageBase> storage =
            StorageBase::create(uri, _dir, "jail", false, AdditionalFilePocoUris());
        // Ownership passes from the base pointer to the typed one: release() gives the object up
        // without deleting it, so there is one owner throughout. The cast holds because create()
        // makes a LocalStorage for a file URI.
        return std::unique_ptr<LocalStorage>(static_cast<LocalStorage*>(storage.release()));
    }

    static std::string dump(const StorageBase& storage)
    {
        std::ostringstream os;
        // The prefix starts with the line feed, so each dumped line can be searched for together
        // with its beginning and indentation.
        storage.dumpState(os, "\n    ");
        return os.str();
    }

    /// The number at the end of a local user id.
    static unsigned long userNumber(const LocalStorage::LocalFileInfo& info)
    {
        // The id has the form LocalUser12, while the default user name is LocalUser#12. If no
        // digits follow, stoul throws and the test fails there.
        EXPECT_EQ(0u, info.userId.find("LocalUser")) << info.userId;
        return std::stoul(info.userId.substr(std::strlen("LocalUser")));
    }

    const testsupport::TempFolder _folder{"LocalStorageTest"};
    // Initialised from _folder, which therefore has to be declared first.
    const std::string& _dir = _folder.path();
    std::string _file;
    Authorization _auth;
    LockContext _lockCtx{"key"};
    StorageBase::Attributes _attribs;
};

TEST_F(LocalStorageTest, FileFactsUsersAndTheWriteAnswer)
{
    const std::unique_ptr<LocalStorage> storage = makeStorage();
    EXPECT_EQ(_file, storage->getLocalPath());
    EXPECT_FALSE(storage->getFileInfo().isValid());
    EXPECT_EQ("zira", storage->getFileInfo().getOwnerId());

    DesktopPaths::setDesktopUserNameForTest(std::string());
    const std::unique_ptr<LocalStorage::LocalFileInfo> first = storage->getLocalFileInfo();
    // The count of local users goes on through the whole process and other tests may have raised
    // it, so the test reads the first number and checks later ones relative to it.
    const unsigned long number = userNumber(*first);
    EXPECT_EQ("LocalUser#" + std::to_string(number), first->userName);
    EXPECT_TRUE(first->userCanWrite);

    const StorageBase::FileInfo& info = storage->getFileInfo();
    EXPECT_TRUE(info.isValid());
    EXPECT_EQ(5u, info.getSize());
    EXPECT_EQ("Report 1.odt", info.getFilename());
    EXPECT_EQ("LocalOwner", info.getOwnerId());
    EXPECT_EQ("2023-11-14T22:13:20.000000Z", info.getModifiedTime());

    // The write test ran once: a file that became unwritable is still reported writable.
    const FileUtil::FailForTest readOnly(FileUtil::FaultOp::OpenWrite, _file, EACCES);
    DesktopPaths::setDesktopUserNameForTest(std::string("Ada Lovelace"));
    const std::unique_ptr<LocalStorage::LocalFileInfo> second = storage->getLocalFileInfo();
    // Each call makes a new user, even on the same storage and with a desktop name set; the name
    // changes what is shown and not the id.
    EXPECT_EQ(number + 1, userNumber(*second));
    EXPECT_EQ("Ada Lovelace", second->userName);
    EXPECT_TRUE(second->userCanWrite);

    // A new storage asks again.
    DesktopPaths::setDesktopUserNameForTest(std::nullopt);
    const std::unique_ptr<LocalStorage::LocalFileInfo> other = makeStorage()->getLocalFileInfo();
    // The answer about writing is kept per storage, while the user numbers run on across storages.
    EXPECT_FALSE(other->userCanWrite);
    EXPECT_EQ(number + 2, userNumber(*other));
    // With the override gone the real desktop name applies. It depends on the machine and may be
    // missing, in which case the numbered name is expected.
    EXPECT_EQ(DesktopPaths::desktopUserName().value_or("LocalUser#" + std::to_string(number + 2)),
              other->userName);
}

TEST_F(LocalStorageTest, FetchUploadLocksAndDump)
{
    const std::unique_ptr<LocalStorage> storage = makeStorage();
    const std::string fresh = dump(*storage);
    EXPECT_NE(std::string::npos, fresh.find("\n    jailedFilePath: \n"));
    EXPECT_NE(std::string::npos, fresh.find("rootFilePathUploading: [.uploading], <missing>"));
    EXPECT_NE(std::string::npos, fresh.find("\n    fileInfo: \n      filename: []"));
    // rfind has to hit exactly its own length before the end, so this is the last text of the dump
    // and nothing follows it.
    EXPECT_EQ(fresh.size() - std::strlen("userCanWrite: not asked yet"),
              fresh.rfind("userCanWrite: not asked yet"));

    SocketPoll poll("storage_test");
    // The path returned is the document's own: a local file is opened where it lies and no copy in
    // the jail folder is handed out.
    EXPECT_EQ(_file, storage->downloadToJail(_auth, _lockCtx, "", {}));
    EXPECT_TRUE(storage->isDownloaded());
    EXPECT_EQ(_file + ".uploading", storage->getUploadingFilePath());
    (void)storage->getLocalFileInfo();

    // A save in place: the upload refreshes only the modified time.
    std::ofstream(_file, std::ios::binary | std::ios::app) << "678";
    // One minute after the first time, so the refreshed value, 22:14:20, can be told from the old
    // 22:13:20 and from the time of the append.
    setMtime(_file, Mtime + 60);
    // Puts a real file at the uploading path, so that the dump further down no longer reports it
    // as missing.
    std::ofstream(storage->getUploadingFilePath()) << "copy";
    std::vector<StorageBase::AsyncUpload> results;
    const auto record = [&results](const StorageBase::AsyncUpload& upload)
    { results.push_back(upload); };
    // Returns the size the file has now, 5 + 3 = 8 bytes, whereas the stored file information
    // keeps the 5 bytes read before the append.
    EXPECT_EQ(8u, storage->uploadLocalFileToStorageAsync(_auth, _lockCtx, "", "", false, _attribs,
                                                         nullptr, record));
    // The callback has run by the time the call returns, so the result can be read without
    // polling.
    ASSERT_EQ(1u, results.size());
    EXPECT_EQ(StorageBase::AsyncUpload::State::Complete, results[0].state());
    EXPECT_EQ(StorageBase::UploadResult::Result::OK, results[0].result().result);
    EXPECT_EQ("2023-11-14T22:14:20.000000Z", storage->getFileInfo().getModifiedTime());
    EXPECT_EQ(5u, storage->getFileInfo().getSize());
    // A finished upload leaves no state behind; there is never one in progress to be asked about.
    EXPECT_EQ(StorageBase::AsyncUpload::State::None, storage->queryUploadState().state());

    const std::string fetched = dump(*storage);
    EXPECT_NE(std::string::npos, fetched.find("isDownloaded: true"));
    EXPECT_NE(std::string::npos,
              fetched.find("rootFilePathUploading: [" + _file + ".uploading], "));
    EXPECT_EQ(std::string::npos, fetched.find("<missing>"));
    EXPECT_NE(std::string::npos, fetched.find("modifiedTime: [2023-11-14T22:14:20.000000Z]"));
    EXPECT_NE(std::string::npos, fetched.find("userCanWrite: true"));

    // Locks always succeed, the asynchronous form before it returns.
    const StorageBase::LockUpdateResult lock = storage->changeLockState(
        _auth, _lockCtx, StorageBase::LockState::LOCK, _attribs, std::chrono::seconds(5), poll);
    // The answer repeats the requested state, with no reason and no time to retry after.
    EXPECT_EQ(StorageBase::LockUpdateResult::Status::OK, lock.status);
    EXPECT_EQ(StorageBase::LockState::LOCK, lock.lockState);
    EXPECT_EQ("", lock.reason);
    EXPECT_FALSE(lock.retryAfter);
    int calls = 0;
    storage->changeLockStateAsync(
        _auth, _lockCtx, StorageBase::LockState::UNLOCK, _attribs, poll,
        [&calls](const StorageBase::AsyncLockUpdate& update)
        {
            ++calls;
            EXPECT_EQ(StorageBase::AsyncLockUpdate::State::Complete, update.state());
            EXPECT_EQ(StorageBase::LockState::UNLOCK, update.result().lockState);
        });
    // Counted outside the callback, since the expectations inside it would pass unnoticed if it
    // never ran.
    EXPECT_EQ(1, calls);

    std::ostringstream unsupported;
    _lockCtx.dumpState(unsupported);
    // Both lock calls above were given this context and left it marked as unsupported; a local
    // storage answers OK without turning locks on.
    EXPECT_EQ("\n  LockContext: Unsupported", unsupported.str());
    EXPECT_EQ(std::chrono::seconds(900), _lockCtx.refreshInterval);
    _lockCtx.supportsLocks = true;
    _lockCtx.lockState = StorageBase::LockState::LOCK;
    _lockCtx.lockToken = "lock-1";
    std::ostringstream locked;
    _lockCtx.dumpState(locked);
    EXPECT_EQ(0u, locked.str().find("\n  LockContext:\n    locked: true\n    token: lock-1\n"));
    EXPECT_NE(std::string::npos, locked.str().find("\n    retry not before: <not deferred>"));
}

TEST_F(LocalStorageTest, FileThatCannotBeExamined)
{
    const std::unique_ptr<LocalStorage> storage = makeStorage();
    (void)storage->getLocalFileInfo();
    // The file goes after its facts were read once, so the test can tell remembered values from
    // newly read ones.
    ASSERT_EQ(0, ::unlink(_file.c_str()));

    Log::CaptureForTest capture(Log::Level::Error);
    std::vector<StorageBase::AsyncUpload> results;
    EXPECT_EQ(0u, storage->uploadLocalFileToStorageAsync(
                      _auth, _lockCtx, "", "", false, _attribs, nullptr,
                      [&results](const StorageBase::AsyncUpload& upload)
                      { results.push_back(upload); }));
    // A failed upload still reports through the callback exactly once, and the call itself returns
    // 0 as the size.
    ASSERT_EQ(1u, results.size());
    EXPECT_EQ(StorageBase::AsyncUpload::State::Complete, results[0].state());
    EXPECT_EQ(StorageBase::UploadResult::Result::FAILED, results[0].result().result);
    EXPECT_EQ("Internal error", results[0].result().reason);
    EXPECT_TRUE(results[0].result().definitelyFailed) << "nobody is still writing it";
    EXPECT_TRUE(capture.contains("ENOENT"));
    // The failed upload must not touch the stored time, which is still the one read before the
    // file was removed.
    EXPECT_EQ("2023-11-14T22:13:20.000000Z", storage->getFileInfo().getModifiedTime());

    (void)storage->getLocalFileInfo();
    // Asking for the facts again does replace them: for a missing file they become size 0 and the
    // start of the epoch, not the earlier values.
    EXPECT_EQ(0u, storage->getFileInfo().getSize());
    EXPECT_EQ("1970-01-01T00:00:00.000000Z", storage->getFileInfo().getModifiedTime());
}

TEST_F(LocalStorageTest, SizesOf2GiBAndMore)
{
    // Sparse: no disk space is used.
    ASSERT_EQ(0, ::truncate(_file.c_str(), 3LL << 30)) << std::strerror(errno);

    const std::unique_ptr<LocalStorage> storage = makeStorage();
    (void)storage->getLocalFileInfo();
    // 3 << 30 is 3221225472, above the 2147483647 that a signed 32-bit number can hold, so a size
    // narrowed to int on the way would come out wrong.
    EXPECT_EQ(3221225472u, storage->getFileInfo().getSize());
    // An empty callback is accepted: the upload still runs and returns the size.
    EXPECT_EQ(3221225472u, storage->uploadLocalFileToStorageAsync(_auth, _lockCtx, "", "", false,
                                                                  _attribs, nullptr, nullptr));
}

// --- No access token in any log line ---------------------------------------------------------

TEST_F(LocalStorageTest, NoTokenInAnyLogLineOfARequestsRound)
{
    // Each value is different, so a failing line shows which of the tokens or headers got through.
    const std::vector<std::string> secrets{"RoundTok1", "RoundTok2", "RoundTok3", "RoundHdr1",
                                           "RoundHdr2"};
    const std::string tokens =
        "access_token=RoundTok1&access_token=RoundTok2&access_header=RoundHdr1"
        "&access_header=RoundHdr2";
    // The web-socket form, whose tokens end up in a local path (one of them percent-encoded
    // inside WOPISrc), and a file URI whose tokens stay in its query.
    const std::vector<std::string> addresses{
        "/zira/ws?WOPISrc=" + Uri::encode("file://" + _file + "?access_token=RoundTok3") + '&' +
            tokens,
        "file:" + Uri::encode(_file, "?#") + '?' + tokens};

    for (const std::string& address : addresses)
    {
        // Opened before the address is parsed and at the most detailed level, so parsing, vetting
        // key, validation, file access and dump all fall under the check below.
        Log::CaptureForTest capture(Log::Level::Trace);
        const RequestDetails details(address);
        const std::string vettingKey = details.getVettingKeyForLog();
        LOG_TRC("Creating RVS for key: " << vettingKey);

        const Poco::URI uri =
            RequestDetails::sanitizeURI(details.getField(RequestDetails::Field::DocumentUri));
        const std::string docKey = RequestDetails::getDocKey(uri);
        ASSERT_EQ(StorageBase::StorageType::FileSystem, StorageBase::validate(uri, false));
        const std::unique_ptr<StorageBase> storage =
            StorageBase::create(uri, _dir, "jail", false, AdditionalFilePocoUris());
        auto& local = static_cast<LocalStorage&>(*storage);
        (void)local.getLocalFileInfo();
        (void)local.downloadToJail(_auth, _lockCtx, "", {});
        (void)local.uploadLocalFileToStorageAsync(_auth, _lockCtx, "", "", false, _attribs, nullptr,
                                                  nullptr);
        const std::string state = dump(local);
        // The dump is logged as well, so its text is searched for tokens along with everything
        // else.
        LOG_DBG("Storage dump:" << state);

        // Without this, a capture that recorded nothing would make the loop below pass without
        // checking a line.
        ASSERT_FALSE(capture.lines().empty());
        for (const std::string& line : capture.lines())
        {
            for (const std::string& secret : secrets)
                EXPECT_EQ(std::string::npos, line.find(secret)) << line;
        }
        if (details.isWebSocket())
        {
            EXPECT_NE(std::string::npos, vettingKey.find("_#")) << vettingKey;
            EXPECT_TRUE(capture.contains("Creating RVS for key: " + vettingKey));
        }
        else
        {
            // The token stayed in the query and its value was blanked there.
            EXPECT_EQ(_file, local.getLocalPath());
            // Searches for the common beginning of the three token values, and so covers them all
            // in one check.
            EXPECT_EQ(std::string::npos, local.getUri().toString().find("RoundTok"));
        }
    }
}

} // namespace
