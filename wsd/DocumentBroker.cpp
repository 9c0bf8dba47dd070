// The document broker; see DocumentBroker.hpp.

#include "wsd/DocumentBroker.hpp"

#include "common/Anonymizer.hpp"
#include "common/ConfigUtil.hpp"
#include "common/Log.hpp"
#include "common/Message.hpp"
#include "common/Mutex.hpp"
#include "wsd/Process.hpp"

namespace
{
/// The source of document ids, unique in the process.
std::atomic<std::uint32_t> NextDocId{1};
} // namespace

const char* DocumentBroker::DocumentState::toString(Status status)
{
    switch (status)
    {
    case Status::None:
        return "Status::None";
    case Status::Downloading:
        return "Status::Downloading";
    case Status::Loading:
        return "Status::Loading";
    case Status::Live:
        return "Status::Live";
    case Status::Destroying:
        return "Status::Destroying";
    case Status::Destroyed:
        return "Status::Destroyed";
    }
    return "Status::Unknown";
}

void DocumentBroker::DocumentState::setStatus(Status newStatus)
{
    const Status old = _status.exchange(newStatus);
    LOG_TRC("Setting DocumentState from " << toString(old) << " to " << toString(newStatus));
}

DocumentBroker::DocumentBroker(ChildType /*type*/, const std::string& uri,
                               const Poco::URI& uriPublic, const std::string& docKey,
                               const std::string& configId, unsigned appDocId)
    : _uriOrig(uri), _uriPublic(uriPublic), _docKey(docKey),
      _docId(Util::encodeId(NextDocId.fetch_add(1), 3, '0')), _configId(configId),
      _poll(std::make_shared<DocumentBrokerPoll>("docbroker_" + _docId, *this)),
      _createTime(std::chrono::steady_clock::now()), _appDocId(appDocId)
{
    LOG_INF("DocumentBroker [" << Anonymizer::anonymizeUrl(_uriPublic.toString())
                               << "] created with docKey [" << _docKey << ']');
}

DocumentBroker::~DocumentBroker()
{
    LOG_INF("~DocumentBroker [" << _docKey << "] destroyed");
    _poll->joinThread();
}

bool DocumentBroker::isAlive() const
{
    if (!_stop.load())
        return true;
    if (_poll->isAlive())
        return true;
    return getPid() > 1;
}

void DocumentBroker::stop(const std::string& reason)
{
    {
        MutexLock lock(_closeReasonMutex);
        if (_closeReason.empty() || _closeReason == reason)
        {
            LOG_DBG("Stopping DocumentBroker for docKey [" << _docKey
                                                           << "] with reason: " << reason);
            _closeReason = reason;
        }
        else
            LOG_DBG("Stopping DocumentBroker for docKey ["
                    << _docKey << "] with existing close reason: " << _closeReason
                    << " (ignoring requested reason: " << reason << ')');
    }

    _stop = true;
    _poll->wakeup();
}

std::string DocumentBroker::getCloseReason() const
{
    MutexLock lock(_closeReasonMutex);
    return _closeReason;
}

void DocumentBroker::stopIfNeverLoaded(std::chrono::steady_clock::time_point now)
{
    if (_stop.load() || _poll->isAlive() || _docState.isLoaded())
        return;

    static const std::chrono::seconds limit =
        ConfigUtil::getConfigValue("per_document.limit_load_secs", 100, 0);
    if (now - _createTime > limit)
        stop("neverloaded");
}

bool DocumentBroker::addCallback(SocketPoll::CallbackFn fn)
{
    // A strong reference in the queue would keep the broker, and so its poll, alive.
    return _poll->addCallback(
        [weak = weak_from_this(), fn = std::move(fn)]
        {
            if (const std::shared_ptr<DocumentBroker> self = weak.lock())
                fn();
        });
}

void DocumentBroker::setChildProcess(const std::shared_ptr<ChildProcess>& child)
{
    _childProcess.store(child);
    if (child)
        child->bindBroker(shared_from_this());
}

int DocumentBroker::getPid() const
{
    const std::shared_ptr<ChildProcess> child = _childProcess.load();
    return child ? child->getPid() : 0;
}

void DocumentBroker::handleInput(const std::shared_ptr<Message>& message)
{
    LOG_TRC("DocBroker [" << _docKey << "] got kit message [" << message->abbreviated() << ']');
}

void DocumentBroker::disconnectedFromKit(bool unexpected)
{
    _docState.setKitDisconnected(unexpected ? DocumentState::KitDisconnected::Unexpected
                                            : DocumentState::KitDisconnected::Normal);
    const std::string reason = getCloseReason();
    if (reason.empty())
    {
        LOG_INF("DocBroker [" << _docKey << "] Disconnected from Kit. Flagging to close");
        closeDocument("docdisconnected");
    }
    else
        LOG_INF("DocBroker [" << _docKey << "] Disconnected from Kit while closing with reason ["
                              << reason << ']');
}

void DocumentBroker::closeDocument(const std::string& reason)
{
    _docState.setCloseRequested();
    {
        MutexLock lock(_closeReasonMutex);
        _closeReason = reason;
    }
    LOG_DBG("Closing DocumentBroker for docKey [" << _docKey << "] with reason: " << reason);
    stop(reason);
}
