// The records a document broker keeps of its requests in flight or waiting: the upload in
// flight, the saves the kit has not answered, the conflict copy, a save waiting its turn and the
// lock update in flight. Plain data of the broker's poll thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>

class ClientSession;

/// The record of the upload in flight.
struct UploadRequest
{
    std::string uri;
    std::chrono::system_clock::time_point fileModifiedTime;
    std::weak_ptr<ClientSession> session;
    std::chrono::steady_clock::time_point startTime;
    bool isSaveAs = false;
    bool isExport = false;
    bool isRename = false;
    bool completed = false;
};

/// One save sent to the kit and not answered yet.
struct SaveRequest
{
    std::string sessionId;
    bool isAutosave = false;
    bool manual = false;
    /// Sent as the last save of a view leaving or of the document unloading.
    bool finalWrite = false;
    /// Its time-out ended it: the broker went on, but still waits for its reply.
    bool timedOut = false;
};
/// The save-as of the edits of a document whose stored file changed behind its back.
struct ConflictCopy
{
    std::string sessionId;
    std::string path;
    std::string reason;
};
/// A save that waits: for the save in flight (a user's save during another) or for the
/// version being taken.
struct QueuedSave
{
    std::weak_ptr<ClientSession> session;
    bool dontTerminateEdit = false;
    bool dontSaveIfUnmodified = false;
    bool isAutosave = false;
    bool finalWrite = false;
    bool manual = false;
    bool confirmed = false;
    std::string extendedData;
};

/// The asynchronous lock update in flight: the view it is for, and whether a failed answer
/// leaves that view read-only.
struct LockUpdateRequest
{
    std::weak_ptr<ClientSession> session;
    bool readOnlyOnFailure = false;
};
