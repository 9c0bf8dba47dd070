// The extractions and transformations of a kit session's document (see
// kit/DocumentExtraction.hpp).

#include "kit/DocumentExtraction.hpp"

#include "common/Log.hpp"
#include "common/Protocol.hpp"
#include "common/Session.hpp"
#include "kit/DocumentServices.hpp"
#include "kit/SessionContext.hpp"
#include "kit/TVKitWrapper.hpp"

#include <Poco/JSON/Object.h>

#include <sstream>
#include <string>

// Answers three client commands on a session's document: two read text from the engine and send it
// back, one posts a change to the document. Each handler first passes its tokens through
// checkDocumentRequest, which its later document and token accesses rely on. The reads then ask
// either the loaded document or, through the engine kit, the file at the client's jailed path, and
// both end in sendExtractedResult. The object holds only a reference to the session context, so
// nothing carries over from one request to the next.
DocumentExtraction::DocumentExtraction(SessionContext& session) : _session(session) {}

Session& DocumentExtraction::client()
{
    return _session.getClient();
}

bool DocumentExtraction::checkDocumentRequest(const StringVector& tokens, std::size_t minTokens,
                                              std::string_view command,
                                              Log::SourceLocationGetter callerLocation)
{
    // The count includes the command word, so a minimum of 2 asks for one argument. Handlers index
    // up to minTokens - 1 without checking again.
    if (tokens.size() < minTokens)
    {
        client().sendTextFrameAndLogError("error: cmd=" + std::string(command) + " kind=syntax",
                                          callerLocation);
        return false;
    }
    // The manager is tested first because it may be null. Document::getOVKitDocument throws when
    // nothing is loaded, so this test has to come before the handlers call it.
    if (!_session.getDocManager() || !_session.getDocManager()->hasOVKitDocument())
    {
        client().sendTextFrameAndLogError(
            "error: cmd=" + std::string(command) + " kind=docnotloaded", callerLocation);
        return false;
    }
    return true;
}

bool DocumentExtraction::sendExtractedResult(std::string_view reply, const std::string& result,
                                             std::string_view resultLog, std::string_view noDataLog)
{
    if (!result.empty())
    {
        LOG_TRC(client().getName() << ": " << resultLog << ": " << result);
        // With data, the send's own result is returned, so a false from this method does not by
        // itself mean that the engine had nothing.
        return client().sendTextFrame(std::string(reply) + ": " + result);
    }
    LOG_TRC(client().getName() << ": " << noDataLog);
    client().sendTextFrame(std::string(reply) + ": { }");
    return false;
}

bool DocumentExtraction::handleExtractLinkTargets(const StringVector& tokens)
{
    if (!checkDocumentRequest(tokens, 2, "extractlinktargets"))
        return false;

    std::string result;
    if (tokens.tokenEquals(1, "url=interactive"))
        result = ovkit::getCommandValues(_session.getDocManager()->getOVKitDocument().get(),
                                         ".kemo:ExtractLinkTargets");
    // Reached for two reasons: the url was not exactly "interactive", or the view's answer was
    // empty. In both cases the file is asked instead.
    if (result.empty())
        result = ovkit::extractLinkTargets(_session.getDocManager()->getOVKit().get(),
                                           client().getJailedFilePath());

    return sendExtractedResult("extractedlinktargets", result, "Extracted link targets",
                               "extractRequest returned no data.");
}

bool DocumentExtraction::handleExtractDocumentStructure(const StringVector& tokens)
{
    if (!checkDocumentRequest(tokens, 2, "extractdocumentstructure"))
        return false;

    std::string filter;
    if (tokens.size() > 2)
        (void)ZIRAProtocol::getTokenString(tokens.view(2), "filter", filter);

    std::string result;
    // This is a prefix test, and the whole filter is passed on. Without a third token the filter
    // stays empty, so the loaded document is asked with "?filter=" and nothing after it.
    if (filter.starts_with("text"))
        result = ovkit::extractDocumentStructure(_session.getDocManager()->getOVKit().get(),
                                                 client().getJailedFilePath(), filter);
    else
        result = ovkit::getCommandValues(_session.getDocManager()->getOVKitDocument().get(),
                                         ".kemo:ExtractDocumentStructure?filter=" + filter);

    return sendExtractedResult("extracteddocumentstructure", result, "Extracted document structure",
                               "extractDocumentStructureRequest returned no data.");
}

bool DocumentExtraction::handleTransformDocumentStructure(const StringVector& tokens)
{
    if (!checkDocumentRequest(tokens, 3, "transformdocumentstructure"))
        return false;

    std::string transform;
    if (!ZIRAProtocol::getTokenString(tokens.view(2), "transform", transform) || transform.empty())
    {
        LOG_TRC(client().getName() << ": Transformation JSON was not provided.");
        return false;
    }

    std::string url;
    // The url only sets this flag for the post; the loaded document is the target whatever its
    // value.
    const bool interactive =
        ZIRAProtocol::getTokenString(tokens.view(1), "url", url) && url == "interactive";

    // The client's text becomes a JSON string value, escaped by the JSON library: it can
    // neither end the string nor add members.
    Poco::JSON::Object::Ptr data = new Poco::JSON::Object();
    data->set("type", "string");
    data->set("value", transform);
    // The transform is nested as text, not as parsed JSON: {"a":1} becomes
    // {"DataJson":{"type":"string","value":"{\"a\":1}"}}.
    Poco::JSON::Object::Ptr arguments = new Poco::JSON::Object();
    arguments->set("DataJson", data);
    std::ostringstream json;
    arguments->stringify(json);

    // The document lookup is inside the try as well, so an exception from it gives the same error
    // reply as one from the post.
    try
    {
        ovkit::postKemoCommand(_session.getDocManager()->getOVKitDocument().get(),
                               ".kemo:TransformDocumentStructure", json.str(), interactive);
    }
    catch (const std::exception& ex)
    {
        LOG_ERR(client().getName()
                << ": transformdocumentstructure: postKemoCommand failed: " << ex.what());
        client().sendTextFrameAndLogError("error: cmd=transformdocumentstructure kind=parseerror");
    }
    LOG_TRC(client().getName() << ": Transformation JSON application was requested.");
    return true;
}
