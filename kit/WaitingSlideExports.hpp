// A document's slide exports in their order: each runs once every export queued before it has
// run, for the session that asked while that session lives.
//
// An export queued while none waits runs at once; the document's drain runs what waits (an
// export queued from inside another one's run, or while tests hold the queue).
//
// Threads: the kit thread only, like the Document that owns it.
#pragma once

#include <memory>
#include <queue>
#include <string>
#include <utility>

class SlideOperations;

class WaitingSlideExports
{
public:
    WaitingSlideExports() = default;
    WaitingSlideExports(const WaitingSlideExports&) = delete;
    WaitingSlideExports& operator=(const WaitingSlideExports&) = delete;

    /// Queues the export of the list `path` for `slides` and runs what waits, unless held.
    void add(const std::weak_ptr<SlideOperations>& slides, const std::string& path);
    /// Runs every waiting export in order; one of a session that went is dropped.
    void process();

    /// While held, an export added waits for the next `process`.
    void holdForTest(bool hold) { _holdForTest = hold; }

private:
    std::queue<std::pair<std::weak_ptr<SlideOperations>, std::string>> _waiting;
    bool _holdForTest = false;
};
