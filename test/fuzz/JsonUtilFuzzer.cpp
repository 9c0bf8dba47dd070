// Fuzzes JSON parsing, the tolerant typed lookup and the string escaper.
#include "common/JsonUtil.hpp"
#include "common/Util.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    Poco::JSON::Object::Ptr object;
    if (JsonUtil::parseJSON(input, object))
    {
        std::string text;
        int number = 0;
        bool flag = false;
        (void)JsonUtil::findJSONValue(object, "name", text);
        (void)JsonUtil::findJSONValue(object, "count", number);
        (void)JsonUtil::findJSONValue(object, "enabled", flag);
        for (const std::string& key : object->getNames())
            (void)JsonUtil::findJSONValue(object, key, text);
        (void)JsonUtil::stringifyObject(object);
    }

    // Escaped valid UTF-8 is always a valid JSON string that reads back as the input. (Other
    // bytes are copied as they are, and the parser refuses ill-formed UTF-8.)
    const std::string text(input);
    if (Util::utf16ToUtf8(Util::utf8ToUtf16(text)) == text)
    {
        const std::string escaped = JsonUtil::escapeJSONString(text);
        Poco::JSON::Parser parser;
        try
        {
            const Poco::Dynamic::Var value = parser.parse("[\"" + escaped + "\"]");
            if (value.extract<Poco::JSON::Array::Ptr>()->getElement<std::string>(0) != text)
                std::abort();
        }
        catch (const Poco::Exception&)
        {
            std::abort();
        }
    }
    return 0;
}
