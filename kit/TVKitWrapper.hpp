// The kit's C++ face of the engine kit interface (platform/engine/TVKit.h).
//
// The engine kit (`TVKit`) and its documents (`TVKitDocument`) are held with shared ownership:
// the last reference releases the engine object through its own entry 0. The operations below
// call the engine's tables; texts the engine returns come back as std::string (the engine's
// copy is freed), and a call that cannot reach the engine (a null handle, or an operation the
// engine does not provide) throws `ovkit::EngineError` instead of crashing. What the engine
// itself answers (an empty document, a negative index) is passed on unchanged.
//
// Threads: as the engine's: the kit thread (the engine thread) for the kit and its documents;
// the wrappers add no state and no lock.
#pragma once

#include "platform/engine/TVKit.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ovkit
{

/// A call that could not reach the engine. Its text names the operation.
class EngineError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// Shared ownership of an engine object: the last reference calls its entry 0. Null gives an
/// empty reference. The kit handle is made once per process from the engine's entry.
std::shared_ptr<TVKit> wrapKit(TVKit* kit);
std::shared_ptr<TVKitDocument> wrapDocument(TVKitDocument* doc);

/// The engine's returned text as a string (empty for null); frees the engine's copy.
std::string takeText(char* text);

// ---- the engine kit ----

std::string getError(TVKit* kit);
/// Loads a document; an empty reference when the engine refuses (getError tells why).
std::shared_ptr<TVKitDocument> documentLoad(TVKit* kit, const std::string& url,
                                            const std::string& options);
void registerCallback(TVKit* kit, TVKitCallback callback, void* data);
void setOptionalFeatures(TVKit* kit, std::uint64_t features);
/// No password (std::nullopt) tells the engine that none will be given.
void setDocumentPassword(TVKit* kit, const std::string& url,
                         const std::optional<std::string>& password);
std::string getVersionText(TVKit* kit);
/// The engine's main loop: returns only when the engine ends it.
void runLoop(TVKit* kit, TVKitPollCallback pollCallback, TVKitWakeCallback wakeCallback,
             void* data);
void sendDialogEvent(TVKit* kit, std::uint64_t windowId, const std::string& arguments);
void setOption(TVKit* kit, const std::string& option, const std::string& value);
std::string extractLinkTargets(TVKit* kit, const std::string& filePath);
void trimMemory(TVKit* kit, int target);
std::string extractDocumentStructure(TVKit* kit, const std::string& filePath,
                                     const std::string& filter);
void registerAnyInputCallback(TVKit* kit, TVKitAnyInputCallback callback, void* data);
void setSaveLocationPicker(TVKit* kit, TVKitSaveLocationPicker picker);
void cancelScriptCall(TVKit* kit, std::string_view callId);
void releaseScriptCallOwner(TVKit* kit, const void* owner);
bool hasLegacyScriptUse(TVKit* kit);
void setShowInFolderHandler(TVKit* kit, TVKitShowInFolderHandler handler, void* data);
/// `callbacks` must stay valid for the life of the process.
void setClipboardCallbacks(TVKit* kit, const TVKitClipboardCallbacks* callbacks);
/// `callbacks` must stay valid for the life of the process. The engine's answer.
int setFilePickerCallback(TVKit* kit, const TVKitFilePickerCallbacks* callbacks);
int translateDocument(TVKit* kit, const std::string& fromUrl, const std::string& toUrl,
                      const std::string& language);

// ---- an engine document (per-view operations act on the view last set with setView) ----

int getDocumentType(TVKitDocument* doc);
std::string getPart(TVKitDocument* doc);
/// TVKitTileMode of the painted pixels.
int getTileMode(TVKitDocument* doc);
void initializeForRendering(TVKitDocument* doc, const std::string& arguments);
void registerCallback(TVKitDocument* doc, TVKitCallback callback, void* data);
void postKemoCommand(TVKitDocument* doc, const std::string& command, const std::string& arguments,
                     bool notifyWhenFinished);
std::string getCommandValues(TVKitDocument* doc, const std::string& command);
void destroyView(TVKitDocument* doc, int viewId);
void setView(TVKitDocument* doc, int viewId);
int getView(TVKitDocument* doc);
int getViewsCount(TVKitDocument* doc);
/// Paints an area (twips) of a part into `canvas` (canvasWidth x canvasHeight pixels, 4 bytes
/// each, `canvasSize` bytes).
void paintPartTile(TVKitDocument* doc, unsigned char* canvas, std::size_t canvasSize,
                   const std::string& part, int mode, int canvasWidth, int canvasHeight,
                   int tilePosX, int tilePosY, int tileWidth, int tileHeight, bool singleTile);
/// The engine's views, in the engine's order.
std::vector<int> getViewIds(TVKitDocument* doc);
void setViewLanguage(TVKitDocument* doc, int viewId, const std::string& language);
/// The new view's id; it becomes the current view.
int createView(TVKitDocument* doc, const std::string& options);
void sendDialogEvent(TVKitDocument* doc, std::uint64_t windowId, const std::string& arguments);

/// A text rendered by the engine: 4-byte premultiplied pixels, alpha in the fourth byte.
struct FontImage
{
    std::vector<unsigned char> pixels;
    int width = 0;
    int height = 0;
};
/// `width` and `height` ask for a size (0: the engine's own); the image tells the size given.
/// Empty pixels when the engine rendered nothing.
FontImage renderFont(TVKitDocument* doc, const std::string& fontName, const std::string& text,
                     int width, int height, int orientation);
int getEditMode(TVKitDocument* doc);
void setViewTimezone(TVKitDocument* doc, int viewId, const std::string& timezone);
void setAccessibilityState(TVKitDocument* doc, int viewId, bool enabled);
void setViewReadOnly(TVKitDocument* doc, int viewId, bool readOnly);
void setAllowChangeComments(TVKitDocument* doc, int viewId, bool allow);
void setViewOptionText(TVKitDocument* doc, const std::string& option, const std::string& value);
void setAllowManageRedlines(TVKitDocument* doc, int viewId, bool allow);
bool getClipboardHasContents(TVKitDocument* doc);
int getPartIndex(TVKitDocument* doc, const std::string& part, int mode);

} // namespace ovkit
