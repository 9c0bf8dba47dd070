// The stand-in engine's document structure (see Structure.hpp).

#include "platform/engine/Structure.hpp"

#include <Poco/JSON/Object.h>

#include <sstream>

namespace tvengine
{

namespace
{

Poco::JSON::Object::Ptr orderedObject()
{
    return new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
}

std::string compact(const Poco::JSON::Object::Ptr& object)
{
    std::ostringstream os;
    object->stringify(os, 0);
    return os.str();
}

/// `label`, or with " (2)", " (3)" ... when `object` has it already.
std::string uniqueLabel(const Poco::JSON::Object::Ptr& object, const std::string& label)
{
    std::string unique = label;
    for (int n = 2; object->has(unique); ++n)
        unique = label + " (" + std::to_string(n) + ')';
    return unique;
}

Poco::JSON::Object::Ptr linkTargetObject(const Content& content)
{
    Poco::JSON::Object::Ptr group = orderedObject();
    Poco::JSON::Object::Ptr targets = orderedObject();
    if (content.type == DocumentType::Text)
    {
        for (const Heading& heading : headingsOf(content.parts.front()))
            group->set(uniqueLabel(group, heading.text), heading.target());
        targets->set("Headings", group);
        return targets;
    }
    const char* kind = content.type == DocumentType::Spreadsheet    ? "table"
                       : content.type == DocumentType::Presentation ? "slide"
                                                                    : "page";
    for (const Part& part : content.parts)
        group->set(uniqueLabel(group, part.name), part.name + '|' + kind);
    targets->set(content.type == DocumentType::Spreadsheet    ? "Sheets"
                 : content.type == DocumentType::Presentation ? "Slides"
                                                              : "Pages",
                 group);
    return targets;
}

} // namespace

std::string Heading::target() const
{
    return std::to_string(number) + '.' + text + "|outline";
}

std::vector<Heading> headingsOf(const Part& body)
{
    std::vector<Heading> headings;
    for (std::size_t i = 0; i < body.paragraphs.size(); ++i)
    {
        const std::string& paragraph = body.paragraphs[i];
        if (paragraph.empty() || paragraph.front() != '#')
            continue;
        const std::size_t hashes = paragraph.find_first_not_of('#');
        const std::size_t text = paragraph.find_first_not_of(' ', hashes);
        Heading heading;
        heading.number = static_cast<int>(headings.size()) + 1;
        heading.level = static_cast<int>(hashes == std::string::npos ? paragraph.size() : hashes);
        heading.text = text == std::string::npos ? std::string() : paragraph.substr(text);
        heading.paragraph = i;
        headings.push_back(std::move(heading));
    }
    return headings;
}

std::string linkTargets(const Content& content)
{
    return compact(linkTargetObject(content));
}

} // namespace tvengine
