// A document's slide exports in their order (see kit/WaitingSlideExports.hpp).

#include "kit/WaitingSlideExports.hpp"

#include "kit/SlideOperations.hpp"

void WaitingSlideExports::add(const std::weak_ptr<SlideOperations>& slides, const std::string& path)
{
    _waiting.emplace(slides, path);
    if (!_holdForTest)
        process();
}

void WaitingSlideExports::process()
{
    while (!_waiting.empty())
    {
        std::pair<std::weak_ptr<SlideOperations>, std::string> item = std::move(_waiting.front());
        // The item leaves the queue before it runs, so an export added from inside
        // completeSlideExport, whose own call of process drains the same queue, cannot run this
        // one a second time.
        _waiting.pop();
        if (const std::shared_ptr<SlideOperations> slides = item.first.lock())
            slides->completeSlideExport(item.second);
    }
}
