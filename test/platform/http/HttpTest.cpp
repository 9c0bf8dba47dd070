// The HTTP client against stand-in servers on the loopback: what it sends, its statuses for
// answers, time-outs, failures and replies too large, its redirect policy within and across
// origins, where credentials may go, the user's proxy (a stand-in server too, so that nothing
// leaves the loopback), and TLS with a certificate made for the test.

#include "platform/http/Http.hpp"

#include "common/HostUtil.hpp"
#include "test/TempFolder.hpp"
#include "test/WaitFor.hpp"
#include "test/platform/http/FakeHttpServer.hpp"
#include "test/platform/http/TestCertificate.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace
{

using httptest::FakeHttpServer;

const std::string Body = "{\"model\":\"m\",\"messages\":[]}";

// An empty `authorization` still makes an Authorization entry, with an empty value; the client is
// expected to leave such a header out. With the default key a request to a plain http host off the
// local network is refused, so tests that need such a host use get().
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

/// The value of a header the server got, its name's case ignored; none when it got none.
std::optional<std::string> headerOf(const FakeHttpServer::Request& request, std::string name)
{
    // The sizes are compared first because std::equal with three iterators reads as many
    // characters of `name` as `key` has. The lambda takes unsigned char since std::tolower is
    // undefined for negative values other than EOF.
    for (const auto& [key, value] : request.headers)
        if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(),
                                                    [](unsigned char a, unsigned char b)
                                                    { return std::tolower(a) == std::tolower(b); }))
            return value;
    // Differs from an empty string, which stands for a header that arrived without a value.
    return std::nullopt;
}

/// Sets an environment variable for a scope; "" unsets it.
class ScopedVariable
{
public:
    // Changes the environment of the whole process. Objects for the same variable may nest: they
    // end in reverse order, and each puts back the value it found.
    ScopedVariable(const char* name, const std::string& value) : _name(name)
    {
        // Copied into a string before set() runs, because changing the environment may invalidate
        // the pointer that getenv returned.
        if (const char* const old = std::getenv(name))
            _old = old;
        set(value);
    }
    // A variable that was absent is unset again. One that was present but empty ends up unset too,
    // since set() treats "" as a request to unset.
    ~ScopedVariable() { set(_old.value_or("")); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void set(const std::string& value) const
    {
        if (value.empty())
            ::unsetenv(_name);
        else
            ::setenv(_name, value.c_str(), 1);
    }

    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* _name;
    std::optional<std::string> _old;
};

/// Every header that carries a credential, the one the caller marks among them.
const char* const CredentialHeaders[] = {
    "Authorization", "Proxy-Authorization", "Cookie",       "X-Api-Key",
    "api-key",       "X-Auth-Token",        "access_token", "X-Checker-Key"};

// The request's one header is the credential under test: the assignment replaces the Authorization
// entry that post() made. The mark is in lower case while the table has "X-Checker-Key", so the
// tests hold only if marked names are matched without regard to case.
http::Request withCredential(const std::string& url, const std::string& header)
{
    http::Request request = post(url, "");
    request.headers = {{header, "s3cr3t"}};
    request.credentials = {"x-checker-key"};
    return request;
}

TEST(HttpTest, RequestSendsItsHeadersAndBody)
{
    FakeHttpServer server;
    // The key includes the query because the server looks replies up by the request's whole URI.
    // This one reply also answers the second request below, as the last queued reply stays in
    // place.
    server.script("/v1?x=1", FakeHttpServer::reply(429, "{\"error\":{}}"));
    http::Request request = post(server.url("/v1?x=1"));
    request.headers.emplace_back("X-Extra", "1");
    request.userAgent = "VADO";
    const http::Reply reply = http::request(request);
    EXPECT_EQ(http::Outcome::Replied, reply.outcome);
    EXPECT_EQ(429, reply.status); // an error status comes with its body
    EXPECT_EQ("{\"error\":{}}", reply.body);
    EXPECT_EQ(0, reply.error);
    // at() throws when nothing was recorded, which fails the test instead of reading past the end.
    // The header lookups below are case-sensitive, unlike headerOf(), so they check the spelling
    // as sent.
    const FakeHttpServer::Request sent = server.requests().at(0);
    EXPECT_EQ("POST", sent.method);
    EXPECT_EQ("/v1?x=1", sent.path);
    EXPECT_EQ("Bearer sk-1", sent.headers.at("Authorization"));
    // The request named no content type; the client adds this one itself.
    EXPECT_EQ("application/json", sent.headers.at("Content-Type"));
    EXPECT_EQ("1", sent.headers.at("X-Extra"));
    EXPECT_EQ("VADO", sent.headers.at("User-Agent"));
    EXPECT_EQ(Body, sent.body);

    // No key, no header.
    EXPECT_EQ(429, http::request(post(server.url("/v1?x=1"), "")).status);
    // The request did hold an Authorization entry with an empty value, so a count of 0 shows that
    // the entry was dropped and not sent empty.
    EXPECT_EQ(0u, server.requests().back().headers.count("Authorization"));
}

TEST(HttpTest, FailuresTimeOutsAndCapsHaveTheirOutcome)
{
    FakeHttpServer server;
    // Far longer than the client's one second below. The server's destructor releases held
    // replies, so the test does not sit out the 20 seconds.
    server.script("/slow", FakeHttpServer::reply(200, "{}", {}, std::chrono::seconds(20)));
    server.script("/hang", FakeHttpServer::hanging());
    // One byte over the cap of 100 used below, while /fits is exactly at it: the cap itself is
    // still allowed.
    server.script("/big", FakeHttpServer::reply(200, std::string(101, 'x')));
    server.script("/fits", FakeHttpServer::reply(200, std::string(100, 'x')));
    // Sent chunked, so no length is announced; the client can find it too large only by counting
    // the bytes as they arrive.
    server.script("/trickle", FakeHttpServer::reply(200, std::string(150, 'x'), {},
                                                    std::chrono::milliseconds(0), true));

    struct Case
    {
        std::string url;
        // 0 means no cap: the 150 bytes of /trickle then arrive whole.
        std::size_t maxBytes;
        // Turns an overrun into a cut: with a cap of 100, the 101 bytes of /big give Replied with
        // the first 100 instead of TooLarge with none.
        bool keepFirstBytes;
        http::Outcome outcome;
        // In these cases -1 goes with a request that got no connection or was never sent, and 0
        // with an answer that was dropped for its size.
        int status;
        std::size_t bodySize;
    };
    // With the "/" put before it below, the path is one character over the limit.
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
        // The start of the URL is enough to tell the cases apart and keeps the over-long host and
        // path out of the failure message.
        EXPECT_EQ(c.outcome, reply.outcome) << c.url.substr(0, 40);
        EXPECT_EQ(c.status, reply.status) << c.url.substr(0, 40);
        EXPECT_EQ(c.bodySize, reply.body.size()) << c.url.substr(0, 40);
    }
    // Neither the over-long host nor the over-long path went out.
    EXPECT_EQ(5u, server.requests().size());
    // The system's error code is passed on, so a caller can tell a refused connection from other
    // failures.
    EXPECT_EQ(ECONNREFUSED, http::request(get(closed)).error);

    http::Request slow = get(server.url("/slow"));
    slow.timeoutSecs = 1;
    EXPECT_EQ(http::Outcome::TimedOut, http::request(slow).outcome);
    // /hang sends not even a status line, whereas /slow would answer in the end; both must end by
    // the same one-second time-out.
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
    // 200 bytes at 20 ms each take about 4 seconds, well past the 300 ms deadline but within the
    // 10-second time-out. Bytes keep arriving throughout, so the deadline is what has to end the
    // request.
    slow.pace = std::chrono::milliseconds(20);
    server.script("/slow", slow);
    http::Request request = get(server.url("/slow"));
    request.deadline = http::Clock::now() + std::chrono::milliseconds(300);
    const http::Reply reply = http::request(request);
    EXPECT_EQ(http::Outcome::DeadlinePassed, reply.outcome);
    // The server had already sent its 200 and part of the body, yet neither is handed over: a
    // partial answer must not look like a complete one.
    EXPECT_EQ(0, reply.status);
    EXPECT_TRUE(reply.body.empty());

    // A deadline already past sends nothing.
    request.deadline = http::Clock::now() - std::chrono::seconds(1);
    // TimedOut, not DeadlinePassed: the latter is seen above for an answer cut off midway. The
    // count staying at 1 shows that no second request went out.
    EXPECT_EQ(http::Outcome::TimedOut, http::request(request).outcome);
    EXPECT_EQ(1u, server.requests().size());
}

TEST(HttpTest, AKeyNeverCrossesPlainHttpToAnotherHost)
{
    // post() brings a key, and ai.example is neither on the loopback nor on the local network.
    EXPECT_EQ(http::Outcome::Refused, http::request(post("http://ai.example/v1")).outcome);
    EXPECT_EQ(-1, http::request(post("http://ai.example/v1")).status);
    for (const char* host : {"localhost", "LocalHost", "127.0.0.1", "127.8.9.10", "::1", "[::1]"})
        EXPECT_TRUE(HostUtil::isLoopbackHost(host)) << host;
    for (const char* host : {"", "ai.example", "128.0.0.1", "localhost.example", "[::2]"})
        EXPECT_FALSE(HostUtil::isLoopbackHost(host)) << host;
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
    // Built with reply() because redirect() leaves the body empty; with "moved" in it, a body of
    // "same" below proves that the redirect's own body was not returned.
    server.script("/found", FakeHttpServer::reply(302, "moved", {{"Location", "/b"}}));

    // Same origin: the method, the body and the key go along.
    http::Request request = post(server.url("/a"));
    request.headers.emplace_back("Cookie", "c=1");
    http::Reply reply = http::request(request);
    EXPECT_EQ("same", reply.body);
    // The relative "/b" was resolved against the URL that answered, so finalUrl is absolute.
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
    // 3 for /a, /b and /away so far; 4 for /loop, the first request and its three permitted hops.
    // The redirect in the fourth answer is what gives BadRedirect.
    EXPECT_EQ(3u + 4u, server.requests().size());
    // A request may lower the cap.
    http::Request once = post(server.url("/loop"));
    once.maxRedirects = 1;
    EXPECT_EQ(http::Outcome::BadRedirect, http::request(once).outcome);
    // With a cap of 1 the loop costs two requests, the first and one hop.
    EXPECT_EQ(3u + 4u + 2u, server.requests().size());

    // A POST's 302 goes on as a GET, and so does a GET's.
    reply = http::request(post(server.url("/found")));
    EXPECT_EQ(200, reply.status);
    EXPECT_EQ("same", reply.body);
    EXPECT_EQ("GET", server.requests().back().method);
    EXPECT_EQ("same", http::request(get(server.url("/found"))).body);
    EXPECT_EQ("GET", server.requests().back().method);

    // Not followed when asked: the 3xx with its Location.
    http::Request unfollowed = get(server.url("/a"));
    unfollowed.followRedirects = false;
    reply = http::request(unfollowed);
    EXPECT_EQ(307, reply.status);
    // The header's value as the server sent it, not resolved into a full URL as finalUrl is.
    EXPECT_EQ("/b", reply.location);
}

TEST(HttpTest, RedirectsKeepOrChangeTheMethodByTheirKind)
{
    FakeHttpServer server;
    server.script("/b", FakeHttpServer::reply(200, "same"));
    for (const int status : {301, 302, 303, 307, 308})
    {
        const std::string path = "/" + std::to_string(status);
        server.script(path, FakeHttpServer::redirect(status, "/b"));
        for (const char* method : {"POST", "PUT"})
        {
            http::Request request = post(server.url(path));
            request.method = method;
            const http::Reply reply = http::request(request);
            EXPECT_EQ("same", reply.body) << method << ' ' << status;
            // The server records a request before it answers, so once the client has its reply the
            // last record is the one for /b.
            const FakeHttpServer::Request followed = server.requests().back();
            // As browsers do: a 303 asks for a GET, a POST's 301 and 302 become one.
            const bool toGet = status == 303 || (status < 303 && method == std::string("POST"));
            // A 302 turns a POST into a GET without a body, but leaves a PUT as a PUT with its
            // body; a 303 turns both into a GET; 307 and 308 change neither.
            EXPECT_EQ(toGet ? "GET" : method, followed.method) << method << ' ' << status;
            EXPECT_EQ(toGet ? "" : Body, followed.body) << method << ' ' << status;
        }
    }
}

TEST(HttpTest, CredentialsStayWithTheirOrigin)
{
    testsupport::TempFolder folder;
    const std::string certificate = folder.path("cert.pem");
    const std::string key = folder.path("key.pem");
    // A fatal assertion inside a helper returns only from that helper; the macro makes it end this
    // test too, before servers are started without their certificate.
    ASSERT_NO_FATAL_FAILURE(httptest::makeCertificate(certificate, key));
    FakeHttpServer plain;
    FakeHttpServer plainOther;
    FakeHttpServer secure(certificate, key);
    FakeHttpServer secureOther(certificate, key);
    struct Origin
    {
        // A reference, since the server cannot be copied; the servers above must outlive the
        // table.
        FakeHttpServer& server;
        std::string host;
        std::string scheme;
    };
    // Another port is another origin, and so is another name for the same address.
    const Origin plainOrigin{plain, "127.0.0.1", "http"};
    // By name, because the certificate is valid for localhost and not for 127.0.0.1.
    const Origin secureOrigin{secure, "localhost", "https"};
    // In the second plain chain one server plays both parts: only the host's name differs, and
    // that alone must count as leaving the origin.
    const std::pair<Origin, std::vector<Origin>> chains[] = {
        {plainOrigin, {{plainOther, "127.0.0.1", "http"}, {plain, "localhost", "http"}}},
        {secureOrigin, {{secureOther, "localhost", "https"}}},
    };
    // Three pairs of origins, five statuses and eight headers make 120 rounds, each with one
    // redirect that stays and one that leaves and returns.
    for (const auto& [origin, others] : chains)
        for (const Origin& other : others)
            for (const int status : {301, 302, 303, 307, 308})
                for (const char* header : CredentialHeaders)
                {
                    const std::string name = std::string(header) + ' ' + std::to_string(status) +
                                             ' ' + origin.scheme + " to " + other.host + ':' +
                                             std::to_string(other.server.port());
                    const std::string there = other.server.url("/there", other.host, other.scheme);
                    // Away, then back: the other site must not choose where the key goes.
                    other.server.replace(
                        "/there",
                        FakeHttpServer::redirect(
                            status, origin.server.url("/back", origin.host, origin.scheme)));
                    // replace() and not script(): the servers live through all rounds, and an
                    // appended reply would wait behind the redirect of an earlier round.
                    origin.server.replace("/away", FakeHttpServer::redirect(status, there));
                    origin.server.replace("/near", FakeHttpServer::redirect(status, "/back"));
                    origin.server.replace("/back", FakeHttpServer::reply(200, "back"));

                    // The control: within the origin the header must arrive, or its absence after
                    // the trip away would prove nothing.
                    http::Request request = withCredential(
                        origin.server.url("/near", origin.host, origin.scheme), header);
                    request.caLocation = certificate;
                    ASSERT_EQ("back", http::request(request).body) << name;
                    EXPECT_EQ("s3cr3t", headerOf(origin.server.requests().back(), header)) << name;

                    // Two hops, /away to /there to /back, so the redirect limit does not get in
                    // the way.
                    request.url = origin.server.url("/away", origin.host, origin.scheme);
                    ASSERT_EQ("back", http::request(request).body) << name;
                    EXPECT_EQ(std::nullopt, headerOf(other.server.requests().back(), header))
                        << name;
                    // The last request is to the first origin again, but a credential once dropped
                    // is not put back.
                    EXPECT_EQ(std::nullopt, headerOf(origin.server.requests().back(), header))
                        << name;
                }
}

TEST(HttpTest, CredentialsCrossPlainHttpOnlyInsideTheLocalNetwork)
{
    FakeHttpServer proxy;
    proxy.script("http://10.1.2.3:80/v1", FakeHttpServer::reply(200, "private"));
    // Unset, so that an exception in the environment of whoever runs the test cannot lead a
    // request past the proxy.
    const ScopedVariable noProxy("no_proxy", "");
    for (const char* header : CredentialHeaders)
    {
        // Refused before anything is sent: no connection, no name resolved.
        EXPECT_EQ(http::Outcome::Refused,
                  http::request(withCredential("http://ai.example/v1", header)).outcome)
            << header;
        {
            // A proxy outside the local network would see it too.
            const ScopedVariable through("http_proxy", "http://proxy.example:3128");
            // The target itself is a private address that would be allowed, so the refusal can
            // come only from the proxy's place.
            EXPECT_EQ(http::Outcome::Refused,
                      http::request(withCredential("http://10.1.2.3/v1", header)).outcome)
                << header;
        }
        // A server on the local network gets it, here through a proxy on the loopback, so
        // that nothing goes to that address.
        const ScopedVariable through("http_proxy", "127.0.0.1:" + std::to_string(proxy.port()));
        const http::Reply reply = http::request(withCredential("http://10.1.2.3/v1", header));
        EXPECT_EQ("private", reply.body) << header;
        // Allowed, but reported: the reply names the host the credential was meant for, not the
        // proxy it passed through.
        EXPECT_EQ(std::vector<std::string>{"10.1.2.3"}, reply.clearTextHosts) << header;
        EXPECT_EQ("s3cr3t", headerOf(proxy.requests().back(), header)) << header;
        // The loopback proxy is still set here. Its being local does not help, because it would
        // pass the credential on to a host that is not.
        EXPECT_EQ(http::Outcome::Refused,
                  http::request(withCredential("http://ai.example/v1", header)).outcome)
            << header;
    }
    // One request per header, the allowed one; the refused requests never reached the proxy.
    EXPECT_EQ(std::size(CredentialHeaders), proxy.requests().size());

    // Private and link-local IPv4, link-local and unique local IPv6, an IPv4 address mapped into
    // IPv6, and names under .local, whatever their case and with or without a final dot.
    for (const char* host :
         {"localhost", "127.0.0.1", "[::1]", "10.0.0.1", "10.255.255.255", "172.16.0.1",
          "172.31.255.254", "192.168.1.20", "169.254.3.4", "fe80::1", "[fe80::1]", "fc00::1",
          "fd12:3456::1", "::ffff:192.168.0.1", "printer.local", "NAS.Local", "nas.local."})
        EXPECT_TRUE(HostUtil::isLocalNetworkHost(host)) << host;
    // Mostly near misses: 172.15 and 172.32 lie on either side of 172.16 to 172.31, and fe00::1
    // and fec0::1 on either side of fe80::/10. A bare "local" has no host in front, and
    // 10.0.0.1.example is a name that merely begins like an address.
    for (const char* host :
         {"", "ai.example", "8.8.8.8", "11.0.0.1", "172.15.0.1", "172.32.0.1", "192.169.0.1",
          "169.255.0.1", "2001:db8::1", "fec0::1", "fe00::1", "::ffff:8.8.8.8", "local", ".local",
          "local.example", "10.0.0.1.example"})
        EXPECT_FALSE(HostUtil::isLocalNetworkHost(host)) << host;
}

TEST(HttpTest, RequestsGoThroughTheUserProxy)
{
    FakeHttpServer proxy;
    FakeHttpServer direct;
    proxy.script("http://service.test:8080/v1?q=1", FakeHttpServer::reply(200, "proxied"));
    direct.script("/v1", FakeHttpServer::reply(200, "direct"));
    const std::string address = "127.0.0.1:" + std::to_string(proxy.port());
    const ScopedVariable noProxy("no_proxy", "");
    const ScopedVariable lower("http_proxy", "");
    const ScopedVariable lowerSecure("https_proxy", "");
    // Used because the lower-case variable is unset. The colon in the user name and the @ in the
    // password are percent-encoded, as they would otherwise be taken for separators; they must be
    // decoded before they go into the Basic header.
    const ScopedVariable upper("HTTP_PROXY", "http://us%3Aer:p%40ss@" + address + '/');
    // A bare host and port without a scheme is accepted as well.
    const ScopedVariable upperSecure("HTTPS_PROXY", address);

    http::Reply reply = http::request(get("http://service.test:8080/v1?q=1"));
    EXPECT_EQ("proxied", reply.body);
    ASSERT_EQ(1u, proxy.requests().size());
    // "us:er:p@ss" in Basic.
    EXPECT_EQ("Basic dXM6ZXI6cEBzcw==", headerOf(proxy.requests()[0], "Proxy-Authorization"));

    // https tunnels: the proxy sees only where to, and here refuses the tunnel.
    http::Request secure = get("https://service.test/v1");
    secure.timeoutSecs = 5;
    EXPECT_EQ(http::Outcome::Failed, http::request(secure).outcome);
    // The record is made on a server thread, so the test waits for it instead of assuming that it
    // is there.
    ASSERT_TRUE(testsupport::waitFor([&proxy] { return proxy.requests().size() == 2; }));
    EXPECT_EQ("CONNECT", proxy.requests()[1].method);
    EXPECT_EQ("service.test:443", proxy.requests()[1].path);

    // The loopback never goes through a proxy.
    EXPECT_EQ("direct", http::request(get(direct.url("/v1"))).body);
    EXPECT_EQ("direct", http::request(get(direct.url("/v1", "localhost"))).body);
    EXPECT_EQ(2u, proxy.requests().size());

    // A proxy that cannot be used fails the request rather than going around it.
    const ScopedVariable unusable("http_proxy", "socks5://" + address);
    // The lower-case variable goes before HTTP_PROXY, which still names a working proxy; the
    // unchanged count below shows that the client does not fall back to it.
    EXPECT_EQ(http::Outcome::Failed, http::request(get("http://service.test/v1")).outcome);
    EXPECT_EQ(2u, proxy.requests().size());
}

TEST(HttpTest, NoProxyNamesTheHostsReachedDirectly)
{
    // The proxy for http, the one for https, and the exceptions, separated by commas, spaces or a
    // tab. The adjacent literals join into one list.
    const http::ProxySettings settings{"http://gate:3128", "gate:3129",
                                       "intra.example, .corp.example,*.lan ,10.0.0.0/8,"
                                       "[fd00::1]:8443\tapi.example:8080"};
    struct Case
    {
        const char* scheme;
        const char* host;
        unsigned short port;
        bool proxied;
    };
    // intra.example covers itself and its subdomains, but not xintra.example, where no dot
    // precedes the match. An entry with a port holds for that port alone: api.example is direct on
    // 8080 and proxied on 80. The loopback hosts are direct without being listed.
    const Case cases[] = {
        {"http", "service.test", 80, true},     {"http", "intra.example", 80, false},
        {"http", "a.intra.example", 80, false}, {"http", "xintra.example", 80, true},
        {"http", "corp.example", 80, false},    {"http", "b.corp.example", 80, false},
        {"http", "box.lan", 80, false},         {"http", "10.9.8.7", 80, false},
        {"http", "11.9.8.7", 80, true},         {"https", "fd00::1", 8443, false},
        {"https", "[fd00::1]", 443, true},      {"http", "api.example", 8080, false},
        {"http", "api.example", 80, true},      {"https", "INTRA.example", 443, false},
        {"http", "localhost", 80, false},       {"https", "127.0.0.2", 443, false},
    };
    for (const Case& c : cases)
    {
        const std::optional<http::Proxy> proxy = http::proxyFor(settings, c.scheme, c.host, c.port);
        EXPECT_EQ(c.proxied, proxy.has_value()) << c.scheme << "://" << c.host << ':' << c.port;
        // Checked again because EXPECT_EQ lets the test go on, and an empty optional must not be
        // dereferenced.
        if (proxy)
        {
            EXPECT_EQ("gate", proxy->host);
            EXPECT_EQ(c.scheme == std::string("http") ? 3128 : 3129, proxy->port);
        }
    }
    // A "*" exempts every host; the next line shows that a proxy set for https is not borrowed for
    // http.
    EXPECT_FALSE(http::proxyFor({"gate:1", "", "*"}, "http", "service.test", 80));
    EXPECT_FALSE(http::proxyFor({"", "gate:1", ""}, "http", "service.test", 80));
    // A proxy given without a port gets 80.
    EXPECT_EQ(80, http::proxyFor({"gate", "", ""}, "http", "service.test", 80)->port);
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
    // Leaves the test's certificate as the one trusted authority, so success cannot come from the
    // system's store.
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
    // The authority is still trusted here and the server is the same; the host's name alone makes
    // the connection fail.
    mismatch.url = secure.url("/v1", "127.0.0.1", "https");
    EXPECT_EQ(-1, http::request(mismatch).status);
    // The two failed attempts ended in the TLS handshake, before any request or key was sent.
    EXPECT_EQ(1u, secure.requests().size());
    // Without peer verification neither the authority nor the name is checked.
    mismatch.caLocation.clear();
    mismatch.loadDefaultCAs = true;
    mismatch.verifyPeer = false;
    EXPECT_EQ(200, http::request(mismatch).status);
    EXPECT_EQ(2u, secure.requests().size());

    // https never continues over http.
    request.url = secure.url("/down", "localhost", "https");
    // The target is on the loopback, where a key may travel over plain http, so it is the step
    // down from https that stops this redirect.
    reply = http::request(request);
    EXPECT_EQ(http::Outcome::BadRedirect, reply.outcome);
    EXPECT_TRUE(plain.requests().empty());
}

TEST(HttpTest, TheUserProxySettingComesFromTheEnvironment)
{
    http::setUserProxySettingForTest("gate:8080");
    EXPECT_EQ("gate:8080", http::userProxySetting());
    // Without a value the override ends, and the setting is read from the environment again.
    http::setUserProxySettingForTest(std::nullopt);
    ::setenv("http_proxy", "http://p:3128", 1);
    ::setenv("https_proxy", "", 1);
    // An empty variable counts as unset and adds no entry.
    EXPECT_EQ("http=http://p:3128", http::userProxySetting());
    ::setenv("https_proxy", "s:8443", 1);
    // Each entry is the scheme, "=" and the variable's value as it stands, joined by ";".
    EXPECT_EQ("http=http://p:3128;https=s:8443", http::userProxySetting());
    ::unsetenv("http_proxy");
    ::unsetenv("https_proxy");
    EXPECT_EQ("", http::userProxySetting());
}

} // namespace
