// The desktop shell's calls into the server; see DesktopServer.hpp.

#include "wsd/DesktopServer.hpp"

#include "common/Log.hpp"
#include "wsd/ClientKeys.hpp"
#include "wsd/DocumentBroker.hpp"
#include "wsd/RequestDetails.hpp"
#include "wsd/ZIRAWSD.hpp"

#include <atomic>
#include <exception>
#include <memory>

namespace
{

// Holds a plain, non-owning pointer: `runServer` owns the server through its `unique_ptr`, and a
// pointer read from here does not prolong the server's life. It is atomic because other threads
// read it while the server's thread sets and clears it.
std::atomic<ZIRAWSD*> PublishedServer{nullptr};

} // namespace

namespace DesktopServer
{

void runServer(const std::vector<std::string>& arguments)
{
    auto server = std::make_unique<ZIRAWSD>();
    PublishedServer = server.get();
    // Declared after `server`, so destroyed before it: locals go in reverse order. The pointer is
    // therefore null again before the server's destructor starts, also when `run` throws.
    struct Unpublish
    {
        ~Unpublish() { PublishedServer = nullptr; }
    } unpublish;
    (void)server->run(arguments);
}

ZIRAWSD* publishedServer()
{
    return PublishedServer.load();
}

int clientListenFd()
{
    return ZIRAWSD::ClientListenFd.load();
}

const char* mediaEndpointHost()
{
    return ClientKeys::MediaEndpointHost;
}

bool hasDocument(unsigned appDocId)
{
    return findDocBrokerByAppDocId(appDocId) != nullptr;
}

bool isDocumentLoaded(unsigned appDocId)
{
    const std::shared_ptr<DocumentBroker> broker = findDocBrokerByAppDocId(appDocId);
    // The local `broker` reference keeps the object in existence between the null test and the
    // state query.
    return broker && broker->getDocState().isLoaded();
}

bool detachDocument(unsigned appDocId)
{
    const std::shared_ptr<DocumentBroker> broker = findDocBrokerByAppDocId(appDocId);
    if (!broker)
        return false;
    broker->setDetached(true);
    return true;
}

void closeDocument(unsigned appDocId)
{
    closeDetachedDocument(appDocId);
}

void uploadSettings(const std::string& payload)
{
    uploadAndApplySettings(payload);
}

std::optional<std::string> embeddedMediaPath(const std::string& wopiSrc, const std::string& tag,
                                             const std::string& field)
{
    // Stays null both when the address cannot be turned into a key and when no broker has that
    // key, so one test below answers both cases.
    std::shared_ptr<DocumentBroker> broker;
    try
    {
        broker =
            findDocBrokerByKey(RequestDetails::getDocKey(RequestDetails::sanitizeURI(wopiSrc)));
    }
    catch (const std::exception& exception)
    {
        LOG_DBG("WOPISrc [" << wopiSrc << "] is no document address: " << exception.what());
    }
    if (!broker)
        return std::nullopt;
    return broker->getMedia().getEmbeddedMediaPath(tag, field);
}

} // namespace DesktopServer
