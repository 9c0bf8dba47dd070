// A document of the stand-in engine: one loaded file with its views.
//
// The document keeps its views (each with its callback and its settings), the view that
// `setView` selected last, and paints plain tiles. It reports every call to its engine's call
// log as "document.<operation>(...)".
//
// Threads: as the engine: any thread, state under one mutex, no lock held while a callback runs.
#pragma once

#include "platform/engine/TVKit.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tvengine
{

class Engine;

class EngineDocument : public std::enable_shared_from_this<EngineDocument>
{
public:
    /// `path` is the local file of `url`; `type` 0 text, 1 spreadsheet, 2 presentation,
    /// 3 drawing. The document starts with one view, 0.
    EngineDocument(std::shared_ptr<Engine> engine, std::string url, std::string path, int type);
    ~EngineDocument();

    EngineDocument(const EngineDocument&) = delete;
    EngineDocument& operator=(const EngineDocument&) = delete;

    /// The C handle of a new document; released with its entry 0. Jobs that the document
    /// queues hold it weakly and do nothing once it is gone.
    static TVKitDocument* makeHandle(std::shared_ptr<EngineDocument> document);
    /// The document behind a handle made by `makeHandle`, null for null.
    static EngineDocument* fromHandle(TVKitDocument* doc);

    /// The document type of a file name, by its extension (0 when unknown).
    static int typeOfPath(const std::string& path);

    Engine& engine() { return *_engine; }
    const std::string& url() const { return _url; }

    void log(const std::string& entry);

    int getDocumentType() const { return _type; }
    std::string getPart() const;
    int getPartIndex(const char* part) const;
    void registerCallback(TVKitCallback callback, void* data);
    int createView(const char* options);
    void destroyView(int viewId);
    void setView(int viewId);
    int getView() const;
    int getViewsCount() const;
    bool getViewIds(int* viewIds, std::size_t count) const;
    void setViewSetting(int viewId, const std::string& name, const std::string& value);
    /// A view's setting as last set, empty when never set.
    std::string getViewSetting(int viewId, const std::string& name) const;
    void paintPartTile(unsigned char* canvas, std::size_t canvasSize, int canvasWidth,
                       int canvasHeight) const;
    unsigned char* renderFont(const char* text, int* width, int* height) const;

    /// Calls the view's callback on the calling thread. False when the view has none.
    bool fireViewCallback(int viewId, int type, const char* payload);

    /// Reports a finished command to the current view's callback, from the main loop.
    void postCommandResult(const std::string& command);

private:
    struct View
    {
        TVKitCallback callback = nullptr;
        void* data = nullptr;
        std::map<std::string, std::string> settings;
    };

    const std::shared_ptr<Engine> _engine;
    const std::string _url;
    const std::string _path;
    const int _type;

    mutable std::mutex _mutex;
    std::map<int, View> _views;
    int _currentView = 0;
    int _nextViewId = 1;
    int _parts = 1;
};

} // namespace tvengine
