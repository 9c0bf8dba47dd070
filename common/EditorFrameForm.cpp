/*
 * Rebuilds the posted request in memory from its address and body, and lets Poco's form parser
 * decode both before one field is picked out.
 */
#include "common/EditorFrameForm.hpp"

#include "common/Log.hpp"

#include <Poco/Exception.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/String.h>

#include <sstream>

namespace EditorFrameForm
{

std::string field(const std::string& url, const std::string& body, const std::string& name)
{
    try
    {
        // Never sent: the POST method makes load() read the body as well as the address's query.
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, url,
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        request.setContentType(Poco::Net::HTMLForm::ENCODING_URL);
        std::istringstream content(body);
        Poco::Net::HTMLForm form;
        form.load(request, content);
        for (const auto& [fieldName, value] : form)
        {
            // The first match wins: "/e?a=1" with the body "A=2" gives "1" for "a".
            if (Poco::icompare(fieldName, name) == 0)
                return value;
        }
    }
    catch (const Poco::Exception& exception)
    {
        LOG_WRN("editor frame: cannot read the integrator's form: " << exception.displayText());
    }
    return {};
}

} // namespace EditorFrameForm
