// Fuzzes the checks of a model's transform and the rewrite of its image commands: no input
// crashes them, and after the rewrite every image command with a valid object index has become
// its placeholder insertion.
#include "wsd/AIUtil.hpp"
#include "wsd/DeckSpec.hpp"

#include "common/JsonUtil.hpp"

#include <Poco/JSON/Array.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace
{
/// Whether the text after "GenerateImage." reads as an int32 by the C library's rules.
bool isValidObjectIndex(const std::string& suffix)
{
    if (suffix.empty() || suffix.find('\0') != std::string::npos)
        return false;
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(suffix.c_str(), &end, 10);
    return end != suffix.c_str() && errno == 0 && value >= INT_MIN && value <= INT_MAX;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte picks the document's slide count; the JSON starts at the first "{".
    if (size == 0)
        return 0;
    static constexpr std::int32_t Counts[] = {1, 0, -1, 3, INT32_MAX, INT32_MIN};
    const std::int32_t slideCount = Counts[data[0] % std::size(Counts)];

    Poco::JSON::Object::Ptr transform;
    if (!JsonUtil::parseJSON(std::string_view(reinterpret_cast<const char*>(data), size),
                             transform))
        return 0;

    (void)AIUtil::validateTransform(transform);
    (void)AIUtil::checkTransformSafety(transform);

    const std::string placeholder = "file:///tmp/user/docs/insertfile/ai-loading-placeholder.png";
    const std::vector<DeckSpec::ImageInsertion> insertions =
        DeckSpec::rewriteGenerateImageCommands(transform, slideCount, placeholder);

    const Poco::JSON::Object::Ptr transforms = transform->getObject("Transforms");
    const Poco::JSON::Array::Ptr commands =
        transforms.isNull() ? Poco::JSON::Array::Ptr() : transforms->getArray("SlideCommands");
    if (commands.isNull())
    {
        if (!insertions.empty())
            std::abort();
        return 0;
    }

    std::vector<std::string> inserted;
    for (std::size_t i = 0; i < commands->size(); ++i)
    {
        const Poco::JSON::Object::Ptr command = commands->getObject(static_cast<unsigned>(i));
        if (command.isNull())
            continue;
        for (const std::string& name : command->getNames())
        {
            if (name.starts_with("GenerateImage.") && isValidObjectIndex(name.substr(14)))
                std::abort();
            if (name.starts_with("InsertImage.") && command->get(name) == placeholder)
                inserted.push_back(name);
        }
    }
    for (const DeckSpec::ImageInsertion& insertion : insertions)
    {
        const std::string name = "InsertImage." + std::to_string(insertion.objectIndex);
        if (std::find(inserted.begin(), inserted.end(), name) == inserted.end())
            std::abort();
    }
    return 0;
}
