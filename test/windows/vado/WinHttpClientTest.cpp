// The shell's HTTP client against stand-in servers on the loopback: the edge cases of one
// request with its log lines, the walk of a site's redirects, HTTPS with the test's CA, the
// user's proxy test, and that no log line holds a key.

#include "windows/vado/WinHttpClient.hpp"

#include "common/Log.hpp"

#include "test/TempFolder.hpp"
#include "test/platform/http/FakeHttpServer.hpp"
#include "test/platform/http/TestCertificate.hpp"

#include <gtest/gtest.h>

#include <string>

namespace
{

using httptest::FakeHttpServer;
using Clock = std::chrono::steady_clock;

HttpLimits unfollowed(std::size_t maxBytes = 0)
{
    HttpLimits limits;
    limits.followRedirects = false;
    limits.maxBytes = maxBytes;
    return limits;
}

bool logged(const Log::CaptureForTest& capture, const std::string& text)
{
    for (const std::string& message : capture.messagesAt("WRN"))
        if (message.find(text) != std::string::npos)
            return true;
    return false;
}

TEST(WinHttpClientTest, RequestEdgeCases)
{
    FakeHttpServer server;
    server.script("/ok", FakeHttpServer::reply(200, "{}"));
    server.script("/found", FakeHttpServer::reply(302, "moved", {{"Location", "/ok"}}));
    server.script("/64k", FakeHttpServer::reply(200, std::string(65536, 'k')));
    server.script("/64k1", FakeHttpServer::reply(200, std::string(65537, 'k')));
    server.script("/64k1t", FakeHttpServer::reply(200, std::string(65537, 'k'), {},
                                                  std::chrono::milliseconds(0), true));
    server.script("/hang", FakeHttpServer::hanging());
    const unsigned closedPort = FakeHttpServer::closedPort();

    struct Case
    {
        const char* name;
        std::string url;
        int timeoutSecs;
        HttpLimits limits;
        int status;
        std::size_t bodySize;
        std::string location;
        const char* warning;
    };
    const Case cases[] = {
        {"bad address", "http//no", 5, unfollowed(), -1, 0, "", nullptr},
        {"302 not followed", server.url("/found"), 5, unfollowed(), 302, 5, "/ok", nullptr},
        {"302 followed", server.url("/found"), 5, HttpLimits(), 200, 2, "", nullptr},
        {"65536 kept", server.url("/64k"), 5, unfollowed(65536), 200, 65536, "", nullptr},
        {"65537 dropped", server.url("/64k1"), 5, unfollowed(65536), 0, 0, "",
         "A response was dropped: it is at least 65537 bytes, over the limit of 65536 bytes"},
        {"65537 dropped as it arrives", server.url("/64k1t"), 5, unfollowed(65536), 0, 0, "",
         "over the limit of 65536 bytes"},
        {"hang", server.url("/hang"), 1, unfollowed(), 0, 0, "", nullptr},
        {"closed port", "http://127.0.0.1:" + std::to_string(closedPort) + "/", 5, unfollowed(), -1,
         0, "", nullptr},
    };
    for (const Case& c : cases)
    {
        Log::CaptureForTest capture(Log::Level::Warning);
        const HttpResult result = winHttpRequest(u"GET", c.url, "", "", c.timeoutSecs, c.limits);
        EXPECT_EQ(c.status, result.status) << c.name;
        EXPECT_EQ(c.bodySize, result.body.size()) << c.name;
        EXPECT_EQ(c.location, result.location) << c.name;
        if (c.warning)
        {
            EXPECT_TRUE(logged(capture, c.warning)) << c.name;
        }
    }
    // The bad address sent nothing; a GET carries the JSON type and, with no key, no
    // Authorization.
    const std::vector<FakeHttpServer::Request> requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ("/found", requests[0].path);
    EXPECT_EQ("GET", requests[0].method);
    EXPECT_EQ("application/json", requests[0].headers.at("Content-Type"));
    EXPECT_EQ("VADO", requests[0].headers.at("User-Agent"));
    EXPECT_EQ(0u, requests[0].headers.count("Authorization"));
}

TEST(WinHttpClientTest, ADeadlineMidBodyDropsTheResponse)
{
    FakeHttpServer server;
    FakeHttpServer::Reply slow =
        FakeHttpServer::reply(200, std::string(100, 'x'), {}, std::chrono::milliseconds(0), true);
    slow.pace = std::chrono::milliseconds(20);
    server.script("/slow", slow);
    HttpLimits limits = unfollowed();
    limits.deadline = Clock::now() + std::chrono::milliseconds(300);
    Log::CaptureForTest capture(Log::Level::Warning);
    const HttpResult result = winHttpRequest(u"POST", server.url("/slow"), "", "{}", 10, limits);
    EXPECT_EQ(0, result.status);
    EXPECT_TRUE(result.body.empty());
    EXPECT_TRUE(logged(capture, "A response was dropped: it was still arriving at its deadline"));
}

TEST(WinHttpClientTest, GetWithinSiteStaysOnItsSite)
{
    testsupport::TempFolder folder;
    const std::string certificate = folder.path("cert.pem");
    const std::string key = folder.path("key.pem");
    ASSERT_NO_FATAL_FAILURE(httptest::makeCertificate(certificate, key));
    FakeHttpServer secure(certificate, key);
    FakeHttpServer server;
    FakeHttpServer other;
    setTrustedCAsForTest(certificate);

    const std::string secureOrigin = secure.url("", "localhost", "https");
    secure.script("/config", FakeHttpServer::reply(200, "{\"issuer\":1}"));
    secure.script("/down", FakeHttpServer::redirect(302, server.url("/config", "localhost")));
    server.script("/up", FakeHttpServer::redirect(301, secureOrigin + "/config"));
    server.script("/config", FakeHttpServer::reply(200, "plain"));
    server.script("/away", FakeHttpServer::redirect(302, other.url("/config")));
    server.script("/ip", FakeHttpServer::redirect(302, server.url("/config", "127.0.0.1")));
    server.script("/loop", FakeHttpServer::redirect(307, "/loop"));
    server.script("/rel", FakeHttpServer::redirect(302, "config"));
    server.script("/hang", FakeHttpServer::hanging());

    struct Case
    {
        const char* name;
        std::string site;
        std::string url;
        int status;
        std::string body;
        const char* warning;
    };
    const std::string plainSite = server.url("", "localhost");
    const Case cases[] = {
        // An http site accepts its https form: here the HTTPS server's port.
        {"http to https", "http://localhost:" + std::to_string(secure.port()),
         server.url("/up", "localhost"), 200, "{\"issuer\":1}", nullptr},
        {"https to http", secureOrigin, secureOrigin + "/down", 0, "",
         "A request stopped: it redirects to another site"},
        {"another port", plainSite, server.url("/away", "localhost"), 0, "",
         "it redirects to another site"},
        {"another host", plainSite, server.url("/ip", "localhost"), 0, "",
         "it redirects to another site"},
        {"www", server.url("", "www.localhost"), server.url("/rel", "localhost"), 200, "plain",
         nullptr},
        {"four requests", plainSite, server.url("/loop", "localhost"), 0, "",
         "A request stopped: it redirects too many times"},
    };
    for (const Case& c : cases)
    {
        Log::CaptureForTest capture(Log::Level::Warning);
        HttpLimits limits = unfollowed(65536);
        limits.deadline = Clock::now() + std::chrono::seconds(20);
        const HttpResult result = winHttpGetWithinSite(c.site, c.url, 10, limits);
        EXPECT_EQ(c.status, result.status) << c.name;
        EXPECT_EQ(c.body, result.body) << c.name;
        if (c.warning)
        {
            EXPECT_TRUE(logged(capture, c.warning)) << c.name;
        }
    }
    // The refused hops were never requested; the loop stopped at its fourth request.
    EXPECT_TRUE(other.requests().empty());
    std::size_t loops = 0;
    for (const FakeHttpServer::Request& request : server.requests())
        loops += request.path == "/loop";
    EXPECT_EQ(4u, loops);

    // The deadline bounds a silent server, and a deadline gone sends nothing.
    HttpLimits limits = unfollowed();
    limits.deadline = Clock::now() + std::chrono::seconds(1);
    EXPECT_EQ(0,
              winHttpGetWithinSite(plainSite, server.url("/hang", "localhost"), 10, limits).status);
    const std::size_t sent = server.requests().size();
    Log::CaptureForTest capture(Log::Level::Warning);
    EXPECT_EQ(
        0, winHttpGetWithinSite(plainSite, server.url("/config", "localhost"), 10, limits).status);
    EXPECT_TRUE(logged(capture, "A request stopped: it ran past its deadline"));
    EXPECT_EQ(sent, server.requests().size());
    setTrustedCAsForTest("");
}

TEST(WinHttpClientTest, HttpsNeedsItsCertificateTrusted)
{
    testsupport::TempFolder folder;
    const std::string certificate = folder.path("cert.pem");
    const std::string key = folder.path("key.pem");
    ASSERT_NO_FATAL_FAILURE(httptest::makeCertificate(certificate, key));
    FakeHttpServer secure(certificate, key);
    secure.script("/v1", FakeHttpServer::reply(200, "secure"));
    const std::string url = secure.url("/v1", "localhost", "https");

    EXPECT_EQ(-1, winHttpRequest(u"GET", url, "", "", 5, HttpLimits()).status);
    setTrustedCAsForTest(certificate);
    EXPECT_EQ("secure", winHttpRequest(u"GET", url, "", "", 5, HttpLimits()).body);
    // The certificate names localhost, not the address.
    EXPECT_EQ(
        -1, winHttpRequest(u"GET", secure.url("/v1", "127.0.0.1", "https"), "", "", 5, HttpLimits())
                .status);
    setTrustedCAsForTest("");
    EXPECT_EQ(1u, secure.requests().size());
}

TEST(WinHttpClientTest, IsUserProxyMatchesHostAndPort)
{
    struct Case
    {
        const char* setting;
        const char16_t* address;
        bool proxy;
    };
    const Case cases[] = {
        {"gate:8080;secure=gate:8443", u"gate:8080", true},
        {"gate:8080;secure=gate:8443", u"https://gate:8443/login", true},
        {"gate:8080;secure=gate:8443", u"http://GATE:8080", true},
        {"gate:8080;secure=gate:8443", u"gate:9000", false},
        {"gate:8080;secure=gate:8443", u"https://gate/", false},
        {"gate:8080;secure=gate:8443", nullptr, false},
        {"gate", u"http://gate/", true},
        {"gate", u"gate:80", true},
        {"http=http://p:3128 https=s:8443", u"http://s:8443", true},
        {"http://[bad;gate:8080", u"gate:8080", true},
        {"GATE:8080", u"gate:8080", true},
        {"", u"gate:8080", false},
        {"gate:8080", u"http://[bad", false},
    };
    for (const Case& c : cases)
    {
        http::setUserProxySettingForTest(std::string(c.setting));
        EXPECT_EQ(c.proxy, isUserProxy(c.address)) << c.setting;
    }
    http::setUserProxySettingForTest(std::nullopt);

    EXPECT_EQ("gate.example", hostOfAddress("Gate.Example:8080/x"));
    EXPECT_EQ("gate.example", hostOfAddress("https://GATE.example/"));
    EXPECT_EQ("", hostOfAddress("http://[bad"));
    EXPECT_EQ("http", uriOfAddress("gate").getScheme());
}

TEST(WinHttpClientTest, AKeyInTheClearToTheLocalNetworkIsToldOncePerHost)
{
    // The servers on the local network are reached through a proxy on the loopback, so that
    // nothing goes to their addresses.
    FakeHttpServer proxy;
    const char* const hosts[] = {"192.168.1.20", "10.0.0.5"};
    for (const char* host : hosts)
        proxy.script(std::string("http://") + host + ":80/v1", FakeHttpServer::reply(200, "{}"));
    ::setenv("http_proxy", ("127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
    Log::CaptureForTest capture(Log::Level::Warning);
    for (int round = 0; round < 2; ++round)
        for (const char* host : hosts)
            EXPECT_EQ(200, winHttpRequest(u"POST", std::string("http://") + host + "/v1",
                                          "Bearer sk-1", "{}", 5, HttpLimits())
                               .status);
    EXPECT_EQ(-1,
              winHttpRequest(u"POST", "http://ai.example/v1", "Bearer sk-1", "{}", 5, HttpLimits())
                  .status);
    ::unsetenv("http_proxy");
    EXPECT_EQ(4u, proxy.requests().size());
    for (const char* host : hosts)
        EXPECT_EQ(1u, capture.count(std::string("A key goes over plain http to ") + host +
                                    ", a host of the local network"))
            << host;
}

TEST(WinHttpClientTest, NoLogLineHoldsTheKey)
{
    FakeHttpServer server;
    server.script("/v1", FakeHttpServer::reply(401, "{\"error\":\"bad key\"}"));
    server.script("/hang", FakeHttpServer::hanging());
    const std::string key = "Bearer sk-secret-7731";
    Log::CaptureForTest capture(Log::Level::Trace);
    EXPECT_EQ(401, winHttpRequest(u"POST", server.url("/v1"), key, "{}", 5, HttpLimits()).status);
    EXPECT_EQ(0, winHttpRequest(u"POST", server.url("/hang"), key, "{}", 1, HttpLimits()).status);
    EXPECT_EQ(-1,
              winHttpRequest(u"POST", "http://ai.example/v1", key, "{}", 5, HttpLimits()).status);
    EXPECT_EQ(-1, winHttpRequest(u"POST", "http://u:pw-7731@127.0.0.1:1/v1?access_token=sk-q-7731",
                                 key, "{}", 5, HttpLimits())
                      .status);
    ASSERT_FALSE(capture.lines().empty());
    EXPECT_EQ(0u, capture.count("7731"));
}

} // namespace
