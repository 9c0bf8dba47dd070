// A client session's keys and public URLs: the clipboard keys (the current one and the one
// before, so that a URL tagged with the key just replaced still finds its view), the media key,
// and the URLs of the view's endpoints that its page is given.
//
// Threads: the keys from any thread (under the rotating key's own mutex; the media key never
// changes); the URLs on the broker's poll thread only, like the session that owns them.
#pragma once

#include "wsd/RotatingKey.hpp"

#include <cstddef>
#include <string>

class ClientSessionContext;
class ServerURL;

class ClientKeys
{
public:
    /// The host under which the desktop shell serves the page's media requests: a name that no
    /// network resolves, so a media URL can only be answered by the shell.
    static constexpr const char* MediaEndpointHost = "media.tarveldesk.invalid";

    /// The length of the clipboard keys and of the media key.
    static constexpr std::size_t ClipboardKeyLength = 16;
    static constexpr std::size_t MediaKeyLength = 32;

    /// Fresh clipboard and media keys of `session`'s view, whose URLs are under `serverUrl`; the
    /// session owns both and outlives the keys.
    ClientKeys(ClientSessionContext& session, const ServerURL& serverUrl);

    ClientKeys(const ClientKeys&) = delete;
    ClientKeys& operator=(const ClientKeys&) = delete;

    /// The current and the previous clipboard key. Any thread.
    std::string getClipboardKey() const { return _clipboardKeys.current(); }
    std::string getPreviousClipboardKey() const { return _clipboardKeys.previous(); }
    /// The media key: random upper-case hex digits. Any thread.
    const std::string& getMediaKey() const { return _mediaKey; }

    /// A new clipboard key: the current one becomes the previous one. Any thread.
    void rotateClipboardKey() { _clipboardKeys.rotate(); }

    /// The URL of this view's clipboard, tagged with the current key; percent-encoded once more
    /// with `encode`.
    std::string getClipboardURI(bool encode) const;

    /// The URL of one of this view's media ("media", "mediavtt"), tagged with `tag` and ending in
    /// "&MediaKey=" and the media key.
    std::string createMediaURI(const std::string& subPath, const std::string& tag) const;

    /// The public URL of an endpoint of this view: "/zira/<subPath>?WOPISrc=<document URI
    /// without its query, encoded>&ServerId=<process instance>&ViewId=<kit view id>&Tag=<tag>"
    /// and `suffix`, under "zira://" and `MediaEndpointHost` for "media" and "mediavtt", under
    /// `ServerURL::getSubURLForEndpoint` otherwise. Empty, with an ERR line, once the broker is
    /// gone.
    std::string createPublicURI(const std::string& subPath, const std::string& tag, bool encode,
                                const std::string& suffix) const;

private:
    ClientSessionContext& _session;
    const ServerURL& _serverUrl;
    RotatingKey _clipboardKeys;
    const std::string _mediaKey;
};
