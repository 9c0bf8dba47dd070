// The page-to-shell bridge: how a page of a document tab (the editor page, the Start page, the
// welcome page, an account page's editor frame, the Options page) talks to the shell, and how
// the shell answers its calls.
//
// A page posts one string per web message; its first characters say what it is:
//   "MSG <text>"        a shell command of BridgeCommands.hpp's message table, or else a
//                       client-protocol message that goes to the server unchanged;
//   "CALL <id> <text>"  a call of the call table, answered exactly once with `postCallReply`
//                       and the same id, at once or later from a worker thread;
//   "ERR <text>"        an error report of the page, logged at ERR as "From JS: " + the whole
//                       message;
//   "DBG <text>"        a debug report, logged at DBG the same way.
// Anything else, and any string of three characters or fewer, is dropped without a log line.
//
// A call's reply is the compact JSON object {"id":N,"reply":V}, posted as WM_APP+3 to the
// tab's window, which hands it to the tab's editor frame when it has one, else to its view; the
// page's call helper resolves the pending call of that id with V.
//
// Threads: `processMessage` on the UI thread only; `postCallReply` and `callReplyText`
// (PageDelivery.hpp) on any thread (worker threads answer calls with them).
#pragma once

#include <string>
#include <string_view>

class DocumentWindows;
struct DocumentTab;

/// Handles one bridge message of a page of `tab` (see the top). Never throws for a malformed
/// message or command: each command logs its own failure. The tab need not be in the registry
/// (the Options window's page has a record of its own). UI thread.
void processMessage(DocumentWindows& windows, DocumentTab& tab, std::u16string_view message);
