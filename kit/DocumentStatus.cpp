// The document status of a kit session's engine document (see kit/DocumentStatus.hpp).

#include "kit/DocumentStatus.hpp"

#include "common/Exceptions.hpp"
#include "common/JsonUtil.hpp"
#include "common/Util.hpp"
#include "kit/DocumentType.hpp"
#include "kit/TVKitWrapper.hpp"

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Stringifier.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

namespace
{

/// The JSON object an engine text must be; throws naming `what` when it is none.
Poco::JSON::Object::Ptr engineObject(const std::string& text, const char* what)
{
    // A null result from the parser becomes an exception here, so callers such as
    // buildDocumentStatus can use the returned object without a check of their own.
    Poco::JSON::Object::Ptr object = JsonUtil::parseObject(text);
    if (!object)
        throw BadRequestException(std::string("The engine's ") + what + " is not a JSON object");
    return object;
}

/// The leading decimal integer of `text` (0 when it has none).
int leadingInteger(const std::string& text)
{
    std::size_t pos = 0;
    const Util::ParseResult<std::int32_t> result = Util::parseInt32(text, pos);
    return result.ok() ? result.value : 0;
}

/// A member of a part information object converted to text; `fallback` when it is missing or
/// does not convert.
std::string partInfoMember(const Poco::JSON::Object::Ptr& info, const std::string& name,
                           const std::string& fallback)
{
    // Missing members are normal: the part information need not name every member that the status
    // reports.
    if (!info->has(name))
        return fallback;
    try
    {
        // The conversion accepts more than strings: a mode given as 2 or as "2" yields "2", and a
        // JSON true yields "true". A JSON null is present but empty, so converting it throws and
        // the fallback is used.
        return info->get(name).convert<std::string>();
    }
    catch (const Poco::Exception&)
    {
        return fallback;
    }
}

/// "true" when an engine value holds the word anywhere, else "false".
std::string flagOf(const std::string& value)
{
    // The search is a plain, case-sensitive substring match, so the engine's answer need not be
    // parsed: both a bare true and {"state":true} give "true". The result is written into the
    // status without quotes and so becomes a JSON boolean.
    return value.find("true") != std::string::npos ? "true" : "false";
}

} // namespace

namespace DocumentStatus
{

std::string getDocumentTypeName(int type)
{
    // The shared table gives an empty name for numbers outside 0 to 3, so type 7 becomes
    // "other-7".
    const std::string_view name = KitInternal::documentTypeName(type);
    return name.empty() ? "other-" + std::to_string(type) : std::string(name);
}

std::string buildDocumentStatus(TVKitDocument* doc, StatusForm form)
{
    const int type = ovkit::getDocumentType(doc);
    const int parts = ovkit::getParts(doc);
    const std::string selected = ovkit::getPart(doc);
    const ovkit::DocumentSize size = ovkit::getDocumentSize(doc);
    const int viewId = ovkit::getView(doc);

    // Each value is JSON already; written in name order.
    std::map<std::string, std::string> members;
    // The final loop copies values as they stand, so string values must bring their own quotes
    // here, while numbers and booleans go in bare.
    members["type"] = '"' + getDocumentTypeName(type) + '"';
    members["partscount"] = std::to_string(parts);
    members["selectedpart"] = '"' + selected + '"';
    members["width"] = std::to_string(size.width);
    members["height"] = std::to_string(size.height);
    members["viewid"] = std::to_string(viewId);

    // An empty answer leaves the member out instead of reporting "false"; this holds for the
    // external links below too.
    if (const std::string readOnly = ovkit::getCommandValues(doc, ".kemo:ReadOnly");
        !readOnly.empty())
        members["readonly"] = flagOf(readOnly);
    if (const std::string disabled = ovkit::getCommandValues(doc, ".kemo:ExternalLinksDisabled");
        !disabled.empty())
        members["externallinksdisabled"] = flagOf(disabled);

    if (const std::string pageSizes = ovkit::getCommandValues(doc, ".kemo:AllPageSize");
        !pageSizes.empty())
    {
        // A non-empty answer that is not an object throws and abandons the whole status. An object
        // without "parts" only leaves "partdimensions" out.
        const Poco::JSON::Object::Ptr sizes = engineObject(pageSizes, "page sizes");
        if (sizes->has("parts"))
        {
            std::ostringstream os;
            Poco::JSON::Stringifier::condense(sizes->get("parts"), os);
            members["partdimensions"] = os.str();
        }
    }

    // The partial form stops here: it asks for no part information and carries neither "mode" nor
    // "partHasComments".
    if (form == StatusForm::Part)
        members["currentpageresized"] = "true";
    else
    {
        int mode = 0;
        std::string partHasComments = "false";
        // Asks the engine once per part, so only the types that list their parts call it. Each
        // answer is inserted as JSON unchanged; no parts give "[]".
        const auto partsList = [&]
        {
            std::string list = "[";
            for (int part = 0; part < parts; ++part)
            {
                if (part > 0)
                    list += ", ";
                list += ovkit::getPartInfo(doc, part);
            }
            return list + ']';
        };
        switch (type)
        {
        case 0:
        {
            // Semicolons separate the rectangles, so "0, 0, 10, 20;0, 30, 10, 20" becomes "[ [0,
            // 0, 10, 20], [0, 30, 10, 20] ]".
            members["pagerectangles"] =
                "[ [" + Util::replaceAll(ovkit::getPartRectangles(doc), ";", "], [") + "] ]";
            const Poco::JSON::Object::Ptr info =
                engineObject(ovkit::getPartInfo(doc, 0), "part information");
            mode = leadingInteger(partInfoMember(info, "mode", "0"));
            partHasComments = partInfoMember(info, "partHasComments", "false");
            break;
        }
        case 1:
        {
            // The selected part arrives as text; one that does not start with a number selects
            // sheet 0.
            const ovkit::DataArea area = ovkit::getDataArea(doc, leadingInteger(selected));
            members["lastcolumn"] = std::to_string(area.lastColumn);
            members["lastrow"] = std::to_string(area.lastRow);
            if (const std::string ranges = ovkit::getCommandValues(doc, ".kemo:DefinePrintArea");
                !ranges.empty())
                members["printranges"] = ranges;
            members["parts"] = partsList();
            break;
        }
        case 2:
        case 3:
        {
            members["parts"] = partsList();
            const Poco::JSON::Object::Ptr info =
                engineObject(ovkit::getPartInfo(doc, 0), "part information");
            // The mode of part 0 stands for the whole document. "partHasComments" keeps its
            // "false", since only text documents read it.
            mode = leadingInteger(partInfoMember(info, "mode", "0"));
            break;
        }
        default:
            break;
        }
        members["mode"] = std::to_string(mode);
        members["partHasComments"] = partHasComments;
    }

    std::string status = "{";
    for (const auto& [name, value] : members)
        status += '"' + name + "\": " + value + ',';
    // Each member ends with a comma, and the last one is overwritten by the closing brace. This
    // relies on the map not being empty, which the members set at the top ensure.
    status.back() = '}';
    return status;
}

} // namespace DocumentStatus
