// A client session's keys and public URLs; see ClientKeys.hpp.

#include "wsd/ClientKeys.hpp"

#include "common/Log.hpp"
#include "common/Uri.hpp"
#include "common/Util.hpp"
#include "wsd/ClientSessionContext.hpp"
#include "wsd/SessionBroker.hpp"
#include "wsd/ServerURL.hpp"

#include <Poco/URI.h>

#include <memory>

namespace
{

/// The characters that the public URLs encode beyond Poco's own set.
const std::string ReservedInUrl = ",/?:@&=+$#";

} // namespace

ClientKeys::ClientKeys(ClientSessionContext& session, const ServerURL& serverUrl)
    : _session(session), _serverUrl(serverUrl), _clipboardKeys(ClipboardKeyLength),
      _mediaKey(Util::getRandomHexString(MediaKeyLength))
{
}

std::string ClientKeys::getClipboardURI(bool encode) const
{
    return createPublicURI("clipboard", getClipboardKey(), encode, std::string());
}

std::string ClientKeys::createMediaURI(const std::string& subPath, const std::string& tag) const
{
    return createPublicURI(subPath, tag, false, "&MediaKey=" + _mediaKey);
}

std::string ClientKeys::createPublicURI(const std::string& subPath, const std::string& tag,
                                        bool encode, const std::string& suffix) const
{
    const std::shared_ptr<SessionBroker> docBroker = _session.getBroker();
    if (!docBroker)
    {
        LOG_ERR(_session.getName()
                << ": No document broker to make the public URL of [" << subPath << ']');
        return std::string();
    }

    Poco::URI wopiSrc = docBroker->getPublicUri();
    wopiSrc.setRawQuery(std::string());
    const std::string source = Uri::encode(wopiSrc.toString(), ReservedInUrl);

    const std::string path =
        "/zira/" + subPath + "?WOPISrc=" + source + "&ServerId=" + Util::getProcessInstanceId() +
        "&ViewId=" + std::to_string(_session.getKitViewId()) + "&Tag=" + tag + suffix;

    // The media host under the shell's own scheme: the desktop's browser engine hands the
    // shell its requests, which it never does for an https address.
    const std::string url = subPath == "media" || subPath == "mediavtt"
                                ? std::string("zira://") + MediaEndpointHost + path
                                : _serverUrl.getSubURLForEndpoint(path);
    return encode ? Uri::encode(url, ReservedInUrl) : url;
}
