// Fuzzes the deck checks and the slide commands: no outline or slide crashes them, normalising
// a valid outline keeps it valid, and every slide that passes its check becomes a transform that
// parses, has the transform shape, passes the safety check and holds no server-only command.
#include "wsd/AIUtil.hpp"
#include "wsd/DeckSpec.hpp"

#include "common/JsonUtil.hpp"

#include <Poco/JSON/Array.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{
void checkTransform(const Poco::JSON::Object::Ptr& slide, std::int32_t index)
{
    for (const bool hasDesignTemplate : {false, true})
    {
        const DeckSpec::SlideStyle style{hasDesignTemplate, hasDesignTemplate ? "Ink" : ""};
        const std::string text = DeckSpec::buildSlideTransform(slide, index, style);
        Poco::JSON::Object::Ptr transform;
        if (!JsonUtil::parseJSON(text, transform) || AIUtil::validateTransform(transform) ||
            AIUtil::checkTransformSafety(transform))
            std::abort();

        const Poco::JSON::Array::Ptr commands =
            transform->getObject("Transforms")->getArray("SlideCommands");
        for (std::size_t i = 0; i < commands->size(); ++i)
        {
            for (const std::string& name :
                 commands->getObject(static_cast<unsigned>(i))->getNames())
            {
                if (AIUtil::isServerOnlySlideCommand(name))
                    std::abort();
            }
        }
    }
}

void checkSlide(const Poco::JSON::Object::Ptr& slide, std::int32_t index,
                const DeckSpec::DeckBudgets& budgets)
{
    if (!DeckSpec::validateSlide(slide, index, budgets))
        checkTransform(slide, index);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Six signed bytes of budgets, then the JSON.
    constexpr std::size_t BudgetBytes = 6;
    if (size < BudgetBytes)
        return 0;
    const auto budget = [data](std::size_t i)
    { return static_cast<std::int32_t>(static_cast<int8_t>(data[i])); };
    const DeckSpec::DeckBudgets budgets{budget(0), budget(1), budget(2),
                                        budget(3), budget(4), budget(5)};

    Poco::JSON::Object::Ptr outline;
    if (!JsonUtil::parseJSON(
            std::string_view(reinterpret_cast<const char*>(data) + BudgetBytes, size - BudgetBytes),
            outline))
        return 0;

    const bool valid = !DeckSpec::validateOutline(outline, budgets);
    const Poco::JSON::Object::Ptr normalized = DeckSpec::normalizeOutline(outline);
    if (valid && DeckSpec::validateOutline(normalized, budgets))
        std::abort();

    const Poco::JSON::Array::Ptr entries = normalized->getArray("slides");
    for (std::size_t i = 0; i < entries->size(); ++i)
        (void)DeckSpec::buildSlidePrompt(entries->getObject(static_cast<unsigned>(i)), i + 1,
                                         entries->size(), "");

    // The object itself as one written slide, and each entry of its "slides".
    checkSlide(outline, 0, budgets);
    const Poco::JSON::Array::Ptr slides = outline->getArray("slides");
    for (std::size_t i = 0; !slides.isNull() && i < slides->size(); ++i)
    {
        const Poco::JSON::Object::Ptr slide = slides->getObject(static_cast<unsigned>(i));
        if (!slide.isNull())
            checkSlide(slide, static_cast<std::int32_t>(i), budgets);
    }
    return 0;
}
