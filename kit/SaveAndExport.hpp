// A kit session's engine commands ("kemo", "save" and the signing commands), the signature
// status, save as and export, with the exports in flight.
//
// The engine takes a command with its argument text and reports its outcome later, when asked,
// as a command result (the session's callbacks). A save as writes synchronously inside the
// engine call; an export runs in the engine's background and ends with export-file
// notifications, which `completeExport` answers in the order the exports were started.
//
// No log line shows a password, a signing key or the user's private data: the filter options
// are logged with every password hidden, and the signature arguments not at all.
//
// Threads: the kit thread only, like the session that owns it.
#pragma once

#include "common/StringVector.hpp"

#include <Poco/JSON/Object.h>

#include <deque>
#include <string>

class FileInsertion;
class Session;
class SessionClipboard;
class SessionContext;
class Thumbnails;

class SaveAndExport
{
public:
    /// The saving of `session`'s view: its folders through `files`, the thumbnails of a save
    /// as through `thumbnails`, copies and pastes through `clipboard`; the session owns them
    /// all and outlives them.
    SaveAndExport(SessionContext& session, FileInsertion& files, Thumbnails& thumbnails,
                  SessionClipboard& clipboard);

    SaveAndExport(const SaveAndExport&) = delete;
    SaveAndExport& operator=(const SaveAndExport&) = delete;

    /// "kemo <command> [<arguments>]" from the client: macros refused for a read-only view,
    /// the rest of the line one argument for the commands whose argument may hold blanks, the
    /// file size added to the document properties, the user's signature to the signing
    /// commands without arguments, and no ".kemo:Save" (that is "save"); then `kemoCommand`.
    bool handleKemo(const char* buffer, int length, const StringVector& tokens);
    /// "save <arguments>": ".kemo:Save" with the arguments from token 2 on.
    bool handleSave(const StringVector& tokens);
    /// "kemo <command> [<arguments>]": posts the command (token 1) with the rest of the line
    /// from token 2 as its argument text to the engine for this view, asking for its result
    /// for the commands whose outcome the client waits for, and marks the copies whose
    /// clipboard change the client is to hear of. False after "error: cmd=kemo kind=syntax"
    /// (fewer than two tokens, or ".kemo:SetVideoPoster" in any letter case).
    bool kemoCommand(const StringVector& tokens);

    /// "saveas url=<url> [format=<format>] [options=<filter options ...>]": the engine writes
    /// the document to the URL ("wopi:" targets into a new folder of the jail's documents
    /// folder); replies "saveas: url=<written URL> filename=<name>", or an error.
    bool saveAs(const StringVector& tokens);
    /// "exportas url=wopi:<path>": starts the engine's export and queues the target for its
    /// export-file notification (`completeExport`). Nothing is sent unless it fails.
    bool exportAs(const StringVector& tokens);
    /// The engine's export-file notification ("PENDING", "ABORT", "ERROR", "DONE" or the
    /// exported file's URL): the UI blocked and unblocked, progress, and the reply for the
    /// oldest waiting "exportas" target ("exportfile:" when none waits).
    void completeExport(const std::string& payload);
    /// The "wopi" targets of the exports in flight, oldest first.
    const std::deque<std::string>& getExportAsWopiUrls() const { return _exportAsWopiUrls; }
    void setExportAsWopiUrlForTest(std::string name)
    {
        _exportAsWopiUrls.push_back(std::move(name));
    }

    /// "asksignaturestatus\n{"certificates": [<PEM certificate> ...]}": hands each certificate
    /// to the engine and sends "signaturestatus: <state>"; false, with nothing sent, when an
    /// entry is not a non-empty text or the engine refuses a certificate. Throws for a message
    /// without a body, a body that is not a JSON object or one without the "certificates"
    /// array.
    bool askSignatureStatus(const char* buffer, int length);

private:
    Session& client();

    /// A signing command given without arguments, re-issued with the user's signature
    /// arguments; false leaves the command to `kemoCommand`.
    bool handleBareKemoCommand(const std::string& command);
    /// A signing command ("kemo <command>" without arguments) re-issued with the user's
    /// signature arguments; false, with nothing sent, when the user has none.
    bool kemoCommandWithSignature(const std::string& command);
    /// Adds the typed arguments "SignatureCert" and "SignatureKey" from the user private info
    /// to `arguments`: true when both are there and not empty; false, `arguments` unchanged,
    /// otherwise. Throws for a user private info that is not JSON. Logs neither value.
    bool addSignatureArguments(Poco::JSON::Object::Ptr& arguments);

    SessionContext& _session;
    FileInsertion& _files;
    Thumbnails& _thumbnails;
    SessionClipboard& _clipboard;
    /// The percent-encoded paths of the "wopi" targets of the exports in flight, oldest first:
    /// each export-file notification that ends an export answers the oldest.
    std::deque<std::string> _exportAsWopiUrls;
};
