// A client session's conversion request; see ClientConversions.hpp.

#include "wsd/ClientConversions.hpp"

#include "common/DesktopPaths.hpp"
#include "common/FileUtil.hpp"
#include "common/Log.hpp"
#include "common/Util.hpp"
#include "net/Socket.hpp"
#include "wsd/ClientSessionContext.hpp"
#include "wsd/SessionBroker.hpp"

#include <Poco/URI.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace
{

/// A header value may not carry a line break or any other control character: the kit's text
/// would split the answer.
bool isSafeHeaderValue(std::string_view value)
{
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be -61 there, fall
    // below 0x20 and make every non-ASCII value fail. An empty value passes.
    return std::none_of(value.begin(), value.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Covers the codes this file sends: 200, 401 and 500. A further code needs its own case here, or
// it goes out with the phrase of a 500.
const char* reasonPhrase(int code)
{
    switch (code)
    {
    case 200:
        return "OK";
    case 401:
        return "Unauthorized";
    default:
        return "Internal Server Error";
    }
}

/// Writes one HTTP answer on the conversion socket and shuts it down once it is written.
void sendAndClose(StreamSocket& socket, int code,
                  const std::vector<std::pair<std::string, std::string>>& headers,
                  const std::string& body, const std::string& contentType)
{
    std::ostringstream os;
    os << "HTTP/1.1 " << code << ' ' << reasonPhrase(code) << "\r\n";
    // Names and values are written exactly as given, so a value from outside must pass
    // isSafeHeaderValue before it gets here.
    for (const auto& [name, value] : headers)
        os << name << ": " << value << "\r\n";
    // An empty body drops the content type, so callers may pass any type with it; the length line
    // below is written even then, as 0, which tells the reader that nothing follows the headers.
    if (!body.empty())
        os << "Content-Type: " << contentType << "\r\n";
    os << "Content-Length: " << body.size() << "\r\n";
    os << "Connection: close\r\n\r\n";
    os << body;
    socket.send(os.str());
    // Must come after send, since the answer is still to be written out when the shutdown is asked
    // for.
    socket.asyncShutdown();
}

} // namespace

std::string extensionToAppKind(const std::string& extension)
{
    // Built once, on the first call, and only read afterwards; the language makes that first
    // initialisation safe against concurrent callers.
    static const std::unordered_map<std::string, std::string> kinds = []
    {
        std::unordered_map<std::string, std::string> map;
        const std::pair<const char*, std::vector<const char*>> table[] = {
            {"writer",
             {"odt", "fodt", "doc", "docx", "docm", "dot", "dotx", "dotm", "rtf", "txt",
              "wpd", "wps",  "sxw", "stw",  "ott",  "otm", "hwp",  "wri",  "abw", "pages"}},
            {"calc",
             {"ods", "fods", "xls", "xlsx", "xlsm", "xlsb", "xla", "xltx", "xltm", "csv", "tsv",
              "sxc", "stc", "ots", "dbf", "numbers"}},
            {"impress",
             {"odp", "fodp", "ppt", "pptx", "pptm", "pot", "potx", "potm", "ppsx", "sxi", "sti",
              "otp", "key"}},
            {"draw",
             {"odg", "fodg", "vsd", "vss", "pub", "sxd", "std", "otg", "cdr", "wpg", "cgm", "emf",
              "wmf"}},
        };
        // Turns the table inside out, from kind to extensions into extension to kind. emplace
        // keeps the first entry, so an extension listed under two kinds would stay with the
        // earlier one.
        for (const auto& [kind, extensions] : table)
            for (const char* ext : extensions)
                map.emplace(ext, kind);
        return map;
    }();
    const auto it = kinds.find(extension);
    // The lookup is exact: "ods" gives "calc", while "ODS", an empty extension or an unknown one
    // gives "writer".
    return it == kinds.end() ? "writer" : it->second;
}

ClientConversions::ClientConversions(ClientSessionContext& session) : _session(session) {}

void ClientConversions::sendAnswer(StreamSocket& socket, const std::string& body,
                                   const std::string& contentType)
{
    const std::string now = Util::getHttpTimeNow();
    sendAndClose(socket, 200, {{"Last-Modified", now}, {"X-Content-Type-Options", "nosniff"}}, body,
                 contentType);
}

void ClientConversions::sendFailure(StreamSocket& socket)
{
    // With no headers and no body, the reader gets the status line, "Content-Length: 0" and
    // "Connection: close".
    sendAndClose(socket, 500, {}, std::string(), std::string());
}

void ClientConversions::abortConversion(const std::shared_ptr<SessionBroker>& docBroker,
                                        const std::shared_ptr<StreamSocket>& saveAsSocket,
                                        std::string errorKind)
{
    LOG_DBG("Conversion request of [" << docBroker->getDocKeyForLog() << "] failed: " << errorKind);
    if (saveAsSocket)
    {
        // The kind comes from the kit: a control character would break the header.
        std::vector<std::pair<std::string, std::string>> headers;
        if (isSafeHeaderValue(errorKind))
            headers.emplace_back("X-ERROR-KIND", errorKind);
        else
            LOG_WRN("Conversion error kind with control characters is not sent");

        // Stays 500 for every kind but the two password ones; those end as 200 with the icon or
        // 401 without it.
        int code = 500;
        std::string body;
        if (errorKind == "passwordrequired:to-view" || errorKind == "passwordrequired:to-modify")
        {
            const std::string path = docBroker->getPublicUri().getPath();
            // The last dot of the whole path counts. "/docs/plan.ods" gives "ods" and so
            // password-protected-calc.png; "/my.files/plan" gives "files/plan", which matches no
            // extension and falls back to the writer icon.
            const std::size_t dot = path.rfind('.');
            const std::string kind =
                extensionToAppKind(dot == std::string::npos ? "" : path.substr(dot + 1));
            const std::string icon = DesktopPaths::installationFolder() +
                                     "browser/dist/images/password-protected-" + kind + ".png";
            // A result below 1 covers an empty icon as well as a failed read, so a 200 always
            // carries image data. The status alone does not tell the requester that a password is
            // missing; the X-ERROR-KIND header does.
            if (FileUtil::readFile(icon, body, 0x40000) >= 1)
                code = 200;
            else
            {
                LOG_ERR("Failed to read locked document icon: " << icon);
                // A failed read must not leave part of an image behind; with the body empty the
                // answer also loses its image content type.
                body.clear();
                code = 401;
            }
        }
        sendAndClose(*saveAsSocket, code, headers, body, "image/png");
    }
    else
    {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - _session.getLoadRequestTime());
        LOG_WRN("Conversion of [" << docBroker->getDocKeyForLog() << "] failed with [" << errorKind
                                  << "] after the client disconnected, " << elapsed.count()
                                  << "ms after the load started. Nothing to report back.");
    }

    LOG_DBG("Removing save-as ClientSession after conversion error.");
    // Runs whether or not anyone could be answered. The session owns this object, so after it has
    // left the broker only docBroker is used, no member.
    docBroker->removeSession(_session.getSession());
    docBroker->stop("Aborting saveas handler.");
}
