// The engine wrapper's calls on a document: its type and views, its parts and geometry, input
// and selections, and objects (see TVKitWrapper.hpp).

#include "kit/TVKitWrapper.hpp"

#include "kit/TVKitWrapperInternal.hpp"

namespace ovkit
{

using namespace internal;

// ---- an engine document ----

int getDocumentType(TVKitDocument* doc)
{
    return DOC_OPERATION(doc, getDocumentType)(doc);
}

std::string getPart(TVKitDocument* doc)
{
    return takeText(DOC_OPERATION(doc, getPart)(doc));
}

int getTileMode(TVKitDocument* doc)
{
    return DOC_OPERATION(doc, getTileMode)(doc);
}

void initializeForRendering(TVKitDocument* doc, const std::string& arguments)
{
    DOC_OPERATION(doc, initializeForRendering)(doc, arguments.c_str());
}

void registerCallback(TVKitDocument* doc, TVKitCallback callback, void* data)
{
    DOC_OPERATION(doc, registerCallback)(doc, callback, data);
}

void postKemoCommand(TVKitDocument* doc, const std::string& command, const std::string& arguments,
                     bool notifyWhenFinished)
{
    DOC_OPERATION(doc, postKemoCommand)
    (doc, command.c_str(), arguments.c_str(), notifyWhenFinished);
}

void postKemoCommand(TVKitDocument* doc, const std::string& command, bool notifyWhenFinished)
{
    DOC_OPERATION(doc, postKemoCommand)(doc, command.c_str(), nullptr, notifyWhenFinished);
}

std::string getCommandValues(TVKitDocument* doc, const std::string& command)
{
    return takeText(DOC_OPERATION(doc, getCommandValues)(doc, command.c_str()));
}

void destroyView(TVKitDocument* doc, int viewId)
{
    DOC_OPERATION(doc, destroyView)(doc, viewId);
}

void setView(TVKitDocument* doc, int viewId)
{
    DOC_OPERATION(doc, setView)(doc, viewId);
}

int getView(TVKitDocument* doc)
{
    return DOC_OPERATION(doc, getView)(doc);
}

int getViewsCount(TVKitDocument* doc)
{
    return DOC_OPERATION(doc, getViewsCount)(doc);
}

void paintPartTile(TVKitDocument* doc, unsigned char* canvas, std::size_t canvasSize,
                   const std::string& part, int mode, int canvasWidth, int canvasHeight,
                   int tilePosX, int tilePosY, int tileWidth, int tileHeight, bool singleTile)
{
    DOC_OPERATION(doc, paintPartTile)
    (doc, canvas, canvasSize, part.c_str(), mode, canvasWidth, canvasHeight, tilePosX, tilePosY,
     tileWidth, tileHeight, singleTile);
}

std::vector<int> getViewIds(TVKitDocument* doc)
{
    const auto getIds = DOC_OPERATION(doc, getViewIds);
    // The count can grow between the two calls: ask again with room for the new count.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        const int count = getViewsCount(doc);
        if (count <= 0)
            return {};
        std::vector<int> ids(static_cast<std::size_t>(count));
        if (getIds(doc, ids.data(), ids.size()))
        {
            // Views may also have gone meanwhile: the engine fills only as many as it has.
            const int now = getViewsCount(doc);
            if (now >= 0 && static_cast<std::size_t>(now) < ids.size())
                ids.resize(static_cast<std::size_t>(now));
            return ids;
        }
    }
    return {};
}

void setViewLanguage(TVKitDocument* doc, int viewId, const std::string& language)
{
    DOC_OPERATION(doc, setViewLanguage)(doc, viewId, language.c_str());
}

int createView(TVKitDocument* doc, const std::string& options)
{
    return DOC_OPERATION(doc, createView)(doc, options.c_str());
}

void sendDialogEvent(TVKitDocument* doc, std::uint64_t windowId, const std::string& arguments)
{
    DOC_OPERATION(doc, sendDialogEvent)(doc, windowId, arguments.c_str());
}

PixelImage renderFont(TVKitDocument* doc, const std::string& fontName, const std::string& text,
                      int width, int height, int orientation)
{
    unsigned char* pixels = DOC_OPERATION(doc, renderFont)(doc, fontName.c_str(), text.c_str(),
                                                           &width, &height, orientation);
    return takePixels(pixels, width, height);
}

int getEditMode(TVKitDocument* doc)
{
    return DOC_OPERATION(doc, getEditMode)(doc);
}

void setViewTimezone(TVKitDocument* doc, int viewId, const std::string& timezone)
{
    DOC_OPERATION(doc, setViewTimezone)(doc, viewId, timezone.c_str());
}

void setAccessibilityState(TVKitDocument* doc, int viewId, bool enabled)
{
    DOC_OPERATION(doc, setAccessibilityState)(doc, viewId, enabled);
}

void setViewReadOnly(TVKitDocument* doc, int viewId, bool readOnly)
{
    DOC_OPERATION(doc, setViewReadOnly)(doc, viewId, readOnly);
}

void setAllowChangeComments(TVKitDocument* doc, int viewId, bool allow)
{
    DOC_OPERATION(doc, setAllowChangeComments)(doc, viewId, allow);
}

void setViewOptionText(TVKitDocument* doc, const std::string& option, const std::string& value)
{
    DOC_OPERATION(doc, setViewOptionText)(doc, option.c_str(), value.c_str());
}

void setAllowManageRedlines(TVKitDocument* doc, int viewId, bool allow)
{
    DOC_OPERATION(doc, setAllowManageRedlines)(doc, viewId, allow);
}

void documentOperation84(TVKitDocument* doc)
{
    DOC_OPERATION(doc, documentOperation84)(doc);
}

bool getClipboardHasContents(TVKitDocument* doc)
{
    return DOC_OPERATION(doc, getClipboardHasContents)(doc);
}

int getPartIndex(TVKitDocument* doc, const std::string& part, int mode)
{
    return DOC_OPERATION(doc, getPartIndex)(doc, part.c_str(), mode);
}

// ---- parts and geometry ----

int getParts(TVKitDocument* doc)
{
    return DOC_OPERATION(doc, getParts)(doc);
}

std::string getPartIdentifier(TVKitDocument* doc, int part, int mode)
{
    return takeText(DOC_OPERATION(doc, getPartIdentifier)(doc, part, mode));
}

void setPartByText(TVKitDocument* doc, const std::string& part)
{
    DOC_OPERATION(doc, setPartByText)(doc, part.c_str());
}

void selectPart(TVKitDocument* doc, const std::string& part, int select)
{
    DOC_OPERATION(doc, selectPart)(doc, part.c_str(), select);
}

void moveSelectedParts(TVKitDocument* doc, int position, bool duplicate, int section)
{
    DOC_OPERATION(doc, moveSelectedParts)(doc, position, duplicate, section);
}

std::string getPartInfo(TVKitDocument* doc, int part)
{
    return takeText(DOC_OPERATION(doc, getPartInfo)(doc, part));
}

std::string getPartRectangles(TVKitDocument* doc)
{
    return takeText(DOC_OPERATION(doc, getPartRectangles)(doc));
}

DocumentSize getDocumentSize(TVKitDocument* doc)
{
    DocumentSize size;
    DOC_OPERATION(doc, getDocumentSize)(doc, &size.width, &size.height);
    return size;
}

DataArea getDataArea(TVKitDocument* doc, int part)
{
    DataArea area;
    DOC_OPERATION(doc, getDataArea)(doc, part, &area.lastColumn, &area.lastRow);
    return area;
}

bool saveAs(TVKitDocument* doc, const std::string& url, const std::optional<std::string>& format,
            const std::optional<std::string>& filterOptions)
{
    return DOC_OPERATION(doc, saveAs)(doc, url.c_str(), optionalText(format),
                                      optionalText(filterOptions));
}

// ---- input and selections ----

void postKeyEvent(TVKitDocument* doc, int type, int charCode, int keyCode)
{
    DOC_OPERATION(doc, postKeyEvent)(doc, type, charCode, keyCode);
}

void postMouseEvent(TVKitDocument* doc, int type, int x, int y, int count, int buttons,
                    int modifier)
{
    DOC_OPERATION(doc, postMouseEvent)(doc, type, x, y, count, buttons, modifier);
}

void postExtTextInputEvent(TVKitDocument* doc, std::uint64_t windowId, int type,
                           const std::string& text)
{
    DOC_OPERATION(doc, postExtTextInputEvent)(doc, windowId, type, text.c_str());
}

void postWindowKeyEvent(TVKitDocument* doc, std::uint64_t windowId, int type, int charCode,
                        int keyCode)
{
    DOC_OPERATION(doc, postWindowKeyEvent)(doc, windowId, type, charCode, keyCode);
}

void postWindowMouseEvent(TVKitDocument* doc, std::uint64_t windowId, int type, int x, int y,
                          int count, int buttons, int modifier)
{
    DOC_OPERATION(doc, postWindowMouseEvent)(doc, windowId, type, x, y, count, buttons, modifier);
}

void postWindowGestureEvent(TVKitDocument* doc, std::uint64_t windowId, const std::string& type,
                            int x, int y, int offset)
{
    DOC_OPERATION(doc, postWindowGestureEvent)(doc, windowId, type.c_str(), x, y, offset);
}

void removeTextContext(TVKitDocument* doc, std::uint64_t windowId, int before, int after)
{
    DOC_OPERATION(doc, removeTextContext)(doc, windowId, before, after);
}

void setTextSelection(TVKitDocument* doc, int type, int x, int y)
{
    DOC_OPERATION(doc, setTextSelection)(doc, type, x, y);
}

void setWindowTextSelection(TVKitDocument* doc, std::uint64_t windowId, bool swap, int x, int y)
{
    DOC_OPERATION(doc, setWindowTextSelection)(doc, windowId, swap, x, y);
}

void setGraphicSelection(TVKitDocument* doc, int type, int x, int y)
{
    DOC_OPERATION(doc, setGraphicSelection)(doc, type, x, y);
}

void resetSelection(TVKitDocument* doc)
{
    DOC_OPERATION(doc, resetSelection)(doc);
}

// ---- objects ----

void setInPlaceObjectArea(TVKitDocument* doc, int x, int y, int width, int height)
{
    DOC_OPERATION(doc, setInPlaceObjectArea)(doc, x, y, width, height);
}

void selectObjects(TVKitDocument* doc, const std::string& ids)
{
    DOC_OPERATION(doc, selectObjects)(doc, ids.c_str());
}

void setObjectPoints(TVKitDocument* doc, std::uint64_t objectId, const std::string& changes)
{
    DOC_OPERATION(doc, setObjectPoints)(doc, objectId, changes.c_str());
}

void setObjectGluePoint(TVKitDocument* doc, std::uint64_t objectId, int gluePointId, double x,
                        double y)
{
    DOC_OPERATION(doc, setObjectGluePoint)(doc, objectId, gluePointId, x, y);
}

void insertObjectGluePoint(TVKitDocument* doc, std::uint64_t objectId, double x, double y)
{
    DOC_OPERATION(doc, insertObjectGluePoint)(doc, objectId, x, y);
}

void deleteObjectGluePoint(TVKitDocument* doc, std::uint64_t objectId, int gluePointId)
{
    DOC_OPERATION(doc, deleteObjectGluePoint)(doc, objectId, gluePointId);
}

void setObjectGluePointWayOut(TVKitDocument* doc, std::uint64_t objectId, int gluePointId,
                              const std::string& way)
{
    DOC_OPERATION(doc, setObjectGluePointWayOut)(doc, objectId, gluePointId, way.c_str());
}

void setObjectGluePointDistance(TVKitDocument* doc, std::uint64_t objectId, int gluePointId,
                                bool keeps)
{
    DOC_OPERATION(doc, setObjectGluePointDistance)(doc, objectId, gluePointId, keeps);
}

void setObjectGluePointFrom(TVKitDocument* doc, std::uint64_t objectId, int gluePointId, bool down,
                            const std::string& text)
{
    DOC_OPERATION(doc, setObjectGluePointFrom)(doc, objectId, gluePointId, down, text.c_str());
}

void setObjectTransform(TVKitDocument* doc, const std::string& to, const std::string& as)
{
    DOC_OPERATION(doc, setObjectTransform)(doc, to.c_str(), as.c_str());
}

void setObjectControlPoint(TVKitDocument* doc, std::uint64_t objectId, int at, int x, int y,
                           bool withTheShape)
{
    DOC_OPERATION(doc, setObjectControlPoint)(doc, objectId, at, x, y, withTheShape);
}

void setObjectHandle(TVKitDocument* doc, std::uint64_t objectId, int kind, int polygon, int point,
                     int at, int x, int y, bool ortho)
{
    DOC_OPERATION(doc, setObjectHandle)(doc, objectId, kind, polygon, point, at, x, y, ortho);
}

void cropObject(TVKitDocument* doc, std::uint64_t objectId, int x1, int y1, int x2, int y2)
{
    DOC_OPERATION(doc, cropObject)(doc, objectId, x1, y1, x2, y2);
}

} // namespace ovkit
