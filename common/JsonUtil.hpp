// JSON helpers over Poco's JSON library: the one way the program reads JSON and writes JSON
// strings by hand.
//
// - parseJSON accepts a message whose JSON object follows a command word;
// - findJSONValue is a tolerant typed lookup that logs what it finds, what it misses and what
//   looks like a misspelt key;
// - escapeJSONString escapes a string's contents so that the result is always valid JSON.
//
// The functions keep no state and may run on any thread; the Poco objects they are given are
// not guarded (a caller that shares one object between threads locks it itself).
#pragma once

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>

#include <string>
#include <string_view>

namespace JsonUtil
{

/// Parses the JSON object that starts at the first "{" of `message` (anything before it, such as
/// a command word, is ignored). True with `object` set on success; false, with `object`
/// unchanged, for an empty text, a text without "{", or malformed JSON (logged at WRN, with the
/// text passed through Anonymizer::redactSecrets), a number too large for the parser included.
[[nodiscard]] bool parseJSON(std::string_view message, Poco::JSON::Object::Ptr& object);

/// The JSON object that the whole of `text` is; null when it is none (malformed, or another
/// kind of value). Logs nothing, so it suits texts that may hold secrets; never throws.
[[nodiscard]] Poco::JSON::Object::Ptr parseObject(const std::string& text);

/// The JSON value (an object or an array) that the whole of `text` is. Malformed text raises
/// Poco's JSON exception; logs nothing.
Poco::Dynamic::Var parseValue(const std::string& text);

/// The typed functions exist for T = std::string, bool and int (instantiated in JsonUtil.cpp).

/// Converts `value` to T by Poco's rules. A conversion error (an
/// empty value included) is logged at ERR and gives T's default ("", false, 0).
template <typename T> T getJSONValue(const std::string& key, const Poco::Dynamic::Var& value);

/// The object's value for `key` (empty when absent) converted as above. A null object raises
/// Poco::NullPointerException.
template <typename T> T getJSONValue(const Poco::JSON::Object::Ptr& object, const std::string& key);

/// Typed lookup. A present, non-null value: converted into `value`, logged at TRC, true. A key
/// present with JSON null: converted (so the type's default), true. A present key that differs
/// only in letter case or by at most two edits: ERR "Incorrect JSON property …", false with
/// `value` untouched. Otherwise INF "Missing JSON property …", false. A null object raises
/// Poco::NullPointerException.
template <typename T>
bool findJSONValue(const Poco::JSON::Object::Ptr& object, const std::string& key, T& value);

/// One typed argument of an engine command: {"type": <type name>, "value": <value>}.
template <typename T>
Poco::JSON::Object::Ptr makeTypedArgument(const std::string& type, const T& value)
{
    Poco::JSON::Object::Ptr argument = new Poco::JSON::Object();
    argument->set("type", type);
    argument->set("value", value);
    return argument;
}

/// The object as compact JSON text. A null object raises Poco::NullPointerException.
std::string stringifyObject(const Poco::JSON::Object::Ptr& object);

/// The contents of a JSON string for `text`, without the enclosing quotes: the quote, slash and
/// backslash escaped, every control character U+0000-U+001F escaped (short forms where JSON has
/// them, else \u00XX), and U+2028 / U+2029 written as \u2028 / \u2029 so the result is also
/// safe inside a script. Other bytes, valid UTF-8 included, are copied unchanged.
std::string escapeJSONString(std::string_view text);

/// The contents of a JSON string for `text` with only what JSON requires escaped: the quote, the
/// backslash and every control character U+0000-U+001F. Every other byte, "/" included, is
/// copied unchanged, so a plain text stays byte for byte as it was.
std::string escapeJSONControls(std::string_view text);

} // namespace JsonUtil
