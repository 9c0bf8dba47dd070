// A kit session's extractions from its document and the transformation of its structure:
// "extractlinktargets" (the targets a link may point to), "extractdocumentstructure" (the
// document's structure as JSON, of the file itself for a "text" filter) and
// "transformdocumentstructure" (changes to that structure, handed to the engine as one JSON
// string value). They work before the load completes, on the document the kit opened.
//
// Threads: the kit thread, inside the command dispatcher, like the session that owns it.
#pragma once

#include "common/Log.hpp"
#include "common/StringVector.hpp"

#include <cstddef>
#include <source_location>
#include <string>
#include <string_view>

class Session;
class SessionContext;

class DocumentExtraction
{
public:
    /// The extractions of `session`'s document; the session owns them and outlives them.
    explicit DocumentExtraction(SessionContext& session);

    DocumentExtraction(const DocumentExtraction&) = delete;
    DocumentExtraction& operator=(const DocumentExtraction&) = delete;

    /// "extractlinktargets url=<url>": "extractedlinktargets: <JSON>" (the engine's answer for
    /// the view with "url=interactive", else the file's), or "extractedlinktargets: { }".
    bool handleExtractLinkTargets(const StringVector& tokens);
    /// "extractdocumentstructure url=<url> [filter=<filter>]":
    /// "extracteddocumentstructure: <JSON>", or "extracteddocumentstructure: { }".
    bool handleExtractDocumentStructure(const StringVector& tokens);
    /// "transformdocumentstructure url=<url> transform=<JSON>": posts the transformation;
    /// "error: cmd=transformdocumentstructure kind=parseerror" when the engine refuses it.
    bool handleTransformDocumentStructure(const StringVector& tokens);

private:
    Session& client();

    /// Whether a request on the document has at least `minTokens` tokens and a document is
    /// loaded; else sends "error: cmd=<command> kind=syntax" (or "kind=docnotloaded"), logged
    /// with the caller's location, and answers false.
    bool checkDocumentRequest(
        const StringVector& tokens, std::size_t minTokens, std::string_view command,
        Log::SourceLocationGetter callerLocation = std::source_location::current());
    /// Sends "<reply>: <result>" (`resultLog` and the result traced first), or "<reply>: { }"
    /// when the engine gave nothing (`noDataLog` traced), which answers false.
    bool sendExtractedResult(std::string_view reply, const std::string& result,
                             std::string_view resultLog, std::string_view noDataLog);

    SessionContext& _session;
};
