/*
 * The document engine's kit interface: what the document kit calls in the engine library and
 * what the engine calls back.
 *
 * The engine library exports an entry (`tvkit_hook_2`, or the older `tvkit_hook`) that returns
 * the engine kit, `TVKit`, one per process. The kit loads documents, each a `TVKitDocument`.
 * Both objects begin with a pointer to their operation table: entry 0 is the deleting
 * destructor, entry N operation N. The numbers are fixed; a slot marked reserved has no
 * operation yet and is null. Per-view document operations act on the view last selected with
 * `setView`.
 *
 * Ownership: texts and buffers passed in are borrowed for the call. Texts returned as `char*`
 * and buffers returned as `unsigned char*` are allocated with malloc() and belong to the
 * caller, who frees them with free(); null means "none". A returned `TVKitDocument*` belongs to
 * the caller and is released with its entry 0.
 *
 * Threads: the kit and its documents are used from the thread that runs `runLoop` (and, before
 * that, from the thread that made the kit). The engine calls the registered callbacks from that
 * thread or from threads of its own; the poll callback only from the `runLoop` thread; the wake
 * callback from any thread.
 *
 * Plain C: no exception may cross this interface in either direction.
 */
#ifndef TARVELDESK_PLATFORM_ENGINE_TVKIT_H
#define TARVELDESK_PLATFORM_ENGINE_TVKIT_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

/* Functions and data of the engine library that are found by name. */
#define TVKIT_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define TVKIT_BEGIN_DECLS                                                                          \
    extern "C"                                                                                     \
    {
#define TVKIT_END_DECLS }
#else
#define TVKIT_BEGIN_DECLS
#define TVKIT_END_DECLS
#endif

TVKIT_BEGIN_DECLS

typedef struct TVKit TVKit;
typedef struct TVKitDocument TVKitDocument;
typedef struct TVKitClass TVKitClass;
typedef struct TVKitDocumentClass TVKitDocumentClass;

/*
 * The callback types, 0 to 79. The kit's own enumeration of the same numbers is
 * `TVKitCallbackType` (kit/KitCallbackTypes.hpp).
 */
enum
{
    TVKIT_CALLBACK_INVALIDATE_TILES = 0,
    TVKIT_CALLBACK_INVALIDATE_VISIBLE_CURSOR = 1,
    TVKIT_CALLBACK_TEXT_SELECTION = 2,
    TVKIT_CALLBACK_TEXT_SELECTION_START = 3,
    TVKIT_CALLBACK_TEXT_SELECTION_END = 4,
    TVKIT_CALLBACK_CURSOR_VISIBLE = 5,
    TVKIT_CALLBACK_GRAPHIC_SELECTION = 6,
    TVKIT_CALLBACK_HYPERLINK_CLICKED = 7,
    TVKIT_CALLBACK_STATE_CHANGED = 8,
    TVKIT_CALLBACK_STATUS_INDICATOR_START = 9,
    TVKIT_CALLBACK_STATUS_INDICATOR_SET_VALUE = 10,
    TVKIT_CALLBACK_STATUS_INDICATOR_FINISH = 11,
    TVKIT_CALLBACK_SEARCH_NOT_FOUND = 12,
    TVKIT_CALLBACK_DOCUMENT_SIZE_CHANGED = 13,
    TVKIT_CALLBACK_SET_PART = 14,
    TVKIT_CALLBACK_SEARCH_RESULT_SELECTION = 15,
    TVKIT_CALLBACK_KEMO_COMMAND_RESULT = 16,
    TVKIT_CALLBACK_CELL_CURSOR = 17,
    TVKIT_CALLBACK_MOUSE_POINTER = 18,
    TVKIT_CALLBACK_CELL_FORMULA = 19,
    TVKIT_CALLBACK_DOCUMENT_PASSWORD = 20,
    TVKIT_CALLBACK_DOCUMENT_PASSWORD_TO_MODIFY = 21,
    TVKIT_CALLBACK_ERROR = 22,
    TVKIT_CALLBACK_CONTEXT_MENU = 23,
    TVKIT_CALLBACK_INVALIDATE_VIEW_CURSOR = 24,
    TVKIT_CALLBACK_TEXT_VIEW_SELECTION = 25,
    TVKIT_CALLBACK_CELL_VIEW_CURSOR = 26,
    TVKIT_CALLBACK_GRAPHIC_VIEW_SELECTION = 27,
    TVKIT_CALLBACK_VIEW_CURSOR_VISIBLE = 28,
    TVKIT_CALLBACK_VIEW_LOCK = 29,
    TVKIT_CALLBACK_REDLINE_TABLE_SIZE_CHANGED = 30,
    TVKIT_CALLBACK_REDLINE_TABLE_ENTRY_MODIFIED = 31,
    TVKIT_CALLBACK_COMMENT = 32,
    TVKIT_CALLBACK_INVALIDATE_HEADER = 33,
    TVKIT_CALLBACK_CELL_ADDRESS = 34,
    TVKIT_CALLBACK_RULER_UPDATE = 35,
    TVKIT_CALLBACK_WINDOW = 36,
    TVKIT_CALLBACK_VALIDITY_LIST_BUTTON = 37,
    TVKIT_CALLBACK_CLIPBOARD_CHANGED = 38,
    TVKIT_CALLBACK_CONTEXT_CHANGED = 39,
    TVKIT_CALLBACK_SIGNATURE_STATUS = 40,
    TVKIT_CALLBACK_PROFILE_FRAME = 41,
    TVKIT_CALLBACK_CELL_SELECTION_AREA = 42,
    TVKIT_CALLBACK_CELL_AUTO_FILL_AREA = 43,
    TVKIT_CALLBACK_TABLE_SELECTED = 44,
    TVKIT_CALLBACK_REFERENCE_MARKS = 45,
    TVKIT_CALLBACK_JSDIALOG = 46,
    TVKIT_CALLBACK_CALC_FUNCTION_LIST = 47,
    TVKIT_CALLBACK_TAB_STOP_LIST = 48,
    TVKIT_CALLBACK_FORM_FIELD_BUTTON = 49,
    TVKIT_CALLBACK_INVALIDATE_SHEET_GEOMETRY = 50,
    TVKIT_CALLBACK_VALIDITY_INPUT_HELP = 51,
    TVKIT_CALLBACK_DOCUMENT_BACKGROUND_COLOR = 52,
    TVKIT_COMMAND_BLOCKED = 53,
    TVKIT_CALLBACK_SC_FOLLOW_JUMP = 54,
    TVKIT_CALLBACK_CONTENT_CONTROL = 55,
    TVKIT_CALLBACK_PRINT_RANGES = 56,
    TVKIT_CALLBACK_FONTS_MISSING = 57,
    TVKIT_CALLBACK_MEDIA_SHAPE = 58,
    TVKIT_CALLBACK_EXPORT_FILE = 59,
    TVKIT_CALLBACK_VIEW_RENDER_STATE = 60,
    TVKIT_CALLBACK_APPLICATION_BACKGROUND_COLOR = 61,
    TVKIT_CALLBACK_A11Y_FOCUS_CHANGED = 62,
    TVKIT_CALLBACK_A11Y_CARET_CHANGED = 63,
    TVKIT_CALLBACK_A11Y_TEXT_SELECTION_CHANGED = 64,
    TVKIT_CALLBACK_COLOR_PALETTES = 65,
    TVKIT_CALLBACK_DOCUMENT_PASSWORD_RESET = 66,
    TVKIT_CALLBACK_A11Y_FOCUSED_CELL_CHANGED = 67,
    TVKIT_CALLBACK_A11Y_EDITING_IN_SELECTION_STATE = 68,
    TVKIT_CALLBACK_A11Y_SELECTION_CHANGED = 69,
    TVKIT_CALLBACK_CORE_LOG = 70,
    TVKIT_CALLBACK_TOOLTIP = 71,
    TVKIT_CALLBACK_SHAPE_INNER_TEXT = 72,
    TVKIT_CALLBACK_VERTICAL_RULER_UPDATE = 73,
    TVKIT_CALLBACK_SHAPE_DRAG_PREVIEW = 74,
    TVKIT_CALLBACK_VECTOR_PRIMITIVES_DELTA = 75,
    TVKIT_CALLBACK_PRESENTATION_INFO = 76,
    TVKIT_CALLBACK_SLIDE_LINKS_CHANGED = 77,
    TVKIT_CALLBACK_REDLINE_RECORDING_FOR_ALL_VIEWS = 78,
    TVKIT_CALLBACK_USER_SETTINGS_PERSISTED = 79
};

/* The number of callback types: every type is below it. */
#define TVKIT_CALLBACK_TYPE_COUNT 80

/*
 * An engine callback: `type` one of the numbers above, `payload` a UTF-8 text or null, `data`
 * the pointer given when the callback was registered. One is registered per process
 * (TVKitClass.registerCallback) and one per view (TVKitDocumentClass.registerCallback); a null
 * callback clears it.
 */
typedef void (*TVKitCallback)(int type, const char* payload, void* data);

/*
 * The main loop's poll callback: serve the caller's work for at most `timeoutMicroS`
 * microseconds (negative: no limit of the engine's own) and return. The result is reserved (0).
 */
typedef int (*TVKitPollCallback)(void* data, int timeoutMicroS);

/* Makes a running poll callback return soon. Any thread. */
typedef void (*TVKitWakeCallback)(void* data);

/* Asks whether input is waiting for the engine. */
typedef bool (*TVKitAnyInputCallback)(void* data);

/*
 * Asks the user where to save the document at `documentUrl`: writes a NUL-terminated UTF-8
 * "file:" URL, or an empty text, into `buffer`, never more than `bufferSize` bytes.
 */
typedef void (*TVKitSaveLocationPicker)(const char* documentUrl, char* buffer, size_t bufferSize);

/* Shows the file at `fileUrl` in the system's file manager. */
typedef void (*TVKitShowInFolderHandler)(const char* fileUrl, void* data);

/* The system clipboard, as the engine uses it. The table stays valid for the process's life. */
typedef struct TVKitClipboardCallbacks
{
    /* The engine offers these MIME types (a null-terminated list, or null for none). */
    void (*setClipboardMimeTypes)(const char* const* mimeTypes);
    /* Whether the clipboard still holds what the engine offered last. */
    bool (*isClipboardOwner)(void);
    /* The MIME types the clipboard can give now: a malloc'd null-terminated list of malloc'd
     * texts, freed by the engine; null for none. */
    char** (*listClipboardMimeTypes)(void);
    /* The clipboard's data for `mimeType`: true and a malloc'd buffer (freed by the engine)
     * with its size; false when there is none. */
    bool (*readClipboardData)(const char* mimeType, char** data, size_t* size);
} TVKitClipboardCallbacks;

/* One file type of a file-open request: its display name and its pattern. */
typedef struct TVKitFilePickerFilter
{
    const char* name;
    const char* pattern;
} TVKitFilePickerFilter;

/* Completes a file-open request with the chosen file's URL, or null when nothing was chosen. */
typedef void (*TVKitFilePickerCompletion)(void* completionData, const char* fileUrl);

/* The system's file-open dialog, as the engine uses it. The table stays valid for the
 * process's life. */
typedef struct TVKitFilePickerCallbacks
{
    /* Posts a request; nonzero when it was posted (the completion then runs exactly once). */
    int (*requestFilePick)(const char* title, const TVKitFilePickerFilter* filters,
                           size_t filterCount, TVKitFilePickerCompletion completion,
                           void* completionData);
} TVKitFilePickerCallbacks;

/* ---- scripts ---- */

/* A script's console output: two texts (each with its length, not NUL-terminated). */
typedef void (*TVKitScriptConsoleCallback)(void* data, const char* first, size_t firstLength,
                                           const char* second, size_t secondLength);

/* A call that a running script makes on the client's side (a JSON text, not NUL-terminated). */
typedef void (*TVKitScriptProxyCallback)(void* data, const char* message, size_t length);

/* What a script gave: its result and its error (malloc'd, the caller frees them; null when
 * absent) and whether it used the legacy command interface. */
typedef struct TVKitScriptResult
{
    char* ok;
    char* err;
    bool legacyKemoApi;
} TVKitScriptResult;

/* ---- clipboards ---- */

/* The items of a view's clipboard: `count` MIME types (NUL-terminated) and contents with their
 * sizes. The arrays and every text and content are malloc'd; the caller frees them all. */
typedef struct TVKitClipboardItems
{
    size_t count;
    char** mimeTypes;
    size_t* sizes;
    char** contents;
} TVKitClipboardItems;

/* ---- slide rendering ---- */

/* One layer of a slide: `done` when no further layer follows, `isBitmap` when the buffer holds
 * this layer's pixels, `description` the layer's JSON text (malloc'd, the caller frees it; null
 * when no layer was produced). */
typedef struct TVKitSlideLayer
{
    bool done;
    bool isBitmap;
    char* description;
} TVKitSlideLayer;

/* ---- signatures ---- */

/* A document's signature state (getSignatureState): it carries no signature; every signature
 * it carries is of a certificate that was added and whose issuer the document's certificate
 * authority knows; or some signature could not be validated so. */
enum
{
    TVKIT_SIGNATURE_NONE = 0,
    TVKIT_SIGNATURE_VALID = 1,
    TVKIT_SIGNATURE_NOT_VALIDATED = 2
};

/* A slot of an operation table that has no operation yet: always null. */
typedef void (*TVKitReservedSlot)(void);

/* The engine kit's operations, by number. */
struct TVKitClass
{
    /*  0 */ void (*destroy)(TVKit* kit);
    /*  1 */ TVKitReservedSlot reserved1;
    /*  2 */ char* (*getError)(TVKit* kit);
    /*  3 */ TVKitDocument* (*documentLoad)(TVKit* kit, const char* url, const char* options);
    /*  4 */ void (*registerCallback)(TVKit* kit, TVKitCallback callback, void* data);
    /*  5 */ void (*setOptionalFeatures)(TVKit* kit, uint64_t features);
    /*  6 */ void (*setDocumentPassword)(TVKit* kit, const char* url, const char* password);
    /*  7 */ char* (*getVersionText)(TVKit* kit);
    /*  8 */ TVKitReservedSlot reserved8;
    /*  9 */ TVKitReservedSlot reserved9;
    /* 10 */ void (*runLoop)(TVKit* kit, TVKitPollCallback pollCallback,
                             TVKitWakeCallback wakeCallback, void* data);
    /* 11 */ void (*sendDialogEvent)(TVKit* kit, uint64_t windowId, const char* arguments);
    /* 12 */ void (*setOption)(TVKit* kit, const char* option, const char* value);
    /* 13 */ TVKitReservedSlot reserved13;
    /* 14 */ char* (*extractLinkTargets)(TVKit* kit, const char* filePath);
    /* 15 */ void (*trimMemory)(TVKit* kit, int target);
    /* 16 */ TVKitReservedSlot reserved16;
    /* 17 */ TVKitReservedSlot reserved17;
    /* 18 */ TVKitReservedSlot reserved18;
    /* 19 */ TVKitReservedSlot reserved19;
    /* 20 */ TVKitReservedSlot reserved20;
    /* 21 */ char* (*extractDocumentStructure)(TVKit* kit, const char* filePath,
                                               const char* filter);
    /* 22 */ void (*registerAnyInputCallback)(TVKit* kit, TVKitAnyInputCallback callback,
                                              void* data);
    /* 23 */ TVKitReservedSlot reserved23;
    /* 24 */ void (*setSaveLocationPicker)(TVKit* kit, TVKitSaveLocationPicker picker);
    /* 25 */ TVKitReservedSlot reserved25;
    /* 26 */ TVKitReservedSlot reserved26;
    /* 27 */ void (*cancelScriptCall)(TVKit* kit, const char* callId);
    /* 28 */ void (*releaseScriptCallOwner)(TVKit* kit, const void* owner);
    /* 29 */ TVKitReservedSlot reserved29;
    /* 30 */ bool (*hasLegacyScriptUse)(TVKit* kit);
    /* 31 */ void (*setShowInFolderHandler)(TVKit* kit, TVKitShowInFolderHandler handler,
                                            void* data);
    /* 32 */ void (*setClipboardCallbacks)(TVKit* kit, const TVKitClipboardCallbacks* callbacks);
    /* 33 */ int (*setFilePickerCallback)(TVKit* kit, const TVKitFilePickerCallbacks* callbacks);
    /* 34 */ TVKitReservedSlot reserved34;
    /* 35: the items of what the engine offered the system clipboard last (setClipboardMimeTypes),
     * one per MIME type of the null-terminated list (every item for null or an empty list);
     * false, with empty items, when every item is empty. Any thread, also while runLoop runs. */
    /* 35 */ bool (*getClipboardContent)(TVKit* kit, const char* const* mimeTypes,
                                         TVKitClipboardItems* items);
    /* 36 */ int (*translateDocument)(TVKit* kit, const char* fromUrl, const char* toUrl,
                                      const char* language);
    /* 37 */ void (*executeScript)(TVKit* kit, const char* script, size_t scriptLength,
                                   const char* argument, size_t argumentLength, int number,
                                   TVKitScriptConsoleCallback console, void* consoleData,
                                   TVKitScriptProxyCallback proxy, void* proxyData,
                                   TVKitScriptResult* result);
    /* 38 */ void (*returnProxyCall)(TVKit* kit, const char* callId, const char* result,
                                     size_t resultLength);
};

/* The engine document's operations, by number. */
struct TVKitDocumentClass
{
    /*  0 */ void (*destroy)(TVKitDocument* doc);
    /*  1 */ TVKitReservedSlot reserved1;
    /*  2 */ int (*getDocumentType)(TVKitDocument* doc);
    /*  3 */ TVKitReservedSlot reserved3;
    /*  4 */ TVKitReservedSlot reserved4;
    /*  5 */ char* (*getPart)(TVKitDocument* doc);
    /*  6 */ TVKitReservedSlot reserved6;
    /*  7 */ TVKitReservedSlot reserved7;
    /*  8 */ TVKitReservedSlot reserved8;
    /*  9 */ TVKitReservedSlot reserved9;
    /* The byte order of painted pixels: 0 RGBA, 1 BGRA (`TVKitTileMode` of the kit). */
    /* 10 */ int (*getTileMode)(TVKitDocument* doc);
    /* 11 */ TVKitReservedSlot reserved11;
    /* 12 */ void (*initializeForRendering)(TVKitDocument* doc, const char* arguments);
    /* 13 */ void (*registerCallback)(TVKitDocument* doc, TVKitCallback callback, void* data);
    /* 14 */ TVKitReservedSlot reserved14;
    /* 15 */ TVKitReservedSlot reserved15;
    /* 16 */ void (*postKemoCommand)(TVKitDocument* doc, const char* command, const char* arguments,
                                     bool notifyWhenFinished);
    /* 17 */ TVKitReservedSlot reserved17;
    /* 18 */ TVKitReservedSlot reserved18;
    /* 19 */ TVKitReservedSlot reserved19;
    /* 20 */ TVKitReservedSlot reserved20;
    /* 21 */ TVKitReservedSlot reserved21;
    /* 22 */ TVKitReservedSlot reserved22;
    /* 23 */ TVKitReservedSlot reserved23;
    /* 24 */ char* (*getCommandValues)(TVKitDocument* doc, const char* command);
    /* 25 */ TVKitReservedSlot reserved25;
    /* 26 */ TVKitReservedSlot reserved26;
    /* 27 */ TVKitReservedSlot reserved27;
    /* 28 */ void (*destroyView)(TVKitDocument* doc, int viewId);
    /* 29 */ void (*setView)(TVKitDocument* doc, int viewId);
    /* 30 */ int (*getView)(TVKitDocument* doc);
    /* 31 */ int (*getViewsCount)(TVKitDocument* doc);
    /* 32 */ void (*paintPartTile)(TVKitDocument* doc, unsigned char* canvas, size_t canvasSize,
                                   const char* part, int mode, int canvasWidth, int canvasHeight,
                                   int tilePosX, int tilePosY, int tileWidth, int tileHeight,
                                   bool singleTile);
    /* 33 */ bool (*getViewIds)(TVKitDocument* doc, int* viewIds, size_t count);
    /* 34 */ TVKitReservedSlot reserved34;
    /* 35 */ TVKitReservedSlot reserved35;
    /* 36 */ TVKitReservedSlot reserved36;
    /* 37 */ TVKitReservedSlot reserved37;
    /* 38 */ TVKitReservedSlot reserved38;
    /* 39 */ void (*setViewLanguage)(TVKitDocument* doc, int viewId, const char* language);
    /* 40 */ TVKitReservedSlot reserved40;
    /* 41 */ TVKitReservedSlot reserved41;
    /* 42 */ TVKitReservedSlot reserved42;
    /* 43 */ TVKitReservedSlot reserved43;
    /* 44 */ TVKitReservedSlot reserved44;
    /* 45 */ TVKitReservedSlot reserved45;
    /* 46 */ TVKitReservedSlot reserved46;
    /* 47 */ TVKitReservedSlot reserved47;
    /* 48 */ int (*createView)(TVKitDocument* doc, const char* options);
    /* 49 */ TVKitReservedSlot reserved49;
    /* 50 */ TVKitReservedSlot reserved50;
    /* 51 */ TVKitReservedSlot reserved51;
    /* 52 */ TVKitReservedSlot reserved52;
    /* 53 */ TVKitReservedSlot reserved53;
    /* 54 */ TVKitReservedSlot reserved54;
    /* 55 */ TVKitReservedSlot reserved55;
    /* 56 */ void (*sendDialogEvent)(TVKitDocument* doc, uint64_t windowId, const char* arguments);
    /* 57 */ unsigned char* (*renderFont)(TVKitDocument* doc, const char* fontName,
                                          const char* text, int* width, int* height,
                                          int orientation);
    /* 58 */ TVKitReservedSlot reserved58;
    /* 59 */ TVKitReservedSlot reserved59;
    /* 60 */ TVKitReservedSlot reserved60;
    /* 61 */ TVKitReservedSlot reserved61;
    /* 62 */ TVKitReservedSlot reserved62;
    /* 63 */ TVKitReservedSlot reserved63;
    /* 64 */ TVKitReservedSlot reserved64;
    /* 65 */ TVKitReservedSlot reserved65;
    /* 66 */ TVKitReservedSlot reserved66;
    /* 67 */ int (*getEditMode)(TVKitDocument* doc);
    /* 68 */ void (*setViewTimezone)(TVKitDocument* doc, int viewId, const char* timezone);
    /* 69 */ void (*setAccessibilityState)(TVKitDocument* doc, int viewId, bool enabled);
    /* 70 */ TVKitReservedSlot reserved70;
    /* 71 */ TVKitReservedSlot reserved71;
    /* 72 */ TVKitReservedSlot reserved72;
    /* 73 */ TVKitReservedSlot reserved73;
    /* 74 */ void (*setViewReadOnly)(TVKitDocument* doc, int viewId, bool readOnly);
    /* 75 */ void (*setAllowChangeComments)(TVKitDocument* doc, int viewId, bool allow);
    /* 76 */ TVKitReservedSlot reserved76;
    /* 77 */ TVKitReservedSlot reserved77;
    /* 78 */ TVKitReservedSlot reserved78;
    /* 79 */ TVKitReservedSlot reserved79;
    /* 80 */ void (*setViewOptionText)(TVKitDocument* doc, const char* option, const char* value);
    /* 81 */ TVKitReservedSlot reserved81;
    /* 82 */ void (*setAllowManageRedlines)(TVKitDocument* doc, int viewId, bool allow);
    /* 83 */ TVKitReservedSlot reserved83;
    /* 84 */ void (*documentOperation84)(TVKitDocument* doc);
    /* 85 */ TVKitReservedSlot reserved85;
    /* 86 */ bool (*getClipboardHasContents)(TVKitDocument* doc);
    /* 87 */ TVKitReservedSlot reserved87;
    /* 88 */ int (*getPartIndex)(TVKitDocument* doc, const char* part, int mode);
    /* 89 */ int (*getParts)(TVKitDocument* doc);
    /* 90 */ char* (*getPartIdentifier)(TVKitDocument* doc, int part, int mode);
    /* 91 */ void (*setPartByText)(TVKitDocument* doc, const char* part);
    /* 92 */ void (*selectPart)(TVKitDocument* doc, const char* part, int select);
    /* 93 */ void (*moveSelectedParts)(TVKitDocument* doc, int position, bool duplicate,
                                       int section);
    /* 94 */ char* (*getPartInfo)(TVKitDocument* doc, int part);
    /* 95 */ char* (*getPartRectangles)(TVKitDocument* doc);
    /* 96 */ void (*getDocumentSize)(TVKitDocument* doc, int64_t* width, int64_t* height);
    /* 97 */ void (*getDataArea)(TVKitDocument* doc, int part, int64_t* column, int64_t* row);
    /* 98 */ bool (*saveAs)(TVKitDocument* doc, const char* url, const char* format,
                            const char* filterOptions);
    /* 99 */ void (*postKeyEvent)(TVKitDocument* doc, int type, int charCode, int keyCode);
    /* 100 */ void (*postMouseEvent)(TVKitDocument* doc, int type, int x, int y, int count,
                                     int buttons, int modifier);
    /* 101 */ void (*postExtTextInputEvent)(TVKitDocument* doc, uint64_t windowId, int type,
                                            const char* text);
    /* 102 */ void (*postWindowKeyEvent)(TVKitDocument* doc, uint64_t windowId, int type,
                                         int charCode, int keyCode);
    /* 103 */ void (*postWindowMouseEvent)(TVKitDocument* doc, uint64_t windowId, int type, int x,
                                           int y, int count, int buttons, int modifier);
    /* 104 */ void (*postWindowGestureEvent)(TVKitDocument* doc, uint64_t windowId,
                                             const char* type, int x, int y, int offset);
    /* 105 */ void (*removeTextContext)(TVKitDocument* doc, uint64_t windowId, int before,
                                        int after);
    /* 106 */ void (*setTextSelection)(TVKitDocument* doc, int type, int x, int y);
    /* 107 */ void (*setWindowTextSelection)(TVKitDocument* doc, uint64_t windowId, bool swap,
                                             int x, int y);
    /* 108 */ void (*setGraphicSelection)(TVKitDocument* doc, int type, int x, int y);
    /* 109 */ void (*resetSelection)(TVKitDocument* doc);
    /* 110 */ void (*setInPlaceObjectArea)(TVKitDocument* doc, int x, int y, int width, int height);
    /* 111 */ void (*selectObjects)(TVKitDocument* doc, const char* ids);
    /* 112 */ void (*setObjectPoints)(TVKitDocument* doc, uint64_t objectId, const char* changes);
    /* 113 */ void (*setObjectGluePoint)(TVKitDocument* doc, uint64_t objectId, int gluePointId,
                                         double x, double y);
    /* 114 */ void (*insertObjectGluePoint)(TVKitDocument* doc, uint64_t objectId, double x,
                                            double y);
    /* 115 */ void (*deleteObjectGluePoint)(TVKitDocument* doc, uint64_t objectId, int gluePointId);
    /* 116 */ void (*setObjectGluePointWayOut)(TVKitDocument* doc, uint64_t objectId,
                                               int gluePointId, const char* way);
    /* 117 */ void (*setObjectGluePointDistance)(TVKitDocument* doc, uint64_t objectId,
                                                 int gluePointId, bool keeps);
    /* 118 */ void (*setObjectGluePointFrom)(TVKitDocument* doc, uint64_t objectId, int gluePointId,
                                             bool down, const char* text);
    /* 119 */ void (*setObjectTransform)(TVKitDocument* doc, const char* to, const char* as);
    /* 120 */ void (*setObjectControlPoint)(TVKitDocument* doc, uint64_t objectId, int at, int x,
                                            int y, bool withTheShape);
    /* 121 */ void (*setObjectHandle)(TVKitDocument* doc, uint64_t objectId, int kind, int polygon,
                                      int point, int at, int x, int y, bool ortho);
    /* 122 */ void (*cropObject)(TVKitDocument* doc, uint64_t objectId, int x1, int y1, int x2,
                                 int y2);
    /* 123 */ char* (*getTextSelectionSimple)(TVKitDocument* doc, const char* mimeType);
    /* 124 */ int (*getSelectionTypeAndText)(TVKitDocument* doc, const char* mimeType, char** text);
    /* 125: `mimeTypes` a null-terminated list, or null for every format; false when the
     * clipboard cannot be read (the items are then empty). */
    /* 125 */ bool (*getClipboard)(TVKitDocument* doc, const char* const* mimeTypes, bool flag,
                                   TVKitClipboardItems* items);
    /* 126 */ bool (*setClipboard)(TVKitDocument* doc, size_t count, const char* const* mimeTypes,
                                   const size_t* sizes, const char* const* contents);
    /* 127 */ bool (*paste)(TVKitDocument* doc, const char* mimeType, const char* data,
                            size_t size);
    /* 128 */ int (*insertReadableFiles)(TVKitDocument* doc, const char* const* fileUrls,
                                         size_t count);
    /* 129 */ bool (*importSlides)(TVKitDocument* doc, const char* fileUrl, const char* options);
    /* 130: the SVG image in `image` (malloc'd), its size the result; 0 and null for none. */
    /* 130 */ size_t (*renderShapeSelection)(TVKitDocument* doc, char** image);
    /* 131: malloc'd 4-byte pixels of `width` x `height`, null on failure. */
    /* 131 */ unsigned char* (*renderSearchResult)(TVKitDocument* doc, const char* searchResult,
                                                   int* width, int* height);
    /* 132 */ void (*paintWindow)(TVKitDocument* doc, uint64_t windowId, unsigned char* buffer,
                                  int x, int y, int width, int height, double dpiScale, int viewId);
    /* 133 */ void (*postWindow)(TVKitDocument* doc, uint64_t windowId, int action,
                                 const char* data);
    /* 134 */ void (*resizeWindow)(TVKitDocument* doc, uint64_t windowId, int width, int height);
    /* 135 */ void (*paintTile)(TVKitDocument* doc, unsigned char* canvas, size_t canvasSize,
                                int canvasWidth, int canvasHeight, int tilePosX, int tilePosY,
                                int tileWidth, int tileHeight);
    /* 136 */ void (*setClientZoom)(TVKitDocument* doc, int tilePixelWidth, int tilePixelHeight,
                                    int tileTwipWidth, int tileTwipHeight);
    /* 137 */ void (*setClientVisibleArea)(TVKitDocument* doc, int x, int y, int width, int height);
    /* 138 */ void (*setOutlineState)(TVKitDocument* doc, bool column, int level, int index,
                                      bool hidden);
    /* 139 */ void (*notifyFirstTileSent)(TVKitDocument* doc, int viewId);
    /* 140 */ char* (*getA11yFocusedParagraph)(TVKitDocument* doc);
    /* 141 */ int (*getA11yCaretPosition)(TVKitDocument* doc);
    /* 142 */ void (*setA11yCaretInCell)(TVKitDocument* doc, int row, int column, bool atEnd);
    /* 143 */ void (*completeFunction)(TVKitDocument* doc, const char* name);
    /* 144 */ void (*sendFormFieldEvent)(TVKitDocument* doc, const char* arguments);
    /* 145 */ void (*sendContentControlEvent)(TVKitDocument* doc, const char* arguments);
    /* 146: one certificate; this engine takes the text "tvcert subject=<name>
     * issuer=<authority>" and refuses anything else (false). */
    /* 146 */ bool (*addCertificate)(TVKitDocument* doc, const unsigned char* certificate,
                                     size_t size);
    /* 147: one of TVKIT_SIGNATURE_*. */
    /* 147 */ int (*getSignatureState)(TVKitDocument* doc);
    /* 148 */ char* (*getPresentationInfo)(TVKitDocument* doc);
    /* 149 */ char* (*getSlideLinks)(TVKitDocument* doc);
    /* 150: the number of slides updated, negative on failure; `notUpdated` may be set to a
     * malloc'd JSON array text. */
    /* 150 */ int (*updateSlideLink)(TVKitDocument* doc, const char* unit, const char* identifier,
                                     const char* source, const char* sourceUrl, const char* time,
                                     const char* name, char** notUpdated, bool keep);
    /* 151 */ int (*updateSlideLinksFromSource)(TVKitDocument* doc, const char* source,
                                                const char* sourceUrl, const char* time,
                                                char** notUpdated, bool keep);
    /* 152 */ bool (*breakSlideLink)(TVKitDocument* doc, const char* unit, const char* identifier,
                                     bool deep);
    /* 153 */ bool (*keepSlideLinkSource)(TVKitDocument* doc, const char* source, const char* name);
    /* 154 */ bool (*removeKeptSlideLinkSource)(TVKitDocument* doc, const char* source);
    /* 155 */ bool (*exportSlides)(TVKitDocument* doc, const char* exportList, const char* fileUrl);
    /* 156: `width` and `height` ask for a size and tell the size of every layer; false when
     * the slide cannot be rendered. */
    /* 156 */ bool (*beginSlideRendering)(TVKitDocument* doc, const char* slideHash, int part,
                                          int* width, int* height, bool renderBackground,
                                          bool renderMasterPage);
    /* 157 */ void (*renderSlideLayer)(TVKitDocument* doc, unsigned char* buffer,
                                       double devicePixelRatio, TVKitSlideLayer* layer);
    /* 158 */ void (*endSlideRendering)(TVKitDocument* doc);
};

struct TVKit
{
    const TVKitClass* pClass;
};

struct TVKitDocument
{
    const TVKitDocumentClass* pClass;
};

/*
 * The library's entries, looked up by these names. Both return the engine kit, or null when
 * the engine cannot start. `installPath` is the engine's installation folder; `userProfileUrl`
 * the "file:" URL of the user profile folder, or null for the engine's default.
 */
#define TVKIT_HOOK_2_NAME "tvkit_hook_2"
#define TVKIT_HOOK_NAME "tvkit_hook"
typedef TVKit* (*TVKitHook2Function)(const char* installPath, const char* userProfileUrl);
typedef TVKit* (*TVKitHookFunction)(const char* installPath);

/* ---- implementation details ---------------------------------------------- */

/* Every operation stands at its number. */
#ifdef __cplusplus
#define TVKIT_STATIC_ASSERT static_assert
#else
#define TVKIT_STATIC_ASSERT _Static_assert
#endif
#define TVKIT_SLOT_CHECK(TABLE, NAME, SLOT)                                                        \
    TVKIT_STATIC_ASSERT(offsetof(TABLE, NAME) == (SLOT) * sizeof(void (*)(void)),                  \
                        #TABLE "." #NAME " must be entry " #SLOT)
TVKIT_SLOT_CHECK(TVKitClass, destroy, 0);
TVKIT_SLOT_CHECK(TVKitClass, getError, 2);
TVKIT_SLOT_CHECK(TVKitClass, documentLoad, 3);
TVKIT_SLOT_CHECK(TVKitClass, registerCallback, 4);
TVKIT_SLOT_CHECK(TVKitClass, setOptionalFeatures, 5);
TVKIT_SLOT_CHECK(TVKitClass, setDocumentPassword, 6);
TVKIT_SLOT_CHECK(TVKitClass, getVersionText, 7);
TVKIT_SLOT_CHECK(TVKitClass, runLoop, 10);
TVKIT_SLOT_CHECK(TVKitClass, sendDialogEvent, 11);
TVKIT_SLOT_CHECK(TVKitClass, setOption, 12);
TVKIT_SLOT_CHECK(TVKitClass, extractLinkTargets, 14);
TVKIT_SLOT_CHECK(TVKitClass, trimMemory, 15);
TVKIT_SLOT_CHECK(TVKitClass, extractDocumentStructure, 21);
TVKIT_SLOT_CHECK(TVKitClass, registerAnyInputCallback, 22);
TVKIT_SLOT_CHECK(TVKitClass, setSaveLocationPicker, 24);
TVKIT_SLOT_CHECK(TVKitClass, cancelScriptCall, 27);
TVKIT_SLOT_CHECK(TVKitClass, releaseScriptCallOwner, 28);
TVKIT_SLOT_CHECK(TVKitClass, hasLegacyScriptUse, 30);
TVKIT_SLOT_CHECK(TVKitClass, setShowInFolderHandler, 31);
TVKIT_SLOT_CHECK(TVKitClass, setClipboardCallbacks, 32);
TVKIT_SLOT_CHECK(TVKitClass, setFilePickerCallback, 33);
TVKIT_SLOT_CHECK(TVKitClass, getClipboardContent, 35);
TVKIT_SLOT_CHECK(TVKitClass, translateDocument, 36);
TVKIT_SLOT_CHECK(TVKitClass, executeScript, 37);
TVKIT_SLOT_CHECK(TVKitClass, returnProxyCall, 38);
TVKIT_SLOT_CHECK(TVKitDocumentClass, destroy, 0);
TVKIT_SLOT_CHECK(TVKitDocumentClass, getDocumentType, 2);
TVKIT_SLOT_CHECK(TVKitDocumentClass, getPart, 5);
TVKIT_SLOT_CHECK(TVKitDocumentClass, getTileMode, 10);
TVKIT_SLOT_CHECK(TVKitDocumentClass, initializeForRendering, 12);
TVKIT_SLOT_CHECK(TVKitDocumentClass, registerCallback, 13);
TVKIT_SLOT_CHECK(TVKitDocumentClass, postKemoCommand, 16);
TVKIT_SLOT_CHECK(TVKitDocumentClass, getCommandValues, 24);
TVKIT_SLOT_CHECK(TVKitDocumentClass, destroyView, 28);
TVKIT_SLOT_CHECK(TVKitDocumentClass, setView, 29);
TVKIT_SLOT_CHECK(TVKitDocumentClass, getView, 30);
TVKIT_SLOT_CHECK(TVKitDocumentClass, getViewsCount, 31);
TVKIT_SLOT_CHECK(TVKitDocumentClass, paintPartTile, 32);
TVKIT_SLOT_CHECK(TVKitDocumentClass, getViewIds, 33);
TVKIT_SLOT_CHECK(TVKitDocumentClass, setViewLanguage, 39);
TVKIT_SLOT_CHECK(TVKitDocumentClass, createView, 48);
TVKIT_SLOT_CHECK(TVKitDocumentClass, sendDialogEvent, 56);
TVKIT_SLOT_CHECK(TVKitDocumentClass, renderFont, 57);
TVKIT_SLOT_CHECK(TVKitDocumentClass, getEditMode, 67);
TVKIT_SLOT_CHECK(TVKitDocumentClass, setViewTimezone, 68);
TVKIT_SLOT_CHECK(TVKitDocumentClass, setAccessibilityState, 69);
TVKIT_SLOT_CHECK(TVKitDocumentClass, setViewReadOnly, 74);
TVKIT_SLOT_CHECK(TVKitDocumentClass, setAllowChangeComments, 75);
TVKIT_SLOT_CHECK(TVKitDocumentClass, setViewOptionText, 80);
TVKIT_SLOT_CHECK(TVKitDocumentClass, setAllowManageRedlines, 82);
TVKIT_SLOT_CHECK(TVKitDocumentClass, documentOperation84, 84);
TVKIT_SLOT_CHECK(TVKitDocumentClass, getClipboardHasContents, 86);
TVKIT_SLOT_CHECK(TVKitDocumentClass, getPartIndex, 88);
TVKIT_SLOT_CHECK(TVKitDocumentClass, getParts, 89);
TVKIT_SLOT_CHECK(TVKitDocumentClass, getPartIdentifier, 90);
TVKIT_SLOT_CHECK(TVKitDocumentClass, setPartByText, 91);
TVKIT_SLOT_CHECK(TVKitDocumentClass, selectPart, 92);
TVKIT_SLOT_CHECK(TVKitDocumentClass, moveSelectedParts, 93);
TVKIT_SLOT_CHECK(TVKitDocumentClass, getPartInfo, 94);
TVKIT_SLOT_CHECK(TVKitDocumentClass, getPartRectangles, 95);
TVKIT_SLOT_CHECK(TVKitDocumentClass, getDocumentSize, 96);
TVKIT_SLOT_CHECK(TVKitDocumentClass, getDataArea, 97);
TVKIT_SLOT_CHECK(TVKitDocumentClass, saveAs, 98);
TVKIT_SLOT_CHECK(TVKitDocumentClass, postKeyEvent, 99);
TVKIT_SLOT_CHECK(TVKitDocumentClass, postMouseEvent, 100);
TVKIT_SLOT_CHECK(TVKitDocumentClass, postExtTextInputEvent, 101);
TVKIT_SLOT_CHECK(TVKitDocumentClass, postWindowKeyEvent, 102);
TVKIT_SLOT_CHECK(TVKitDocumentClass, postWindowMouseEvent, 103);
TVKIT_SLOT_CHECK(TVKitDocumentClass, postWindowGestureEvent, 104);
TVKIT_SLOT_CHECK(TVKitDocumentClass, removeTextContext, 105);
TVKIT_SLOT_CHECK(TVKitDocumentClass, setTextSelection, 106);
TVKIT_SLOT_CHECK(TVKitDocumentClass, setWindowTextSelection, 107);
TVKIT_SLOT_CHECK(TVKitDocumentClass, setGraphicSelection, 108);
TVKIT_SLOT_CHECK(TVKitDocumentClass, resetSelection, 109);
TVKIT_SLOT_CHECK(TVKitDocumentClass, setInPlaceObjectArea, 110);
TVKIT_SLOT_CHECK(TVKitDocumentClass, selectObjects, 111);
TVKIT_SLOT_CHECK(TVKitDocumentClass, setObjectPoints, 112);
TVKIT_SLOT_CHECK(TVKitDocumentClass, setObjectGluePoint, 113);
TVKIT_SLOT_CHECK(TVKitDocumentClass, insertObjectGluePoint, 114);
TVKIT_SLOT_CHECK(TVKitDocumentClass, deleteObjectGluePoint, 115);
TVKIT_SLOT_CHECK(TVKitDocumentClass, setObjectGluePointWayOut, 116);
TVKIT_SLOT_CHECK(TVKitDocumentClass, setObjectGluePointDistance, 117);
TVKIT_SLOT_CHECK(TVKitDocumentClass, setObjectGluePointFrom, 118);
TVKIT_SLOT_CHECK(TVKitDocumentClass, setObjectTransform, 119);
TVKIT_SLOT_CHECK(TVKitDocumentClass, setObjectControlPoint, 120);
TVKIT_SLOT_CHECK(TVKitDocumentClass, setObjectHandle, 121);
TVKIT_SLOT_CHECK(TVKitDocumentClass, cropObject, 122);
TVKIT_SLOT_CHECK(TVKitDocumentClass, getTextSelectionSimple, 123);
TVKIT_SLOT_CHECK(TVKitDocumentClass, getSelectionTypeAndText, 124);
TVKIT_SLOT_CHECK(TVKitDocumentClass, getClipboard, 125);
TVKIT_SLOT_CHECK(TVKitDocumentClass, setClipboard, 126);
TVKIT_SLOT_CHECK(TVKitDocumentClass, paste, 127);
TVKIT_SLOT_CHECK(TVKitDocumentClass, insertReadableFiles, 128);
TVKIT_SLOT_CHECK(TVKitDocumentClass, importSlides, 129);
TVKIT_SLOT_CHECK(TVKitDocumentClass, renderShapeSelection, 130);
TVKIT_SLOT_CHECK(TVKitDocumentClass, renderSearchResult, 131);
TVKIT_SLOT_CHECK(TVKitDocumentClass, paintWindow, 132);
TVKIT_SLOT_CHECK(TVKitDocumentClass, postWindow, 133);
TVKIT_SLOT_CHECK(TVKitDocumentClass, resizeWindow, 134);
TVKIT_SLOT_CHECK(TVKitDocumentClass, paintTile, 135);
TVKIT_SLOT_CHECK(TVKitDocumentClass, setClientZoom, 136);
TVKIT_SLOT_CHECK(TVKitDocumentClass, setClientVisibleArea, 137);
TVKIT_SLOT_CHECK(TVKitDocumentClass, setOutlineState, 138);
TVKIT_SLOT_CHECK(TVKitDocumentClass, notifyFirstTileSent, 139);
TVKIT_SLOT_CHECK(TVKitDocumentClass, getA11yFocusedParagraph, 140);
TVKIT_SLOT_CHECK(TVKitDocumentClass, getA11yCaretPosition, 141);
TVKIT_SLOT_CHECK(TVKitDocumentClass, setA11yCaretInCell, 142);
TVKIT_SLOT_CHECK(TVKitDocumentClass, completeFunction, 143);
TVKIT_SLOT_CHECK(TVKitDocumentClass, sendFormFieldEvent, 144);
TVKIT_SLOT_CHECK(TVKitDocumentClass, sendContentControlEvent, 145);
TVKIT_SLOT_CHECK(TVKitDocumentClass, addCertificate, 146);
TVKIT_SLOT_CHECK(TVKitDocumentClass, getSignatureState, 147);
TVKIT_SLOT_CHECK(TVKitDocumentClass, getPresentationInfo, 148);
TVKIT_SLOT_CHECK(TVKitDocumentClass, getSlideLinks, 149);
TVKIT_SLOT_CHECK(TVKitDocumentClass, updateSlideLink, 150);
TVKIT_SLOT_CHECK(TVKitDocumentClass, updateSlideLinksFromSource, 151);
TVKIT_SLOT_CHECK(TVKitDocumentClass, breakSlideLink, 152);
TVKIT_SLOT_CHECK(TVKitDocumentClass, keepSlideLinkSource, 153);
TVKIT_SLOT_CHECK(TVKitDocumentClass, removeKeptSlideLinkSource, 154);
TVKIT_SLOT_CHECK(TVKitDocumentClass, exportSlides, 155);
TVKIT_SLOT_CHECK(TVKitDocumentClass, beginSlideRendering, 156);
TVKIT_SLOT_CHECK(TVKitDocumentClass, renderSlideLayer, 157);
TVKIT_SLOT_CHECK(TVKitDocumentClass, endSlideRendering, 158);

TVKIT_END_DECLS

#endif /* TARVELDESK_PLATFORM_ENGINE_TVKIT_H */
