// The engine's text helpers (engine/Text.hpp): resource texts in English and the JSON writer.

#include "platform/kemo/engine/Text.hpp"

#include <cstdio>

using kvt::UString;

// NOLINTBEGIN(readability-identifier-naming): the engine's own names

namespace Translate
{

// Gives each resource text as the id carries it, whatever locale is asked for, and builds a JSON
// object as one string. The writer opens the object when it is made, each member adds its
// separator, escaped name and value, and finishAndGetAsOString closes the object and moves the
// text out, so it has to come last and after every array has ended.
std::locale Create(std::string_view, const LanguageTag&)
{
    return std::locale::classic();
}

UString get(const TranslateId& id, const std::locale&)
{
    return UString::fromUtf8(id.mpId);
}

} // namespace Translate

namespace tools
{

namespace
{

void appendEscaped(std::string& out, std::string_view text)
{
    out += '"';
    for (const char c : text)
    {
        switch (c)
        {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
            {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                out += escaped;
            }
            else
                out += c;
        }
    }
    out += '"';
}

} // namespace

JsonWriter::ScopedArray::~ScopedArray()
{
    // A null writer means that there is no array to close.
    if (_writer)
        _writer->endArray();
}

JsonWriter::JsonWriter() : _text("{") {}

// Puts a comma before everything but the first item of the object or array being written.
void JsonWriter::separate()
{
    if (!_first)
        _text += ',';
    _first = false;
}

void JsonWriter::name(std::string_view name)
{
    separate();
    appendEscaped(_text, name);
    _text += ':';
}

void JsonWriter::put(std::string_view name, const UString& value)
{
    put(name, std::string_view(value.toUtf8().view()));
}

void JsonWriter::put(std::string_view name, std::string_view value)
{
    this->name(name);
    appendEscaped(_text, value);
}

void JsonWriter::put(std::string_view name, bool value)
{
    this->name(name);
    _text += value ? "true" : "false";
}

void JsonWriter::put(std::string_view name, std::int64_t value)
{
    this->name(name);
    _text += std::to_string(value);
}

JsonWriter::ScopedArray JsonWriter::startArray(std::string_view name)
{
    this->name(name);
    _text += '[';
    // The first element needs no comma. endArray sets _first to false again, because the array
    // itself is now an item before the next member, as in {"a":["x","y"],"b":1}.
    _first = true;
    return ScopedArray(*this);
}

void JsonWriter::putSimpleValue(const UString& value)
{
    separate();
    appendEscaped(_text, value.toUtf8().view());
}

void JsonWriter::endArray()
{
    _text += ']';
    _first = false;
}

std::string JsonWriter::finishAndGetAsOString()
{
    _text += '}';
    return std::move(_text);
}

} // namespace tools

// NOLINTEND(readability-identifier-naming)
