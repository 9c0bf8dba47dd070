// The assistant's small readers of JSON texts and the first words of the kit replies its tool
// commands wait for, shared by the request checks, the conversation and its tools (header
// only).
//
// Threads: any; nothing here keeps state.
#pragma once

#include "common/JsonUtil.hpp"

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <typeinfo>

namespace AIChatText
{

inline const std::string CommandValuesWord = "commandvalues:";
inline const std::string LinkTargetsWord = "extractedlinktargets:";
inline const std::string StructureWord = "extracteddocumentstructure:";
inline const std::string TransformedWord = "transformeddocumentstructure:";
/// The design-list command of a design template, before the template's encoded name.
inline const std::string DesignCommandPrefix = ".kemo:GetDesignTemplateDesigns?name=";

/// The text of `key`, empty when absent, null or not a string.
inline std::string textOf(const Poco::JSON::Object::Ptr& object, const std::string& key)
{
    if (!object || !object->has(key))
        return std::string();
    const Poco::Dynamic::Var value = object->get(key);
    return value.isString() ? value.extract<std::string>() : std::string();
}

/// Any JSON value as text: a string as it is, other values as their JSON text.
inline std::string valueText(const Poco::Dynamic::Var& value)
{
    if (value.isEmpty())
        return std::string();
    if (value.isString())
        return value.extract<std::string>();
    if (value.type() == typeid(Poco::JSON::Object::Ptr))
        return JsonUtil::stringifyObject(value.extract<Poco::JSON::Object::Ptr>());
    return value.toString();
}

/// A tool argument as text: a string as it is, a number or boolean as its JSON text, empty for
/// anything else.
inline std::string argText(const Poco::JSON::Object::Ptr& args, const std::string& key)
{
    if (!args || !args->has(key))
        return std::string();
    const Poco::Dynamic::Var value = args->get(key);
    if (value.isString())
        return value.extract<std::string>();
    if (value.isNumeric() || value.isBoolean())
        return value.toString();
    return std::string();
}

/// {"error": text}, written by the JSON library.
inline std::string errorResult(const std::string& text)
{
    Poco::JSON::Object::Ptr result = new Poco::JSON::Object();
    result->set("error", text);
    return JsonUtil::stringifyObject(result);
}

/// A design template's name as a request may give it: 1 to 64 letters, digits, blanks, "-" and
/// "_".
inline bool isDesignTemplateName(const std::string& name)
{
    return !name.empty() && name.size() <= 64 &&
           std::all_of(name.begin(), name.end(),
                       [](unsigned char c)
                       { return std::isalnum(c) || c == ' ' || c == '-' || c == '_'; });
}

} // namespace AIChatText
