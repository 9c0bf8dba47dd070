// The page-to-shell bridge: the classification of a page's messages and the replies to calls.

#include "windows/vado/Bridge.hpp"

#include <Poco/JSON/Object.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{

TEST(BridgeReplyTest, ReplyTextIsCompactWithIdFirst)
{
    Poco::JSON::Object::Ptr object = new Poco::JSON::Object();
    object->set("pending", false);
    object->set("canSend", true);
    const std::vector<std::pair<Poco::Dynamic::Var, std::string>> cases = {
        {std::string(), R"({"id":7,"reply":""})"},
        {120, R"({"id":12,"reply":120})"},
        // A text that holds JSON stays a JSON string.
        {std::string("{}"), R"({"id":12,"reply":"{}"})"},
        {std::string("a \"b\"\n"), R"({"id":12,"reply":"a \"b\"\n"})"},
        {object, R"({"id":12,"reply":{"canSend":true,"pending":false}})"},
    };
    int id = 7;
    for (const auto& [reply, expected] : cases)
    {
        EXPECT_EQ(expected, callReplyText(id, reply));
        id = 12;
    }
}

} // namespace
