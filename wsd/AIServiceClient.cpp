// The AI service as one view's assistant reaches it; see AIServiceClient.hpp.

#include "wsd/AIServiceClient.hpp"

#include "common/Anonymizer.hpp"
#include "common/HostUtil.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Util.hpp"
#include "net/SocketPoll.hpp"
#include "wsd/AIChatHost.hpp"
#include "wsd/AIChatPrompts.hpp"
#include "wsd/AIChatText.hpp"
#include "wsd/AIChatTypes.hpp"

#include <Poco/URI.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

using AIChatText::textOf;

const std::string AIServiceClient::ChatCompletionsPath = "/v1/chat/completions";

namespace
{

const std::string ImageGenerationsPath = "/v1/images/generations";

/// A positive decimal in its plain form (no sign, blank or leading zero) within 32 bits.
bool isPlainPositive(std::string_view text)
{
    if (text.empty() || text.size() > 10 || text[0] == '0')
        return false;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    return std::stoll(std::string(text)) <= std::numeric_limits<std::int32_t>::max();
}

/// "<width>x<height>", both plain positive decimals.
bool isValidImageSize(const std::string& size)
{
    const std::size_t x = size.find('x');
    return x != std::string::npos && isPlainPositive(std::string_view(size).substr(0, x)) &&
           isPlainPositive(std::string_view(size).substr(x + 1));
}

/// Every occurrence of each of `keys` in `text` replaced by the hidden marker; true when one
/// was.
bool maskKeysIn(std::string& text, const std::vector<std::string>& keys)
{
    bool masked = false;
    for (const std::string& key : keys)
        for (std::size_t at = text.find(key); at != std::string::npos;
             at = text.find(key, at + Anonymizer::HiddenValue.size()))
        {
            text.replace(at, key.size(), Anonymizer::HiddenValue);
            masked = true;
        }
    return masked;
}

/// Masks the keys in every text of a parsed JSON value; true when one was.
bool maskKeysInValue(Poco::Dynamic::Var& value, const std::vector<std::string>& keys)
{
    bool masked = false;
    if (value.isString())
    {
        std::string text = value.extract<std::string>();
        if (maskKeysIn(text, keys))
        {
            value = text;
            masked = true;
        }
    }
    else if (value.type() == typeid(Poco::JSON::Object::Ptr))
    {
        Poco::JSON::Object::Ptr object = value.extract<Poco::JSON::Object::Ptr>();
        for (const std::string& name : object->getNames())
        {
            Poco::Dynamic::Var member = object->get(name);
            if (maskKeysInValue(member, keys))
            {
                object->set(name, member);
                masked = true;
            }
        }
    }
    else if (value.type() == typeid(Poco::JSON::Array::Ptr))
    {
        Poco::JSON::Array::Ptr array = value.extract<Poco::JSON::Array::Ptr>();
        for (unsigned i = 0; i < array->size(); ++i)
        {
            Poco::Dynamic::Var element = array->get(i);
            if (maskKeysInValue(element, keys))
            {
                array->set(i, element);
                masked = true;
            }
        }
    }
    return masked;
}

/// A reply of the AI service with the keys it was given masked, before anything logs it, shows
/// it or sends it on: a model may quote a key back, also spelt with JSON escapes.
std::string maskKeys(std::string reply, const std::vector<std::string>& keys)
{
    if (keys.empty())
        return reply;
    maskKeysIn(reply, keys);
    if (reply.find('\\') == std::string::npos)
        return reply;
    const Poco::JSON::Object::Ptr object = JsonUtil::parseObject(reply);
    Poco::Dynamic::Var value = object;
    return object && maskKeysInValue(value, keys) ? JsonUtil::stringifyObject(object) : reply;
}

} // namespace

std::string AIServiceClient::scrub(const std::string& text, const std::string& apiKey,
                                   std::size_t bytes)
{
    // Cut after redacting, so that a key across the cut cannot leave its first part.
    std::string out = Anonymizer::redactSecrets(text);
    if (!apiKey.empty())
        for (std::size_t at = out.find(apiKey); at != std::string::npos;
             at = out.find(apiKey, at + Anonymizer::HiddenValue.size()))
            out.replace(at, apiKey.size(), Anonymizer::HiddenValue);
    if (out.size() > bytes)
        out.resize(bytes);
    return out;
}

void AIServiceClient::postViaTransport(const std::string& url, const std::string& authorization,
                                       std::string body, AIHttpCompletion onDone)
{
    const AIHttpTransport& transport = getAIHttpTransport();
    if (!transport)
    {
        LOG_WRN("AIChat: no HTTP transport registered for the desktop app");
        onDone(-1, std::string());
        return;
    }

    // Runs on the transport's thread: it only queues the reply on the broker's poll. It holds
    // the poll, never the broker: a broker locked here could lose its last other owner meanwhile
    // and be destroyed on this thread. The completion refers to the session weakly, so dropping
    // it here frees nothing of the session's.
    const std::shared_ptr<SocketPoll> brokerPoll = _host.poll();
    const AIChatHost::Providers providers = _host.providers();
    // The key sent and the view's configured keys never come back from the service in clear.
    std::vector<std::string> keys;
    constexpr std::string_view Bearer = "Bearer ";
    for (const std::string& key :
         {authorization.starts_with(Bearer) ? authorization.substr(Bearer.size()) : std::string(),
          providers.apiKey, providers.imageApiKey})
        if (!key.empty() && std::find(keys.begin(), keys.end(), key) == keys.end())
            keys.push_back(key);
    AIHttpCompletion wrapper = [weakPoll = std::weak_ptr<SocketPoll>(brokerPoll),
                                onDone = std::move(onDone),
                                keys = std::move(keys)](int status, std::string reply)
    {
        const std::shared_ptr<SocketPoll> poll = weakPoll.lock();
        if (!poll)
            return;
        reply = maskKeys(std::move(reply), keys);
        poll->addCallback([onDone, status, reply = std::move(reply)]() mutable
                          { onDone(status, std::move(reply)); });
    };
    transport(url, authorization, std::move(body), parseRequestTimeout(providers.requestTimeout),
              std::move(wrapper));
}

void AIServiceClient::postChatCompletion(const AIToolLoopState& loop, std::string body,
                                         Completion onDone)
{
    const std::string authorization = "Bearer " + loop.apiKey;
    LOG_DBG("AIToolLoop: sending request [" << loop.requestId << "] round "
                                            << (MaxToolRounds + 1 - loop.roundsLeft) << " to "
                                            << Anonymizer::anonymizeUrl(loop.url));
    postViaTransport(loop.url, authorization, std::move(body),
                     [onDone = std::move(onDone)](int status, std::string reply)
                     { onDone(status, std::move(reply), std::string()); });
}

ImageGenRequest AIServiceClient::createImageGenRequest(const std::string& prompt) const
{
    ImageGenRequest request;
    const AIChatHost::Providers providers = _host.providers();
    const std::string& imageUrl = providers.imageUrl;
    const std::string& chatUrl = providers.url;
    const std::string base = imageUrl.empty() ? chatUrl : imageUrl;
    Poco::URI endpoint;
    const bool built = !base.empty() && buildProviderUri(base, ImageGenerationsPath, endpoint);

    const auto notConfigured = [&request]
    {
        request.errorMessage = "AI image settings not configured";
        request.errorCode = "imageSettingsNotConfigured";
        return request;
    };
    std::string apiKey = providers.imageApiKey;
    if ((apiKey.empty() && providers.apiKey.empty()) || base.empty())
        return notConfigured();
    if (!built)
    {
        request.errorMessage = "The AI image provider URL is invalid, check the AI settings";
        request.errorCode = "imageProviderUrlInvalid";
        return request;
    }
    if (apiKey.empty())
    {
        // The chat key goes only where the chat requests go: the same scheme, host and port.
        Poco::URI chatEndpoint;
        if (!buildProviderUri(chatUrl, ChatCompletionsPath, chatEndpoint) ||
            chatEndpoint.getScheme() != endpoint.getScheme() ||
            Util::toLower(chatEndpoint.getHost()) != Util::toLower(endpoint.getHost()) ||
            chatEndpoint.getPort() != endpoint.getPort())
            return notConfigured();
        apiKey = providers.apiKey;
    }
    // The key would cross the network in the clear, beyond the user's own.
    if (endpoint.getScheme() == "http" && !HostUtil::isLocalNetworkHost(endpoint.getHost()))
    {
        request.errorMessage =
            "The AI image provider URL must use https when an API key is set, check the AI "
            "settings";
        request.errorCode = "imageProviderUrlInsecure";
        return request;
    }
    const std::string& model = providers.imageModel;
    if (model.empty())
    {
        request.errorMessage = "Image model not configured";
        request.errorCode = "imageModelNotConfigured";
        return request;
    }
    const std::string size =
        isValidImageSize(providers.imageSize) ? providers.imageSize : "1024x1024";

    Poco::JSON::Object::Ptr body = new Poco::JSON::Object();
    body->set("model", model);
    body->set("n", 1);
    body->set("prompt", prompt);
    body->set("size", size);
    request.url = endpoint.toString();
    request.apiKey = apiKey;
    request.body = JsonUtil::stringifyObject(body);
    LOG_DBG("AIImageGeneration: model=" << model << ", size=" << size);
    return request;
}

ImageGenResult AIServiceClient::parseImageGenResponse(int status, const std::string& body,
                                                      const std::string& apiKey)
{
    ImageGenResult result;
    const auto fail = [&result](const std::string& message, const std::string& code,
                                const std::string& arg = std::string())
    {
        result.errorMessage = message;
        result.errorCode = code;
        result.errorArg = arg;
        return result;
    };
    if (status == 0)
        return fail("Request timeout", "requestTimeout");
    if (status == -1)
        return fail("Network error - please check your connection", "networkError");
    if (status == AIHttpReplyTooLarge)
        return fail("The AI service's reply is too large", "responseTooLarge");
    const Poco::JSON::Object::Ptr reply = JsonUtil::parseObject(body);
    if (status != 200)
    {
        LOG_WRN("AIImageGeneration: HTTP " << status << ": " << scrub(body, apiKey, 2000));
        std::string text = "HTTP " + std::to_string(status);
        const Poco::JSON::Object::Ptr error = reply ? reply->getObject("error") : nullptr;
        // A service may quote the key it refused; the text is logged and shown.
        if (const std::string message = textOf(error, "message"); !message.empty())
            text = scrub(message, apiKey);
        return fail(text, "imageGenFailed", text);
    }
    if (!reply)
        return fail("Failed to parse response", "aiBadResponse");
    const Poco::JSON::Array::Ptr data = reply->getArray("data");
    if (!data || data->size() == 0)
        return fail("No image generated", "noImageGenerated");
    const Poco::JSON::Object::Ptr first = data->getObject(0);
    if (!first)
        return fail("No image generated", "noImageGenerated");
    result.imageData = textOf(first, "b64_json");
    if (result.imageData.empty())
        return fail("No image data in response", "noImageGenerated");
    return result;
}
