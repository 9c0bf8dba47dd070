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

#include "common/TileMode.hpp"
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
/// No value (std::nullopt) sets the option back to the engine's own default.
void setOption(TVKit* kit, const std::string& option, const std::optional<std::string>& value);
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
/// One item of a clipboard.
struct ClipboardItem
{
    std::string mimeType;
    std::string content;
};
/// What the engine offered the system clipboard last, one item per MIME type asked for (none:
/// every item); empty when the engine has nothing. Any thread, also while the loop runs.
std::vector<ClipboardItem> getClipboardContent(TVKit* kit,
                                               const std::vector<std::string>& mimeTypes);

/// What a script gave: its result (JSON text) or its error, when present.
struct ScriptResult
{
    std::optional<std::string> ok;
    std::optional<std::string> err;
    bool legacyKemoApi = false;
};
/// Runs a script; the engine may call both callbacks meanwhile, on this thread.
ScriptResult executeScript(TVKit* kit, std::string_view script, std::string_view argument,
                           int number, TVKitScriptConsoleCallback console, void* consoleData,
                           TVKitScriptProxyCallback proxy, void* proxyData);
/// Hands the client's answer of a proxied script call to the engine.
void returnProxyCall(TVKit* kit, std::string_view callId, std::string_view result);

// ---- an engine document (per-view operations act on the view last set with setView) ----

int getDocumentType(TVKitDocument* doc);
std::string getPart(TVKitDocument* doc);
/// TVKitTileMode of the painted pixels.
int getTileMode(TVKitDocument* doc);
void initializeForRendering(TVKitDocument* doc, const std::string& arguments);
void registerCallback(TVKitDocument* doc, TVKitCallback callback, void* data);
void postKemoCommand(TVKitDocument* doc, const std::string& command, const std::string& arguments,
                     bool notifyWhenFinished);
/// The command without arguments: the engine gets no argument text at all (null).
void postKemoCommand(TVKitDocument* doc, const std::string& command, bool notifyWhenFinished);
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

/// Pixels the engine rendered: 4 bytes each, premultiplied, alpha in the fourth byte, rows
/// top to bottom without padding.
struct PixelImage
{
    std::vector<unsigned char> pixels;
    int width = 0;
    int height = 0;
};
/// `width` and `height` ask for a size (0: the engine's own); the image tells the size given.
/// Empty pixels when the engine rendered nothing.
PixelImage renderFont(TVKitDocument* doc, const std::string& fontName, const std::string& text,
                      int width, int height, int orientation);
int getEditMode(TVKitDocument* doc);
void setViewTimezone(TVKitDocument* doc, int viewId, const std::string& timezone);
void setAccessibilityState(TVKitDocument* doc, int viewId, bool enabled);
void setViewReadOnly(TVKitDocument* doc, int viewId, bool readOnly);
void setAllowChangeComments(TVKitDocument* doc, int viewId, bool allow);
void setViewOptionText(TVKitDocument* doc, const std::string& option, const std::string& value);
void setAllowManageRedlines(TVKitDocument* doc, int viewId, bool allow);
/// Entry 84, which the shell calls on the paste keys of an account window (what it does is the
/// engine's).
void documentOperation84(TVKitDocument* doc);
bool getClipboardHasContents(TVKitDocument* doc);
int getPartIndex(TVKitDocument* doc, const std::string& part, int mode);

// ---- parts and geometry ----

int getParts(TVKitDocument* doc);
/// The text that names part `part` for setPartByText; empty when there is none.
std::string getPartIdentifier(TVKitDocument* doc, int part, int mode);
void setPartByText(TVKitDocument* doc, const std::string& part);
void selectPart(TVKitDocument* doc, const std::string& part, int select);
/// `section` -1 for none.
void moveSelectedParts(TVKitDocument* doc, int position, bool duplicate, int section);
/// A JSON object text about the part.
std::string getPartInfo(TVKitDocument* doc, int part);
/// "left, top, width, height" in twips per page, separated by ";".
std::string getPartRectangles(TVKitDocument* doc);

/// The document's size in twips.
struct DocumentSize
{
    std::int64_t width = 0;
    std::int64_t height = 0;
};
DocumentSize getDocumentSize(TVKitDocument* doc);
/// The last column and the last row of a spreadsheet part.
struct DataArea
{
    std::int64_t lastColumn = 0;
    std::int64_t lastRow = 0;
};
DataArea getDataArea(TVKitDocument* doc, int part);

/// Writes the document to `url`; no format or options (std::nullopt) leaves them to the engine.
bool saveAs(TVKitDocument* doc, const std::string& url, const std::optional<std::string>& format,
            const std::optional<std::string>& filterOptions);

// ---- input and selections ----

void postKeyEvent(TVKitDocument* doc, int type, int charCode, int keyCode);
void postMouseEvent(TVKitDocument* doc, int type, int x, int y, int count, int buttons,
                    int modifier);
void postExtTextInputEvent(TVKitDocument* doc, std::uint64_t windowId, int type,
                           const std::string& text);
void postWindowKeyEvent(TVKitDocument* doc, std::uint64_t windowId, int type, int charCode,
                        int keyCode);
void postWindowMouseEvent(TVKitDocument* doc, std::uint64_t windowId, int type, int x, int y,
                          int count, int buttons, int modifier);
void postWindowGestureEvent(TVKitDocument* doc, std::uint64_t windowId, const std::string& type,
                            int x, int y, int offset);
void removeTextContext(TVKitDocument* doc, std::uint64_t windowId, int before, int after);
void setTextSelection(TVKitDocument* doc, int type, int x, int y);
void setWindowTextSelection(TVKitDocument* doc, std::uint64_t windowId, bool swap, int x, int y);
void setGraphicSelection(TVKitDocument* doc, int type, int x, int y);
void resetSelection(TVKitDocument* doc);

// ---- objects ----

void setInPlaceObjectArea(TVKitDocument* doc, int x, int y, int width, int height);
void selectObjects(TVKitDocument* doc, const std::string& ids);
void setObjectPoints(TVKitDocument* doc, std::uint64_t objectId, const std::string& changes);
void setObjectGluePoint(TVKitDocument* doc, std::uint64_t objectId, int gluePointId, double x,
                        double y);
void insertObjectGluePoint(TVKitDocument* doc, std::uint64_t objectId, double x, double y);
void deleteObjectGluePoint(TVKitDocument* doc, std::uint64_t objectId, int gluePointId);
void setObjectGluePointWayOut(TVKitDocument* doc, std::uint64_t objectId, int gluePointId,
                              const std::string& way);
void setObjectGluePointDistance(TVKitDocument* doc, std::uint64_t objectId, int gluePointId,
                                bool keeps);
void setObjectGluePointFrom(TVKitDocument* doc, std::uint64_t objectId, int gluePointId, bool down,
                            const std::string& text);
void setObjectTransform(TVKitDocument* doc, const std::string& to, const std::string& as);
void setObjectControlPoint(TVKitDocument* doc, std::uint64_t objectId, int at, int x, int y,
                           bool withTheShape);
void setObjectHandle(TVKitDocument* doc, std::uint64_t objectId, int kind, int polygon, int point,
                     int at, int x, int y, bool ortho);
void cropObject(TVKitDocument* doc, std::uint64_t objectId, int x1, int y1, int x2, int y2);

// ---- selection text, clipboard, paste and insertion ----

std::string getTextSelectionSimple(TVKitDocument* doc, const std::string& mimeType);
/// The selection's kind (2: not sent as text) and its text.
struct SelectionText
{
    int kind = 0;
    std::string text;
};
SelectionText getSelectionTypeAndText(TVKitDocument* doc, const std::string& mimeType);
/// The clipboard's items in `mimeTypes` (std::nullopt: every format); empty on failure.
std::vector<ClipboardItem> getClipboard(TVKitDocument* doc,
                                        const std::optional<std::vector<std::string>>& mimeTypes,
                                        bool flag);
/// Replaces the view's engine clipboard; no items empties it.
bool setClipboard(TVKitDocument* doc, const std::vector<ClipboardItem>& items);
bool paste(TVKitDocument* doc, const std::string& mimeType, std::string_view data);
/// The number of files inserted.
int insertReadableFiles(TVKitDocument* doc, const std::vector<std::string>& fileUrls);
bool importSlides(TVKitDocument* doc, const std::string& fileUrl, const std::string& options);
/// The selected shapes as an SVG image; empty when there is none.
std::string renderShapeSelection(TVKitDocument* doc);
/// Empty pixels on failure.
PixelImage renderSearchResult(TVKitDocument* doc, const std::string& searchResult);

// ---- windows and painting ----

void paintWindow(TVKitDocument* doc, std::uint64_t windowId, unsigned char* buffer, int x, int y,
                 int width, int height, double dpiScale, int viewId);
/// `action` 0 close, 1 paste.
void postWindow(TVKitDocument* doc, std::uint64_t windowId, int action,
                const std::optional<std::string>& data);
void resizeWindow(TVKitDocument* doc, std::uint64_t windowId, int width, int height);
/// Paints an area (twips) of the view's current part into `canvas` (4 bytes per pixel).
void paintTile(TVKitDocument* doc, unsigned char* canvas, std::size_t canvasSize, int canvasWidth,
               int canvasHeight, int tilePosX, int tilePosY, int tileWidth, int tileHeight);
void setClientZoom(TVKitDocument* doc, int tilePixelWidth, int tilePixelHeight, int tileTwipWidth,
                   int tileTwipHeight);
void setClientVisibleArea(TVKitDocument* doc, int x, int y, int width, int height);
void setOutlineState(TVKitDocument* doc, bool column, int level, int index, bool hidden);
void notifyFirstTileSent(TVKitDocument* doc, int viewId);

// ---- accessibility, forms and signatures ----

std::string getA11yFocusedParagraph(TVKitDocument* doc);
int getA11yCaretPosition(TVKitDocument* doc);
void setA11yCaretInCell(TVKitDocument* doc, int row, int column, bool atEnd);
void completeFunction(TVKitDocument* doc, const std::string& name);
void sendFormFieldEvent(TVKitDocument* doc, const std::string& arguments);
void sendContentControlEvent(TVKitDocument* doc, const std::string& arguments);
bool addCertificate(TVKitDocument* doc, const std::vector<unsigned char>& certificate);
int getSignatureState(TVKitDocument* doc);

// ---- presentations ----

std::string getPresentationInfo(TVKitDocument* doc);
std::string getSlideLinks(TVKitDocument* doc);
/// The number of slides updated, negative on failure; `notUpdated` gets the engine's JSON
/// array of what it could not update (empty when none).
int updateSlideLink(TVKitDocument* doc, const std::string& unit, const std::string& identifier,
                    const std::string& source, const std::string& sourceUrl,
                    const std::string& time, const std::string& name, std::string& notUpdated,
                    bool keep);
int updateSlideLinksFromSource(TVKitDocument* doc, const std::string& source,
                               const std::string& sourceUrl, const std::string& time,
                               std::string& notUpdated, bool keep);
bool breakSlideLink(TVKitDocument* doc, const std::string& unit, const std::string& identifier,
                    bool deep);
bool keepSlideLinkSource(TVKitDocument* doc, const std::string& source, const std::string& name);
bool removeKeptSlideLinkSource(TVKitDocument* doc, const std::string& source);
bool exportSlides(TVKitDocument* doc, const std::string& exportList, const std::string& fileUrl);

/// A slide rendering begun: whether the slide can be rendered, and every layer's pixel size.
struct SlideRendering
{
    int width = 0;
    int height = 0;
    bool ok = false;
};
SlideRendering beginSlideRendering(TVKitDocument* doc, const std::string& slideHash, int part,
                                   int width, int height, bool renderBackground,
                                   bool renderMasterPage);
/// One layer: `buffer` holds width x height x 4 bytes (those of beginSlideRendering).
struct SlideLayer
{
    bool done = true;
    bool isBitmap = false;
    std::string description;
};
SlideLayer renderSlideLayer(TVKitDocument* doc, unsigned char* buffer, double devicePixelRatio);
void endSlideRendering(TVKitDocument* doc);

} // namespace ovkit
