// The route table of the kit's messages to the broker (`DocumentBroker::handleInput`), by their
// first word, in two stages:
// - a view's messages (framed "client-<session id>" or "client-all"): the slide layers and the
//   load's timings are the broker's; every other word goes to the views, whose own table
//   (ClientSessionKitRoutes.hpp) routes it;
// - the document's messages (any other framing): tiles, errors for all, downloads, trace
//   events, memory trims and configuration changes; any other word is unexpected (ERR, false).
// A word has one row per stage. Internal to the broker; the table is in DocumentBrokerKit.cpp,
// with the checks of the kit's message forms that the broker's kit messages share.
//
// Constants only: the table is built once and read from the broker's poll thread.
#pragma once

#include "wsd/KitRouteTable.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class DocumentBroker;
class Message;
class StringVector;

namespace brokerroute
{

/// A row's handler: the broker's answer for the kit.
using RouteHandler = bool (*)(DocumentBroker& broker, const std::shared_ptr<Message>& message);

enum class Stage : std::uint8_t
{
    /// Framed for a view: the slide layers and the load's timings.
    View,
    /// The document's own messages.
    Document
};

/// How the dispatcher turns a row into its answer.
enum class Conversion : std::uint8_t
{
    /// The handler's answer.
    Handler,
    /// No handler: taken, nothing to do (true).
    Accepted
};

using Route = KitRoute<Stage, RouteHandler, Conversion>;

/// Every row: the view stage's, then the document stage's.
const std::vector<Route>& routes();

/// The row of `word` in `stage`, or null.
const Route* findRoute(std::string_view word, Stage stage);

/// The empty-value test of a token read as "<name>=<value>" (the value stays empty when the
/// token is another one).
std::string tokenValue(const StringVector& tokens, std::size_t index, std::string_view name);

/// The kit sends its messages in a fixed form; one that is not is refused with this line.
void checkFailed(const char* condition);

} // namespace brokerroute
