// A document view's media answers: the range rule, the path rules, and the answers themselves,
// served from the files a real broker registered for its document.

#include "common/DesktopPaths.hpp"
#include "common/Util.hpp"
#include "platform/ui/MediaRangeStream.hpp"
#include "test/windows/vado/DocumentViewFixture.hpp"
#include "test/wsd/WsdTestSupport.hpp"
#include "windows/vado/WebResources.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

using vadotest::DocumentViewTest;

namespace
{

// Checks the range and path rules as plain functions, then whole media answers through
// webResourceRequestedHandler(). The fixture writes real files into a jail's documents folder,
// registers them as embedded media of a broker, and files that broker in the global DocBrokers
// under its document's key. Each request() puts a new request in _request and returns the
// handler's result, 0 or an errno value; answer() and body() then read the response left there.
// DocBrokers outlives each test, so it is touched under DocBrokersLock and emptied by the
// destructor.
constexpr std::uint64_t Max = UINT64_MAX;

TEST(WebResourcesRangeTest, TheRangeRule)
{
    struct Row
    {
        const char* value;
        std::uint64_t size;
        // Half open: the first byte and one past the last, so "bytes=2-5" of 10 is {2, 6}, four
        // bytes. nullopt means the value is refused.
        std::optional<MediaByteRange> range;
    };
    // A suffix counts from the end: "-4" of 10 starts at 10 - 4 = 6, and one longer than the file
    // means the whole file. A last byte beyond the end is cut to the size, but a first byte at or
    // beyond it is refused, so an empty file has no valid range. The largest 64-bit number must
    // still parse: adding 1 to it before the cut would wrap to 0. One more than that is refused
    // rather than wrapped.
    const Row rows[] = {
        {"bytes=0-", 10, MediaByteRange{0, 10}},
        {"bytes=-4", 10, MediaByteRange{6, 10}},
        {"bytes=-20", 10, MediaByteRange{0, 10}},
        {"bytes=-10", 10, MediaByteRange{0, 10}},
        {"bytes=2-5", 10, MediaByteRange{2, 6}},
        {"bytes=3-3", 10, MediaByteRange{3, 4}},
        {"bytes=9-", 10, MediaByteRange{9, 10}},
        {"bytes=0-99999999", 10, MediaByteRange{0, 10}},
        {"bytes=0-18446744073709551615", 10, MediaByteRange{0, 10}},
        {"bytes=-18446744073709551615", 10, MediaByteRange{0, 10}},
        {"bytes=0-18446744073709551614", Max, MediaByteRange{0, Max}},
        {"bytes=007-8", 10, MediaByteRange{7, 9}},
        // Refused.
        {"bytes=10-", 10, std::nullopt},
        {"bytes=11-12", 10, std::nullopt},
        {"bytes=5-2", 10, std::nullopt},
        {"bytes=0-1,4-5", 10, std::nullopt},
        {"bytes=", 10, std::nullopt},
        {"bytes= 0-1", 10, std::nullopt},
        {"bytes=0-1 ", 10, std::nullopt},
        {"bytes=-", 10, std::nullopt},
        {"bytes=-0", 10, std::nullopt},
        {"bytes=+1-2", 10, std::nullopt},
        {"bytes=--1", 10, std::nullopt},
        {"bytes=1-2-3", 10, std::nullopt},
        {"bytes=5", 10, std::nullopt},
        {"Bytes=0-", 10, std::nullopt},
        {"items=0-", 10, std::nullopt},
        {"bytes=18446744073709551616-", 10, std::nullopt},
        {"bytes=0-18446744073709551616", 10, std::nullopt},
        {"bytes=-18446744073709551616", 10, std::nullopt},
        {"bytes=0-", 0, std::nullopt},
        {"bytes=-1", 0, std::nullopt},
        {"bytes=0-0", 0, std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.range, parseByteRange(row.value, row.size))
            << row.value << " of " << row.size;
}

TEST(WebResourcesRangeTest, DriveAddressesAndPaths)
{
    const std::pair<const char*, const char*> sources[] = {
        {"file://C:/x/y.odt", "file:///C:/x/y.odt"},
        {"file://c:/x", "file:///c:/x"},
        {"file://C:/", "file://C:/"}, // 10 characters: kept
        {"file:///C:/x/y.odt", "file:///C:/x/y.odt"},
        {"file:///tmp/y.odt", "file:///tmp/y.odt"},
        {"https://1:/x/y.odt", "https://1:/x/y.odt"},
        {"", ""},
    };
    for (const auto& [given, looked] : sources)
        EXPECT_EQ(looked, normalizedMediaWopiSrc(given)) << given;

    // The slash before a drive letter goes only when a name follows the drive: "/C:/a" becomes
    // "C:/a", while "/C:/" and paths without a drive stay as given.
    const std::pair<const char*, const char*> paths[] = {
        {"/C:/media/a.mp4", "C:/media/a.mp4"}, {"/C:/a", "C:/a"},        {"/C:/", "/C:/"},
        {"/tmp/a.mp4", "/tmp/a.mp4"},          {"C:/a.mp4", "C:/a.mp4"}, {"", ""},
    };
    for (const auto& [given, local] : paths)
        EXPECT_EQ(local, mediaFilePath(given)) << given;
}

/// A document view whose document has a broker with media "m" (a 10-byte video, "str": a
/// subtitle track) and "big" (10 MiB) in its documents folder.
class WebResourcesTest : public DocumentViewTest
{
protected:
    // The address the broker is filed under; the WOPISrc of a request must decode to this to find
    // it.
    static constexpr char WopiSrc[] = "file:///tmp/media.odt";

    WebResourcesTest()
    {
        _broker->setJailIdForTest("jail1");
        const std::string docs = DesktopPaths::getJailDocsDir("jail1");
        std::filesystem::create_directories(docs + "media");
        _video = docs + "media/a.mp4";
        writeFile(_video, "0123456789");
        writeFile(docs + "media/a.vtt", "WEBVTT\n");
        _big = docs + "media/big.bin";
        writeFile(_big, "");
        // Grows the empty file to 10485760 bytes without writing them; the added part reads as
        // zeros.
        std::filesystem::resize_file(_big, 10 * 1024 * 1024);
        _broker->getMedia().addEmbeddedMedia("m", R"({"id":"m","url":"file://)" + _video +
                                                      R"(","str":"file://)" + docs +
                                                      R"(media/a.vtt"})");
        _broker->getMedia().addEmbeddedMedia("big",
                                             R"({"id":"big","url":"file://)" + _big + R"("})");
        // No file is written for this one, so the tag is known but its file is missing. The
        // not-found test relies on that.
        _broker->getMedia().addEmbeddedMedia("gone", R"({"id":"gone","url":"file://)" + docs +
                                                         R"(media/gone.mp4"})");
        MutexLock lock(DocBrokersLock);
        // Tests that add brokers of their own build the key with the same two calls. A document
        // with no entry here makes the handler return ENOENT.
        DocBrokers.emplace(RequestDetails::getDocKey(RequestDetails::sanitizeURI(WopiSrc)),
                           _broker);
    }

    ~WebResourcesTest() override
    {
        // Held for both calls below. _broker still owns the fixture's broker at this point, as
        // members are destroyed only after this body.
        MutexLock lock(DocBrokersLock);
        DocBrokers.clear();
        ZIRAWSD::cleanupDocBrokers();
    }

    static void writeFile(const std::string& path, const std::string& bytes)
    {
        // The temporary stream closes at the end of the statement, so the bytes are in the file on
        // return. Binary mode keeps "\n" as one byte, and trunc rewrites the same file instead of
        // adding to it.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }

    /// Makes a view and answers a request for `path` and `query` of the media host.
    int request(const std::string& pathAndQuery, const std::u16string& range = u"")
    {
        // Made by the first request of a test and reused by the later ones.
        if (_view == ui::ViewId::None)
            _view = makeViewOf(openTab(TabMode::Document));
        // Starting afresh drops the last response and Range header; otherwise answer() could show
        // an older request's response after a failure.
        _request = ui::WebResourceRequest();
        _request.uri = u"https://media.tarveldesk.invalid" + Util::utf8ToUtf16(pathAndQuery);
        // An empty range means that no Range header is sent at all, which is not the same as
        // sending an empty one.
        if (!range.empty())
            _request.headers.add(u"Range", range);
        return webResourceRequestedHandler(web(), _environmentOfViews.environment(), _view,
                                           _request);
    }

    /// The answer's status, its reason and its header lines, one text.
    std::string answer() const
    {
        // "none" tells a request the handler left unanswered from one answered with an error
        // status such as 404.
        if (!_request.response)
            return "none";
        return std::to_string(_request.response->statusCode()) + ' ' +
               Util::utf16ToUtf8(_request.response->reasonPhrase()) + '\n' +
               Util::utf16ToUtf8(_request.response->headerLines());
    }

    std::optional<std::string> body() const
    {
        // nullopt covers both no response and a response without content, such as a 416; an empty
        // file would give an empty string instead.
        if (!_request.response || !_request.response->content())
            return std::nullopt;
        return _request.response->content()->readToEnd();
    }

    std::shared_ptr<DocumentBroker> _broker = wsdtest::makeBroker("media");
    std::string _video;
    std::string _big;
    ui::ViewId _view = ui::ViewId::None;
    ui::WebResourceRequest _request;
};

// Percent-encoded form of WopiSrc with the tag "m". The path "/media" is 6 characters long, so
// Media + 6 is the query from its "?" on, ready to go behind another path.
constexpr char Media[] = "/media?WOPISrc=file%3A%2F%2F%2Ftmp%2Fmedia.odt&Tag=m";

TEST_F(WebResourcesTest, TheWholeFileAndItsRangesWithTheirExactHeaders)
{
    ASSERT_EQ(0, request(Media));
    EXPECT_EQ(
        "200 OK\nContent-Type: application/octet-stream\r\n"
        "Access-Control-Allow-Origin: *\r\nAccept-Ranges: bytes\r\nCache-Control: no-store\r\n"
        "Content-Length: 10\r\n",
        answer());
    EXPECT_EQ(std::optional<std::string>("0123456789"), body());

    // The last 4 of 10 bytes start at 6. Content-Range names the last byte itself, hence 6-9,
    // where MediaByteRange would hold {6, 10}.
    ASSERT_EQ(0, request(Media, u"bytes=-4"));
    EXPECT_EQ(
        "206 Partial Content\nContent-Type: application/octet-stream\r\n"
        "Access-Control-Allow-Origin: *\r\nAccept-Ranges: bytes\r\nCache-Control: no-store\r\n"
        "Content-Range: bytes 6-9/10\r\nContent-Length: 4\r\n",
        answer());
    EXPECT_EQ(std::optional<std::string>("6789"), body());
    // Covers the whole file, yet still gets a Content-Range, unlike the request without a Range
    // header.
    ASSERT_EQ(0, request(Media, u"bytes=0-"));
    EXPECT_NE(std::string::npos,
              answer().find("Content-Range: bytes 0-9/10\r\nContent-Length: 10"));

    for (const char16_t* refused : {u"bytes=10-", u"bytes=5-2", u"bytes=0-1,4-5", u"bytes=",
                                    u"bytes=-0", u"bytes=18446744073709551616-"})
    {
        ASSERT_EQ(0, request(Media, refused));
        EXPECT_EQ("416 Range Not Satisfiable\nAccess-Control-Allow-Origin: *\r\n"
                  "Content-Length: 0\r\nContent-Range: bytes */10\r\n",
                  answer())
            << Util::utf16ToUtf8(refused);
        EXPECT_EQ(nullptr, _request.response->content());
    }

    // The subtitle track of the same object, by the other path forms.
    for (const char* path : {"/mediavtt", "/zira/mediavtt"})
    {
        ASSERT_EQ(0, request(std::string(path) + (Media + 6)));
        // With position 0, rfind() can match only at the start, so this compares the beginning of
        // the answer and leaves the other headers open.
        EXPECT_EQ(0U, answer().rfind("200 OK\nContent-Type: text/vtt\r\n", 0)) << path;
        EXPECT_EQ(std::optional<std::string>("WEBVTT\n"), body());
    }
    ASSERT_EQ(0, request(std::string("/zira/media") + (Media + 6), u"bytes=2-3"));
    EXPECT_EQ(std::optional<std::string>("23"), body());
}

TEST_F(WebResourcesTest, ARangeAnswerCarriesAtMostFourMebibytes)
{
    const std::string big = "/media?Tag=big&WOPISrc=file:///tmp/media.odt";
    // The range is first cut to the file, 0-10485759, then to 4 MiB, so the last byte is 4194304 -
    // 1 = 4194303. The total after the slash stays the full size, which tells the page that there
    // is more.
    ASSERT_EQ(0, request(big, u"bytes=0-99999999"));
    EXPECT_NE(
        std::string::npos,
        answer().find("Content-Range: bytes 0-4194303/10485760\r\nContent-Length: 4194304\r\n"));
    EXPECT_EQ(std::optional<std::uint64_t>(MaxMediaRangeBytes),
              _request.response->content()->size());
    // The rest comes in pieces.
    ASSERT_EQ(0, request(big, u"bytes=8388608-"));
    EXPECT_NE(std::string::npos, answer().find("Content-Range: bytes 8388608-10485759/10485760\r\n"
                                               "Content-Length: 2097152\r\n"));
    // Asks for 4194305 bytes, one more than the limit, so the last byte moves down from 8388608 to
    // 8388607.
    ASSERT_EQ(0, request(big, u"bytes=4194304-8388608"));
    EXPECT_NE(std::string::npos, answer().find("Content-Range: bytes 4194304-8388607/10485760"));
}

TEST_F(WebResourcesTest, EachRangeOpensTheFileAnewAndReadsItWhereItLies)
{
    ASSERT_EQ(0, request(Media, u"bytes=1-8"));
    // Kept by its own pointer, because the next request() replaces _request.
    const std::shared_ptr<ui::WebResourceResponse> first = _request.response;
    ASSERT_EQ(0, request(Media, u"bytes=1-8"));
    const std::shared_ptr<ui::WebResourceResponse> second = _request.response;
    ASSERT_NE(first->content(), second->content());
    // The file changes after the answers were made: both read what the file holds then.
    writeFile(_video, "abcdefghij");
    // Bytes 1 to 8 of the new text. The rewrite keeps the length at 10, so the range still lies
    // within the file; content copied when the answer was made would give "12345678" here.
    EXPECT_EQ(std::optional<std::string>("bcdefghi"), first->content()->readToEnd());
    EXPECT_EQ(std::optional<std::string>("bcdefghi"), second->content()->readToEnd());
}

TEST_F(WebResourcesTest, UnknownMediaIsNotFoundAndUntiedRequestsGetNoAnswer)
{
    const std::string notFound =
        "404 Not Found\nAccess-Control-Allow-Origin: *\r\nContent-Length: 0\r\n";
    // One tag was never registered, the other has no file behind it. Both are answered with a 404
    // and the result 0, as the document itself was found.
    for (const char* tag : {"unknown", "gone"})
    {
        ASSERT_EQ(0, request(std::string("/media?WOPISrc=file:///tmp/media.odt&Tag=") + tag));
        EXPECT_EQ(notFound, answer()) << tag;
    }
    // "m" has a track but "big" none.
    ASSERT_EQ(0, request("/mediavtt?WOPISrc=file:///tmp/media.odt&Tag=big"));
    EXPECT_EQ(notFound, answer());

    struct Row
    {
        const char* pathAndQuery;
        int result;
    };
    // EINVAL is for a request that cannot be read: another path, a missing or empty parameter, or
    // a broken escape. Path and parameter names are case-sensitive, and a trailing slash makes
    // another path. ENOENT is for a well-formed request whose document has no broker. Neither
    // leaves a response.
    const Row rows[] = {
        {"/Media?WOPISrc=file:///tmp/media.odt&Tag=m", EINVAL},
        {"/media/?WOPISrc=file:///tmp/media.odt&Tag=m", EINVAL},
        {"/other?WOPISrc=file:///tmp/media.odt&Tag=m", EINVAL},
        {"/media?WOPISrc=file:///tmp/media.odt", EINVAL},
        {"/media?WOPISrc=file:///tmp/media.odt&Tag=", EINVAL},
        {"/media?Tag=m", EINVAL},
        {"/media?wopisrc=file:///tmp/media.odt&Tag=m", EINVAL},
        {"/media?WOPISrc=%zz&Tag=m", EINVAL},
        {"/media?WOPISrc=file:///tmp/other.odt&Tag=m", ENOENT},
        // The last of repeated names counts.
        {"/media?WOPISrc=file:///tmp/media.odt&Tag=m&WOPISrc=file:///tmp/other.odt", ENOENT},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(row.result, request(row.pathAndQuery)) << row.pathAndQuery;
        EXPECT_EQ("none", answer()) << row.pathAndQuery;
    }
    // The same two addresses the other way round: the known document comes last and wins.
    EXPECT_EQ(0,
              request("/media?WOPISrc=file:///tmp/other.odt&Tag=m&WOPISrc=file:///tmp/media.odt"));
}

TEST_F(WebResourcesTest, ADriveAddressWithTwoSlashesIsLookedUpWithThree)
{
    const std::shared_ptr<DocumentBroker> drive = wsdtest::makeBroker("drive", 2);
    drive->setJailIdForTest("jail1");
    drive->getMedia().addEmbeddedMedia("v", R"({"id":"v","url":"file://)" + _video + R"("})");
    {
        // The inner scope gives the lock back before request() runs the handler.
        MutexLock lock(DocBrokersLock);
        DocBrokers.emplace(
            RequestDetails::getDocKey(RequestDetails::sanitizeURI("file:///C:/x/y.odt")), drive);
    }
    // Two slashes here, three in the key above: without the added slash the lookup would miss and
    // return ENOENT.
    ASSERT_EQ(0, request("/media?WOPISrc=file://C:/x/y.odt&Tag=v"));
    EXPECT_EQ(std::optional<std::string>("0123456789"), body());
    // "+" is a blank in the query.
    const std::shared_ptr<DocumentBroker> blank = wsdtest::makeBroker("blank", 3);
    blank->setJailIdForTest("jail1");
    blank->getMedia().addEmbeddedMedia("v", R"({"id":"v","url":"file://)" + _video + R"("})");
    {
        MutexLock lock(DocBrokersLock);
        DocBrokers.emplace(
            RequestDetails::getDocKey(RequestDetails::sanitizeURI("file:///tmp/a b+c.odt")), blank);
    }
    // The plain "+" decodes to a blank and "%2B" to a real plus, so "a+b%2Bc" becomes the "a b+c"
    // of the key.
    ASSERT_EQ(0, request("/zira/media?WOPISrc=file:///tmp/a+b%2Bc.odt&Tag=v"));
    EXPECT_EQ(std::optional<std::string>("0123456789"), body());
}

TEST_F(WebResourcesTest, TheViewsFiltersBringItsRequestsHere)
{
    const ui::ViewId view = makeViewOf(openTab(TabMode::Document));
    ui::WebResourceRequest media;
    media.uri = Util::utf8ToUtf16(std::string("https://media.tarveldesk.invalid") + Media);
    // Lower case on purpose of the test: the header must be found whatever its case, as the other
    // requests send "Range".
    media.headers.add(u"range", u"bytes=3-4");
    // Goes through the view's own request filters instead of calling the handler directly, so a
    // filter that was not set up for the view fails here.
    ASSERT_TRUE(web().resourceRequestForTest(view, media));
    ASSERT_NE(nullptr, media.response);
    EXPECT_EQ(206, media.response->statusCode());
    EXPECT_EQ(std::optional<std::string>("34"), media.response->content()->readToEnd());
    // The scheme's requests come the same way.
    ui::WebResourceRequest scheme;
    // Same path and query under the custom scheme, with another host. Without a Range header the
    // answer is a 200.
    scheme.uri = Util::utf8ToUtf16(std::string("zira://host") + Media);
    ASSERT_TRUE(web().resourceRequestForTest(view, scheme));
    ASSERT_NE(nullptr, scheme.response);
    EXPECT_EQ(200, scheme.response->statusCode());
}

TEST_F(WebResourcesTest, NoAnswerCanBeMadeWithoutTheEnvironment)
{
    (void)request(Media);
    // The request above only served to create _view. This one is built by hand, since request()
    // passes the real environment.
    _request = ui::WebResourceRequest();
    _request.uri = Util::utf8ToUtf16(std::string("https://media.tarveldesk.invalid") + Media);
    EXPECT_EQ(ENOENT, webResourceRequestedHandler(web(), ui::EnvironmentId::None, _view, _request));
    EXPECT_EQ(nullptr, _request.response);
    // The answer without a body needs the environment as well, so an error status cannot be sent
    // in its place.
    EXPECT_EQ(ENOENT,
              respondWithoutBody(web(), ui::EnvironmentId::None, _request, 404, u"Not Found", u""));
}

} // namespace
