// A tab's connection to the in-process server: one emulated client socket (net/FakeSocket.h)
// on which one write is one protocol message and one read one whole message. The page's HULLO
// connects it and writes the app handshake ("<uri> <appDocId>"); a HULLO while connected (a
// reload of a page whose document is still open) re-makes it under the same appDocId, with the
// document kept loaded meanwhile; "loaddocument" re-makes it under a new one. A reader thread
// per tab, "app2js <appDocId>", carries the server's messages to the page (`send2JS`,
// PageDelivery.hpp) and hands the hidden owner window what is its to do.
//
// Who closes what: the reader works on the socket and the pipe end it was started with and,
// however it ends, closes both. The UI thread stops a reader only by closing its own pipe end
// (`DocumentTab::closeServerConnection`), joins it, and then forgets the descriptors; it closes
// the socket itself only when no reader runs. So every descriptor has one closer.
//
// Threads: the UI thread, which owns the tab, runs everything here but the reader. The reader
// reads only the tab's `window` (atomic), `id` and `appDocId`; the UI thread changes neither
// of the last two while a reader runs. Writes to the socket come only from the UI thread, reads
// only from the reader.
#pragma once

#include <array>
#include <string>
#include <string_view>

class DocumentWindows;
struct DocumentTab;

/// The page's "HULLO": connects the tab (a rejoin when its reader runs), starts the reader and
/// writes the handshake. Nothing for a Start page tab; WRN for a tab without a socket or a
/// `uri`; ERR when the connect fails (no reader then, the page stays unconnected).
// NOLINTNEXTLINE(readability-identifier-naming)
void do_hullo_handling_things(DocumentWindows& windows, DocumentTab& tab);

/// Connects the tab's unconnected `fakeSocket` to the server's client listener (blocking until
/// the server accepts), starts the reader and writes the handshake. On a failed connect logs
/// ERR `failureText`, and for a tab without a `uri` WRN (no handshake could be written), and
/// returns false with nothing started. The tab has no running reader.
/// "loaddocument" calls it after `disconnectFromServer` and a new socket and appDocId.
bool connectToServer(DocumentWindows& windows, DocumentTab& tab, const char* failureText);

/// Makes the tab's stop pipe and starts its reader thread "app2js <appDocId>" on the tab's
/// current socket and the pipe's reader end. The tab must not have a running reader. A thread
/// that cannot be started throws std::system_error (the pipe is closed again first).
void startApp2JsThread(DocumentWindows& windows, DocumentTab& tab);

/// The app handshake of a tab: its `uri`, one blank and its `appDocId` in decimal.
[[nodiscard]] std::string appHandshake(const DocumentTab& tab);

/// The page's commands whose arguments are secret, each with its closing blank: settings carry
/// keys and tokens, the AI model request the user's key, a remote document's bytes are the
/// user's content. The one list every log line of a page message goes by.
inline constexpr std::array<std::string_view, 3> SecretArgumentCommands{
    "UPLOADSETTINGS ", "FETCHAIMODELS ", "writeRemoteDocFile "};

/// What a log line may show of a page message (bare, after "MSG " or after "CALL <id> "): the
/// message itself, or for a command of SecretArgumentCommands only the words up to the command
/// and the message's length.
[[nodiscard]] std::string traceableMessage(std::string_view message);
