// The kit's messages to the broker: the route table of BrokerKitRoutes.hpp, which hands a view's
// messages to the views (BrokerKitMessages.cpp) and handles the document's own; see
// DocumentBroker.hpp.

#include "wsd/DocumentBroker.hpp"
#include "wsd/BrokerKitRoutes.hpp"

#include "common/Log.hpp"
#include "common/Message.hpp"
#include "common/Protocol.hpp"
#include "common/StringVector.hpp"
#include "common/TraceEvent.hpp"
#include "common/TraceFile.hpp"
#include "common/Util.hpp"

#include <exception>
#include <optional>
#include <string_view>
#include <vector>

namespace brokerroute
{

// Sorts what the kit sends into messages for one view and messages for the document, and runs the
// handler that a static table holds for the message's first word. A client-prefixed message
// without a row is forwarded to its view, while a document message without a row is logged and
// answered false. Handlers do little themselves: they pass the message to the tiles or kit
// messages object, check its tokens or write a trace record. Their false answer reaches the caller
// for document messages alone.
std::string tokenValue(const StringVector& tokens, std::size_t index, std::string_view name)
{
    std::string value;
    // A token with another name and a token with an empty value both come back as "", so callers
    // need one emptiness test. Clearing drops whatever the failed parse may have left in the
    // string.
    if (!ZIRAProtocol::getTokenString(tokens.view(index), name, value))
        value.clear();
    return value;
}

// Logs and returns normally, so a caller must itself return after a failed check.
void checkFailed(const char* condition)
{
    LOG_ERR("Check failed. Expected (" << condition << ").");
}

} // namespace brokerroute

// ---- The kit's messages ---------------------------------------------------------------------

namespace
{

using brokerroute::checkFailed;
using brokerroute::Conversion;
using brokerroute::Route;
using brokerroute::Stage;
using brokerroute::tokenValue;

/// "sliderenderingcomplete:", "zstdslidelayer:" and "slidelayer:".
bool onSlideLayer(DocumentBroker& broker, const std::shared_ptr<Message>& message)
{
    broker.getKitMessages().handleSlideLayerResponse(message);
    return true;
}

bool onLoadTiming(DocumentBroker& broker, const std::shared_ptr<Message>& message)
{
    broker.getKitMessages().getLoadTimings().addFromMessage(message->firstLine());
    return true;
}

bool onTile(DocumentBroker& broker, const std::shared_ptr<Message>& message)
{
    broker.getTiles().handleTileResponse(message);
    return true;
}

bool onTileCombine(DocumentBroker& broker, const std::shared_ptr<Message>& message)
{
    broker.getTiles().handleTileCombinedResponse(message);
    return true;
}

bool onTileGone(DocumentBroker& broker, const std::shared_ptr<Message>& message)
{
    broker.getTiles().handleTileGoneResponse(message);
    return true;
}

/// Checked, and nothing else: no view is told.
bool onErrorToAll(DocumentBroker&, const std::shared_ptr<Message>& message)
{
    const StringVector& tokens = message->tokens();
    // The word counts as a token, so "errortoall: cmd=load kind=failed" passes with 3. The order
    // is fixed too: with kind first, the cmd check at index 1 fails.
    if (tokens.size() != 3)
    {
        checkFailed("message->tokens().size() == 3");
        return false;
    }
    if (tokenValue(tokens, 1, "cmd").empty())
    {
        checkFailed("cmd != \"\"");
        return false;
    }
    if (tokenValue(tokens, 2, "kind").empty())
    {
        checkFailed("kind != \"\"");
        return false;
    }
    return true;
}

bool onRegisterDownload(DocumentBroker& broker, const std::shared_ptr<Message>& message)
{
    // The answer is the called method's own, so a refused registration reaches the caller of
    // handleInput as false.
    return broker.getKitMessages().handleRegisterDownload(message);
}

/// "traceevent:" (written while recording is on) and "forcedtraceevent:" (always).
bool onTraceEvent(DocumentBroker&, const std::shared_ptr<Message>& message)
{
    if (message->tokens().size() != 1)
    {
        checkFailed("message->tokens().size() == 1");
        return false;
    }
    const bool forced = message->firstTokenMatches("forcedtraceevent:");
    // Even a forced record needs an open trace file. A record that is not written is dropped
    // quietly and the message still counts as handled.
    if (TraceFile::isOpen() && (forced || TraceEvent::isRecordingOn()))
    {
        const std::vector<char>& data = message->data();
        const std::size_t lineLength = message->firstLine().size();
        // The record is what follows the first line and its newline. With "traceevent:" (11
        // characters) in 40 bytes of data, 28 bytes are written from offset 12. Without anything
        // after the first line the subtraction would wrap around, hence the test.
        if (lineLength < data.size())
            TraceFile::writeTraceEventRecord(data.data() + lineLength + 1,
                                             data.size() - lineLength - 1);
    }
    return true;
}

bool onMemoryTrimmed(DocumentBroker& broker, const std::shared_ptr<Message>&)
{
    broker.getTiles().clearCaches();
    return true;
}

/// The row's answer for `message`; none without a row.
std::optional<bool> runRoute(const Route* route, DocumentBroker& broker,
                             const std::shared_ptr<Message>& message)
{
    // No row is a different answer from a handler's false: it lets handleInput forward the message
    // and handleDocumentMessage report it as unexpected.
    if (route == nullptr)
        return std::nullopt;
    // Must come before the handler call, since an Accepted row such as "userconfigchanged:" has a
    // null handler.
    if (route->conversion == Conversion::Accepted)
        return true;
    return route->handler(broker, message);
}

/// Two stages.
using RouteTable = KitRouteTable<Route, 2>;

const RouteTable& table()
{
    // Built on the first call and kept until the program ends, so the references that table() and
    // routes() hand out stay valid. A new word needs a row here, under the stage it arrives in:
    // "tile:" with a client prefix finds no Document row and is forwarded.
    static const RouteTable routes{
        {"sliderenderingcomplete:", Stage::View, onSlideLayer},
        {"zstdslidelayer:", Stage::View, onSlideLayer},
        {"slidelayer:", Stage::View, onSlideLayer},
        {"loadtiming:", Stage::View, onLoadTiming},

        {"tile:", Stage::Document, onTile},
        {"tilecombine:", Stage::Document, onTileCombine},
        {"tilegone:", Stage::Document, onTileGone},
        {"errortoall:", Stage::Document, onErrorToAll},
        {"registerdownload:", Stage::Document, onRegisterDownload},
        {"forcedtraceevent:", Stage::Document, onTraceEvent},
        {"traceevent:", Stage::Document, onTraceEvent},
        {"memorytrimmed:", Stage::Document, onMemoryTrimmed},
        {"userconfigchanged:", Stage::Document, nullptr, Conversion::Accepted},
    };
    return routes;
}

} // namespace

namespace brokerroute
{

const std::vector<Route>& routes()
{
    return table().rows();
}

const Route* findRoute(std::string_view word, Stage stage)
{
    return table().find(word, stage);
}

} // namespace brokerroute

bool DocumentBroker::handleInput(const std::shared_ptr<Message>& message)
{
    LOG_TRC("DocumentBroker handling child message: [" << message->abbreviated() << ']');

    // The kit's output is outside input: nothing it sends may end its connection.
    try
    {
        const std::string& forward = message->forwardToken();
        // A forward token such as "client-0a1" has the prefix "client" and so addresses a view.
        if (Util::prefixUntil(forward, '-') == "client")
        {
            if (message->size() == 0)
            {
                checkFailed("message->size() > 0");
                return false;
            }

            const StringVector& tokens = message->tokens();
            // A message without tokens gets no route and is therefore forwarded, not rejected.
            const Route* route =
                tokens.empty() ? nullptr : brokerroute::findRoute(tokens.view(0), Stage::View);
            // Only the presence of an answer counts here. A view handler that answers false has
            // still consumed the message, so it is not forwarded and the result stays true.
            if (!runRoute(route, *this, message).has_value())
                _kitMessages.forwardToClient(message);
            return true;
        }

        return handleDocumentMessage(message);
    }
    catch (const std::exception& ex)
    {
        LOG_ERR("Error while handling kit message [" << message->abbreviated()
                                                     << "]: " << ex.what());
    }
    return false;
}

bool DocumentBroker::handleDocumentMessage(const std::shared_ptr<Message>& message)
{
    const StringVector& tokens = message->tokens();
    if (!tokens.empty())
    {
        // The optional is tested, not the bool inside it: a handler's false is returned as it is
        // and does not fall through to the "Unexpected message" log.
        if (const std::optional<bool> result =
                runRoute(brokerroute::findRoute(tokens.view(0), Stage::Document), *this, message))
            return *result;
    }
    LOG_ERR("Unexpected message: [" << message->abbreviated() << ']');
    return false;
}
