// The kit's end of its server connection.

#include "kit/KitWebSocket.hpp"

#include "common/Anonymizer.hpp"
#include "common/Log.hpp"
#include "common/ProcUtil.hpp"
#include "common/SigUtil.hpp"
#include "common/StringVector.hpp"
#include "common/Util.hpp"
#include "common/TraceEvent.hpp"
#include "common/Uri.hpp"
#include "kit/Document.hpp"
#include "kit/KitSocketPoll.hpp"

#include <algorithm>
#include <sstream>

namespace
{

/// The tokens of a message that may go into a log line: jail paths, author names, file names
/// and URLs stay out, and so do passwords and other secrets in the rest.
std::string loggableTokens(const StringVector& tokens)
{
    std::string text;
    for (std::size_t i = 0; i < tokens.size(); ++i)
    {
        const std::string_view token = tokens.view(i);
        if (token.starts_with("jail") || token.starts_with("author") || token.starts_with("name") ||
            token.starts_with("url"))
            continue;
        text.append(token).append(1, ' ');
    }
    return Anonymizer::redactSecrets(text);
}

} // namespace

KitWebSocketHandler::KitWebSocketHandler(const std::string& name,
                                         const std::shared_ptr<TVKit>& ovKit,
                                         const std::string& jailId,
                                         std::shared_ptr<KitSocketPoll> socketPoll,
                                         unsigned mobileAppDocId)
    : WebSocketHandler(/*isClient=*/true, /*isMasking=*/false), _name(name), _ovKit(ovKit),
      _jailId(jailId), _socketPoll(std::move(socketPoll)), _mobileAppDocId(mobileAppDocId)
{
}

KitWebSocketHandler::~KitWebSocketHandler() = default;

void KitWebSocketHandler::handleMessage(const std::vector<char>& data)
{
    // Only the first line has tokens, and most messages only need their first word: a large
    // message is not copied to read it.
    const std::string_view text(data.data(), data.size());
    const std::string_view line = text.substr(0, text.find('\n'));
    const std::size_t start = std::min(line.find_first_not_of(' '), line.size());
    const std::string first(line.substr(start, line.find(' ', start) - start));
    const auto lineTokens = [&line] { return StringVector::tokenize(std::string(line)); };

    LOG_DBG('#' << getFD() << ": " << _name << ": recv [" << loggableTokens(lineTokens()) << ']');

    if (SigUtil::getTerminationFlag())
    {
        LOG_DBG('#' << getFD() << ": Too late, TerminationFlag is set, we're going down");
        return;
    }

    const std::size_t length = first.size();

    if (length == 4 && first == "exit")
        handleExit();
    else if (length == 4 && first == "tile")
        queueForDocument(first, data);
    else if (length == 7 && first == "session")
        handleSession(lineTokens());
    else if ((length == 8 && first == "getslide") || (length == 11 && first == "tilecombine") ||
             (length == 14 && first == "remotedocevent") ||
             (length == 12 && first == "resizewindow") || (length == 11 && first == "paintwindow"))
        queueForDocument(first, data);
    else if (first.substr(0, first.find('-')) == "child")
        queueForDocument(first, data);
    else if (first == "setconfig" && lineTokens().size() == 3)
        ; // Nothing to configure in this kit.
    else if (first == "setloglevel")
        Log::setLevel(lineTokens()[1]);
    else
        LOG_ERR('#' << getFD() << ": Bad or unknown token [" << first << ']');
}

void KitWebSocketHandler::queueForDocument(const std::string& command,
                                           const std::vector<char>& data)
{
    if (!_document)
    {
        LOG_WRN('#' << getFD() << ": No document while processing " << command << " request.");
        return;
    }

    // A malformed tile request or an empty message must not reach the network core: it would
    // end the kit's connection, and the document with it.
    try
    {
        _document->getQueue().put(data);
    }
    catch (const std::exception& ex)
    {
        LOG_ERR('#' << getFD() << ": Dropping " << command
                    << " message that cannot be queued: " << ex.what());
    }
}

void KitWebSocketHandler::handleExit()
{
    if (_document)
        _document->destroyKeptView();

    LOG_INF('#' << getFD()
                << ": Setting our KitSocketPoll's termination flag due to 'exit' command.");

    if (_socketPoll && _socketPoll->getTerminationData())
        _socketPoll->getTerminationData()->setTerminate();
    // The poll still holds the document.
    _document.reset();
}

void KitWebSocketHandler::handleSession(const StringVector& tokens)
{
    const std::string sessionId = tokens[1];
    _docKey = tokens[2];
    const std::string docId = tokens[3];

    std::string url;
    try
    {
        url = Uri::decode(_docKey);
    }
    catch (const std::exception& ex)
    {
        LOG_ERR('#' << getFD() << ": Document key does not decode: " << ex.what());
        LOG_DBG('#' << getFD() << ": CreateSession failed.");
        return;
    }

    if (!_document)
    {
        _document = std::make_shared<Document>(
            _ovKit, _jailId, _docKey, docId, url,
            std::static_pointer_cast<WebSocketHandler>(shared_from_this()), _mobileAppDocId);
        if (_socketPoll)
            _socketPoll->setDocument(_document);

        std::ostringstream record;
        record << "{\"name\":\"process_name\",\"ph\":\"M\",\"args\":{\"name\":\"Kit-" << docId
               << "\"},\"pid\":" << Util::getProcessId() << ",\"tid\":" << ProcUtil::getThreadId()
               << "},\n";
        TraceEvent::writeRecordIfFileOpen(record.str());
    }

    if (_document->getUrl() != url || !_document->createSession(sessionId))
        LOG_DBG('#' << getFD() << ": CreateSession failed.");
}

void KitWebSocketHandler::enableProcessInput(bool enable)
{
    LOG_TRC('#' << getFD()
                << ": Kit socket - input processing now: " << (enable ? "enabled" : "disabled")
                << " was " << (processInputEnabled() ? "enabled" : "disabled"));

    WebSocketHandler::enableProcessInput(enable);

    if (enable && _socketPoll)
        _socketPoll->wakeup();
}

void KitWebSocketHandler::onDisconnect()
{
    if (_socketPoll && _socketPoll->getTerminationData())
        _socketPoll->getTerminationData()->setTerminate();
    // The document holds this handler: keeping it here too would keep both alive for good.
    // This runs under the poll's own handling of the connection: the reference goes at the
    // poll's next pass, not here. The poll itself still holds the document until it goes.
    if (_socketPoll)
        _socketPoll->deferRelease(std::move(_document));
    _document.reset();
    _socketPoll.reset();
}
