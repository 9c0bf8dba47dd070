// The desktop shell's few calls into the in-process server: running it on the shell's server
// thread, the client sessions' listening descriptor and media host, and what the shell asks of the
// broker of a tab's document (keep it loaded without a client, whether it has loaded, close it, its
// embedded media) and the upload of the user's settings. The shell reaches the server only through
// this header and its own broker class (windows/vado/TVDocumentBroker.hpp), so that the server's
// internals stay out of its units.
//
// Threads: `runServer` on the thread that runs the server; every other function on any thread.
// The lookups take the open documents' lock for the lookup alone; a broker reference is never
// released on the caller's thread (see `findDocBrokerByAppDocId`).
#pragma once

#include <optional>
#include <string>
#include <vector>

class ZIRAWSD;

namespace DesktopServer
{

/// Makes one server, publishes it (`publishedServer`), runs it with `arguments` on the calling
/// thread and destroys it; the publication is cleared when the run returns or throws. The run's
/// result is dropped: that it returned at all is the news.
void runServer(const std::vector<std::string>& arguments);

/// The server `runServer` runs now, or null.
ZIRAWSD* publishedServer();

/// The fake-socket descriptor the client sessions connect to; -1 until the server listens.
[[nodiscard]] int clientListenFd();

/// The host the client sessions' media URLs name ("zira://<host>/..."), whose requests the
/// shell serves (wsd/ClientKeys.hpp).
[[nodiscard]] const char* mediaEndpointHost();

/// Whether a broker holds the document of the shell's tab `appDocId`.
[[nodiscard]] bool hasDocument(unsigned appDocId);

/// Whether the broker of `appDocId` has loaded its document; false without a broker.
[[nodiscard]] bool isDocumentLoaded(unsigned appDocId);

/// Marks the broker of `appDocId` detached: it keeps the document loaded while its client
/// sessions go. False (nothing done) without a broker.
bool detachDocument(unsigned appDocId);

/// The shell closed the tab of `appDocId`: a detached broker is asked to close its document
/// (see `closeDetachedDocument`, wsd/ZIRAWSD.hpp).
void closeDocument(unsigned appDocId);

/// The page uploaded a file of the user's settings: stores it and reapplies the engine
/// configuration to every open document (see `uploadAndApplySettings`, wsd/DocumentBroker.hpp).
void uploadSettings(const std::string& payload);

/// The embedded media path of the document at `wopiSrc` (a normalized document address) for
/// media `tag` and JSON member `field`: nullopt when no broker holds that document (an address
/// that names no document is logged at DBG), else the path, empty when the document has none.
[[nodiscard]] std::optional<std::string>
embeddedMediaPath(const std::string& wopiSrc, const std::string& tag, const std::string& field);

} // namespace DesktopServer
