// One message of the page as the client protocol's handlers see it, and the handlers that live
// outside the dispatcher's own file (ClientSessionRequests.cpp): the document, storage and
// session requests. Internal to the client session.
//
// Threads: the broker's poll thread, like the session.
#pragma once

#include "common/StringVector.hpp"

#include <memory>
#include <string>
#include <string_view>

class ClientSession;
class SessionBroker;

namespace clientrequest
{

/// Client text as a log line may show it: secrets hidden, control bytes escaped.
std::string loggable(std::string_view text);

/// A page's message as a log line may show it: `loggable`, and the arguments of
/// "resetaccesstoken" hidden too, since no name marks its token as a secret.
std::string loggableMessage(std::string_view message);

/// One message of the page and what its handler works with.
struct Request
{
    ClientSession& session;
    const std::shared_ptr<ClientSession>& self;
    const std::shared_ptr<SessionBroker>& docBroker;
    /// All bytes of the message, further lines included.
    std::string_view message;
    const std::string& firstLine;
    const StringVector& tokens;

    std::string_view word() const { return tokens.view(0); }

    bool forwardFirstLine() const;
    bool forwardMessage() const;

    /// "error: cmd=<word> kind=<kind>", logged at ERR as `Session::sendTextFrameAndLogError`
    /// does, but with the page's word made loggable. False.
    bool replyError(std::string_view kind) const;
};

// Document, storage and session requests; each returns what the dispatcher reports.
bool handleLoad(const Request& request);
bool handleLoadWithPassword(const Request& request);
bool handleSave(const Request& request);
bool handleSaveToStorage(const Request& request);
bool handleRemoveSession(const Request& request);
bool handleRenameFile(const Request& request);
bool handleDialogEvent(const Request& request);
bool handleResetAccessToken(const Request& request);
bool handleSlideLink(const Request& request);
bool handleAttemptLock(const Request& request);

} // namespace clientrequest
