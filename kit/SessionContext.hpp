// What a feature of a kit session is made from: its session's document, engine view and client.
//
// A `ChildSession` owns one object per feature (scripts, slide operations, ...), each holding
// only the state of its feature. Each is made from the session's `SessionContext`, which
// `ChildSession` implements: the document can go before the session does and the view id is set
// by the load, so a feature asks for them when it needs them instead of keeping copies.
//
// Threads: the kit thread only, like the session.
#pragma once

#include <memory>
#include <string>
#include <string_view>

class DocumentServices;
class Session;
class Watermark;

class SessionContext
{
public:
    /// The session's document; null once the document went.
    virtual DocumentServices* getDocManager() const = 0;
    /// The session's engine view; -1 until the load made it.
    virtual int getViewId() const = 0;
    /// Whether the session's load completed.
    virtual bool isDocLoaded() const = 0;
    /// The session's watermark; null when it has none.
    virtual const std::shared_ptr<Watermark>& getWatermark() const = 0;
    /// The session, as the sender of everything its client gets.
    virtual Session& getClient() = 0;
    /// For a read-only session and a command word whose row in the session's command table
    /// refuses such sessions: sends the row's refusal and answers true. False (and nothing
    /// sent) otherwise.
    virtual bool refuseIfReadOnly(std::string_view word) = 0;
    /// Sends "progress: { "id":"<id>"[, <extra>][, "forceid": "<forcedId>"] }" for a phase of
    /// a long operation; `extra` goes in as it is (the caller escapes it).
    virtual bool sendProgress(const std::string& phase, const std::string& extra,
                              const std::string& forcedId) = 0;
    /// " inputSequence=<n>" for the client's latest input sequence number, empty before any.
    virtual std::string getInputSequenceSuffix() const = 0;

protected:
    SessionContext() = default;
    ~SessionContext() = default;
    SessionContext(const SessionContext&) = default;
    SessionContext& operator=(const SessionContext&) = default;
};
