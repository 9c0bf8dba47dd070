// A stand-in HTTP server for tests (header only): a Poco HTTP server on 127.0.0.1, a port of
// its own, started by the test. It serves scripted replies per path (status, headers, body, a
// hold before answering, a hang until released, a trickle of the body byte by byte, redirects)
// and records every request (a CONNECT too, so that it can stand for a proxy). With a
// certificate and key (TestCertificate.hpp) it serves HTTPS.
//
// Threads: the server's threads answer requests; scripting and reading the records are safe
// from any thread.
#pragma once

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/StreamCopier.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace httptest
{

class FakeHttpServer
{
public:
    struct Reply
    {
        int status = 200;
        std::string body;
        std::map<std::string, std::string> headers;
        /// Held until `release` (or this long at most) before answering.
        std::chrono::milliseconds hold{0};
        /// The body's bytes one by one, each flushed.
        bool trickle = false;
        /// Never answered until `release` (or the server's end).
        bool hang = false;
        /// Between two bytes of a trickle.
        std::chrono::milliseconds pace{0};
    };

    struct Request
    {
        std::string method;
        std::string path;
        std::map<std::string, std::string> headers;
        std::string body;
    };

    /// Plain HTTP; with `certificateFile` and `privateKeyFile`, HTTPS.
    explicit FakeHttpServer(const std::string& certificateFile = "",
                            const std::string& privateKeyFile = "")
    {
        const Poco::Net::SocketAddress address("127.0.0.1", 0);
        std::unique_ptr<Poco::Net::ServerSocket> socket;
        if (certificateFile.empty())
            socket = std::make_unique<Poco::Net::ServerSocket>(address);
        else
        {
            Poco::Net::Context::Params params;
            params.certificateFile = certificateFile;
            params.privateKeyFile = privateKeyFile;
            params.verificationMode = Poco::Net::Context::VERIFY_NONE;
            params.loadDefaultCAs = false;
            socket = std::make_unique<Poco::Net::SecureServerSocket>(
                address, 64, new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, params));
        }
        _port = socket->address().port();
        Poco::Net::HTTPServerParams::Ptr serverParams = new Poco::Net::HTTPServerParams();
        serverParams->setMaxThreads(8);
        _server =
            std::make_unique<Poco::Net::HTTPServer>(new Factory(*this), *socket, serverParams);
        _server->start();
    }

    ~FakeHttpServer()
    {
        release();
        _server->stopAll(true);
    }

    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    unsigned port() const { return _port; }

    /// A loopback port that nothing listens on (just closed).
    static unsigned closedPort()
    {
        const Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
        return socket.address().port();
    }

    /// "<scheme>://<host>:<port><path>".
    std::string url(const std::string& path, const std::string& host = "127.0.0.1",
                    const std::string& scheme = "http") const
    {
        return scheme + "://" + host + ':' + std::to_string(_port) + path;
    }

    /// Queues `reply` for `path` (with its query): the requests take the queued replies in
    /// order, and the last one answers every request after it. Unscripted paths get 404.
    void script(const std::string& path, Reply reply)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _replies[path].push_back(std::move(reply));
    }

    /// Drops what is queued for `path` and queues `reply` alone.
    void replace(const std::string& path, Reply reply)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _replies[path] = {std::move(reply)};
    }

    /// Lets every held or hanging reply go.
    void release()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _released = true;
        _wake.notify_all();
    }

    std::vector<Request> requests()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _requests;
    }

    // ---- Builders of replies ------------------------------------------------------------------

    static Reply reply(int status, std::string body,
                       std::map<std::string, std::string> headers = {},
                       std::chrono::milliseconds hold = std::chrono::milliseconds(0),
                       bool trickle = false)
    {
        Reply made;
        made.status = status;
        made.body = std::move(body);
        made.headers = std::move(headers);
        made.hold = hold;
        made.trickle = trickle;
        return made;
    }

    static Reply redirect(int status, const std::string& location)
    {
        return reply(status, "", {{"Location", location}});
    }

    static Reply hanging()
    {
        Reply made;
        made.hang = true;
        return made;
    }

private:
    class Handler : public Poco::Net::HTTPRequestHandler
    {
    public:
        explicit Handler(FakeHttpServer& server) : _server(server) {}

        void handleRequest(Poco::Net::HTTPServerRequest& request,
                           Poco::Net::HTTPServerResponse& response) override
        {
            Request record;
            record.method = request.getMethod();
            record.path = request.getURI();
            for (const auto& [name, value] : request)
                record.headers[name] = value;
            // A request that names no length and is not chunked has no body (a CONNECT, a CORS
            // preflight's OPTIONS): reading would wait for the connection's end.
            if (request.hasContentLength() || request.getChunkedTransferEncoding())
                Poco::StreamCopier::copyToString(request.stream(), record.body);
            Reply reply;
            {
                std::unique_lock<std::mutex> lock(_server._mutex);
                _server._requests.push_back(record);
                const auto it = _server._replies.find(record.path);
                if (it == _server._replies.end() || it->second.empty())
                    reply = FakeHttpServer::reply(404, "{}");
                else
                {
                    reply = it->second.front();
                    if (it->second.size() > 1)
                        it->second.erase(it->second.begin());
                }
                if (reply.hang)
                    _server._wake.wait(lock, [this] { return _server._released; });
                else if (reply.hold.count() > 0)
                    _server._wake.wait_for(lock, reply.hold, [this] { return _server._released; });
            }
            if (reply.hang)
                return;
            response.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(reply.status));
            for (const auto& [name, value] : reply.headers)
                response.set(name, value);
            if (!reply.headers.contains("Content-Type"))
                response.setContentType("application/json");
            if (reply.trickle)
            {
                response.setChunkedTransferEncoding(true);
                std::ostream& out = response.send();
                for (const char c : reply.body)
                {
                    out.put(c).flush();
                    if (reply.pace.count() > 0)
                    {
                        std::unique_lock<std::mutex> lock(_server._mutex);
                        if (_server._wake.wait_for(lock, reply.pace,
                                                   [this] { return _server._released; }))
                            return;
                    }
                }
                return;
            }
            response.setContentLength(static_cast<std::streamsize>(reply.body.size()));
            response.send() << reply.body;
        }

    private:
        FakeHttpServer& _server;
    };

    class Factory : public Poco::Net::HTTPRequestHandlerFactory
    {
    public:
        explicit Factory(FakeHttpServer& server) : _server(server) {}
        Poco::Net::HTTPRequestHandler*
        createRequestHandler(const Poco::Net::HTTPServerRequest&) override
        {
            return new Handler(_server);
        }

    private:
        FakeHttpServer& _server;
    };

    std::mutex _mutex;
    std::condition_variable _wake;
    bool _released = false;
    std::map<std::string, std::vector<Reply>> _replies;
    std::vector<Request> _requests;
    unsigned _port = 0;
    std::unique_ptr<Poco::Net::HTTPServer> _server;
};

} // namespace httptest
