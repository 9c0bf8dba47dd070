// The HTTP client against a stand-in server on the loopback: what it sends, its statuses for
// answers, time-outs, failures and replies too large, its redirect policy within and across
// origins, and TLS with a certificate made for the test.

#include "platform/http/Http.hpp"

#include "test/TempFolder.hpp"
#include "test/platform/http/FakeHttpServer.hpp"
#include "test/platform/http/TestCertificate.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace
{

using httptest::FakeHttpServer;

const std::string Body = "{\"model\":\"m\",\"messages\":[]}";

http::Request post(const std::string& url, const std::string& authorization = "Bearer sk-1")
{
    http::Request request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Authorization", authorization}};
    request.body = Body;
    request.timeoutSecs = 10;
    return request;
}

http::Request get(const std::string& url)
{
    http::Request request;
    request.url = url;
    request.timeoutSecs = 10;
    return request;
}

TEST(HttpTest, RequestSendsItsHeadersAndBody)
{
    FakeHttpServer server;
    server.script("/v1?x=1", FakeHttpServer::reply(429, "{\"error\":{}}"));
    http::Request request = post(server.url("/v1?x=1"));
    request.headers.emplace_back("X-Extra", "1");
    request.userAgent = "VADO";
    const http::Reply reply = http::request(request);
    EXPECT_EQ(http::Outcome::Replied, reply.outcome);
    EXPECT_EQ(429, reply.status); // an error status comes with its body
    EXPECT_EQ("{\"error\":{}}", reply.body);
    EXPECT_EQ(0, reply.error);
    const FakeHttpServer::Request sent = server.requests().at(0);
    EXPECT_EQ("POST", sent.method);
    EXPECT_EQ("/v1?x=1", sent.path);
    EXPECT_EQ("Bearer sk-1", sent.headers.at("Authorization"));
    EXPECT_EQ("application/json", sent.headers.at("Content-Type"));
    EXPECT_EQ("1", sent.headers.at("X-Extra"));
    EXPECT_EQ("VADO", sent.headers.at("User-Agent"));
    EXPECT_EQ(Body, sent.body);

    // No key, no header.
    EXPECT_EQ(429, http::request(post(server.url("/v1?x=1"), "")).status);
    EXPECT_EQ(0u, server.requests().back().headers.count("Authorization"));
}

TEST(HttpTest, FailuresTimeOutsAndCapsHaveTheirOutcome)
{
    FakeHttpServer server;
    server.script("/slow", FakeHttpServer::reply(200, "{}", {}, std::chrono::seconds(20)));
    server.script("/hang", FakeHttpServer::hanging());
    server.script("/big", FakeHttpServer::reply(200, std::string(101, 'x')));
    server.script("/fits", FakeHttpServer::reply(200, std::string(100, 'x')));
    server.script("/trickle", FakeHttpServer::reply(200, std::string(150, 'x'), {},
                                                    std::chrono::milliseconds(0), true));

    struct Case
    {
        std::string url;
        std::size_t maxBytes;
        bool keepFirstBytes;
        http::Outcome outcome;
        int status;
        std::size_t bodySize;
    };
    const std::string longPath(http::MaxPathLength, 'p');
    const std::string closed =
        "http://127.0.0.1:" + std::to_string(FakeHttpServer::closedPort()) + "/x";
    const Case cases[] = {
        {server.url("/big"), 100, false, http::Outcome::TooLarge, 0, 0},
        {server.url("/big"), 100, true, http::Outcome::Replied, 200, 100},
        {server.url("/fits"), 100, false, http::Outcome::Replied, 200, 100},
        {server.url("/trickle"), 100, false, http::Outcome::TooLarge, 0, 0},
        {server.url("/trickle"), 0, false, http::Outcome::Replied, 200, 150},
        {closed, 0, false, http::Outcome::Failed, -1, 0},
        {"not a url", 0, false, http::Outcome::BadAddress, -1, 0},
        {"ftp://a/b", 0, false, http::Outcome::BadAddress, -1, 0},
        {"http:///path", 0, false, http::Outcome::BadAddress, -1, 0},
        {"http://" + std::string(256, 'h') + "/", 0, false, http::Outcome::BadAddress, -1, 0},
        {server.url("/" + longPath), 0, false, http::Outcome::BadAddress, -1, 0},
    };
    for (const Case& c : cases)
    {
        http::Request request = get(c.url);
        request.maxBytes = c.maxBytes;
        request.keepFirstBytes = c.keepFirstBytes;
        const http::Reply reply = http::request(request);
        EXPECT_EQ(c.outcome, reply.outcome) << c.url.substr(0, 40);
        EXPECT_EQ(c.status, reply.status) << c.url.substr(0, 40);
        EXPECT_EQ(c.bodySize, reply.body.size()) << c.url.substr(0, 40);
    }
    // Neither the over-long host nor the over-long path went out.
    EXPECT_EQ(5u, server.requests().size());
    EXPECT_EQ(ECONNREFUSED, http::request(get(closed)).error);

    http::Request slow = get(server.url("/slow"));
    slow.timeoutSecs = 1;
    EXPECT_EQ(http::Outcome::TimedOut, http::request(slow).outcome);
    slow.url = server.url("/hang");
    const http::Reply hung = http::request(slow);
    EXPECT_EQ(http::Outcome::TimedOut, hung.outcome);
    EXPECT_EQ(0, hung.status);
    EXPECT_EQ(ETIMEDOUT, hung.error);
}

TEST(HttpTest, ADeadlineDropsABodyStillArriving)
{
    FakeHttpServer server;
    FakeHttpServer::Reply slow =
        FakeHttpServer::reply(200, std::string(200, 'x'), {}, std::chrono::milliseconds(0), true);
    slow.pace = std::chrono::milliseconds(20);
    server.script("/slow", slow);
    http::Request request = get(server.url("/slow"));
    request.deadline = http::Clock::now() + std::chrono::milliseconds(300);
    const http::Reply reply = http::request(request);
    EXPECT_EQ(http::Outcome::DeadlinePassed, reply.outcome);
    EXPECT_EQ(0, reply.status);
    EXPECT_TRUE(reply.body.empty());

    // A deadline already past sends nothing.
    request.deadline = http::Clock::now() - std::chrono::seconds(1);
    EXPECT_EQ(http::Outcome::TimedOut, http::request(request).outcome);
    EXPECT_EQ(1u, server.requests().size());
}

TEST(HttpTest, AKeyNeverCrossesPlainHttpToAnotherHost)
{
    EXPECT_EQ(http::Outcome::Refused, http::request(post("http://ai.example/v1")).outcome);
    EXPECT_EQ(-1, http::request(post("http://ai.example/v1")).status);
    for (const char* host : {"localhost", "LocalHost", "127.0.0.1", "127.8.9.10", "::1", "[::1]"})
        EXPECT_TRUE(http::isLoopbackHost(host)) << host;
    for (const char* host : {"", "ai.example", "128.0.0.1", "localhost.example", "[::2]"})
        EXPECT_FALSE(http::isLoopbackHost(host)) << host;
}

TEST(HttpTest, RedirectsFollowTheirPolicy)
{
    FakeHttpServer server;
    FakeHttpServer other;
    server.script("/a", FakeHttpServer::redirect(307, "/b"));
    server.script("/b", FakeHttpServer::reply(200, "same"));
    server.script("/away", FakeHttpServer::redirect(308, other.url("/c")));
    other.script("/c", FakeHttpServer::reply(200, "other"));
    server.script("/loop", FakeHttpServer::redirect(307, "/loop"));
    server.script("/found", FakeHttpServer::reply(302, "moved", {{"Location", "/b"}}));

    // Same origin: the method, the body and the key go along.
    http::Request request = post(server.url("/a"));
    request.headers.emplace_back("Cookie", "c=1");
    http::Reply reply = http::request(request);
    EXPECT_EQ("same", reply.body);
    EXPECT_EQ(server.url("/b"), reply.finalUrl);
    std::vector<FakeHttpServer::Request> requests = server.requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("POST", requests[1].method);
    EXPECT_EQ("Bearer sk-1", requests[1].headers.at("Authorization"));
    EXPECT_EQ("c=1", requests[1].headers.at("Cookie"));
    EXPECT_EQ(Body, requests[1].body);

    // Another origin gets the body but no credentials.
    request.url = server.url("/away");
    EXPECT_EQ(200, http::request(request).status);
    ASSERT_EQ(1u, other.requests().size());
    EXPECT_EQ(0u, other.requests()[0].headers.count("Authorization"));
    EXPECT_EQ(0u, other.requests()[0].headers.count("Cookie"));
    EXPECT_EQ(Body, other.requests()[0].body);

    // A fourth hop is not made.
    reply = http::request(post(server.url("/loop")));
    EXPECT_EQ(http::Outcome::BadRedirect, reply.outcome);
    EXPECT_EQ(-1, reply.status);
    EXPECT_EQ(3u + 4u, server.requests().size());
    // A request may lower the cap.
    http::Request once = post(server.url("/loop"));
    once.maxRedirects = 1;
    EXPECT_EQ(http::Outcome::BadRedirect, http::request(once).outcome);
    EXPECT_EQ(3u + 4u + 2u, server.requests().size());

    // A POST's 302 is the reply; a GET follows it.
    reply = http::request(post(server.url("/found")));
    EXPECT_EQ(302, reply.status);
    EXPECT_EQ("/b", reply.location);
    EXPECT_EQ("moved", reply.body);
    EXPECT_EQ("same", http::request(get(server.url("/found"))).body);
    EXPECT_EQ("GET", server.requests().back().method);

    // Not followed when asked: the 3xx with its Location.
    http::Request unfollowed = get(server.url("/a"));
    unfollowed.followRedirects = false;
    reply = http::request(unfollowed);
    EXPECT_EQ(307, reply.status);
    EXPECT_EQ("/b", reply.location);
}

TEST(HttpTest, HttpsTrustsOnlyItsCertificateAuthorities)
{
    testsupport::TempFolder folder;
    const std::string certificate = folder.path("cert.pem");
    const std::string key = folder.path("key.pem");
    ASSERT_NO_FATAL_FAILURE(httptest::makeCertificate(certificate, key));
    FakeHttpServer secure(certificate, key);
    FakeHttpServer plain;
    secure.script("/v1", FakeHttpServer::reply(200, "secure"));
    secure.script("/down", FakeHttpServer::redirect(307, plain.url("/v1")));
    plain.script("/v1", FakeHttpServer::reply(200, "plain"));

    http::Request request = post(secure.url("/v1", "localhost", "https"));
    request.caLocation = certificate;
    request.loadDefaultCAs = false;
    http::Reply reply = http::request(request);
    EXPECT_EQ(200, reply.status);
    EXPECT_EQ("secure", reply.body);
    EXPECT_EQ("Bearer sk-1", secure.requests().at(0).headers.at("Authorization"));

    // The system's CAs do not know the test's certificate, and the name must match.
    http::Request untrusted = request;
    untrusted.caLocation.clear();
    untrusted.loadDefaultCAs = true;
    EXPECT_EQ(-1, http::request(untrusted).status);
    http::Request mismatch = request;
    mismatch.url = secure.url("/v1", "127.0.0.1", "https");
    EXPECT_EQ(-1, http::request(mismatch).status);
    EXPECT_EQ(1u, secure.requests().size());
    // Without peer verification neither the authority nor the name is checked.
    mismatch.caLocation.clear();
    mismatch.loadDefaultCAs = true;
    mismatch.verifyPeer = false;
    EXPECT_EQ(200, http::request(mismatch).status);
    EXPECT_EQ(2u, secure.requests().size());

    // https never continues over http.
    request.url = secure.url("/down", "localhost", "https");
    reply = http::request(request);
    EXPECT_EQ(http::Outcome::BadRedirect, reply.outcome);
    EXPECT_TRUE(plain.requests().empty());
}

TEST(HttpTest, TheUserProxySettingComesFromTheEnvironment)
{
    http::setUserProxySettingForTest("gate:8080");
    EXPECT_EQ("gate:8080", http::userProxySetting());
    http::setUserProxySettingForTest(std::nullopt);
    ::setenv("http_proxy", "http://p:3128", 1);
    ::setenv("https_proxy", "", 1);
    EXPECT_EQ("http=http://p:3128", http::userProxySetting());
    ::setenv("https_proxy", "s:8443", 1);
    EXPECT_EQ("http=http://p:3128;https=s:8443", http::userProxySetting());
    ::unsetenv("http_proxy");
    ::unsetenv("https_proxy");
    EXPECT_EQ("", http::userProxySetting());
}

} // namespace
