// The engine's open file picks of a document (see kit/FilePicks.hpp).

#include "kit/FilePicks.hpp"

#include "common/Log.hpp"

unsigned FilePicks::add(TVKitFilePickerCompletion completion, void* data, int viewId)
{
    // Ids count up from 1 and are not handed out again when a pick closes, so a late answer finds
    // no newer pick under its id.
    const unsigned pickId = _nextFilePickId++;
    _pendingFilePicks[pickId] = FilePick{completion, data, viewId};
    return pickId;
}

void FilePicks::cancel(int viewId)
{
    for (auto it = _pendingFilePicks.begin(); it != _pendingFilePicks.end();)
    {
        if (it->second._viewId != viewId)
        {
            ++it;
            continue;
        }
        LOG_DBG("View [" << viewId << "] left with file pick [" << it->first
                         << "] open; cancelling it");
        // Copied because erasing destroys the map's entry, and the completion and its data are
        // needed afterwards.
        const FilePick pick = it->second;
        // Erased before it completes: the completion may ask for another pick.
        it = _pendingFilePicks.erase(it);
        if (pick._completion)
            pick._completion(pick._data, nullptr);
    }
}

void FilePicks::complete(unsigned pickId, int viewId, const std::string& path)
{
    const auto it = _pendingFilePicks.find(pickId);
    if (it == _pendingFilePicks.end())
    {
        LOG_DBG("No open file pick with id [" << pickId << "]; ignoring the answer");
        return;
    }
    // Checked before anything is erased: an answer from the wrong view leaves the pick open for
    // the view that was asked.
    if (it->second._viewId != viewId)
    {
        LOG_WRN("File pick [" << pickId << "] was asked of view [" << it->second._viewId
                              << "], not of view [" << viewId << "]; ignoring the answer");
        return;
    }
    const FilePick pick = it->second;
    // Erased before the completion runs, so a second answer with the same id finds nothing.
    _pendingFilePicks.erase(it);
    LOG_DBG("File pick [" << pickId << "] answered with " << (path.empty() ? "no file" : "a file"));
    // The pointer refers to the caller's string, so it holds only during the call.
    if (pick._completion)
        pick._completion(pick._data, path.empty() ? nullptr : path.c_str());
}
