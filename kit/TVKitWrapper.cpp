// The kit's C++ face of the engine kit interface.

#include "kit/TVKitWrapper.hpp"

#include "kit/KitCallbackTypes.hpp"

#include <cstdlib>

// The kit's callback numbers are the engine's.
#define SAME_NUMBER(NAME) static_assert(int(KIT_##NAME) == int(TVKIT_##NAME), #NAME)
SAME_NUMBER(CALLBACK_INVALIDATE_TILES);
SAME_NUMBER(CALLBACK_INVALIDATE_VISIBLE_CURSOR);
SAME_NUMBER(CALLBACK_TEXT_SELECTION);
SAME_NUMBER(CALLBACK_TEXT_SELECTION_START);
SAME_NUMBER(CALLBACK_TEXT_SELECTION_END);
SAME_NUMBER(CALLBACK_CURSOR_VISIBLE);
SAME_NUMBER(CALLBACK_GRAPHIC_SELECTION);
SAME_NUMBER(CALLBACK_HYPERLINK_CLICKED);
SAME_NUMBER(CALLBACK_STATE_CHANGED);
SAME_NUMBER(CALLBACK_STATUS_INDICATOR_START);
SAME_NUMBER(CALLBACK_STATUS_INDICATOR_SET_VALUE);
SAME_NUMBER(CALLBACK_STATUS_INDICATOR_FINISH);
SAME_NUMBER(CALLBACK_SEARCH_NOT_FOUND);
SAME_NUMBER(CALLBACK_DOCUMENT_SIZE_CHANGED);
SAME_NUMBER(CALLBACK_SET_PART);
SAME_NUMBER(CALLBACK_SEARCH_RESULT_SELECTION);
SAME_NUMBER(CALLBACK_KEMO_COMMAND_RESULT);
SAME_NUMBER(CALLBACK_CELL_CURSOR);
SAME_NUMBER(CALLBACK_MOUSE_POINTER);
SAME_NUMBER(CALLBACK_CELL_FORMULA);
SAME_NUMBER(CALLBACK_DOCUMENT_PASSWORD);
SAME_NUMBER(CALLBACK_DOCUMENT_PASSWORD_TO_MODIFY);
SAME_NUMBER(CALLBACK_ERROR);
SAME_NUMBER(CALLBACK_CONTEXT_MENU);
SAME_NUMBER(CALLBACK_INVALIDATE_VIEW_CURSOR);
SAME_NUMBER(CALLBACK_TEXT_VIEW_SELECTION);
SAME_NUMBER(CALLBACK_CELL_VIEW_CURSOR);
SAME_NUMBER(CALLBACK_GRAPHIC_VIEW_SELECTION);
SAME_NUMBER(CALLBACK_VIEW_CURSOR_VISIBLE);
SAME_NUMBER(CALLBACK_VIEW_LOCK);
SAME_NUMBER(CALLBACK_REDLINE_TABLE_SIZE_CHANGED);
SAME_NUMBER(CALLBACK_REDLINE_TABLE_ENTRY_MODIFIED);
SAME_NUMBER(CALLBACK_COMMENT);
SAME_NUMBER(CALLBACK_INVALIDATE_HEADER);
SAME_NUMBER(CALLBACK_CELL_ADDRESS);
SAME_NUMBER(CALLBACK_RULER_UPDATE);
SAME_NUMBER(CALLBACK_WINDOW);
SAME_NUMBER(CALLBACK_VALIDITY_LIST_BUTTON);
SAME_NUMBER(CALLBACK_CLIPBOARD_CHANGED);
SAME_NUMBER(CALLBACK_CONTEXT_CHANGED);
SAME_NUMBER(CALLBACK_SIGNATURE_STATUS);
SAME_NUMBER(CALLBACK_PROFILE_FRAME);
SAME_NUMBER(CALLBACK_CELL_SELECTION_AREA);
SAME_NUMBER(CALLBACK_CELL_AUTO_FILL_AREA);
SAME_NUMBER(CALLBACK_TABLE_SELECTED);
SAME_NUMBER(CALLBACK_REFERENCE_MARKS);
SAME_NUMBER(CALLBACK_JSDIALOG);
SAME_NUMBER(CALLBACK_CALC_FUNCTION_LIST);
SAME_NUMBER(CALLBACK_TAB_STOP_LIST);
SAME_NUMBER(CALLBACK_FORM_FIELD_BUTTON);
SAME_NUMBER(CALLBACK_INVALIDATE_SHEET_GEOMETRY);
SAME_NUMBER(CALLBACK_VALIDITY_INPUT_HELP);
SAME_NUMBER(CALLBACK_DOCUMENT_BACKGROUND_COLOR);
SAME_NUMBER(COMMAND_BLOCKED);
SAME_NUMBER(CALLBACK_SC_FOLLOW_JUMP);
SAME_NUMBER(CALLBACK_CONTENT_CONTROL);
SAME_NUMBER(CALLBACK_PRINT_RANGES);
SAME_NUMBER(CALLBACK_FONTS_MISSING);
SAME_NUMBER(CALLBACK_MEDIA_SHAPE);
SAME_NUMBER(CALLBACK_EXPORT_FILE);
SAME_NUMBER(CALLBACK_VIEW_RENDER_STATE);
SAME_NUMBER(CALLBACK_APPLICATION_BACKGROUND_COLOR);
SAME_NUMBER(CALLBACK_A11Y_FOCUS_CHANGED);
SAME_NUMBER(CALLBACK_A11Y_CARET_CHANGED);
SAME_NUMBER(CALLBACK_A11Y_TEXT_SELECTION_CHANGED);
SAME_NUMBER(CALLBACK_COLOR_PALETTES);
SAME_NUMBER(CALLBACK_DOCUMENT_PASSWORD_RESET);
SAME_NUMBER(CALLBACK_A11Y_FOCUSED_CELL_CHANGED);
SAME_NUMBER(CALLBACK_A11Y_EDITING_IN_SELECTION_STATE);
SAME_NUMBER(CALLBACK_A11Y_SELECTION_CHANGED);
SAME_NUMBER(CALLBACK_CORE_LOG);
SAME_NUMBER(CALLBACK_TOOLTIP);
SAME_NUMBER(CALLBACK_SHAPE_INNER_TEXT);
SAME_NUMBER(CALLBACK_VERTICAL_RULER_UPDATE);
SAME_NUMBER(CALLBACK_SHAPE_DRAG_PREVIEW);
SAME_NUMBER(CALLBACK_VECTOR_PRIMITIVES_DELTA);
SAME_NUMBER(CALLBACK_PRESENTATION_INFO);
SAME_NUMBER(CALLBACK_SLIDE_LINKS_CHANGED);
SAME_NUMBER(CALLBACK_REDLINE_RECORDING_FOR_ALL_VIEWS);
SAME_NUMBER(CALLBACK_USER_SETTINGS_PERSISTED);
#undef SAME_NUMBER

namespace ovkit
{

namespace
{

/// The engine's operation `slot` of `handle`, or EngineError when it cannot be called.
template <typename Handle, typename Table, typename Function>
Function operation(Handle* handle, Function Table::*slot, const char* name)
{
    if (handle == nullptr || handle->pClass == nullptr)
        throw EngineError(std::string(name) + ": no engine object");
    Function fn = handle->pClass->*slot;
    if (fn == nullptr)
        throw EngineError(std::string(name) + ": not provided by the engine");
    return fn;
}

#define KIT_OPERATION(KIT, NAME) operation(KIT, &TVKitClass::NAME, "TVKit::" #NAME)
#define DOC_OPERATION(DOC, NAME) operation(DOC, &TVKitDocumentClass::NAME, "TVKitDocument::" #NAME)

/// A text argument that may be absent.
const char* optionalText(const std::optional<std::string>& text)
{
    return text ? text->c_str() : nullptr;
}

/// The engine's returned text, if any, as an optional string; frees the engine's copy.
std::optional<std::string> takeOptionalText(char* text)
{
    if (text == nullptr)
        return std::nullopt;
    return takeText(text);
}

/// The engine's returned bytes as a string; frees the engine's copy.
std::string takeBytes(char* bytes, std::size_t size)
{
    if (bytes == nullptr)
        return {};
    std::string result(bytes, size);
    std::free(bytes);
    return result;
}

/// The engine's malloc'd pixels of width x height as an image (empty for none); frees them.
PixelImage takePixels(unsigned char* pixels, int width, int height)
{
    PixelImage image;
    if (pixels != nullptr && width > 0 && height > 0)
    {
        const std::size_t size =
            static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
        image.pixels.assign(pixels, pixels + size);
        image.width = width;
        image.height = height;
    }
    std::free(pixels);
    return image;
}

/// Pointers to the texts, null-terminated, for a list argument; they borrow `texts`.
std::vector<const char*> textPointers(const std::vector<std::string>& texts)
{
    std::vector<const char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (const std::string& text : texts)
        pointers.push_back(text.c_str());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

std::shared_ptr<TVKit> wrapKit(TVKit* kit)
{
    if (kit == nullptr)
        return {};
    return std::shared_ptr<TVKit>(kit,
                                  [](TVKit* object)
                                  {
                                      if (object->pClass != nullptr &&
                                          object->pClass->destroy != nullptr)
                                          object->pClass->destroy(object);
                                  });
}

std::shared_ptr<TVKitDocument> wrapDocument(TVKitDocument* doc)
{
    if (doc == nullptr)
        return {};
    return std::shared_ptr<TVKitDocument>(doc,
                                          [](TVKitDocument* object)
                                          {
                                              if (object->pClass != nullptr &&
                                                  object->pClass->destroy != nullptr)
                                                  object->pClass->destroy(object);
                                          });
}

std::string takeText(char* text)
{
    if (text == nullptr)
        return {};
    std::string result(text);
    std::free(text);
    return result;
}

// ---- the engine kit ----

std::string getError(TVKit* kit)
{
    return takeText(KIT_OPERATION(kit, getError)(kit));
}

std::shared_ptr<TVKitDocument> documentLoad(TVKit* kit, const std::string& url,
                                            const std::string& options)
{
    return wrapDocument(KIT_OPERATION(kit, documentLoad)(kit, url.c_str(), options.c_str()));
}

void registerCallback(TVKit* kit, TVKitCallback callback, void* data)
{
    KIT_OPERATION(kit, registerCallback)(kit, callback, data);
}

void setOptionalFeatures(TVKit* kit, std::uint64_t features)
{
    KIT_OPERATION(kit, setOptionalFeatures)(kit, features);
}

void setDocumentPassword(TVKit* kit, const std::string& url,
                         const std::optional<std::string>& password)
{
    KIT_OPERATION(kit, setDocumentPassword)(kit, url.c_str(), optionalText(password));
}

std::string getVersionText(TVKit* kit)
{
    return takeText(KIT_OPERATION(kit, getVersionText)(kit));
}

void runLoop(TVKit* kit, TVKitPollCallback pollCallback, TVKitWakeCallback wakeCallback, void* data)
{
    KIT_OPERATION(kit, runLoop)(kit, pollCallback, wakeCallback, data);
}

void sendDialogEvent(TVKit* kit, std::uint64_t windowId, const std::string& arguments)
{
    KIT_OPERATION(kit, sendDialogEvent)(kit, windowId, arguments.c_str());
}

void setOption(TVKit* kit, const std::string& option, const std::optional<std::string>& value)
{
    KIT_OPERATION(kit, setOption)(kit, option.c_str(), optionalText(value));
}

std::string extractLinkTargets(TVKit* kit, const std::string& filePath)
{
    return takeText(KIT_OPERATION(kit, extractLinkTargets)(kit, filePath.c_str()));
}

void trimMemory(TVKit* kit, int target)
{
    KIT_OPERATION(kit, trimMemory)(kit, target);
}

std::string extractDocumentStructure(TVKit* kit, const std::string& filePath,
                                     const std::string& filter)
{
    return takeText(
        KIT_OPERATION(kit, extractDocumentStructure)(kit, filePath.c_str(), filter.c_str()));
}

void registerAnyInputCallback(TVKit* kit, TVKitAnyInputCallback callback, void* data)
{
    KIT_OPERATION(kit, registerAnyInputCallback)(kit, callback, data);
}

void setSaveLocationPicker(TVKit* kit, TVKitSaveLocationPicker picker)
{
    KIT_OPERATION(kit, setSaveLocationPicker)(kit, picker);
}

void cancelScriptCall(TVKit* kit, std::string_view callId)
{
    const std::string id(callId);
    KIT_OPERATION(kit, cancelScriptCall)(kit, id.c_str());
}

void releaseScriptCallOwner(TVKit* kit, const void* owner)
{
    KIT_OPERATION(kit, releaseScriptCallOwner)(kit, owner);
}

bool hasLegacyScriptUse(TVKit* kit)
{
    return KIT_OPERATION(kit, hasLegacyScriptUse)(kit);
}

void setShowInFolderHandler(TVKit* kit, TVKitShowInFolderHandler handler, void* data)
{
    KIT_OPERATION(kit, setShowInFolderHandler)(kit, handler, data);
}

void setClipboardCallbacks(TVKit* kit, const TVKitClipboardCallbacks* callbacks)
{
    KIT_OPERATION(kit, setClipboardCallbacks)(kit, callbacks);
}

int setFilePickerCallback(TVKit* kit, const TVKitFilePickerCallbacks* callbacks)
{
    return KIT_OPERATION(kit, setFilePickerCallback)(kit, callbacks);
}

int translateDocument(TVKit* kit, const std::string& fromUrl, const std::string& toUrl,
                      const std::string& language)
{
    return KIT_OPERATION(kit, translateDocument)(kit, fromUrl.c_str(), toUrl.c_str(),
                                                 language.c_str());
}

ScriptResult executeScript(TVKit* kit, std::string_view script, std::string_view argument,
                           int number, TVKitScriptConsoleCallback console, void* consoleData,
                           TVKitScriptProxyCallback proxy, void* proxyData)
{
    const auto run = KIT_OPERATION(kit, executeScript);
    TVKitScriptResult raw{nullptr, nullptr, false};
    run(kit, script.data(), script.size(), argument.data(), argument.size(), number, console,
        consoleData, proxy, proxyData, &raw);
    ScriptResult result;
    result.ok = takeOptionalText(raw.ok);
    result.err = takeOptionalText(raw.err);
    result.legacyKemoApi = raw.legacyKemoApi;
    return result;
}

void returnProxyCall(TVKit* kit, std::string_view callId, std::string_view result)
{
    const std::string id(callId);
    KIT_OPERATION(kit, returnProxyCall)(kit, id.c_str(), result.data(), result.size());
}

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

// ---- selection text, clipboard, paste and insertion ----

std::string getTextSelectionSimple(TVKitDocument* doc, const std::string& mimeType)
{
    return takeText(DOC_OPERATION(doc, getTextSelectionSimple)(doc, mimeType.c_str()));
}

SelectionText getSelectionTypeAndText(TVKitDocument* doc, const std::string& mimeType)
{
    char* text = nullptr;
    SelectionText selection;
    selection.kind = DOC_OPERATION(doc, getSelectionTypeAndText)(doc, mimeType.c_str(), &text);
    selection.text = takeText(text);
    return selection;
}

std::vector<ClipboardItem> getClipboard(TVKitDocument* doc,
                                        const std::optional<std::vector<std::string>>& mimeTypes,
                                        bool flag)
{
    const auto get = DOC_OPERATION(doc, getClipboard);
    std::vector<const char*> wanted;
    if (mimeTypes)
        wanted = textPointers(*mimeTypes);
    TVKitClipboardItems raw{0, nullptr, nullptr, nullptr};
    const bool ok = get(doc, mimeTypes ? wanted.data() : nullptr, flag, &raw);

    std::vector<ClipboardItem> items;
    for (std::size_t i = 0; i < raw.count; ++i)
    {
        ClipboardItem item;
        item.mimeType = takeText(raw.mimeTypes ? raw.mimeTypes[i] : nullptr);
        item.content =
            takeBytes(raw.contents ? raw.contents[i] : nullptr, raw.sizes ? raw.sizes[i] : 0);
        if (ok)
            items.push_back(std::move(item));
    }
    std::free(raw.mimeTypes);
    std::free(raw.sizes);
    std::free(raw.contents);
    return items;
}

bool setClipboard(TVKitDocument* doc, const std::vector<ClipboardItem>& items)
{
    const auto set = DOC_OPERATION(doc, setClipboard);
    std::vector<const char*> mimeTypes;
    std::vector<std::size_t> sizes;
    std::vector<const char*> contents;
    for (const ClipboardItem& item : items)
    {
        mimeTypes.push_back(item.mimeType.c_str());
        sizes.push_back(item.content.size());
        contents.push_back(item.content.data());
    }
    return set(doc, items.size(), items.empty() ? nullptr : mimeTypes.data(),
               items.empty() ? nullptr : sizes.data(), items.empty() ? nullptr : contents.data());
}

bool paste(TVKitDocument* doc, const std::string& mimeType, std::string_view data)
{
    return DOC_OPERATION(doc, paste)(doc, mimeType.c_str(), data.data(), data.size());
}

int insertReadableFiles(TVKitDocument* doc, const std::vector<std::string>& fileUrls)
{
    const std::vector<const char*> urls = textPointers(fileUrls);
    return DOC_OPERATION(doc, insertReadableFiles)(doc, urls.data(), fileUrls.size());
}

bool importSlides(TVKitDocument* doc, const std::string& fileUrl, const std::string& options)
{
    return DOC_OPERATION(doc, importSlides)(doc, fileUrl.c_str(), options.c_str());
}

std::string renderShapeSelection(TVKitDocument* doc)
{
    char* image = nullptr;
    const std::size_t size = DOC_OPERATION(doc, renderShapeSelection)(doc, &image);
    return takeBytes(image, size);
}

PixelImage renderSearchResult(TVKitDocument* doc, const std::string& searchResult)
{
    int width = 0;
    int height = 0;
    unsigned char* pixels =
        DOC_OPERATION(doc, renderSearchResult)(doc, searchResult.c_str(), &width, &height);
    return takePixels(pixels, width, height);
}

// ---- windows and painting ----

void paintWindow(TVKitDocument* doc, std::uint64_t windowId, unsigned char* buffer, int x, int y,
                 int width, int height, double dpiScale, int viewId)
{
    DOC_OPERATION(doc, paintWindow)(doc, windowId, buffer, x, y, width, height, dpiScale, viewId);
}

void postWindow(TVKitDocument* doc, std::uint64_t windowId, int action,
                const std::optional<std::string>& data)
{
    DOC_OPERATION(doc, postWindow)(doc, windowId, action, optionalText(data));
}

void resizeWindow(TVKitDocument* doc, std::uint64_t windowId, int width, int height)
{
    DOC_OPERATION(doc, resizeWindow)(doc, windowId, width, height);
}

void paintTile(TVKitDocument* doc, unsigned char* canvas, std::size_t canvasSize, int canvasWidth,
               int canvasHeight, int tilePosX, int tilePosY, int tileWidth, int tileHeight)
{
    DOC_OPERATION(doc, paintTile)
    (doc, canvas, canvasSize, canvasWidth, canvasHeight, tilePosX, tilePosY, tileWidth, tileHeight);
}

void setClientZoom(TVKitDocument* doc, int tilePixelWidth, int tilePixelHeight, int tileTwipWidth,
                   int tileTwipHeight)
{
    DOC_OPERATION(doc, setClientZoom)
    (doc, tilePixelWidth, tilePixelHeight, tileTwipWidth, tileTwipHeight);
}

void setClientVisibleArea(TVKitDocument* doc, int x, int y, int width, int height)
{
    DOC_OPERATION(doc, setClientVisibleArea)(doc, x, y, width, height);
}

void setOutlineState(TVKitDocument* doc, bool column, int level, int index, bool hidden)
{
    DOC_OPERATION(doc, setOutlineState)(doc, column, level, index, hidden);
}

void notifyFirstTileSent(TVKitDocument* doc, int viewId)
{
    DOC_OPERATION(doc, notifyFirstTileSent)(doc, viewId);
}

// ---- accessibility, forms and signatures ----

std::string getA11yFocusedParagraph(TVKitDocument* doc)
{
    return takeText(DOC_OPERATION(doc, getA11yFocusedParagraph)(doc));
}

int getA11yCaretPosition(TVKitDocument* doc)
{
    return DOC_OPERATION(doc, getA11yCaretPosition)(doc);
}

void setA11yCaretInCell(TVKitDocument* doc, int row, int column, bool atEnd)
{
    DOC_OPERATION(doc, setA11yCaretInCell)(doc, row, column, atEnd);
}

void completeFunction(TVKitDocument* doc, const std::string& name)
{
    DOC_OPERATION(doc, completeFunction)(doc, name.c_str());
}

void sendFormFieldEvent(TVKitDocument* doc, const std::string& arguments)
{
    DOC_OPERATION(doc, sendFormFieldEvent)(doc, arguments.c_str());
}

void sendContentControlEvent(TVKitDocument* doc, const std::string& arguments)
{
    DOC_OPERATION(doc, sendContentControlEvent)(doc, arguments.c_str());
}

bool addCertificate(TVKitDocument* doc, const std::vector<unsigned char>& certificate)
{
    return DOC_OPERATION(doc, addCertificate)(doc, certificate.data(), certificate.size());
}

int getSignatureState(TVKitDocument* doc)
{
    return DOC_OPERATION(doc, getSignatureState)(doc);
}

// ---- presentations ----

std::string getPresentationInfo(TVKitDocument* doc)
{
    return takeText(DOC_OPERATION(doc, getPresentationInfo)(doc));
}

std::string getSlideLinks(TVKitDocument* doc)
{
    return takeText(DOC_OPERATION(doc, getSlideLinks)(doc));
}

int updateSlideLink(TVKitDocument* doc, const std::string& unit, const std::string& identifier,
                    const std::string& source, const std::string& sourceUrl,
                    const std::string& time, const std::string& name, std::string& notUpdated,
                    bool keep)
{
    char* missed = nullptr;
    const int updated = DOC_OPERATION(doc, updateSlideLink)(
        doc, unit.c_str(), identifier.c_str(), source.c_str(), sourceUrl.c_str(), time.c_str(),
        name.c_str(), &missed, keep);
    notUpdated = takeText(missed);
    return updated;
}

int updateSlideLinksFromSource(TVKitDocument* doc, const std::string& source,
                               const std::string& sourceUrl, const std::string& time,
                               std::string& notUpdated, bool keep)
{
    char* missed = nullptr;
    const int updated = DOC_OPERATION(doc, updateSlideLinksFromSource)(
        doc, source.c_str(), sourceUrl.c_str(), time.c_str(), &missed, keep);
    notUpdated = takeText(missed);
    return updated;
}

bool breakSlideLink(TVKitDocument* doc, const std::string& unit, const std::string& identifier,
                    bool deep)
{
    return DOC_OPERATION(doc, breakSlideLink)(doc, unit.c_str(), identifier.c_str(), deep);
}

bool keepSlideLinkSource(TVKitDocument* doc, const std::string& source, const std::string& name)
{
    return DOC_OPERATION(doc, keepSlideLinkSource)(doc, source.c_str(), name.c_str());
}

bool removeKeptSlideLinkSource(TVKitDocument* doc, const std::string& source)
{
    return DOC_OPERATION(doc, removeKeptSlideLinkSource)(doc, source.c_str());
}

bool exportSlides(TVKitDocument* doc, const std::string& exportList, const std::string& fileUrl)
{
    return DOC_OPERATION(doc, exportSlides)(doc, exportList.c_str(), fileUrl.c_str());
}

SlideRendering beginSlideRendering(TVKitDocument* doc, const std::string& slideHash, int part,
                                   int width, int height, bool renderBackground,
                                   bool renderMasterPage)
{
    SlideRendering rendering;
    rendering.width = width;
    rendering.height = height;
    rendering.ok = DOC_OPERATION(doc, beginSlideRendering)(doc, slideHash.c_str(), part,
                                                           &rendering.width, &rendering.height,
                                                           renderBackground, renderMasterPage);
    return rendering;
}

SlideLayer renderSlideLayer(TVKitDocument* doc, unsigned char* buffer, double devicePixelRatio)
{
    TVKitSlideLayer raw{true, false, nullptr};
    DOC_OPERATION(doc, renderSlideLayer)(doc, buffer, devicePixelRatio, &raw);
    SlideLayer layer;
    layer.done = raw.done;
    layer.isBitmap = raw.isBitmap;
    layer.description = takeText(raw.description);
    return layer;
}

void endSlideRendering(TVKitDocument* doc)
{
    DOC_OPERATION(doc, endSlideRendering)(doc);
}

} // namespace ovkit
