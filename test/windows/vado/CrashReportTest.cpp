// The dumps on disk (which one is offered, which are handled, the policy, the saved copy's name)
// and the report's upload against a local server.

#include "windows/vado/CrashReport.hpp"

#include "common/Log.hpp"
#include "common/Util.hpp"
#include "test/CaseNames.hpp"
#include "test/platform/http/FakeHttpServer.hpp"
#include "test/windows/vado/AccountServicesFixture.hpp"

#include <Poco/URI.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

/// 2026-02-28 20:00:00 UTC.
constexpr std::time_t SomeEvening = 1772308800;

// Holds the dumps folder under the test's own temporary folder. The folder, the store setting and
// the server address are overridden through static calls on CrashReport, so they outlive a test
// unless they are put back.
class CrashReportTest : public vadotest::AccountServicesTest
{
protected:
    CrashReportTest()
    {
        // Only points CrashReport at the path; the folder appears when a test writes the first
        // file into it, which lets a case run without one.
        CrashReport::useFolderForTest(Util::utf8ToUtf16(_data.path("CrashDumps")));
        CrashReport::setStoreInstallForTest(false);
    }

    ~CrashReportTest() override
    {
        // Runs before the base class and its temporary folder are destroyed, so CrashReport no
        // longer points there when they go.
        CrashReport::setServerAddressForTest(std::nullopt);
        CrashReport::setStoreInstallForTest(false);
        CrashReport::useFolderForTest(std::u16string());
    }

    /// A dump (or any file) under the dumps folder, last written at `written`.
    std::u16string dump(const std::string& name, std::time_t written = SomeEvening,
                        const std::string& content = "dump bytes")
    {
        _data.write("CrashDumps/" + name, content);
        const std::string path = _data.path("CrashDumps/" + name);
        // Access and modification time, in this order. They are set after the write, which would
        // otherwise leave the current time, and takePending ranks the dumps by age.
        const timespec times[2] = {{written, 0}, {written, 0}};
        EXPECT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0));
        return Util::utf8ToUtf16(path);
    }

    /// The names in a folder under the dumps folder ("" for itself), sorted.
    std::vector<std::string> namesIn(const std::string& folder) const
    {
        std::vector<std::string> names;
        // A folder that does not exist reads as an empty list, so a case can expect nothing in
        // "handled" without creating it.
        std::error_code ec;
        for (const fs::directory_entry& entry :
             fs::directory_iterator(_data.path("CrashDumps/" + folder), ec))
            names.push_back(entry.path().filename().string());
        // A directory is listed in no particular order; sorting makes the lists comparable.
        std::sort(names.begin(), names.end());
        return names;
    }

    void setPolicy(ui::RegistryRoot root, const std::u16string& value)
    {
        // Writes to the registry of the test platform's desktop, so the machine's own policies
        // play no part.
        _platform.desktop().setRegistryValue(
            root, u"SOFTWARE\\Policies\\Orvande\\org.quenby.Office.Common\\Misc\\CrashReport",
            u"Value", ui::RegistryValue(value));
    }
};

/// The local "YYYY-MM-DD hh:mm" of `when`.
std::string localMinute(std::time_t when)
{
    // Uses the time zone in force at the call, as the expected text must be in the same zone as
    // the one from takePending.
    std::tm parts{};
    ::localtime_r(&when, &parts);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M", &parts);
    return text;
}

// ---- What takePending offers and moves ---------------------------------------------------------

struct PendingCase
{
    std::string name;
    /// Dumps folder entries (name, age in hours before SomeEvening); none: no folder.
    std::vector<std::pair<std::string, int>> files;
    /// Already in "handled": count of dumps older than every file above.
    int handledBefore = 0;
    bool dontAsk = false;
    bool store = false;
    /// The file on offer, or empty.
    std::string offered;
    // Without "handled" and "dont-ask", which the test adds itself where the case calls for them.
    std::vector<std::string> leftInFolder;
    // In sorted order, as it is compared with a sorted list.
    std::vector<std::string> handledAfter;
};

class TakePendingTest : public CrashReportTest, public testing::WithParamInterface<PendingCase>
{
};

TEST_P(TakePendingTest, OffersTheNewestAndHandlesTheRest)
{
    const PendingCase& row = GetParam();
    // An age of 5 hours puts the file 18,000 seconds before SomeEvening; age 0 is the newest.
    for (const auto& [name, hours] : row.files)
        dump(name, SomeEvening - hours * 3600);
    // h0 is 1000 hours old, h1 999 and so on: the higher the number, the newer the dump, and all
    // are far older than the files of the case.
    for (int i = 0; i < row.handledBefore; ++i)
        dump("handled/h" + std::to_string(i) + ".dmp", SomeEvening - (1000 - i) * 3600);
    if (row.dontAsk)
        _data.write("CrashDumps/dont-ask", "");
    CrashReport::setStoreInstallForTest(row.store);
    // Must exist before takePending runs, since the log lines are counted at the end.
    Log::CaptureForTest log("information");

    const CrashReport::Pending pending = CrashReport::takePending(_platform);

    if (row.offered.empty())
    {
        EXPECT_EQ(u"", pending.path);
        EXPECT_EQ("", pending.time);
        EXPECT_FALSE(pending.canSend);
    }
    else
    {
        EXPECT_EQ(Util::utf8ToUtf16(_data.path("CrashDumps/" + row.offered)), pending.path);
        // In each case that offers a dump, the offered one has age 0, so its time is that of
        // SomeEvening.
        EXPECT_EQ(localMinute(SomeEvening), pending.time) << "the newest is written then";
        EXPECT_TRUE(pending.canSend);
    }
    std::vector<std::string> left = row.leftInFolder;
    // The folder is expected just when something was moved: a run that handles nothing must not
    // leave an empty one behind.
    if (!row.handledAfter.empty())
        left.push_back("handled");
    if (row.dontAsk)
        left.push_back("dont-ask");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, namesIn(""));
    EXPECT_EQ(row.handledAfter, namesIn("handled"));
    // The condition covers both flags, then chooses the count. One line is expected however many
    // dumps were moved: two in the dont-ask case, one in the store case.
    EXPECT_EQ(row.dontAsk || row.store ? 1U : 0U, log.count(" kept, no prompt"));
}

// In the case with seven handled dumps, h0 to h5 are there already and older.dmp joins them; the
// two oldest, h0 and h1, are then deleted and five stay. The extension is compared with its case,
// so a.DMP is neither offered nor moved.
INSTANTIATE_TEST_SUITE_P(
    Folders, TakePendingTest,
    testing::Values(
        PendingCase{"NoFolder", {}, 0, false, false, "", {}, {}},
        PendingCase{"CapitalExtensionIsNoDump",
                    {{"a.DMP", 1}, {"b.txt", 1}},
                    0,
                    false,
                    false,
                    "",
                    {"a.DMP", "b.txt"},
                    {}},
        PendingCase{"ThreeDumpsMoveTheTwoOlder",
                    {{"old.dmp", 5}, {"newest.dmp", 0}, {"middle.dmp", 2}},
                    0,
                    false,
                    false,
                    "newest.dmp",
                    {"newest.dmp"},
                    {"middle.dmp", "old.dmp"}},
        PendingCase{"SevenHandledKeepTheFiveNewest",
                    {{"older.dmp", 1}, {"newest.dmp", 0}},
                    6,
                    false,
                    false,
                    "newest.dmp",
                    {"newest.dmp"},
                    {"h2.dmp", "h3.dmp", "h4.dmp", "h5.dmp", "older.dmp"}},
        PendingCase{"DontAskHandlesTheNewest",
                    {{"a.dmp", 1}, {"b.dmp", 0}},
                    0,
                    true,
                    false,
                    "",
                    {},
                    {"a.dmp", "b.dmp"}},
        PendingCase{
            "AStoreInstallHandlesTheNewest", {{"a.dmp", 0}}, 0, false, true, "", {}, {"a.dmp"}}),
    testsupport::ByName());

TEST_F(CrashReportTest, OnlyTheFirstTakePendingAnswers)
{
    const std::u16string path = dump("a.dmp");
    EXPECT_EQ(path, CrashReport::takePending(_platform).path);
    // A second dump appears after the first answer. The second call gives an empty path and must
    // also leave both files where they are.
    dump("b.dmp");
    EXPECT_EQ(u"", CrashReport::takePending(_platform).path);
    EXPECT_EQ((std::vector<std::string>{"a.dmp", "b.dmp"}), namesIn("")) << "nothing moved";
}

TEST_F(CrashReportTest, MarkHandledMovesOverASameNamedDumpAndSetDontAskLeavesTheMarker)
{
    // Takes the name in "handled" beforehand, so the move has to replace an existing file.
    dump("handled/a.dmp", SomeEvening, "older");
    CrashReport::markHandled(dump("a.dmp", SomeEvening, "newer"));
    EXPECT_EQ("newer", _data.read("CrashDumps/handled/a.dmp"));
    struct stat handled
    {
    };
    ASSERT_EQ(0, ::stat(_data.path("CrashDumps/handled").c_str(), &handled));
    // "handled" already existed when markHandled ran, because the older dump was written into it,
    // so the private mode is checked on a folder that was not new.
    EXPECT_EQ(0700U, handled.st_mode & 0777);

    CrashReport::setDontAsk();
    EXPECT_EQ("", _data.read("CrashDumps/dont-ask"));
}

// ---- The policy -------------------------------------------------------------------------------

struct PolicyCase
{
    std::string name;
    // No value at all differs from a value with some text: with none set here, the next root
    // decides.
    std::optional<std::u16string> localMachine;
    std::optional<std::u16string> currentUser;
    bool canSend;
};

class PolicyTest : public CrashReportTest, public testing::WithParamInterface<PolicyCase>
{
};

TEST_P(PolicyTest, DecidesWhetherTheOfferedDumpCanBeSent)
{
    if (GetParam().localMachine)
        setPolicy(ui::RegistryRoot::LocalMachine, *GetParam().localMachine);
    if (GetParam().currentUser)
        setPolicy(ui::RegistryRoot::CurrentUser, *GetParam().currentUser);
    const std::u16string path = dump("a.dmp");

    const CrashReport::Pending pending = CrashReport::takePending(_platform);
    // The policy does not hide a dump; it takes away the sending. canSend and a non-empty server
    // address must agree, as both follow from the same setting.
    EXPECT_EQ(path, pending.path) << "offered either way";
    EXPECT_EQ(GetParam().canSend, pending.canSend);
    EXPECT_EQ(GetParam().canSend, !CrashReport::serverAddress(_platform).empty());
}

// The machine's value decides when it can be read, and the user's counts otherwise. "false" in any
// case switches sending off. Up to 15 characters are read: "falsefalsefalse" is a value other than
// "false", so sending stays on and the user's "false" is not reached, while one character more
// counts as absent and the user's value decides.
INSTANTIATE_TEST_SUITE_P(
    Values, PolicyTest,
    testing::Values(PolicyCase{"None", std::nullopt, std::nullopt, true},
                    PolicyCase{"MachineTrueIsReadFirst", u"true", u"false", true},
                    PolicyCase{"UserFalseInCapitalsOnly", std::nullopt, u"FALSE", false},
                    PolicyCase{"MachineFalse", u"False", std::nullopt, false},
                    PolicyCase{"SixteenCharactersCountAsAbsent", u"false           ", u"false",
                               false},
                    PolicyCase{"FifteenCharactersAreRead", u"falsefalsefalse", u"false", true}),
    testsupport::ByName());

TEST_F(CrashReportTest, TheBuiltInEndpointIsAReservedName)
{
    // No test address is set in this fixture, so this is the built-in one. The .invalid domain is
    // reserved never to resolve, so a report sent there reaches no host.
    const Poco::URI address(Util::utf16ToUtf8(CrashReport::serverAddress(_platform)));
    EXPECT_EQ("https", address.getScheme());
    EXPECT_TRUE(address.getHost().ends_with(".invalid")) << address.getHost();
    EXPECT_EQ("/crashreport/submit/", address.getPath());
}

// ---- The saved copy's name ----------------------------------------------------------------------

TEST_F(CrashReportTest, TheSavedCopyIsNamedByTheLocalDateOfTheDump)
{
    const char* const zone = std::getenv("TZ");
    // Copied into a string at once, because the pointer from getenv may no longer be valid after
    // setenv.
    const std::optional<std::string> previous =
        zone ? std::optional<std::string>(zone) : std::nullopt;
    // Ten hours east of UTC: 20:00 UTC on 28 February is 1 March there.
    ::setenv("TZ", "XXX-10", 1);
    ::tzset();
    // 20:00 UTC plus ten hours is 06:00 the next day, and 2026 is no leap year, so the date moves
    // on by a day and a month. The name and the two results below are taken before the old zone is
    // put back.
    const std::u16string path = dump("a.dmp");
    const std::u16string name = CrashReport::savedCopyName(path);
    const std::string time = CrashReport::takePending(_platform).time;
    // A file that is not there has no date; the name is still formed, with zeros in its place.
    const std::u16string missing = CrashReport::savedCopyName(path + u".gone");
    if (previous)
        ::setenv("TZ", previous->c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();

    const std::u16string version = Util::utf8ToUtf16(Util::getProductVersion());
    EXPECT_EQ(u"Tarvelsuite-" + version + u"-crash-2026-03-01.dmp", name);
    EXPECT_EQ("2026-03-01 06:00", time);
    EXPECT_EQ(u"Tarvelsuite-" + version + u"-crash-0000-00-00.dmp", missing);
}

// ---- The upload ---------------------------------------------------------------------------------

class CrashUploadTest : public CrashReportTest
{
protected:
    // The server is a member, so it is already constructed when this body asks for its address.
    // Tests that need another address set it again afterwards.
    CrashUploadTest()
    {
        CrashReport::setServerAddressForTest(
            Util::utf8ToUtf16(_server.url("/crashreport/submit/")));
    }

    /// `CrashReport::send` of `path`: the answer and the text.
    std::pair<bool, std::string> send(const std::u16string& path)
    {
        // Receives the crash ID after a success and the text for the user after a failure.
        std::string message;
        const bool sent = CrashReport::send(_platform, path, message);
        return {sent, message};
    }

    httptest::FakeHttpServer _server;
};

TEST_F(CrashUploadTest, TheReportIsOneMultipartPostOfTheDump)
{
    _server.script("/crashreport/submit/", httptest::FakeHttpServer::reply(200, "Crash-ID=x"));
    // The length is given because the text contains a zero byte, at which a plain literal would
    // end. The line break followed by "--VADO" resembles the start of a boundary, and the last
    // byte is not valid UTF-8: the dump must pass through unchanged.
    const std::string dumpBytes("MZ\0\r\n--VADO\xff", 12);
    const std::u16string path = dump("a.dmp", SomeEvening, dumpBytes);

    EXPECT_EQ(std::make_pair(true, std::string("x")), send(path));

    const std::vector<httptest::FakeHttpServer::Request> requests = _server.requests();
    ASSERT_EQ(1U, requests.size());
    const httptest::FakeHttpServer::Request& request = requests[0];
    EXPECT_EQ("POST", request.method);
    EXPECT_EQ("multipart/form-data; boundary=VADOCrashReport5000",
              request.headers.at("Content-Type"));
    EXPECT_EQ("Tarvelsuite-CrashReporter/1.0 (Windows)", request.headers.at("User-Agent"));
    const std::string version = Util::getProductVersion();
    // The body is compared whole, so the order of the parts and of the JSON keys counts too. In
    // the body two hyphens precede the boundary given in the header, and the last one is also
    // followed by two.
    EXPECT_EQ("--VADOCrashReport5000\r\n"
              "Content-Disposition: form-data; name=\"Version\"\r\n"
              "\r\n" +
                  version +
                  "\r\n"
                  "--VADOCrashReport5000\r\n"
                  "Content-Disposition: form-data; name=\"AdditionalData\"\r\n"
                  "\r\n"
                  "{\"GitHash\":\"" +
                  Util::getProductVersionHash() +
                  "\",\"Platform\":\"Windows\",\"Product\":\"vado\",\"ProductName\":"
                  "\"Tarveldesk\",\"ZiraVersion\":\"" +
                  version +
                  "\"}\r\n"
                  "--VADOCrashReport5000\r\n"
                  "Content-Disposition: form-data; name=\"upload_file_minidump\"; "
                  "filename=\"crash.dmp\"\r\n"
                  "Content-Type: application/octet-stream\r\n"
                  "\r\n" +
                  dumpBytes +
                  "\r\n"
                  "--VADOCrashReport5000--\r\n",
              request.body);
}

TEST_F(CrashUploadTest, AnAcceptedReportAnswersThePageWithItsIdAndHandlesTheDump)
{
    _server.script("/crashreport/submit/",
                   httptest::FakeHttpServer::reply(200, "Crash-ID=abc\r\n"));
    const std::u16string path = dump("a.dmp");
    Log::CaptureForTest log("information");

    sendCrashReport(_platform, path, callOf(7));
    sendCrashReport(_platform, path, callOf(8)); // sent already: gone from the dumps folder
    sendCrashReport(_platform, u"", callOf(9));
    // The answers are compared after the pending work of the platform has run.
    _platform.pumpPending();

    // Each answer carries the id of its call, and the refused calls get a reply with a text
    // instead of none.
    EXPECT_EQ(
        (std::vector<std::pair<int, std::string>>{
            {_tab->id, R"({"id":7,"reply":{"result":"abc","sent":true}})"},
            {_tab->id,
             R"({"id":8,"reply":{"result":"The crash report could not be read.","sent":false}})"},
            {_tab->id,
             R"({"id":9,"reply":{"result":"There is no crash report to send.","sent":false}})"},
        }),
        _answers);
    // The first call moved the dump, which is why the second could no longer read it.
    EXPECT_EQ((std::vector<std::string>{"a.dmp"}), namesIn("handled"));
    // The line break after the ID in the reply is cut off, both here and in the answer to the
    // page.
    EXPECT_EQ(1U, log.count("Crash report sent, crash ID abc"));
    // The second and third call were answered without a request.
    EXPECT_EQ(1U, _server.requests().size());
}

struct RefusedCase
{
    std::string name;
    int status;
    std::string body;
    std::string message;
};

class RefusedUploadTest : public CrashUploadTest, public testing::WithParamInterface<RefusedCase>
{
};

TEST_P(RefusedUploadTest, SaysWhatTheServerAnsweredAndKeepsTheDump)
{
    _server.script("/crashreport/submit/",
                   httptest::FakeHttpServer::reply(GetParam().status, GetParam().body));
    const std::u16string path = dump("a.dmp");
    Log::CaptureForTest log("warning");

    EXPECT_EQ(std::make_pair(false, GetParam().message), send(path));
    // A refused report leaves the dump in place, whereas an accepted one moves it to "handled".
    EXPECT_EQ((std::vector<std::string>{"a.dmp"}), namesIn(""));
    // The expected line has at most 200 characters of the body: of the 300 in the long case, the
    // first 200.
    EXPECT_EQ(1U,
              log.count("Sending the crash report failed: HTTP " +
                        std::to_string(GetParam().status) + ' ' + GetParam().body.substr(0, 200)));
}

// Status 200 alone does not make a report accepted: the body must begin with the exact prefix, and
// "Crash-Id=" differs from it in the case of one letter.
INSTANTIATE_TEST_SUITE_P(Answers, RefusedUploadTest,
                         testing::Values(RefusedCase{"ServerError", 500, "broken",
                                                     "The crash report server answered 500."},
                                         RefusedCase{"NoCrashIdPrefix", 200, "Crash-Id=abc",
                                                     "The crash report server answered 200."},
                                         RefusedCase{"ALongBodyIsLoggedShort", 403,
                                                     std::string(300, 'r'),
                                                     "The crash report server answered 403."}),
                         testsupport::ByName());

// Declared ahead because the case takes a reference to the fixture, while the fixture needs the
// case as its parameter type.
class UnsentUploadTest;

struct UnsentCase
{
    std::string name;
    /// Sets up what stops the upload before any request.
    std::function<std::u16string(UnsentUploadTest&)> arrange;
    std::string message;
};

class UnsentUploadTest : public CrashUploadTest, public testing::WithParamInterface<UnsentCase>
{
public:
    std::u16string dumpFor(const std::string& content)
    {
        return dump("a.dmp", SomeEvening, content);
    }
    void policyFalse() { setPolicy(ui::RegistryRoot::CurrentUser, u"false"); }
};

TEST_P(UnsentUploadTest, MakesNoRequest)
{
    // The server would accept a report, so an upload that should not have happened shows up twice,
    // in the answer and in the list of requests.
    _server.script("/crashreport/submit/", httptest::FakeHttpServer::reply(200, "Crash-ID=x"));
    // Runs after the fixture has set its server address, so a case can replace it.
    const std::u16string path = GetParam().arrange(*this);

    EXPECT_EQ(std::make_pair(false, GetParam().message), send(path));
    EXPECT_TRUE(_server.requests().empty());
}

// The causes are a policy of "false", a dump that exists but has no bytes, which counts as
// unreadable, and an address whose scheme is not HTTP.
INSTANTIATE_TEST_SUITE_P(
    Causes, UnsentUploadTest,
    testing::Values(UnsentCase{"PolicyFalse",
                               [](UnsentUploadTest& test)
                               {
                                   test.policyFalse();
                                   return test.dumpFor("dump");
                               },
                               "Sending crash reports is switched off."},
                    UnsentCase{"AnEmptyDump",
                               [](UnsentUploadTest& test) { return test.dumpFor(""); },
                               "The crash report could not be read."},
                    UnsentCase{"NoHttpAddress",
                               [](UnsentUploadTest& test)
                               {
                                   CrashReport::setServerAddressForTest(
                                       u"ftp://files.example/submit/");
                                   return test.dumpFor("dump");
                               },
                               "The address of the crash report server is not valid."}),
    testsupport::ByName());

TEST_F(CrashUploadTest, AReplyIsReadNoFurtherThanTheChunkPastItsLimit)
{
    // 9 characters of prefix and 69,991 of ID make 70,000 bytes, more than the limit of 65,536.
    _server.script("/crashreport/submit/",
                   httptest::FakeHttpServer::reply(200, "Crash-ID=" + std::string(69991, 'i')));

    const auto [sent, message] = send(dump("a.dmp"));
    EXPECT_TRUE(sent);
    // The prefix belongs to the bytes kept, so 65,536 - 9 = 65,527 characters of the ID remain. A
    // reply cut short still counts as accepted.
    EXPECT_EQ(std::string(65536 - 9, 'i'), message) << "the first 65,536 bytes are kept";
}

TEST_F(CrashUploadTest, AClosedPortGivesTheErrorNumber)
{
    // Replaces the address of the running server with a port on which nothing listens.
    CrashReport::setServerAddressForTest(Util::utf8ToUtf16(
        "http://127.0.0.1:" + std::to_string(httptest::FakeHttpServer::closedPort()) + "/submit/"));

    // The number is taken from ECONNREFUSED because its value differs between platforms.
    EXPECT_EQ(std::make_pair(false, "The crash report server could not be reached (error " +
                                        std::to_string(ECONNREFUSED) + ")."),
              send(dump("a.dmp")));
}

TEST_F(CrashUploadTest, RedirectsAreFollowedOnlyWithinTheEndpointsOrigin)
{
    _server.script("/crashreport/submit/",
                   httptest::FakeHttpServer::redirect(307, "/crashreport/other/"));
    // The same server under another host name, which makes it another origin although the request
    // would arrive.
    _server.script("/crashreport/other/",
                   httptest::FakeHttpServer::redirect(308, _server.url("/away/", "localhost")));
    _server.script("/away/", httptest::FakeHttpServer::reply(200, "Crash-ID=away"));

    // The second redirect is not followed, so its own status is reported. Had it been followed,
    // the answer would be a success with the ID "away".
    EXPECT_EQ(std::make_pair(false, std::string("The crash report server answered 308.")),
              send(dump("a.dmp")));
    const std::vector<httptest::FakeHttpServer::Request> requests = _server.requests();
    // Stops the test on a wrong count, as requests[1] is read next.
    ASSERT_EQ(2U, requests.size());
    EXPECT_EQ("/crashreport/other/", requests[1].path);
    // Status 307 keeps the method and the body, so the dump must be sent again in full.
    EXPECT_EQ(requests[0].body, requests[1].body) << "the report goes on whole";
}

} // namespace
