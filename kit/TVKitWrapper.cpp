// The kit's C++ face of the engine kit interface: the shared handles and the engine kit's own
// calls (loading, options, scripts). A document's calls are in TVKitWrapperDocument.cpp (views,
// parts, input and objects) and TVKitWrapperContent.cpp (selections, the clipboard, insertion,
// painting, forms, signatures and presentations).

#include "kit/TVKitWrapper.hpp"

#include "kit/KitCallbackTypes.hpp"
#include "kit/TVKitWrapperInternal.hpp"

#include <cstdlib>

// The kit's callback numbers are the engine's.
#define SAME_NUMBER(NAME) static_assert(int(KIT_##NAME) == int(TVKIT_##NAME), #NAME)
// SAME_NUMBER puts KIT_ and TVKIT_ before the name and compares the two constants while compiling,
// so these lines cost nothing at run time. For CALLBACK_TEXT_SELECTION it checks
// KIT_CALLBACK_TEXT_SELECTION against TVKIT_CALLBACK_TEXT_SELECTION, and a mismatch stops the
// build with that name as the message. A callback number without a line here is not compared, so a
// new one needs its own line.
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
// The macro adds just the KIT_ and TVKIT_ prefixes, so this name is written without CALLBACK_, as
// both constants lack that part.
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

using namespace internal;

// Each call starts a separate ownership count, so a raw handle may be wrapped once; wrapping it
// again would run destroy twice on one object. Further owners must copy the returned shared_ptr.
std::shared_ptr<TVKit> wrapKit(TVKit* kit)
{
    // A shared_ptr built from a null pointer with a deleter still runs that deleter, which would
    // then read pClass through null. Returning an empty reference avoids that.
    if (kit == nullptr)
        return {};
    return std::shared_ptr<TVKit>(kit,
                                  [](TVKit* object)
                                  {
                                      // The deleter runs when the last owner lets go, where an
                                      // exception must not escape. It therefore tests the table
                                      // itself and does nothing when there is no destroy entry,
                                      // instead of going through KIT_OPERATION, which can throw.
                                      if (object->pClass != nullptr &&
                                          object->pClass->destroy != nullptr)
                                          object->pClass->destroy(object);
                                  });
}

// Works as wrapKit does, with the document's own table. The handle holds the document alone and
// does not keep the kit alive.
std::shared_ptr<TVKitDocument> wrapDocument(TVKitDocument* doc)
{
    // Null is the normal outcome of a refused load, so it becomes an empty reference here and not
    // an exception.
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

// Takes over the buffer: after the call the caller's pointer is dangling and must not be read or
// freed again. The buffer has to come from the malloc family, because it is released with
// std::free.
std::string takeText(char* text)
{
    if (text == nullptr)
        return {};
    // The copy must be made before the free. It ends at the first zero byte, so data that may
    // contain zeros goes through a call that also takes a size, such as takeBytes.
    std::string result(text);
    std::free(text);
    return result;
}

// ---- the engine kit ----

std::string getError(TVKit* kit)
{
    return takeText(KIT_OPERATION(kit, getError)(kit));
}

// There are two ways to fail: an unreachable engine throws EngineError, while a refused load
// returns an empty reference. Callers must test the reference before using it.
std::shared_ptr<TVKitDocument> documentLoad(TVKit* kit, const std::string& url,
                                            const std::string& options)
{
    return wrapDocument(KIT_OPERATION(kit, documentLoad)(kit, url.c_str(), options.c_str()));
}

// The document has an overload of the same name, chosen by the type of the first argument. The
// data pointer is handed on as it is, so whoever registers it keeps it valid for as long as
// callbacks can come.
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
    // No password and an empty password are different answers here, so callers pass std::nullopt,
    // not an empty string, to say that none will be given.
    KIT_OPERATION(kit, setDocumentPassword)(kit, url.c_str(), optionalText(password));
}

std::string getVersionText(TVKit* kit)
{
    return takeText(KIT_OPERATION(kit, getVersionText)(kit));
}

void runLoop(TVKit* kit, TVKitPollCallback pollCallback, TVKitWakeCallback wakeCallback, void* data)
{
    // This call blocks the calling thread, and both callbacks and their data must stay valid until
    // it returns.
    KIT_OPERATION(kit, runLoop)(kit, pollCallback, wakeCallback, data);
}

void sendDialogEvent(TVKit* kit, std::uint64_t windowId, const std::string& arguments)
{
    KIT_OPERATION(kit, sendDialogEvent)(kit, windowId, arguments.c_str());
}

void setOption(TVKit* kit, const std::string& option, const std::optional<std::string>& value)
{
    // An empty string is still a value; std::nullopt alone asks for the default.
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
    // The engine takes the id as zero-terminated text, which a string_view does not promise. A
    // view of the first four characters of "id-7,rest" would otherwise be read as the whole
    // "id-7,rest"; the copy ends after "id-7" and lives until the call returns.
    const std::string id(callId);
    KIT_OPERATION(kit, cancelScriptCall)(kit, id.c_str());
}

void releaseScriptCallOwner(TVKit* kit, const void* owner)
{
    // The owner is passed on as a bare address and is not dereferenced here.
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
    // The operation is looked up first, so an unreachable engine throws before any result is
    // prepared.
    const auto run = KIT_OPERATION(kit, executeScript);
    // Starting from null and false means that a field the engine leaves alone reads as absent, not
    // as a stray pointer to be freed.
    TVKitScriptResult raw{nullptr, nullptr, false};
    // Script and argument travel with their lengths, so these views need no terminator and no
    // copy.
    run(kit, script.data(), script.size(), argument.data(), argument.size(), number, console,
        consoleData, proxy, proxyData, &raw);
    ScriptResult result;
    // Both texts are taken whatever the outcome, so that neither engine copy is left behind. The
    // raw pointers must not be used after this.
    result.ok = takeOptionalText(raw.ok);
    result.err = takeOptionalText(raw.err);
    result.legacyKemoApi = raw.legacyKemoApi;
    return result;
}

void returnProxyCall(TVKit* kit, std::string_view callId, std::string_view result)
{
    // Only the id needs a terminated copy; the result goes with its size and may contain zero
    // bytes.
    const std::string id(callId);
    KIT_OPERATION(kit, returnProxyCall)(kit, id.c_str(), result.data(), result.size());
}

} // namespace ovkit
