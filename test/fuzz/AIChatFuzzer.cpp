// Fuzzes what the AI chat session reads from outside: a design list's values, a provider's error
// body, the provider URL and the time-out setting, the model's transform text, cell and range
// arguments and an extracted structure's link targets. Nothing throws, the design facts keep
// their bounds, the endpoint and the time-out stay within their rules, an image service's reply
// is either an image or a failure with its code, the transform repair is
// idempotent, and a cell or range that passes holds nothing a kit command could split on.
#include "common/JsonUtil.hpp"
#include "wsd/AIChatSession.hpp"
#include "wsd/AIUtil.hpp"

#include <Poco/JSON/Array.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    const DesignInfo design = parseDesignInfo(JsonUtil::parseObject(text));
    if (design.layouts.size() > 100 || design.masterRoles.size() > 50 ||
        design.artDirection.size() > 304 ||
        (!design.artDirection.empty() && design.artDirection.back() == ' '))
        std::abort();
    for (const auto& budget :
         {design.maxSlides, design.maxItemsPerBullets, design.maxItemLength, design.maxTitleLength})
        if (budget && *budget <= 0)
            std::abort();

    const ApiError error = mapApiError(429, text, text);
    if (error.code != "apiQuotaExceeded" && error.code != "apiRateLimited")
        std::abort();
    AIToolLoopState loop;
    (void)adjustForRejectedParameter(loop, 400, text);

    Poco::URI endpoint;
    if (buildProviderUri(text, "/v1/chat/completions", endpoint) &&
        (endpoint.getHost().empty() ||
         (endpoint.getScheme() != "http" && endpoint.getScheme() != "https")))
        std::abort();
    if (parseRequestTimeout(text) < 10)
        std::abort();

    const std::string repaired = AIUtil::escapeControlsInStrings(text);
    if (repaired.size() < text.size() || AIUtil::escapeControlsInStrings(repaired) != repaired)
        std::abort();
    if (AIUtil::isCellReference(text, true) &&
        text.find_first_not_of(
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_!:") !=
            std::string::npos)
        std::abort();
    if (AIUtil::isCellReference(text, false) && text.find(':') != std::string::npos)
        std::abort();
    for (const int status : {200, 400})
    {
        const ImageGenResult image = AIChatSession::parseImageGenResponse(status, text);
        if (image.errorMessage.empty() == image.imageData.empty() ||
            image.errorMessage.empty() != image.errorCode.empty())
            std::abort();
    }

    Poco::JSON::Array::Ptr choices = new Poco::JSON::Array();
    AIChatSession::collectSectionTargets(JsonUtil::parseObject(text), choices);
    return 0;
}
