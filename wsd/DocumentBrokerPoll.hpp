// The poll of a document broker, whose thread runs the broker's poll loop (`pollThread`). It
// ends once the broker is marked to stop, but not while the kit may still be writing a save of
// the user's file.
#pragma once

#include "net/SocketPoll.hpp"

#include <string>

class DocumentBroker;

/// The broker's poll. Its thread is the broker's; the broker makes and owns it.
class DocumentBrokerPoll final : public TerminatingPoll
{
public:
    DocumentBrokerPoll(const std::string& threadName, DocumentBroker& docBroker)
        : TerminatingPoll(threadName), _docBroker(docBroker)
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
    /// The broker outlives its poll's thread (its destructor joins it).
    DocumentBroker& _docBroker;
};
