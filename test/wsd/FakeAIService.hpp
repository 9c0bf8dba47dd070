// A stand-in AI service for tests (header only): the loopback HTTP server of the HTTP client's
// tests with builders of the AI service's replies. No stream option is ever sent to it, so
// every body comes whole.
//
// Threads: as httptest::FakeHttpServer.
#pragma once

#include "test/platform/http/FakeHttpServer.hpp"

#include <string>

namespace wsdtest
{

class FakeAIService : public httptest::FakeHttpServer
{
public:
    using httptest::FakeHttpServer::FakeHttpServer;

    /// A final answer whose message has `text` as its "content".
    static Reply content(const std::string& text) { return message("content", text); }
    /// A reply whose message holds only `text` as its "reasoning".
    static Reply reasoning(const std::string& text) { return message("reasoning", text); }

    static Reply toolCall(const std::string& id, const std::string& name,
                          const std::string& arguments)
    {
        return reply(200,
                     "{\"choices\":[{\"finish_reason\":\"tool_calls\",\"message\":{\"role\":"
                     "\"assistant\",\"tool_calls\":[{\"id\":\"" +
                         id + "\",\"type\":\"function\",\"function\":{\"name\":\"" + name +
                         "\",\"arguments\":\"" + arguments + "\"}}]}}]}",
                     {});
    }

    static Reply rejected(const std::string& param)
    {
        return reply(400, "{\"error\":{\"message\":\"unsupported\",\"param\":\"" + param + "\"}}");
    }

private:
    static Reply message(const std::string& member, const std::string& text)
    {
        return reply(200, "{\"choices\":[{\"finish_reason\":\"stop\",\"message\":{\"role\":"
                          "\"assistant\",\"" +
                              member + "\":\"" + text + "\"}}]}");
    }
};

} // namespace wsdtest
