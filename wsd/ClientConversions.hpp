// A client session's conversion request: a view that serves a convert-to, save-as or thumbnail
// request of the server's HTTP side answers it on that request's socket instead of a page.
//
// The kit's answer (the converted document's structure or link targets, the thumbnail) goes out
// as one HTTP answer and the socket is shut down once it is written; a failure of the load or of
// the conversion answers the request with its error kind (`abortConversion`, a lock icon for a
// document that asks for a password) and ends the view and its document.
//
// Threads: the broker's poll thread only, like the session that owns it.
#pragma once

#include "wsd/ThumbnailRequest.hpp"

#include <memory>
#include <string>

class ClientSessionContext;
class SessionBroker;
class StreamSocket;

/// The application kind of a document extension (case-sensitive): "writer", "calc", "impress"
/// or "draw"; "writer" for any other.
std::string extensionToAppKind(const std::string& extension);

class ClientConversions
{
public:
    /// The conversion request of `session`'s view; the session owns it and outlives it.
    explicit ClientConversions(ClientSessionContext& session);

    ClientConversions(const ClientConversions&) = delete;
    ClientConversions& operator=(const ClientConversions&) = delete;

    /// Makes the view serve a conversion request answered on `socket`.
    void setConversion(const std::shared_ptr<StreamSocket>& socket)
    {
        _saveAsSocket = socket;
        _isConvertTo = true;
    }
    bool isConvertTo() const { return _isConvertTo; }
    /// The socket of the pending conversion request; null for a browser view and once the
    /// request's connection went.
    std::shared_ptr<StreamSocket> getSaveAsSocket() const { return _saveAsSocket.lock(); }

    /// Makes the view render a thumbnail at the anchor `target` (may be empty).
    void setThumbnail(const std::string& target)
    {
        _thumbnail.active = true;
        _thumbnail.target = target;
    }
    ThumbnailRequest& thumbnail() { return _thumbnail; }

    /// The conversion's result on `socket`: 200 with `body` of `contentType`, and the socket
    /// shut down once it is written.
    static void sendAnswer(StreamSocket& socket, const std::string& body,
                           const std::string& contentType);
    /// A conversion that made nothing: 500 without a body, the socket shut down once written.
    static void sendFailure(StreamSocket& socket);

    /// Answers the conversion request on `saveAsSocket` (may be null: the request's client
    /// went, which is logged) with the failure `errorKind` (a lock icon for a password prompt),
    /// then the session leaves `docBroker` and stops it.
    void abortConversion(const std::shared_ptr<SessionBroker>& docBroker,
                         const std::shared_ptr<StreamSocket>& saveAsSocket, std::string errorKind);

private:
    ClientSessionContext& _session;
    /// The pending conversion request; empty for a browser view.
    std::weak_ptr<StreamSocket> _saveAsSocket;
    ThumbnailRequest _thumbnail;
    bool _isConvertTo = false;
};
