// The engine's open file picks of a document: each asked of one view, answered exactly once,
// with the chosen file or with none (when its view leaves first, or the answer names no file).
//
// The engine asks through its file-picker callback and waits for the completion it handed over;
// the kit numbers the request, the page answers "filepickerresult id=<pick id>" (or the file
// arrives with "insertfile ... type=filepicker id=<pick id>"), and an answer from another view
// than the one asked is ignored.
//
// Threads: the kit thread only, like the Document that owns it.
#pragma once

#include "platform/engine/TVKit.h"

#include <map>
#include <string>

class FilePicks
{
public:
    FilePicks() = default;
    FilePicks(const FilePicks&) = delete;
    FilePicks& operator=(const FilePicks&) = delete;

    /// Records an open file pick of `viewId`: its id, never 0. The completion runs exactly once.
    unsigned add(TVKitFilePickerCompletion completion, void* data, int viewId);
    /// Completes every open pick of `viewId` with no file (the view goes).
    void cancel(int viewId);
    /// Completes the open pick `pickId` of `viewId` with `path` (empty: no file); nothing for a
    /// pick that is not open or was asked of another view.
    void complete(unsigned pickId, int viewId, const std::string& path);

private:
    struct FilePick
    {
        TVKitFilePickerCompletion _completion = nullptr;
        void* _data = nullptr;
        int _viewId = -1;
    };

    std::map<unsigned, FilePick> _pendingFilePicks;
    unsigned _nextFilePickId = 1;
};
