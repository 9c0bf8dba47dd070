// The route table of the kit's messages for one view (`ClientSession::handleKitToClientMessage`),
// and the message as its handlers see it. Internal to the client session; the table is in
// ClientSessionKitMessages.cpp.
//
// A message takes at most two routes, by its first word: its row of the session stage, then,
// when that row passes it on (or it has none), its row of the open-document stage, and then it
// goes to the page as the kit wrote it. The open-document stage is skipped for a
// password-protected document: its messages go to the page. A word has one row per stage;
// "statechanged:" is the one word with a row in each.
//
// Constants only: the table is built once and read from the broker's poll thread.
#pragma once

#include "wsd/ClientSession.hpp"
#include "wsd/KitRouteTable.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class SessionBroker;
class Message;
class StreamSocket;
class StringVector;

namespace kitroute
{

/// One kit message for a view and what its handler works with. The session's friend: it gives
/// the handlers the few fields of the session that only the kit's messages change.
struct KitMessage
{
    ClientSession& session;
    const std::shared_ptr<ClientSession>& self;
    const std::shared_ptr<SessionBroker>& docBroker;
    /// The conversion request the session answers; null for a browser view.
    const std::shared_ptr<StreamSocket>& saveAsSocket;
    const std::shared_ptr<Message>& payload;
    const std::string& firstLine;
    const StringVector& tokens;

    std::string_view word() const;
    /// Queues the message for the page as the kit wrote it. True.
    bool toPage() const;
    /// Asks the kit for the thumbnail at the position.
    void askThumbnail(int x, int y) const;

    void setLockedByPassword(bool locked) const { session._isLockedByPassword = locked; }
    void clearClipboardRequests() const { session._clipboardRequests.clear(); }
    ThumbnailRequest& thumbnail() const { return session.getConversions().thumbnail(); }
};

/// A row's handler. A value is the dispatcher's answer; none passes the message on: from the
/// session stage to the open-document stage, from there to the page.
using RouteHandler = std::optional<bool> (*)(const KitMessage&);

enum class Stage : std::uint8_t
{
    /// The session's own vocabulary: errors, password state, save results, parts, security
    /// labels, copied content, media, the end of a disconnection.
    Session,
    /// The state of the open document: load, status, selection, cursor, cell, and the answers
    /// of conversion requests.
    OpenDocument
};

/// How the dispatcher turns a row into its answer.
enum class Conversion : std::uint8_t
{
    /// The handler's answer.
    Handler,
    /// No handler: the message goes to the page as the kit wrote it, with no later stage
    /// (true).
    ToPage
};

using Route = KitRoute<Stage, RouteHandler, Conversion>;

/// Every row: the session stage's, then the open-document stage's.
const std::vector<Route>& routes();

/// The row of `word` in `stage`, or null.
const Route* findRoute(std::string_view word, Stage stage);

} // namespace kitroute
