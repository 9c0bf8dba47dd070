// JSON helpers: parsing, typed lookup with a misspelling check, compact output and escaping.
#include "common/JsonUtil.hpp"

#include "common/Anonymizer.hpp"
#include "common/Log.hpp"
#include "common/Util.hpp"

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>

#include <sstream>

namespace JsonUtil
{

namespace
{
/// Keys within this many edits of a present name count as a misspelling of it.
constexpr int MaxMisspellingDistance = 2;

// Gives the lookups and stringifyObject one common failure for a null object, raised before
// anything is read or logged.
void checkObject(const Poco::JSON::Object::Ptr& object)
{
    if (object.isNull())
        throw Poco::NullPointerException("JSON object");
}
} // namespace

bool parseJSON(std::string_view message, Poco::JSON::Object::Ptr& object)
{
    if (message.empty())
        return false;

    // The search takes the first brace, so in "load {"a":1}" parsing starts at offset 5. Text
    // before the object must therefore hold no brace of its own.
    const std::size_t start = message.find('{');
    if (start == std::string_view::npos)
        return false;

    // The parser takes a std::string, so the view's tail is copied; the same copy serves the log
    // line if parsing fails.
    const std::string json(message.substr(start));
    try
    {
        Poco::JSON::Parser parser;
        const Poco::Dynamic::Var result = parser.parse(json);
        // The assignment is the last step that can fail. An exception from the parser or from the
        // extraction leaves the caller's object as it was.
        object = result.extract<Poco::JSON::Object::Ptr>();
        return true;
    }
    catch (const Poco::Exception& exception)
    {
        // Besides its JSON exception, the parser throws a syntax exception for a number it
        // cannot hold: both are malformed input.
        // The text may hold keys and passwords (view settings, load options).
        LOG_WRN("parseJSON: failed to parse '" << Anonymizer::redactSecrets(json) << "': '"
                                               << exception.what() << '\'');
    }
    return false;
}

Poco::Dynamic::Var parseValue(const std::string& text)
{
    // A fresh parser for each call means that no state is carried from one text to the next or
    // shared between threads.
    return Poco::JSON::Parser().parse(text);
}

Poco::JSON::Object::Ptr parseObject(const std::string& text)
{
    try
    {
        const Poco::Dynamic::Var value = parseValue(text);
        // The type test turns an array or another non-object value into a null result without
        // going through an exception.
        if (value.type() == typeid(Poco::JSON::Object::Ptr))
            return value.extract<Poco::JSON::Object::Ptr>();
    }
    catch (const Poco::Exception&)
    {
    }
    catch (const std::exception&)
    {
    }
    return nullptr;
}

template <typename T> T getJSONValue(const std::string& key, const Poco::Dynamic::Var& value)
{
    try
    {
        // Converts by way of Poco's Var, which throws for an empty value as well as for text that
        // does not fit T. Both end in the log line below and in T's default.
        return value.convert<T>();
    }
    catch (const Poco::Exception& exception)
    {
        // The nested exception, when there is one, is added in parentheses, since it can hold the
        // underlying cause of the failed conversion.
        LOG_ERR("getJSONValue for ["
                << key << "]: " << exception.displayText()
                << (exception.nested() ? " (" + exception.nested()->displayText() + ')'
                                       : std::string()));
    }
    return T();
}

template <typename T> T getJSONValue(const Poco::JSON::Object::Ptr& object, const std::string& key)
{
    checkObject(object);
    // An absent key yields an empty Var, so it is logged as a conversion error. Use findJSONValue
    // where a key is optional.
    return getJSONValue<T>(key, object->get(key));
}

template <typename T>
bool findJSONValue(const Poco::JSON::Object::Ptr& object, const std::string& key, T& value)
{
    checkObject(object);

    const Poco::Dynamic::Var direct = object->get(key);
    // An empty Var stands for both an absent key and a JSON null. The loop below tells them apart
    // by looking at the names themselves.
    if (!direct.isEmpty())
    {
        value = getJSONValue<T>(key, direct);
        LOG_TRC("Found JSON property [" << key << "] => [" << value << ']');
        return true;
    }

    // Not found directly: either present with a null value, or perhaps misspelt.
    const std::string keyLower = Util::toLower(key);
    for (const std::string& name : object->getNames())
    {
        // The exact name can turn up here only with a null value, since any other value was
        // returned above. Converting null fails, so `value` becomes T's default and the key still
        // counts as found.
        if (name == key)
        {
            value = getJSONValue<T>(name, object->get(name));
            LOG_TRC("Found JSON property [" << name << "] => [" << value << ']');
            return true;
        }

        // Both sides are in lower case, so "ReadOnly" against "readonly" has distance 0. Two
        // swapped letters, as in "widht" for "width", cost two edits and are still reported.
        const int distance = Util::levenshteinDistance(keyLower, Util::toLower(name));
        if (distance <= MaxMisspellingDistance)
        {
            LOG_ERR("Incorrect JSON property [" << name << "]. Did you mean [" << key
                                                << "] ? (Levenshtein distance: " << distance
                                                << ')');
            // The first near name ends the search. The caller's default stays in `value`, and the
            // misspelt entry is not used in its place.
            return false;
        }
    }

    // `value` still holds what the caller put there, so it must be initialized before the call: it
    // is both the default and the text logged here.
    LOG_INF("Missing JSON property [" << key << "] will default to [" << value << ']');
    return false;
}

std::string stringifyObject(const Poco::JSON::Object::Ptr& object)
{
    checkObject(object);
    std::ostringstream os;
    // An indent of 0 makes Poco write everything on one line.
    object->stringify(os, 0);
    return os.str();
}

namespace
{

/// The contents of a JSON string for `text`. `forScript` also escapes "/" and U+2028 / U+2029,
/// which JSON allows raw but which end a script's string or line.
std::string escapeString(std::string_view text, bool forScript)
{
    static constexpr char Hex[] = "0123456789abcdef";

    std::string result;
    // The extra room covers a few escapes without regrowth; longer results still grow as needed.
    result.reserve(text.size() + 64);
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        // Unsigned, so that bytes from 0x80 up match the 0xE2 case and do not pass the "below
        // 0x20" test as negative numbers.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c)
        {
        case '\b':
            result += "\\b";
            break;
        case '\t':
            result += "\\t";
            break;
        case '\n':
            result += "\\n";
            break;
        case '\f':
            result += "\\f";
            break;
        case '\r':
            result += "\\r";
            break;
        case '/':
            // With the slash escaped, "</script>" comes out as "<\/script>" and cannot close a
            // script element, while JSON still reads it as the same text.
            if (forScript)
                result += '\\';
            result += static_cast<char>(c);
            break;
        case '"':
        case '\\':
            result += '\\';
            result += static_cast<char>(c);
            break;
        // In UTF-8 the two separators are E2 80 A8 and E2 80 A9. Other characters that start with
        // E2, and a sequence cut off at the end of the text, are copied byte by byte.
        case 0xE2:
            // U+2028 and U+2029 are valid in JSON but end a line in a script.
            if (forScript && i + 2 < text.size() &&
                static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                 static_cast<unsigned char>(text[i + 2]) == 0xA9))
            {
                result += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                // Skips the second and third bytes; the loop's own increment steps past the first.
                i += 2;
            }
            else
                result += static_cast<char>(c);
            break;
        default:
            if (c < 0x20)
            {
                // JSON allows no raw control character inside a string.
                result += "\\u00";
                result += Hex[c >> 4];
                result += Hex[c & 0xF];
            }
            else
                result += static_cast<char>(c);
            break;
        }
    }
    return result;
}

} // namespace

std::string escapeJSONString(std::string_view text)
{
    return escapeString(text, true);
}

std::string escapeJSONControls(std::string_view text)
{
    return escapeString(text, false);
}

// The templates are defined in this file alone, so a use elsewhere with another T compiles but
// does not link until its instantiation is added here.
template std::string getJSONValue<std::string>(const std::string&, const Poco::Dynamic::Var&);
template bool getJSONValue<bool>(const std::string&, const Poco::Dynamic::Var&);
template int getJSONValue<int>(const std::string&, const Poco::Dynamic::Var&);
template std::string getJSONValue<std::string>(const Poco::JSON::Object::Ptr&, const std::string&);
template bool getJSONValue<bool>(const Poco::JSON::Object::Ptr&, const std::string&);
template int getJSONValue<int>(const Poco::JSON::Object::Ptr&, const std::string&);
template bool findJSONValue<std::string>(const Poco::JSON::Object::Ptr&, const std::string&,
                                         std::string&);
template bool findJSONValue<bool>(const Poco::JSON::Object::Ptr&, const std::string&, bool&);
template bool findJSONValue<int>(const Poco::JSON::Object::Ptr&, const std::string&, int&);

} // namespace JsonUtil
