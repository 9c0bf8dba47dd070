// The AI assistant's HTTP transport against a stand-in service on the loopback: what it sends,
// its statuses for answers, time-outs, failures and replies too large, redirects within and
// across origins, and TLS with a certificate made for the test.

#include "platform/aihttp/AIHttp.hpp"

#include "common/Log.hpp"
#include "common/ProcUtil.hpp"

#include "test/TempFolder.hpp"
#include "test/WaitFor.hpp"
#include "test/wsd/FakeAIService.hpp"

#include <Poco/Net/ServerSocket.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace
{

using wsdtest::FakeAIService;

const std::string Body = "{\"model\":\"m\",\"messages\":[]}";

std::pair<int, std::string> postTo(const std::string& url, aihttp::Options options = {},
                                   int timeoutSecs = 10,
                                   const std::string& authorization = "Bearer sk-1")
{
    return aihttp::post(options, url, authorization, Body, timeoutSecs);
}

TEST(AIHttpTest, PostSendsTheHeadersAndBodyOnItsOwnThread)
{
    FakeAIService service;
    service.script("/v1/chat/completions", FakeAIService::content("hi"));

    std::mutex mutex;
    int status = 1;
    std::string reply;
    std::string thread;
    aihttp::makeTransport()(service.url("/v1/chat/completions"), "Bearer sk-1", Body, 10,
                            [&](int s, std::string b)
                            {
                                std::lock_guard<std::mutex> lock(mutex);
                                status = s;
                                reply = std::move(b);
                                thread = ProcUtil::getThreadDescription();
                            });
    ASSERT_TRUE(aihttp::waitForIdle(std::chrono::seconds(30)));
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(200, status);
        EXPECT_EQ(FakeAIService::content("hi").body, reply);
        EXPECT_EQ("aihttp", thread);
    }
    const std::vector<FakeAIService::Request> requests = service.requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("Bearer sk-1", requests[0].headers.at("Authorization"));
    EXPECT_EQ("application/json", requests[0].headers.at("Content-Type"));
    EXPECT_EQ(Body, requests[0].body);

    // No key, no header; an error status comes with its body.
    service.script("/e", FakeAIService::reply(429, "{\"error\":{}}"));
    EXPECT_EQ((std::pair<int, std::string>{429, "{\"error\":{}}"}),
              postTo(service.url("/e"), {}, 10, ""));
    EXPECT_EQ(0u, service.requests().back().headers.count("Authorization"));
}

TEST(AIHttpTest, ShutdownWaitsForThePostsInFlight)
{
    FakeAIService service;
    service.script("/v1/chat/completions", FakeAIService::content("hi"));
    registerAIHttpTransport();
    ASSERT_TRUE(getAIHttpTransport());

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> finished{false};
    getAIHttpTransport()(service.url("/v1/chat/completions"), "", Body, 10,
                         [released, &finished](int, std::string)
                         {
                             released.wait();
                             finished = true;
                         });
    EXPECT_FALSE(aihttp::waitForIdle(std::chrono::milliseconds(0)));

    std::atomic<bool> idle{false};
    std::thread shutdown([&idle] { idle = unregisterAIHttpTransport(std::chrono::seconds(30)); });
    release.set_value();
    shutdown.join();
    EXPECT_TRUE(idle);
    // The wait ended only after the completion had returned, and no POST starts any more.
    EXPECT_TRUE(finished);
    EXPECT_FALSE(getAIHttpTransport());
}

TEST(AIHttpTest, TimeOutFailureAndTooLargeHaveTheirStatus)
{
    FakeAIService service;
    service.script("/slow", FakeAIService::reply(200, "{}", {}, std::chrono::seconds(20)));
    EXPECT_EQ((std::pair<int, std::string>{0, ""}), postTo(service.url("/slow"), {}, 1));
    service.release();

    aihttp::Options small;
    small.maxReplyBytes = 100;
    service.script("/big", FakeAIService::reply(200, std::string(101, 'x')));
    service.script("/fits", FakeAIService::reply(200, std::string(100, 'x')));
    service.script("/trickle", FakeAIService::reply(200, std::string(150, 'x'), {},
                                                    std::chrono::milliseconds(0), true));
    EXPECT_EQ(AIHttpReplyTooLarge, postTo(service.url("/big"), small).first);
    EXPECT_EQ(200, postTo(service.url("/fits"), small).first);
    EXPECT_EQ(AIHttpReplyTooLarge, postTo(service.url("/trickle"), small).first);
    EXPECT_EQ((std::pair<int, std::string>{200, std::string(150, 'x')}),
              postTo(service.url("/trickle")));

    unsigned closedPort = 0;
    {
        Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
        closedPort = socket.address().port();
    }
    Log::CaptureForTest capture(Log::Level::Trace);
    const std::string refused = "http://user:pw-77@127.0.0.1:" + std::to_string(closedPort) + "/x";
    for (const std::string& url : {refused, std::string("not a url"), std::string("ftp://a/b"),
                                   std::string("http://ai.example/v1/chat/completions")})
        EXPECT_EQ((std::pair<int, std::string>{-1, ""}), postTo(url)) << url;
    for (const std::string& line : capture.lines())
    {
        EXPECT_EQ(std::string::npos, line.find("pw-77")) << line;
        EXPECT_EQ(std::string::npos, line.find("sk-1")) << line;
    }
}

TEST(AIHttpTest, RedirectsKeepCredentialsWithinTheirOrigin)
{
    FakeAIService service;
    FakeAIService other;
    service.script("/a", FakeAIService::reply(307, "", {{"Location", "/b"}}));
    service.script("/b", FakeAIService::content("same"));
    service.script("/away", FakeAIService::reply(308, "", {{"Location", other.url("/c")}}));
    other.script("/c", FakeAIService::content("other"));
    service.script("/loop", FakeAIService::reply(307, "", {{"Location", "/loop"}}));

    EXPECT_EQ(FakeAIService::content("same").body, postTo(service.url("/a")).second);
    std::vector<FakeAIService::Request> requests = service.requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("/b", requests[1].path);
    EXPECT_EQ("Bearer sk-1", requests[1].headers.at("Authorization"));
    EXPECT_EQ(Body, requests[1].body);

    EXPECT_EQ(200, postTo(service.url("/away")).first);
    ASSERT_EQ(1u, other.requests().size());
    EXPECT_EQ(0u, other.requests()[0].headers.count("Authorization"));
    EXPECT_EQ(Body, other.requests()[0].body);

    EXPECT_EQ(-1, postTo(service.url("/loop")).first);
    EXPECT_EQ(2u + 1u + 4u, service.requests().size());
}

/// A self-signed certificate for "localhost" and its key, written as PEM files.
void makeCertificate(const std::string& certificateFile, const std::string& keyFile)
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    ASSERT_TRUE(key);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    for (const auto& [nid, value] :
         {std::pair<int, const char*>{NID_subject_alt_name, "DNS:localhost"},
          {NID_basic_constraints, "critical,CA:TRUE"}})
    {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        ASSERT_NE(nullptr, extension);
        X509_add_ext(cert.get(), extension, -1);
        X509_EXTENSION_free(extension);
    }
    ASSERT_GT(X509_sign(cert.get(), key.get(), EVP_sha256()), 0);

    FILE* out = std::fopen(certificateFile.c_str(), "w");
    ASSERT_NE(nullptr, out);
    PEM_write_X509(out, cert.get());
    std::fclose(out);
    out = std::fopen(keyFile.c_str(), "w");
    ASSERT_NE(nullptr, out);
    PEM_write_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(out);
}

TEST(AIHttpTest, HttpsTrustsOnlyItsCertificateAuthorities)
{
    testsupport::TempFolder folder;
    const std::string certificate = folder.path("cert.pem");
    const std::string key = folder.path("key.pem");
    ASSERT_NO_FATAL_FAILURE(makeCertificate(certificate, key));
    FakeAIService secure(certificate, key);
    FakeAIService plain;
    secure.script("/v1/chat/completions", FakeAIService::content("secure"));
    secure.script("/down",
                  FakeAIService::reply(307, "", {{"Location", plain.url("/v1/chat/completions")}}));
    plain.script("/v1/chat/completions", FakeAIService::content("plain"));
    const std::string url = secure.url("/v1/chat/completions", "localhost", "https");

    aihttp::Options trusted;
    trusted.caLocation = certificate;
    trusted.loadDefaultCAs = false;
    EXPECT_EQ((std::pair<int, std::string>{200, FakeAIService::content("secure").body}),
              postTo(url, trusted));
    EXPECT_EQ("Bearer sk-1", secure.requests().at(0).headers.at("Authorization"));

    EXPECT_EQ(-1, postTo(url).first); // the system's CAs do not know the test's certificate
    EXPECT_EQ(1u, secure.requests().size());
    // https never continues over http.
    EXPECT_EQ(-1, postTo(secure.url("/down", "localhost", "https"), trusted).first);
    EXPECT_TRUE(plain.requests().empty());
}

} // namespace
