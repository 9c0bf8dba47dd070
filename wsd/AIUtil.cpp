// Slide-command vocabulary, lenient tool arguments and transform checks of the AI assistant.
#include "wsd/AIUtil.hpp"

#include "common/JsonUtil.hpp"
#include "common/Log.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/JSONException.h>

#include <algorithm>
#include <exception>

namespace AIUtil
{

namespace
{
/// The part of a slide-command key before its first ".".
std::string_view baseName(std::string_view key)
{
    return key.substr(0, key.find('.'));
}

/// The error-line ending that shows what the tool arguments were.
std::string describeArgs(std::string_view text)
{
    constexpr std::size_t HeadBytes = 200;
    return "; argsSize=" + std::to_string(text.size()) +
           " argsHead=" + std::string(text.substr(0, HeadBytes));
}

/// Parses one JSON value of any kind. The parser accepts only an object or an array at the top,
/// so the text is parsed as the only element of an array.
Poco::Dynamic::Var parseAnyValue(std::string_view text)
{
    std::string wrapped;
    wrapped.reserve(text.size() + 2);
    wrapped += '[';
    wrapped += text;
    wrapped += ']';
    const Poco::JSON::Array::Ptr array =
        JsonUtil::parseValue(wrapped).extract<Poco::JSON::Array::Ptr>();
    if (array->size() != 1)
        throw Poco::JSON::JSONException(array->size() == 0 ? "no JSON value"
                                                           : "more than one JSON value");
    return array->get(0);
}

std::string entryName(std::size_t index)
{
    return "SlideCommands[" + std::to_string(index) + ']';
}

std::string unknownCommand(std::size_t index, const std::string& key)
{
    return entryName(index) + " uses unknown command \"" + key +
           "\". Use only the documented SlideCommands operations.";
}

constexpr std::string_view SlideCommandsNotArray =
    "\"SlideCommands\" must be a JSON array. Put every slide operation in a single SlideCommands "
    "array.";

/// Whether a member of "Transforms" is one the model is taught.
bool isAllowedTransformsMember(std::string_view key)
{
    if (key == "SlideCommands" || key == "ReplaceText")
        return true;

    constexpr std::string_view ByIndex = "ContentControls.ByIndex.";
    if (key.starts_with(ByIndex))
    {
        const std::string_view index = key.substr(ByIndex.size());
        return !index.empty() &&
               std::all_of(index.begin(), index.end(), [](char c) { return c >= '0' && c <= '9'; });
    }
    for (const std::string_view prefix : {"ContentControls.ByTag.", "ContentControls.ByAlias."})
    {
        if (key.starts_with(prefix))
            return key.size() > prefix.size();
    }
    return false;
}

/// Checks the value of a "KemoCommand" (a command text, or an object with the text "name") for
/// an allowed engine command. `where` names the place in the messages.
std::optional<std::string> checkEngineCommand(const Poco::Dynamic::Var& value,
                                              const std::string& where)
{
    std::string command;
    if (value.isString())
        command = value.extract<std::string>();
    else if (value.type() == typeid(Poco::JSON::Object::Ptr))
    {
        const auto object = value.extract<Poco::JSON::Object::Ptr>();
        const Poco::Dynamic::Var name = object->get("name");
        if (!name.isString())
            return where + " must be a command text or an object with a \"name\" text.";
        command = name.extract<std::string>();
    }
    else
        return where + " must be a command text or an object with a \"name\" text.";

    const std::string_view name = std::string_view(command).substr(0, command.find_first_of(" ?{"));
    if (std::find(AllowedEngineCommands.begin(), AllowedEngineCommands.end(), name) !=
        AllowedEngineCommands.end())
        return std::nullopt;
    return where + " uses the command \"" + std::string(name) +
           "\", which is not allowed. Use only the documented .kemo: formatting commands.";
}

/// Checks the sub-commands of an "EditTextObject" member.
std::optional<std::string> checkEditTextObject(const Poco::Dynamic::Var& value,
                                               const std::string& where)
{
    if (value.type() != typeid(Poco::JSON::Array::Ptr))
        return where + " must be an array of sub-commands.";

    const auto subCommands = value.extract<Poco::JSON::Array::Ptr>();
    for (std::size_t j = 0; j < subCommands->size(); ++j)
    {
        const std::string place = where + '[' + std::to_string(j) + ']';
        const Poco::JSON::Object::Ptr subCommand = subCommands->getObject(static_cast<unsigned>(j));
        if (subCommand.isNull())
            return place + " must be a JSON object.";
        for (const std::string& name : subCommand->getNames())
        {
            if (name == "KemoCommand")
            {
                if (auto refusal = checkEngineCommand(subCommand->get(name), place))
                    return refusal;
            }
            else if (name != "SelectText" && name != "SelectParagraph" && name != "InsertText")
                return place + " uses unknown sub-command \"" + name +
                       "\". Use only SelectText, SelectParagraph, InsertText and KemoCommand.";
        }
    }
    return std::nullopt;
}

/// Runs `checkEntry(index, entry)` on each entry of the "SlideCommands" of `transforms`, after
/// the checks that the list is an array of objects. The first message ends the walk.
template <typename CheckEntry>
std::optional<std::string> checkSlideCommands(const Poco::JSON::Object::Ptr& transforms,
                                              CheckEntry&& checkEntry)
{
    if (!transforms->has("SlideCommands"))
        return std::nullopt;
    const Poco::JSON::Array::Ptr commands = transforms->getArray("SlideCommands");
    if (commands.isNull())
        return std::string(SlideCommandsNotArray);

    for (std::size_t i = 0; i < commands->size(); ++i)
    {
        const Poco::JSON::Object::Ptr entry = commands->getObject(static_cast<unsigned>(i));
        if (entry.isNull())
            return entryName(i) + " must be a JSON object.";
        if (auto message = checkEntry(i, entry))
            return message;
    }
    return std::nullopt;
}

/// The safety of one slide command: a known command, and allowed engine commands in it.
std::optional<std::string> checkSlideCommandSafety(std::size_t index,
                                                   const Poco::JSON::Object::Ptr& entry)
{
    for (const std::string& key : entry->getNames())
    {
        const SlideCommandSpec* spec = findSlideCommand(key);
        if (!spec)
            return unknownCommand(index, key);

        const std::string where = entryName(index) + " \"" + key + '"';
        std::optional<std::string> refusal;
        if (spec->name == "KemoCommand")
            refusal = checkEngineCommand(entry->get(key), where);
        else if (spec->name == "EditTextObject")
            refusal = checkEditTextObject(entry->get(key), where);
        if (refusal)
            return refusal;
    }
    return std::nullopt;
}
} // namespace

const SlideCommandSpec* findSlideCommand(std::string_view key)
{
    const std::string_view name = baseName(key);
    if (name.empty())
        return nullptr;
    for (const SlideCommandSpec& spec : SlideCommandSpecs)
    {
        if (spec.name == name)
            return &spec;
    }
    return nullptr;
}

bool isServerOnlySlideCommand(std::string_view key)
{
    const SlideCommandSpec* spec = findSlideCommand(key);
    return spec && !spec->modelAllowed;
}

bool isKnownLayoutName(std::string_view name)
{
    return std::any_of(LayoutSpecs.begin(), LayoutSpecs.end(),
                       [name](const LayoutSpec& layout) { return layout.name == name; });
}

const std::string& slideCommandReference()
{
    static const std::string reference = []
    {
        std::string text;
        std::string_view lastGroup;
        for (const SlideCommandSpec& spec : SlideCommandSpecs)
        {
            if (spec.description.empty())
                continue;
            if (spec.group != lastGroup)
            {
                text += '\n';
                text += spec.group;
                text += '\n';
                lastGroup = spec.group;
            }
            text += spec.description;
            text += '\n';
            if (spec.name == "ChangeLayout")
            {
                text += "Available layouts (use ChangeLayoutByName with these names):\n";
                for (const LayoutSpec& layout : LayoutSpecs)
                {
                    text += "- ";
                    text += layout.name;
                    text += " (id=" + std::to_string(layout.id) + ") - ";
                    text += layout.description;
                    text += '\n';
                }
            }
        }
        return text;
    }();
    return reference;
}

bool parseLenientArgs(std::string_view text, Poco::JSON::Object::Ptr& args)
{
    if (text.size() > MaxToolArgumentsBytes)
    {
        LOG_ERR("parseLenientArgs: tool args exceed the limit of "
                << MaxToolArgumentsBytes << " bytes" << describeArgs(text));
        return false;
    }

    try
    {
        if (JsonUtil::parseJSON(text, args))
            return true;

        // Some models send an array of objects, one per argument or group of arguments.
        const Poco::Dynamic::Var value = parseAnyValue(text);
        if (value.type() != typeid(Poco::JSON::Array::Ptr))
            return false;

        const auto array = value.extract<Poco::JSON::Array::Ptr>();
        Poco::JSON::Object::Ptr merged = new Poco::JSON::Object();
        for (std::size_t i = 0; i < array->size(); ++i)
        {
            const Poco::JSON::Object::Ptr element = array->getObject(static_cast<unsigned>(i));
            if (element.isNull())
                continue;
            for (const std::string& name : element->getNames())
                merged->set(name, element->get(name));
        }
        args = merged;
        return true;
    }
    catch (const std::exception& exception)
    {
        LOG_ERR("parseLenientArgs: JSON parser threw while parsing tool args: "
                << exception.what() << describeArgs(text));
    }
    return false;
}

std::string escapeControlsInStrings(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    bool inString = false;
    bool escaped = false;
    for (const char c : text)
    {
        if (escaped)
        {
            escaped = false;
            out += c;
            continue;
        }
        if (c == '"')
            inString = !inString;
        else if (inString && c == '\\')
            escaped = true;
        else if (inString && (c == '\t' || c == '\r' || c == '\n'))
        {
            out += c == '\t' ? "\\t" : c == '\r' ? "\\r" : "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

namespace
{
bool isAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

/// One A1 cell: one to three letters, then one to seven digits not starting with 0.
bool isA1Cell(std::string_view cell)
{
    std::size_t letters = 0;
    while (letters < cell.size() && isAsciiLetter(cell[letters]))
        ++letters;
    const std::string_view row = cell.substr(letters);
    return letters >= 1 && letters <= 3 && !row.empty() && row.size() <= 7 && row[0] != '0' &&
           std::all_of(row.begin(), row.end(), isDigit);
}
} // namespace

bool isCellReference(std::string_view text, bool allowRange)
{
    const std::size_t bang = text.find('!');
    if (bang != std::string_view::npos)
    {
        const std::string_view sheet = text.substr(0, bang);
        if (sheet.empty() ||
            !std::all_of(sheet.begin(), sheet.end(),
                         [](char c) { return isAsciiLetter(c) || isDigit(c) || c == '_'; }))
            return false;
        text = text.substr(bang + 1);
    }
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return isA1Cell(text);
    return allowRange && isA1Cell(text.substr(0, colon)) && isA1Cell(text.substr(colon + 1));
}

bool isFilterName(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), isAsciiLetter);
}

Poco::JSON::Array::Ptr parseArray(std::string_view text)
{
    try
    {
        const Poco::Dynamic::Var value = parseAnyValue(text);
        if (value.type() == typeid(Poco::JSON::Array::Ptr))
            return value.extract<Poco::JSON::Array::Ptr>();
    }
    catch (const std::exception&)
    {
    }
    return nullptr;
}

std::optional<std::string> validateTransform(const Poco::JSON::Object::Ptr& transform)
{
    if (transform.isNull())
        return "Transform payload is not a JSON object.";
    if (!transform->has("Transforms") && !transform->has("KemoCommand"))
        return "Transform must contain a \"Transforms\" object and/or a top-level "
               "\"KemoCommand\".";
    if (!transform->has("Transforms"))
        return std::nullopt;

    const Poco::JSON::Object::Ptr transforms = transform->getObject("Transforms");
    if (transforms.isNull())
        return "\"Transforms\" must be a JSON object.";
    return checkSlideCommands(
        transforms,
        [](std::size_t index, const Poco::JSON::Object::Ptr& entry) -> std::optional<std::string>
        {
            if (entry->size() == 0)
                return entryName(index) + " is empty; each entry needs exactly one command.";
            for (const std::string& key : entry->getNames())
            {
                if (!findSlideCommand(key))
                    return unknownCommand(index, key);
            }
            return std::nullopt;
        });
}

std::optional<std::string> checkTransformSafety(const Poco::JSON::Object::Ptr& transform)
{
    if (transform.isNull())
        return "Transform payload is not a JSON object.";

    for (const std::string& key : transform->getNames())
    {
        if (key == "KemoCommand")
        {
            if (auto refusal =
                    checkEngineCommand(transform->get(key), "The top-level \"KemoCommand\""))
                return refusal;
        }
        else if (key == "Transforms")
        {
            const Poco::JSON::Object::Ptr transforms = transform->getObject(key);
            if (transforms.isNull())
                return "\"Transforms\" must be a JSON object.";
            for (const std::string& member : transforms->getNames())
            {
                if (!isAllowedTransformsMember(member))
                    return "\"Transforms\" uses unknown member \"" + member +
                           "\". Use only SlideCommands, ReplaceText, ContentControls.ByIndex.<n>, "
                           "ContentControls.ByTag.<tag> and ContentControls.ByAlias.<alias>.";
            }
            if (auto refusal = checkSlideCommands(transforms, checkSlideCommandSafety))
                return refusal;
        }
        else
            return "Transform uses unknown top-level member \"" + key +
                   "\". Use only \"Transforms\" and \"KemoCommand\".";
    }
    return std::nullopt;
}

} // namespace AIUtil
