// The poll of a document broker, whose thread runs the broker's poll loop (`pollThread`). It
// ends once the broker is marked to stop, but not while the kit may still be writing a save of
// the user's file.
#pragma once

#include "net/SocketPoll.hpp"

#include <functional>
#include <string>
#include <utility>

class BrokerContext;
class BrokerSaveUpload;

/// The broker's poll. Its thread is the broker's; the broker makes and owns it, and gives it
/// the body of its thread (`threadBody`, the broker's `pollThread`).
class DocumentBrokerPoll final : public TerminatingPoll
{
public:
    DocumentBrokerPoll(const std::string& threadName, const BrokerContext& broker,
                       const BrokerSaveUpload& saveUpload, std::function<void()> threadBody)
        : TerminatingPoll(threadName), _broker(broker), _saveUpload(saveUpload),
          _threadBody(std::move(threadBody))
    {
    }

    /// Also while the kit may still be writing a save of the user's file: the broker's
    /// own stop and a stop of the poll wait for it; only the process's termination does
    /// not. Poll thread.
    bool continuePolling() override;

    /// `DocumentBroker::pollThread`.
    void pollingThread() override;
    /// Once the thread counts as finished, every poll of the process is woken, so that the
    /// server's cleanup finds the broker finished.
    void threadFinishedHook() override;

private:
    /// The broker and its save outlive the poll's thread (the broker's destructor joins it).
    const BrokerContext& _broker;
    const BrokerSaveUpload& _saveUpload;
    const std::function<void()> _threadBody;
};
