// Server messages into the page: each one becomes a short script that calls the page's emulated
// WebSocket, posted to the tab's window (WM_APP+1), which runs it in the tab's editor frame or
// view. The message never stands in the script as text: it travels as one line of base64,
// decoded by the page with `window.atob` (binary frames: tiles, deltas, layers) or with its own
// `window.b64d` (text), so any bytes (quotes, line feeds, NUL) survive the string literal.
//
// Threads: any thread (the tab's reader, or the UI thread for settings). It reads only the
// tab's `window` (atomic) and `id`, and reaches the UI thread only through the posted message,
// so one thread's messages for a tab arrive in the order it sent them.
#pragma once

#include "platform/ui/Types.hpp"

#include <Poco/Dynamic/Var.h>

#include <optional>
#include <string>
#include <string_view>

namespace ui
{
class Platform;
}
class DocumentWindows;
struct DocumentTab;

/// Whether a server message is delivered as binary: it begins with one of the binary first
/// words ("tile:", "delta:", "krp:" …, case-sensitive) and is at least two bytes longer than
/// it. A message that is exactly such a word, or the word and one byte, is text.
[[nodiscard]] bool isBinaryServerMessage(std::string_view message);

/// The script that delivers `message` to the page:
/// "window.TheFakeWebSocket.onmessage({'data': window.atob('<base64>')});" for binary, the
/// same with `window.b64d` for text. Nullopt when the message cannot be encoded.
[[nodiscard]] std::optional<std::string> deliveryScript(std::string_view message);

/// Delivers one server message to the tab's page: posts its script to the tab's window with
/// the tab's id. Never runs or waits for the script. ERR and nothing posted when it cannot be
/// encoded; a post that fails (the window has gone) frees the script.
void send2JS(ui::Platform& platform, const DocumentTab& tab, const char* data, int length);
void send2JS(DocumentWindows& windows, const DocumentTab& tab, const char* data, int length);

/// The reply text of a call: {"id":<callId>,"reply":<reply>} without blanks or line breaks. A
/// text reply is a JSON string (also when the text holds JSON), a number a JSON number and a
/// JSON object (`Poco::JSON::Object::Ptr`) an object. Any thread.
[[nodiscard]] std::string callReplyText(int callId, const Poco::Dynamic::Var& reply);

/// Answers call `callId` of the tab `tabId`: posts `callReplyText` as WM_APP+3 (payload the
/// text, lParam the tab id) to `window`. Returns at once; a reply for a window or tab that has
/// gone is freed without effect. Any thread.
void postCallReply(ui::Platform& platform, ui::WindowHandle window, int tabId, int callId,
                   const Poco::Dynamic::Var& reply);
