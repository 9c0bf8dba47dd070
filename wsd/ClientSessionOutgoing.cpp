// The client session's way to its page: the outgoing queue and permissions; see
// ClientSession.hpp (its tiles are `ClientTiles`').

#include "wsd/ClientSession.hpp"
#include "wsd/ClientSessionRequest.hpp"

#include "common/Anonymizer.hpp"
#include "common/Log.hpp"
#include "common/Message.hpp"
#include "common/Util.hpp"
#include "wsd/SessionBroker.hpp"

#include <algorithm>
#include <climits>
#include <optional>
#include <utility>

namespace
{

/// Above it the queue warns that the page reads slowly.
constexpr std::uint64_t SlowClientQueueBytes = 200 * 1024 * 1024;

} // namespace

// ---- The outgoing queue ----------------------------------------------------------------------

void ClientSession::enqueueSendMessage(const std::shared_ptr<Message>& data)
{
    if (isCloseFrame())
    {
        LOG_TRC(getName() << ": Connection closed, dropping message " << data->id());
        return;
    }

    const std::shared_ptr<SessionBroker> docBroker = getBroker();
    if (!docBroker)
    {
        LOG_ERR(getName() << ": Check failed. Expected (docBroker && \"Null DocumentBroker "
                             "instance\").");
        return;
    }
    docBroker->assertCorrectThread();

    // A tile frame's descriptor is read once, here, and handed on to the queue.
    std::optional<TileDesc> tile;
    if (data->firstTokenMatches("tile:") || data->firstTokenMatches("delta:"))
    {
        try
        {
            tile = TileDesc::parse(data->tokens());
        }
        catch (const std::exception& ex)
        {
            // A frame the page could not place; dropped here rather than thrown into the loop
            // that sends it to every view.
            LOG_ERR(getName() << ": Dropping tile frame " << data->abbreviated() << ": "
                              << ex.what());
            return;
        }
    }

    LOG_TRC(getName() << ": Enqueueing client message " << data->id());

    std::vector<TileWireId> dropped;
    const std::uint64_t before = _senderQueue.getTotalBytes();
    const bool isTile = tile.has_value();
    const TileWireId tileWireId = isTile ? tile->getWireId() : 0;
    const bool queued = _senderQueue.enqueue(data, &dropped, std::move(tile));
    const std::uint64_t after = _senderQueue.getTotalBytes();
    if (before <= SlowClientQueueBytes && after > SlowClientQueueBytes)
        LOG_WRN("Send queue for session [" << getId() << "] of doc ["
                                           << Anonymizer::hideAccessTokens(_uriPublic.toString())
                                           << "] has grown to " << after
                                           << " bytes; the client appears to be reading slowly.");

    _tiles.onFramesQueued(dropped,
                          isTile && queued ? std::optional<TileWireId>(tileWireId) : std::nullopt,
                          docBroker->now());
}

bool ClientSession::sendTextFrame(const char* buffer, int length)
{
    if (isCloseFrame())
        return false;
    if (buffer == nullptr || length <= 0)
    {
        // A zero-length packet would read as the end of the stream at the page.
        LOG_WRN(getName() << ": Not sending an empty message");
        return false;
    }
    enqueueSendMessage(std::make_shared<Message>(buffer, length, Message::Dir::Out));
    return true;
}

bool ClientSession::sendBinaryFrame(const char* buffer, int length)
{
    // The message's first word decides its type, whichever of the two was called.
    return sendTextFrame(buffer, length);
}

bool ClientSession::hasQueuedMessages() const
{
    return _senderQueue.size() > 0;
}

void ClientSession::writeQueuedMessages(std::size_t capacity)
{
    LOG_TRC(getName() << ": performing writes, up to " << capacity << " bytes");

    std::size_t wrote = 0;
    std::shared_ptr<Message> item;
    try
    {
        while (wrote < capacity)
        {
            item.reset();
            if (!_senderQueue.dequeue(item) || !item)
                break;

            const std::vector<char>& data = item->data();
            const int size = static_cast<int>(data.size());
            if (item->isBinary())
                Session::sendBinaryFrame(data.data(), size);
            else
                Session::sendTextFrame(data.data(), size);
            wrote += data.size();
            LOG_TRC(getName() << ": wrote " << data.size() << ", total " << wrote << " bytes");
        }
    }
    catch (const std::exception& ex)
    {
        LOG_ERR(getName() << ": Failed to send message "
                          << (item ? item->abbreviated() : std::string("<empty-item>"))
                          << " to client: " << ex.what());
    }

    LOG_TRC(getName() << ": performed write, wrote " << wrote << " bytes");
}

void ClientSession::dispose()
{
    if (_protocol && hasQueuedMessages())
        writeQueuedMessages(static_cast<std::size_t>(INT32_MAX));
    Session::dispose();
}

// ---- Permissions and file mode ---------------------------------------------------------------

void ClientSession::setReadOnly(bool readonly)
{
    Session::setReadOnly(readonly);
    sendTextFrame(readonly ? "perm: readonly" : "perm: edit");
}

void ClientSession::sendFileMode(bool readOnly, bool editComment, bool manageRedlines,
                                 bool readOnlyFile)
{
    // Spaced as the page has always read it.
    std::string message = "filemode:{\"readOnly\": ";
    message += readOnly ? "true" : "false";
    if (readOnlyFile)
        message += ", \"readOnlyFile\": true";
    message += ", \"editComment\": ";
    message += editComment ? "true" : "false";
    message += ", \"manageRedlines\": ";
    message += manageRedlines ? "true" : "false";
    // Nothing assigns view-mode extensions in this system.
    message += ", \"viewModeExtensions\": \"\"}";
    sendTextFrame(message);
}

bool ClientSession::filterDownloadAs(const std::string& id) const
{
    if (id.empty())
    {
        LOG_WRN(getName() << ": No value of id in downloadas message");
        return false;
    }
    if (id == "slideshow" || id == "export" || id == "print")
        return true;
    LOG_WRN(getName() << ": Unknown downloadas id [" << clientrequest::loggable(id) << ']');
    return false;
}
