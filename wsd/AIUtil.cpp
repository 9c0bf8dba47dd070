// Slide-command vocabulary, lenient tool arguments and transform checks of the AI assistant.
#include "wsd/AIUtil.hpp"

#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Uri.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/JSONException.h>

#include <algorithm>
#include <cctype>
#include <exception>

namespace AIUtil
{

namespace
{
// Plain ranges, not std::isalpha, keep the answer independent of the locale, and a negative char
// (a byte of non-ASCII text) simply fails both ranges.
bool isAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Also handed by name to std::all_of as the predicate of the number checks, so it must keep taking
// one char and returning bool.
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

/// The part of a slide-command key before its first ".".
std::string_view baseName(std::string_view key)
{
    // Without a dot, find gives npos and substr returns the whole key: "EditTextObject.3" and
    // "EditTextObject" both yield "EditTextObject". A key that starts with a dot yields an empty
    // name, which findSlideCommand turns into "unknown".
    return key.substr(0, key.find('.'));
}

/// The error-line ending that shows what the tool arguments were.
std::string describeArgs(std::string_view text)
{
    // Bounds the log line: arguments that are refused for their size are logged through here too.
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
    // The extract throws when the parsed value is of another type, and the size test below throws
    // as well. Both callers, parseLenientArgs and parseArray, therefore call this inside a try
    // block.
    const Poco::JSON::Array::Ptr array =
        JsonUtil::parseValue(wrapped).extract<Poco::JSON::Array::Ptr>();
    // The brackets would let a list without brackets pass as one value: the text 1,2 becomes [1,2]
    // with two elements and is refused, and an empty text becomes [] with none.
    if (array->size() != 1)
        throw Poco::JSON::JSONException(array->size() == 0 ? "no JSON value"
                                                           : "more than one JSON value");
    return array->get(0);
}

std::string entryName(std::size_t index)
{
    // The index counts from zero, so the second command of a list is reported as SlideCommands[1].
    return "SlideCommands[" + std::to_string(index) + ']';
}

std::string unknownCommand(std::size_t index, const std::string& key)
{
    // Both validateTransform and checkSlideCommandSafety report an unknown command through this
    // function, so the wording is the same whichever check meets it first.
    return entryName(index) + " uses unknown command \"" + key +
           "\". Use only the documented SlideCommands operations.";
}

constexpr std::string_view SlideCommandsNotArray =
    "\"SlideCommands\" must be a JSON array. Put every slide operation in a single SlideCommands "
    "array.";

/// Whether a member of "Transforms" is one the model is taught.
bool isAllowedTransformsMember(std::string_view key)
{
    // These two must match whole. A suffixed "SlideCommands.0" is refused, as checkSlideCommands
    // looks up the plain name and would not walk it.
    if (key == "SlideCommands" || key == "ReplaceText")
        return true;

    constexpr std::string_view ByIndex = "ContentControls.ByIndex.";
    if (key.starts_with(ByIndex))
    {
        // Digits alone, and at least one: "ContentControls.ByIndex.12" passes, while
        // "ContentControls.ByIndex." and "ContentControls.ByIndex.-1" do not.
        const std::string_view index = key.substr(ByIndex.size());
        return !index.empty() &&
               std::all_of(index.begin(), index.end(), [](char c) { return c >= '0' && c <= '9'; });
    }
    for (const std::string_view prefix : {"ContentControls.ByTag.", "ContentControls.ByAlias."})
    {
        // A tag or an alias is free text, so the only demand is that something follows the prefix.
        if (key.starts_with(prefix))
            return key.size() > prefix.size();
    }
    return false;
}

/// Whether `text` names a file or a URL: a scheme ("file:", "http:", "macro:", a drive "C:\")
/// at its start, a file URL or "://" anywhere in it, an absolute or home path, a ".." segment
/// or a backslash. The images the assistant staged itself in the insert-file folder are the
/// only such names a command may carry.
bool namesFileOrUrl(std::string_view text)
{
    // Has to come before the tests below, so that a name of the exact form isAssistantImageUrl
    // accepts is let through however its prefix looks to them.
    if (isAssistantImageUrl(text))
        return false;
    // A lower-case copy makes "FILE:" and "file:" equal. The lambda takes unsigned char because
    // std::tolower is undefined for negative values other than EOF.
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.find("file:") != std::string::npos || lower.find("://") != std::string::npos ||
        lower.find('\\') != std::string::npos)
        return true;
    // Leading blanks and tabs are dropped so that " /a/b" is judged like "/a/b". `rest` is a view
    // into `lower`, which must stay unchanged from here on.
    std::string_view rest = lower;
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
        rest.remove_prefix(1);
    // A text of nothing but blanks names no file, and the calls of front() below need at least one
    // character.
    if (rest.empty())
        return false;
    if (rest.front() == '/' || rest.front() == '~')
        return true;
    const auto isSchemeChar = [](char c)
    { return isAsciiLetter(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; };
    std::size_t colon = 0;
    while (colon < rest.size() && isSchemeChar(rest[colon]))
        ++colon;
    // A scheme is a letter, then scheme characters, a colon and directly after it something other
    // than a blank. So "macro:x" counts, while "Note: text" (a blank follows), "Total:" (nothing
    // follows) and "10:30" (starts with a digit) pass as ordinary text.
    if (colon > 0 && isAsciiLetter(rest[0]) && colon + 1 < rest.size() && rest[colon] == ':' &&
        rest[colon + 1] != ' ')
        return true;
    // Two dots count only as a whole path segment, between slashes or the ends of the text:
    // "a/../b" and ".." match, "wait..." does not. The search moves on by one character, so
    // overlapping dots are each tried.
    for (std::size_t at = rest.find(".."); at != std::string_view::npos;
         at = rest.find("..", at + 1))
        if ((at == 0 || rest[at - 1] == '/') && (at + 2 == rest.size() || rest[at + 2] == '/'))
            return true;
    return false;
}

bool hasControlCharacter(std::string_view text)
{
    // The cast matters where char is signed: bytes of non-ASCII UTF-8 text would be negative there
    // and count as below 0x20. Tab and line breaks are control characters here too.
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

/// An argument name of an engine command: a letter, then letters, digits, "_" and ".".
bool isArgumentName(std::string_view name)
{
    // The emptiness test stands first because name[0] is read after it.
    return !name.empty() && name.size() <= 64 && isAsciiLetter(name[0]) &&
           std::all_of(name.begin(), name.end(),
                       [](char c)
                       { return isAsciiLetter(c) || isDigit(c) || c == '_' || c == '.'; });
}

bool isInteger(std::string_view text)
{
    // One sign at most is taken off, then 1 to 19 digits must remain: "-5" passes, while "+", ""
    // and "1.0" do not. The form is checked here; the value is not compared with the range of a
    // type.
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        text.remove_prefix(1);
    return !text.empty() && text.size() <= 19 && std::all_of(text.begin(), text.end(), isDigit);
}

bool isDecimal(std::string_view text)
{
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        text.remove_prefix(1);
    // Splits at the first point; a second one lands in `fraction` and fails the digit test there,
    // as in "1.2.3".
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    // One side of the point may be empty but not both: "5", "5." and ".5" pass, "." does not.
    // Exponents such as "1e3" fail on the letter.
    return (!whole.empty() || !fraction.empty()) && text.size() <= 32 &&
           std::all_of(whole.begin(), whole.end(), isDigit) &&
           std::all_of(fraction.begin(), fraction.end(), isDigit);
}

std::string fileRefusal(const std::string& where, std::string_view name)
{
    return where + " gives \"" + std::string(name) +
           "\" a file or a URL, which is not allowed. Commands may name no file.";
}

/// Checks one argument of an engine command: its name, its type when it has one, and its value
/// as that type; a text never names a file or a URL. Empty when it passes.
std::optional<std::string> checkArgument(std::string_view name, std::string_view type,
                                         std::string_view value, const std::string& where)
{
    const std::string quoted = '"' + std::string(name) + '"';
    // The name is judged first, as the later messages quote it as the argument's name.
    if (!isArgumentName(name))
        return where + " has an argument with the invalid name " + quoted + '.';
    if (hasControlCharacter(value))
        return where + " gives " + quoted + " a value with a control character.";
    if (type == "boolean" || type == "bool")
    {
        // The spelling must be exact: "True" and "1" are refused.
        if (value != "true" && value != "false")
            return where + " gives " + quoted + " a value that is not true or false.";
    }
    else if (type == "long" || type == "short" || type == "int32")
    {
        // An argument with a type but no value arrives as an empty text. It is refused here for a
        // whole number, whereas for "string" or no type an empty text passes.
        if (!isInteger(value))
            return where + " gives " + quoted + " a value that is not a whole number.";
    }
    else if (type == "float" || type == "double")
    {
        if (!isDecimal(value))
            return where + " gives " + quoted + " a value that is not a number.";
    }
    else if (!type.empty() && type != "string")
        return where + " gives " + quoted + " the unknown type \"" + std::string(type) +
               "\". Use string, long, boolean or float.";
    // Stands after the type branches so that it covers every accepted type, and also a value
    // without a type, which none of the branches looks at.
    if (namesFileOrUrl(value))
        return fileRefusal(where, name);
    return std::nullopt;
}

/// The text of a JSON scalar; empty when the value is an object, an array or null.
std::optional<std::string> scalarText(const Poco::Dynamic::Var& value)
{
    // No value and an empty text are different results: std::nullopt makes the callers refuse the
    // argument, while "" is a value that goes on to checkArgument.
    if (value.isEmpty() || value.type() == typeid(Poco::JSON::Object::Ptr) ||
        value.type() == typeid(Poco::JSON::Array::Ptr))
        return std::nullopt;
    try
    {
        // Turns JSON true into "true" and 5 into "5", so unquoted values meet the same text checks
        // as quoted ones. A held type without a conversion to text throws, which counts as no
        // scalar.
        return value.convert<std::string>();
    }
    catch (const std::exception&)
    {
        return std::nullopt;
    }
}

/// Checks arguments given as JSON: an object whose members are {"type", "value"} objects (or
/// plain values).
std::optional<std::string> checkJsonArguments(const Poco::Dynamic::Var& arguments,
                                              const std::string& where)
{
    const std::string shape =
        where + " has arguments that are not an object of {\"type\", \"value\"} members.";
    // A JSON null fails this test as well, so the extract below finds the object it expects.
    if (arguments.type() != typeid(Poco::JSON::Object::Ptr))
        return shape;
    const auto& object = arguments.extract<Poco::JSON::Object::Ptr>();
    for (const std::string& name : object->getNames())
    {
        // A local copy on purpose: `typed` below is a reference to the pointer held inside it.
        const Poco::Dynamic::Var argument = object->get(name);
        std::string type;
        std::optional<std::string> value;
        if (argument.type() == typeid(Poco::JSON::Object::Ptr))
        {
            const auto& typed = argument.extract<Poco::JSON::Object::Ptr>();
            // An extra member is refused rather than ignored, because nothing would have checked
            // it before the engine gets the object.
            for (const std::string& member : typed->getNames())
                if (member != "type" && member != "value")
                    return shape;
            // A missing "type" becomes an empty text, meaning untyped. A "type" that is null, an
            // object or an array becomes std::nullopt, which is refused as a wrong shape.
            const std::optional<std::string> typeText =
                typed->has("type") ? scalarText(typed->get("type")) : std::string();
            value = typed->has("value") ? scalarText(typed->get("value")) : std::string();
            if (!typeText)
                return shape;
            type = *typeText;
        }
        else
            value = scalarText(argument);
        // Covers both forms: {"Bold": null} and {"Bold": {"value": []}} end here, while {"Bold":
        // true} goes on as the untyped text "true".
        if (!value)
            return shape;
        if (auto refusal = checkArgument(name, type, *value, where))
            return refusal;
    }
    return std::nullopt;
}

/// Checks the arguments written after a command's name: "?Name:type=value&..." (values
/// percent-encoded) or a JSON object after an optional blank.
std::optional<std::string> checkArgumentText(std::string_view text, const std::string& where)
{
    // A command without arguments has nothing left to check.
    if (text.empty())
        return std::nullopt;
    if (text.front() == '?')
    {
        text.remove_prefix(1);
        // Each turn takes one pair up to the next "&". With "?Bold:boolean=true&Size:float=12" the
        // first turn checks Bold as a boolean with the value "true", the second Size as a float
        // with "12". A lone "?" or a trailing "&" leaves an empty pair, which is refused for
        // having no value.
        while (true)
        {
            const std::size_t amp = text.find('&');
            const std::string_view pair = text.substr(0, amp);
            // The first "=" ends the name and type, so a value may contain further ones: "A=b=c"
            // gives A the value "b=c". The colon is then looked for on the left side only, so one
            // inside the value does not start a type.
            const std::size_t equals = pair.find('=');
            const std::string_view left = pair.substr(0, equals);
            const std::size_t colon = left.find(':');
            const std::string_view name = left.substr(0, colon);
            const std::string_view type =
                colon == std::string_view::npos ? std::string_view() : left.substr(colon + 1);
            const std::string raw = equals == std::string_view::npos
                                        ? std::string()
                                        : std::string(pair.substr(equals + 1));
            std::string value;
            try
            {
                // The checks must see the decoded value: "%2Fa" does not look like a path until it
                // has become "/a".
                value = Uri::decode(raw);
            }
            catch (const std::exception&)
            {
                return where + " has an argument \"" + std::string(name) +
                       "\" whose value is not percent-encoded.";
            }
            // "Name" without "=" is refused, whereas "Name=" carries an empty value and is left to
            // checkArgument.
            if (equals == std::string_view::npos)
                return where + " has an argument \"" + std::string(name) + "\" without a value.";
            // "Name:=x" announces a type and gives none. checkArgument would take the empty type
            // for an untyped argument, so the case has to be caught before that call.
            if (colon != std::string_view::npos && type.empty())
                return where + " gives \"" + std::string(name) +
                       "\" the unknown type \"\". Use string, long, boolean or float.";
            if (auto refusal = checkArgument(name, type, value, where))
                return refusal;
            // Whether or not the engine decodes it.
            if (namesFileOrUrl(raw))
                return fileRefusal(where, name);
            // The last pair has no "&" after it; this is the one way out of the loop with every
            // pair accepted.
            if (amp == std::string_view::npos)
                return std::nullopt;
            text.remove_prefix(amp + 1);
        }
    }
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    // The whole rest is the one object: no text before or after it goes to the engine unseen.
    const Poco::JSON::Object::Ptr arguments = JsonUtil::parseObject(std::string(text));
    if (!arguments)
        return where + " has arguments that are not an object of {\"type\", \"value\"} members.";
    return checkJsonArguments(arguments, where);
}

/// Checks the value of a "KemoCommand" (a command text, or an object with the text "name" and
/// optional "arguments") for an allowed engine command and well-formed arguments. The name is
/// the text before the first blank, "?" or "{"; what follows it is arguments, in either form.
/// `where` names the place in the messages.
std::optional<std::string> checkEngineCommand(const Poco::Dynamic::Var& value,
                                              const std::string& where)
{
    std::string command;
    Poco::JSON::Object::Ptr object;
    // An object's "name" goes through the same steps as a plain command text, including any
    // arguments written after it. Such an object can thus carry arguments in two places, and both
    // are checked below.
    if (value.isString())
        command = value.extract<std::string>();
    else if (value.type() == typeid(Poco::JSON::Object::Ptr))
    {
        object = value.extract<Poco::JSON::Object::Ptr>();
        const Poco::Dynamic::Var name = object->get("name");
        // Also catches a missing "name", for which get returns an empty value that is no string.
        if (!name.isString())
            return where + " must be a command text or an object with a \"name\" text.";
        command = name.extract<std::string>();
    }
    else
        return where + " must be a command text or an object with a \"name\" text.";

    // Without a separator find_first_of gives npos; std::min brings it down to the length, as the
    // substr(nameEnd) further down would throw for a position beyond the end. From ".kemo:X?A=1"
    // the name is ".kemo:X" and the rest "?A=1".
    const std::size_t nameEnd = std::min(command.find_first_of(" ?{"), command.size());
    const std::string_view name = std::string_view(command).substr(0, nameEnd);
    // The whole name is compared, with its case: one that merely begins like a listed command is
    // refused, and so is anything new until it is added to AllowedEngineCommands.
    if (std::find(AllowedEngineCommands.begin(), AllowedEngineCommands.end(), name) ==
        AllowedEngineCommands.end())
        return where + " uses the command \"" + std::string(name) +
               "\", which is not allowed. Use only the documented .kemo: formatting commands.";
    if (auto refusal = checkArgumentText(std::string_view(command).substr(nameEnd), where))
        return refusal;
    if (object)
    {
        // Members other than "name" and "arguments" are refused, so that nothing unchecked travels
        // along with an allowed command.
        for (const std::string& member : object->getNames())
        {
            if (member == "arguments")
            {
                if (auto refusal = checkJsonArguments(object->get(member), where))
                    return refusal;
            }
            else if (member != "name")
                return where + " has the member \"" + member +
                       "\"; a command object holds only \"name\" and \"arguments\".";
        }
    }
    return std::nullopt;
}

/// Checks every engine command that stands anywhere inside `value` (a member named
/// "KemoCommand", with or without a suffix, in any object at any depth).
std::optional<std::string> checkNestedCommands(const Poco::Dynamic::Var& value,
                                               const std::string& where)
{
    // Descends through objects and arrays; a scalar ends the descent without a finding. A value
    // under a "KemoCommand" key is not descended into but handed whole to checkEngineCommand,
    // which refuses shapes it does not know.
    if (value.type() == typeid(Poco::JSON::Object::Ptr))
    {
        const auto& object = value.extract<Poco::JSON::Object::Ptr>();
        for (const std::string& name : object->getNames())
        {
            // The place grows with the depth, so a refusal tells the path to the command, as in
            // "Transforms" "ReplaceText"[0] "KemoCommand".
            const std::string place = where + " \"" + name + '"';
            std::optional<std::string> refusal =
                baseName(name) == "KemoCommand" ? checkEngineCommand(object->get(name), place)
                                                : checkNestedCommands(object->get(name), place);
            if (refusal)
                return refusal;
        }
    }
    else if (value.type() == typeid(Poco::JSON::Array::Ptr))
    {
        const auto& array = value.extract<Poco::JSON::Array::Ptr>();
        for (unsigned i = 0; i < array->size(); ++i)
            if (auto refusal =
                    checkNestedCommands(array->get(i), where + '[' + std::to_string(i) + ']'))
                return refusal;
    }
    return std::nullopt;
}

/// Checks the sub-commands of an "EditTextObject" member.
std::optional<std::string> checkEditTextObject(const Poco::Dynamic::Var& value,
                                               const std::string& where)
{
    // The type is compared first because the extract below throws on any other type.
    if (value.type() != typeid(Poco::JSON::Array::Ptr))
        return where + " must be an array of sub-commands.";

    const auto& subCommands = value.extract<Poco::JSON::Array::Ptr>();
    for (std::size_t j = 0; j < subCommands->size(); ++j)
    {
        const std::string place = where + '[' + std::to_string(j) + ']';
        const Poco::JSON::Object::Ptr subCommand = subCommands->getObject(static_cast<unsigned>(j));
        // getObject gives null for an element that is not an object, such as a text or a number.
        if (subCommand.isNull())
            return place + " must be a JSON object.";
        for (const std::string& name : subCommand->getNames())
        {
            // Compared whole here, unlike in checkNestedCommands: a suffixed "KemoCommand.1" falls
            // to the next branch and is refused as an unknown sub-command. The three other
            // sub-commands still have their values searched for nested engine commands.
            if (name == "KemoCommand")
            {
                if (auto refusal = checkEngineCommand(subCommand->get(name), place))
                    return refusal;
            }
            else if (name != "SelectText" && name != "SelectParagraph" && name != "InsertText")
                return place + " uses unknown sub-command \"" + name +
                       "\". Use only SelectText, SelectParagraph, InsertText and KemoCommand.";
            else if (auto refusal =
                         checkNestedCommands(subCommand->get(name), place + " \"" + name + '"'))
                return refusal;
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
    // The list is optional: a transform may hold other members of "Transforms" alone.
    if (!transforms->has("SlideCommands"))
        return std::nullopt;
    const Poco::JSON::Array::Ptr commands = transforms->getArray("SlideCommands");
    // getArray gives null when the member exists but is no array, for example when a model sends a
    // single command as an object.
    if (commands.isNull())
        return std::string(SlideCommandsNotArray);

    for (std::size_t i = 0; i < commands->size(); ++i)
    {
        const Poco::JSON::Object::Ptr entry = commands->getObject(static_cast<unsigned>(i));
        if (entry.isNull())
            return entryName(i) + " must be a JSON object.";
        // An empty result of `checkEntry` means the entry passes. validateTransform gives a check
        // of the names alone, checkTransformSafety the deeper checkSlideCommandSafety.
        if (auto message = checkEntry(i, entry))
            return message;
    }
    return std::nullopt;
}

/// The slide commands whose argument the engine looks up by name, where a file or a URL has no
/// place.
bool isNameResolvingCommand(std::string_view name)
{
    // Expects the name from the command table, without a suffix; the caller passes spec->name and
    // not the key as it was sent.
    return name == "ApplyTemplate" || name == "JumpToSlideByName" ||
           name == "InsertMasterSlideByName" || name == "ChangeLayoutByName";
}

/// The safety of one slide command: a known command, allowed engine commands in it, and no
/// file or URL where the engine looks up a name.
std::optional<std::string> checkSlideCommandSafety(std::size_t index,
                                                   const Poco::JSON::Object::Ptr& entry)
{
    for (const std::string& key : entry->getNames())
    {
        // The lookup ignores a suffix, and the branches below compare spec->name instead of the
        // key, so "KemoCommand.2" gets the same engine check as "KemoCommand".
        const SlideCommandSpec* spec = findSlideCommand(key);
        if (!spec)
            return unknownCommand(index, key);

        const std::string where = entryName(index) + " \"" + key + '"';
        const Poco::Dynamic::Var argument = entry->get(key);
        std::optional<std::string> refusal;
        // The order of the branches decides the check: engine commands and text edits have their
        // own, a text argument of a name-resolving command is refused if it looks like a file or a
        // URL, and everything else, including a non-text argument of such a command, is searched
        // for nested engine commands.
        if (spec->name == "KemoCommand")
            refusal = checkEngineCommand(argument, where);
        else if (spec->name == "EditTextObject")
            refusal = checkEditTextObject(argument, where);
        else if (isNameResolvingCommand(spec->name) && argument.isString() &&
                 namesFileOrUrl(argument.extract<std::string>()))
            refusal = where + " names a file or a URL, which is not allowed. Give the name of " +
                      "a slide, layout, master or design of the document.";
        else
            refusal = checkNestedCommands(argument, where);
        if (refusal)
            return refusal;
    }
    return std::nullopt;
}
} // namespace

// Gives a pointer into the SlideCommandSpecs table, so the caller must not delete it, or null for
// an unknown key. The suffix after the first dot plays no part in the comparison.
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
    // An unknown key gives false, just like a command the model may use, so a caller that must
    // tell them apart has to ask findSlideCommand as well.
    return spec && !spec->modelAllowed;
}

bool isKnownLayoutName(std::string_view name)
{
    // The comparison is exact, including case. It reads the table from which slideCommandReference
    // lists the layouts, so a layout added there is both offered and recognised.
    return std::any_of(LayoutSpecs.begin(), LayoutSpecs.end(),
                       [name](const LayoutSpec& layout) { return layout.name == name; });
}

// Being the exemption in namesFileOrUrl, this accepts an exact form and nothing near it: after the
// prefix either the placeholder's name or one like "ai_0123abcd_12.png". No slash or further dot
// can hide in the variable parts, as they hold hexadecimal digits and decimal digits alone.
bool isAssistantImageUrl(std::string_view url)
{
    if (!url.starts_with(InsertFileUrlPrefix))
        return false;
    const std::string_view name = url.substr(InsertFileUrlPrefix.size());
    if (name == PlaceholderImageName)
        return true;
    // "ai_" + eight hexadecimal digits + "_" + the image's number + ".png".
    constexpr std::string_view Prefix = "ai_";
    constexpr std::string_view Suffix = ".png";
    // The shortest name has 3 + 8 + 2 + 4 = 17 characters, the 2 being the second underscore and
    // one digit. The test also keeps the unsigned subtraction for `number` below from wrapping
    // around.
    if (!name.starts_with(Prefix) || !name.ends_with(Suffix) ||
        name.size() < Prefix.size() + 8 + 2 + Suffix.size())
        return false;
    const std::string_view hex = name.substr(Prefix.size(), 8);
    // Starts after "ai_", the eight digits and the underscore, at index 12, and leaves out the
    // four characters of ".png": a name of 18 characters has a number of 18 - 3 - 9 - 4 = 2
    // digits.
    const std::string_view number =
        name.substr(Prefix.size() + 9, name.size() - Prefix.size() - 9 - Suffix.size());
    return std::all_of(hex.begin(), hex.end(),
                       [](char c) {
                           return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
                       }) &&
           name[Prefix.size() + 8] == '_' && !number.empty() && number.size() <= 9 &&
           std::all_of(number.begin(), number.end(), isDigit);
}

// The counterpart of isAssistantImageUrl, and the two must change together. Nothing is checked
// here: `hex` must be eight hexadecimal digits and `number` have at most nine digits, or the name
// will not be recognised later. "0123abcd" and 12 give "ai_0123abcd_12.png".
std::string assistantImageName(std::string_view hex, std::size_t number)
{
    return "ai_" + std::string(hex) + '_' + std::to_string(number) + ".png";
}

const std::string& slideCommandReference()
{
    // Built on the first call and kept; as a function-local static it is initialised once even
    // with several threads, and the returned reference stays valid until the program ends.
    static const std::string reference = []
    {
        std::string text;
        std::string_view lastGroup;
        for (const SlideCommandSpec& spec : SlideCommandSpecs)
        {
            // A command without a description is left out of the text though findSlideCommand
            // still knows it. Skipping it before the group test means that a group with no
            // described command gets no heading.
            if (spec.description.empty())
                continue;
            // A heading is written when the group changes from one described command to the next,
            // so the commands of a group must stand together in the table; otherwise its heading
            // appears twice.
            if (spec.group != lastGroup)
            {
                text += '\n';
                text += spec.group;
                text += '\n';
                lastGroup = spec.group;
            }
            text += spec.description;
            text += '\n';
            // The layouts follow the description of the command they belong to. They depend on
            // this table entry keeping its name and a description, as the loop skips an entry
            // without one.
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

// Returns true with `args` set when the text is one object, or an array whose objects are merged
// into one. Other JSON values, broken JSON and oversized text give false.
bool parseLenientArgs(std::string_view text, Poco::JSON::Object::Ptr& args)
{
    // Tested before any parsing, so an oversized text costs no more than its log line.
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
        // Valid JSON of another kind, such as a number or a text, is refused here without a log
        // line.
        if (value.type() != typeid(Poco::JSON::Array::Ptr))
            return false;

        const auto& array = value.extract<Poco::JSON::Array::Ptr>();
        Poco::JSON::Object::Ptr merged = new Poco::JSON::Object();
        // Members are merged in array order and a later one replaces an earlier one of the same
        // name: [{"a":1},{"b":2},{"a":3}] gives {"a":3,"b":2}. Elements that are no objects are
        // skipped, and an empty array gives an empty object and still counts as success.
        for (std::size_t i = 0; i < array->size(); ++i)
        {
            const Poco::JSON::Object::Ptr element = array->getObject(static_cast<unsigned>(i));
            if (element.isNull())
                continue;
            for (const std::string& name : element->getNames())
                merged->set(name, element->get(name));
        }
        // Assigned after the whole merge, so a throw on the way does not hand the caller a
        // half-merged object.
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

// Makes JSON parsable in which a text holds raw tabs or line breaks, which JSON forbids inside
// strings. Outside strings they are legal blanks and stay. Text whose breaks are already escaped
// comes out unchanged.
std::string escapeControlsInStrings(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    bool inString = false;
    bool escaped = false;
    for (const char c : text)
    {
        // The character after a backslash is copied without being looked at, so an escaped quote
        // does not end the string and the second of two backslashes does not start a new escape.
        if (escaped)
        {
            escaped = false;
            out += c;
            continue;
        }
        // Reached by unescaped quotes alone, so each one really opens or closes a string.
        if (c == '"')
            inString = !inString;
        else if (inString && c == '\\')
            escaped = true;
        else if (inString && (c == '\t' || c == '\r' || c == '\n'))
        {
            // Two characters replace the one, and the `continue` keeps the raw one from being
            // added as well. Other control characters are copied as they are.
            out += c == '\t' ? "\\t" : c == '\r' ? "\\r" : "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

namespace
{

/// One A1 cell: one to three letters, then one to seven digits not starting with 0.
bool isA1Cell(std::string_view cell)
{
    // The letters are counted and the rest is taken as the row: "AB12" gives two letters and "12".
    // "A" (no row), "A0", "ABCD1" (four letters) and "$A$1" fail.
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
    // Anything before the first "!" is the sheet. Its name may hold ASCII letters, digits and
    // underscores, so names with blanks or quotes are refused, as is an empty one ("!A1").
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
    // "Sheet1!A1:B2" leaves "A1" and "B2" to be checked as cells. A third part fails, since
    // "B2:C3" is no cell. The order of the corners is not compared, so "B2:A1" passes when ranges
    // are allowed.
    return allowRange && isA1Cell(text.substr(0, colon)) && isA1Cell(text.substr(colon + 1));
}

bool isFilterName(std::string_view text)
{
    // The emptiness test is needed because std::all_of is true for an empty text.
    return !text.empty() && std::all_of(text.begin(), text.end(), isAsciiLetter);
}

// Null stands for both broken JSON and a value of another kind, without a log line, so the caller
// must test the result. An empty array is a valid, non-null result.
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

// Checks the shape alone and returns a message for the first problem, or nothing when the
// transform passes. Which engine commands and arguments it carries is the matter of
// checkTransformSafety.
std::optional<std::string> validateTransform(const Poco::JSON::Object::Ptr& transform)
{
    if (transform.isNull())
        return "Transform payload is not a JSON object.";
    if (!transform->has("Transforms") && !transform->has("KemoCommand"))
        return "Transform must contain a \"Transforms\" object and/or a top-level "
               "\"KemoCommand\".";
    // A top-level "KemoCommand" alone is a complete transform; its value is not looked at here.
    if (!transform->has("Transforms"))
        return std::nullopt;

    const Poco::JSON::Object::Ptr transforms = transform->getObject("Transforms");
    if (transforms.isNull())
        return "\"Transforms\" must be a JSON object.";
    return checkSlideCommands(
        transforms,
        [](std::size_t index, const Poco::JSON::Object::Ptr& entry) -> std::optional<std::string>
        {
            // An empty entry needs its own test, as the loop below would find no unknown key in it
            // and let it pass.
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

// Works by lists of what is allowed, so any member not named here is refused. It does not demand
// that a member is present: {} passes here and is refused by validateTransform, so neither check
// replaces the other.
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
                // The slide commands have stricter checks of their own, made by the walk after
                // this loop; the other members are searched for nested engine commands.
                if (member == "SlideCommands")
                    continue;
                if (auto refusal = checkNestedCommands(transforms->get(member),
                                                       "\"Transforms\" \"" + member + '"'))
                    return refusal;
            }
            // Runs after the loop over the members, so an unknown member of "Transforms" is
            // reported before any problem inside a slide command.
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
