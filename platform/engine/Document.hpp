// A document of the stand-in engine: one loaded file with its views.
//
// The document keeps what it holds (`Content`: parts with their paragraphs and cells, read from
// the file), its views (each with its callback, its settings and its render state), the view
// that `setView` selected last, its undo and redo lists and its open dialogs, and paints tiles.
// Commands edit it, change a view's rendering, open dialogs, save or export it; what follows
// from them (state changes, invalidations, render states, dialog messages, exported files) is
// reported to the views' callbacks from the engine's worker thread, as an engine does from its
// own threads, and a finished command, when the caller asks, from the main loop. It
// reports every call to its engine's call log as "document.<operation>(...)".
//
// Threads: as the engine: any thread, state under one mutex, no lock held while a callback runs.
#pragma once

#include "common/Mutex.hpp"
#include "common/TileMode.hpp"
#include "platform/engine/Content.hpp"
#include "platform/engine/Engine.hpp"
#include "platform/engine/Paint.hpp"
#include "platform/engine/PartChange.hpp"
#include "platform/engine/Recovery.hpp"
#include "platform/engine/TVKit.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tvengine
{

class Engine;

/// The undo comment of an insertion of `text`: "Insert '<text>'", a text over 64 bytes cut there
/// (on a character boundary) with "...", so that a large insertion is not kept twice.
std::string insertComment(std::string_view text);

class EngineDocument : public std::enable_shared_from_this<EngineDocument>
{
public:
    /// `path` is the local file of `url`, `content` what it holds; `modifyLocked` when it has a
    /// password to modify that was not given. The document starts with one view, 0.
    EngineDocument(std::shared_ptr<Engine> engine, std::string url, std::string path,
                   Content content, bool modifyLocked);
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

    /// What the document holds now (a copy).
    Content content() const;

    Engine& engine() { return *_engine; }
    /// The document's URL; a save that takes ownership changes it.
    std::string url() const;

    void log(const std::string& entry);

    int getDocumentType() const { return _type; }
    /// The current view's part, as its index.
    std::string getPart() const;
    /// The index of the part that `part` names (its index, or a slide's identifier); -1 for none.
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
    /// Paints the area (twips) of `part` (its index as text) into the canvas with the painter
    /// (Paint.hpp), in the document's tile mode; a part that does not exist paints transparent.
    /// The canvas stays as it was when the painter refuses it (too small, a bad size).
    void paintPartTile(unsigned char* canvas, std::size_t canvasSize, const char* part,
                       int canvasWidth, int canvasHeight, int tilePosX, int tilePosY, int tileWidth,
                       int tileHeight) const;
    /// The same for the current view's part.
    void paintTile(unsigned char* canvas, std::size_t canvasSize, int canvasWidth, int canvasHeight,
                   int tilePosX, int tilePosY, int tileWidth, int tileHeight) const;
    /// The byte order of painted pixels: TVKIT_TILEMODE_BGRA unless a test set another.
    int getTileMode() const;
    /// False, and nothing changed, for a mode other than RGBA and BGRA.
    bool setTileMode(int mode);
    /// Changes a region of a part (a test control): paints `mark` over it from now on and tells
    /// every view with a callback "x, y, width, height, part, 0" (KIT_CALLBACK_INVALIDATE_TILES)
    /// at `where` (TVKIT_TEST_ON_*). False for a part that does not exist, an empty region or
    /// an unknown place; nothing is changed then.
    bool changeRegion(int part, const PaintMark& mark, int where);
    unsigned char* renderFont(const char* text, int* width, int* height) const;

    /// Calls the view's callback on the calling thread. False when the view has none.
    bool fireViewCallback(int viewId, int type, const char* payload);

    /// Reports a finished command to the current view's callback, from the main loop.
    void postCommandResult(const std::string& command, bool success = true);
    /// The same with the command's result text: "result" {"type": "string", "value": it}.
    void postCommandResult(const std::string& command, bool success, const std::string& result);

    /// One callback to make: `type` with `payload` for each of `viewIds`.
    struct Notice
    {
        std::vector<int> viewIds;
        int type = 0;
        std::string payload;
    };
    /// Makes the callbacks of `notices` in order from the main loop (each view's callback as
    /// registered when the task runs); nothing once the document is gone.
    void notifyFromMainLoop(std::vector<Notice> notices);

    // ---- parts, their geometry and saving (Parts.cpp) ----

    /// The identifier of the slide with identifier number `id` (its index when the slides were
    /// loaded): a braced GUID that stays with the slide when slides move.
    static std::string slideIdentifier(int id);

    int getParts() const;
    /// The text that names part `part` for setPartByText: a slide's identifier, else the
    /// index; empty for a part that does not exist.
    std::string getPartIdentifier(int part) const;
    /// Makes the named part (see getPartIndex) the current view's part, its cursor at its end,
    /// and tells the view (KIT_CALLBACK_SET_PART with the part's index, from the worker);
    /// nothing for none or the part it shows already.
    void setPartByText(const char* part);
    /// A JSON object about the part: its index, name, whether the current view shows it, and by
    /// type "hidden" (sheets), "visible", "mode" and a slide's "id"; a text document's body has
    /// "mode" and "partHasComments". "{}" for a part that does not exist.
    std::string getPartInfo(int part) const;
    /// Text documents: "0, <top>, <width>, <height>" per page as painted, joined by ";"; other
    /// documents have no pages: empty.
    std::string getPartRectangles() const;
    /// The size in twips of the current view's part as painted: the pages of a text document,
    /// a sheet's used cells (one at least), a slide or a drawing page.
    void getDocumentSize(std::int64_t& width, std::int64_t& height) const;
    /// A sheet's last used column and row (0 and 0 when empty, or for a part that is no sheet).
    void getDataArea(int part, std::int64_t& column, std::int64_t& row) const;

    // ---- saving and exporting (Save.cpp) ----

    /// Writes the document to the "file:" `url`, through a temporary file beside it that
    /// replaces the target at once. `format` (an extension name in any letter case; null or
    /// empty for the target's own extension) is one of the document's type, written in the
    /// plain format, or "pdf" or "epub", written as an export of the text. "Password=<text>
    /// PASSWORDEND" and "PasswordToModify=<text>PASSWORDTOMODIFYEND" in `options` give the
    /// written file those passwords; with "TakeOwnership" among the comma-separated `options`
    /// the target becomes the document's file and the document is no longer modified. False,
    /// with the engine's error set, for an unknown format, a target without extension and no
    /// format, or a failed write (the target is then as it was).
    bool saveAs(const char* url, const char* format, const char* options);
    /// ".kemo:Save": writes the document to its own file (as saveAs does) unless
    /// `dontSaveIfUnmodified` and it is not modified. With `notify`, the current view is told
    /// KIT_CALLBACK_KEMO_COMMAND_RESULT {"commandName", "success", "result": {"type":
    /// "string", "value": "" or "unmodified" or the error}, "wasModified"}; after a write of a
    /// modified document every view is told ".kemo:ModifiedStatus=false" (both in that order,
    /// from the main loop).
    void save(const std::string& command, bool dontSaveIfUnmodified, bool notify);
    /// ".kemo:ExportToPDF", ".kemo:ExportToEPUB" or ".kemo:SaveGraphic": from the worker the
    /// current view is told KIT_CALLBACK_EXPORT_FILE "PENDING", then the "file:" URL of the
    /// exported file, written into a new folder of its own (mode 0700) under the system's
    /// temporary folder; "ERROR" when it cannot be written or nothing is selected for a
    /// graphic.
    void startExport(const std::string& command);
    /// `options` as the call log shows them: password values written as "password".
    static std::string optionsForLog(const char* options);

    // Test controls of saving (TVKitTestControl.h).

    /// The next save (".kemo:Save" or saveAs) fails as the system's `errnoValue`, writing
    /// nothing.
    void failNextSaveForTest(int errnoValue);
    /// The next save waits inside its call until `resumeSaveForTest`, from any thread.
    void pauseNextSaveForTest();
    /// Lets a paused save go on, or a pause that no save reached yet lapse.
    void resumeSaveForTest();
    /// Waits until a save waits in its pause. False on time-out.
    bool waitForPausedSaveForTest(std::chrono::milliseconds timeout);
    /// The next export ends with `outcome` ("ERROR", "ABORT", "DONE") after "PENDING" instead
    /// of its file; empty for the normal end.
    void setNextExportOutcomeForTest(std::string outcome);

    // ---- signatures (Signatures.cpp) ----

    /// The folder of the document's certificate authority: an authority is known when a file
    /// of its name lies there. Set once, as the document is loaded; empty for none.
    void setAuthorityFolder(std::string folder);
    /// Takes one certificate, the text "tvcert subject=<name> issuer=<authority>" (the
    /// authority a plain file name); false for anything else.
    bool addCertificate(const unsigned char* certificate, std::size_t size);
    /// TVKIT_SIGNATURE_NONE for a document without "@signed-by"; TVKIT_SIGNATURE_VALID when for
    /// every signer a certificate of that subject was added whose issuer the authority folder
    /// holds; TVKIT_SIGNATURE_NOT_VALIDATED otherwise.
    int getSignatureState() const;

    // ---- the slide model of presentations (Slides.cpp) ----
    //
    // Every slide has its identifier (slideIdentifier) and a content hash of its name and
    // lines, so a hash changes exactly when its slide does; a "@section <name>" line before a
    // slide starts a named section, which runs to the next one. Slides taken from another
    // presentation can stay linked to it: a link {source, unit, id} names the source document,
    // the kind of unit ("slide", "section" or "presentation") and the unit's identifier in the
    // source, and holds the slides it brought in; updating a link reads the source file again
    // and replaces those slides. The kept sources are names of source documents the document
    // remembers. What changes the slides or the links is told to every view from the worker
    // (KIT_CALLBACK_PRESENTATION_INFO, then KIT_CALLBACK_SLIDE_LINKS_CHANGED).

    /// The kit's operations of this section (TVKitDocumentClass slots 129, 148 to 155).
    static void addSlideOperations(TVKitDocumentClass& table);
    /// The identifier of the section that begins at the slide with identifier number `id`.
    static std::string sectionIdentifier(int id);
    /// {"slides":[{"index","id","name","hash"}...],"sections":[{"name","id","start","count"}...]};
    /// empty for a document that is no presentation.
    std::string getPresentationInfo() const;
    /// ".kemo:SlideContentHashes": {"slides":[{"id","hash"}...]}.
    std::string slideContentHashes() const;
    /// Inserts slides of the presentation at the "file:" `url` as the JSON `options` ask
    /// ("as" slides, section or presentation; "slides" source indexes; "sourceId" a section;
    /// "at" a position, else after the current view's slide; "link" with "source" records a
    /// link). False, and nothing changed, when the source cannot be read or names nothing.
    bool importSlides(const std::string& url, const std::string& options);
    /// {"links":[{"source","unit","id","name","time","slides":[identifiers]}...],
    /// "keptSources":[{"source","name"}...]}.
    std::string getSlideLinks() const;
    /// Updates the link (unit, id) to `source` from the source file at `url`: the number of
    /// slides it holds afterwards; -1 for no such link or a source that cannot be read. A unit
    /// the source no longer has stays as it is and goes into `notUpdated` (a JSON array).
    int updateSlideLink(const std::string& unit, const std::string& id, const std::string& source,
                        const std::string& url, const std::string& time, std::string& notUpdated);
    /// The same for every link to `source` (-1 when there is none).
    int updateSlideLinksFromSource(const std::string& source, const std::string& url,
                                   const std::string& time, std::string& notUpdated);
    /// Forgets the link; its slides stay. False for no such link.
    bool breakSlideLink(const std::string& unit, const std::string& id);
    /// Remembers `source` under `name`; false when it was remembered so already.
    bool keepSlideLinkSource(const std::string& source, const std::string& name);
    /// False when `source` was not remembered.
    bool removeKeptSlideLinkSource(const std::string& source);
    /// Writes the slides that `list` names (part numbers and slide identifiers separated by
    /// ","; empty for every slide) in the plain format to the "file:" `url`, their sections with
    /// them. False when the list names no slide of the document or the file cannot be written.
    bool exportSlides(const std::string& list, const std::string& url);
    /// The next slide operation (import, update, break, keep, remove, export) fails.
    void failNextSlideOperationForTest();
    /// The next createView fails (the test control).
    void failNextViewForTest();

    /// The document was loaded from a recovered copy: it holds changes its own file lacks, so
    /// that even a save of an unmodified document writes them.
    void setModifiedForTheRecoveredCopy();
    /// What its emergency copy holds (Recovery.hpp): false, and nothing filled, when the
    /// document is not modified. Takes the mutex.
    bool recoverySnapshot(Recovery::Snapshot& snapshot) const EXCLUDES(_mutex);

    /// What lifts the lock of a password to modify, once its password was given.
    enum class ModifyUnlock
    {
        ByEditCommand = 0, ///< ".kemo:EditDoc?Editable:bool=true" after the password's check
        ByCheck = 1,       ///< the check of the password itself
        Never = 2          ///< nothing: the document stays protected
    };
    /// Chooses it (a test control); ByEditCommand at first.
    void setModifyUnlockForTest(ModifyUnlock how);
    /// The folder that "/tmp/user/docs/" stands for: once it is known, a picture taken from the
    /// insert-file folder must be a file there (a test control; the engine cannot see the
    /// kit's jail otherwise, and then checks the URL's form only).
    void setJailDocsFolderForTest(std::string folder);
    /// The real insert-file folder ("<jail documents folder>insertfile/"); empty while the jail
    /// documents folder is unknown. Takes the mutex.
    std::string insertFileFolder() const EXCLUDES(_mutex);
    /// The current view's edit mode (see View::editMode).
    int getEditMode() const EXCLUDES(_mutex);

    // ---- rendering, commands, command values and dialogs (Commands.cpp) ----

    /// Applies the render parameters (a JSON object of {"type", "value"} members) to the
    /// current view. Text that is not such an object changes nothing.
    void initializeForRendering(const std::string& arguments);
    /// The current values behind `command` for the current view; empty for a command the
    /// engine has no values for.
    std::string getCommandValues(const std::string& command);
    /// ".kemo:EvaluateFormula?cell=<cell>&formula=<percent-encoded formula>" over the sheets:
    /// {"commandName": the whole command, "value": the number} or {"commandName", "error"}.
    /// A cell without a sheet is on the current view's sheet. Takes the mutex.
    std::string evaluateFormulaValues(const std::string& command) const EXCLUDES(_mutex);
    /// Runs `command` (with its JSON arguments) in the current view.
    void postKemoCommand(const std::string& command, const std::string& arguments,
                         bool notifyWhenFinished);
    // ---- whole-document changes (Changes.cpp) ----

    /// ".kemo:TransformDocumentStructure": applies the percent-encoded transform in the
    /// "DataJson" argument (Transform.hpp) from the current view's part; its result text
    /// {"success", "warnings"}.
    std::string transformDocument(const std::string& arguments) EXCLUDES(_mutex);
    /// ".kemo:SetCellFormula" {"Cell", "Formula"}: the cell ("B4", "Sums!B4") takes the text.
    /// False for a bad cell, a text with a line break or tab, or a document that is no sheet.
    bool setCellFormula(const std::string& arguments) EXCLUDES(_mutex);
    /// ".kemo:GoToCell" {"ToPoint"}: the cell cursor to the cell, on its sheet.
    bool goToCell(const std::string& arguments) EXCLUDES(_mutex);
    /// A formatting command recorded on the current view's selected text, else on its part.
    bool recordFormatting(const std::string& command, const std::string& arguments)
        EXCLUDES(_mutex);

    /// A user action on one of the document's dialogs; false when no view shows `windowId`.
    bool dialogEvent(std::uint64_t windowId, const std::string& arguments);

    // ---- input, the cursor and selections, objects and the part order (Editing.cpp) ----
    //
    // Every view has a cursor in its part: in text a caret and the other end of its selection,
    // in a sheet a cell cursor, on a slide or page a selected line (an object with an id of its
    // own). Input edits at the caret of the current view; what changes is told from the worker:
    // the repainted area of the part (KIT_CALLBACK_INVALIDATE_TILES with the rectangle of the
    // paragraphs or rows that changed, from the painter's own layout), the cursor and selection
    // to the view (INVALIDATE_VISIBLE_CURSOR, CURSOR_VISIBLE, TEXT_SELECTION with its _START and
    // _END, CELL_CURSOR, GRAPHIC_SELECTION, STATE_CHANGED with the caret's page) and to every
    // other view (INVALIDATE_VIEW_CURSOR, TEXT_VIEW_SELECTION, CELL_VIEW_CURSOR,
    // GRAPHIC_VIEW_SELECTION).

    /// Key codes the engine acts on; any other key without a character is ignored.
    enum Key
    {
        KeyDown = 1024,
        KeyUp = 1025,
        KeyLeft = 1026,
        KeyRight = 1027,
        KeyHome = 1028,
        KeyEnd = 1029,
        KeyReturn = 1280,
        KeyTab = 1282,
        KeyBackspace = 1283,
        KeyDelete = 1286
    };
    /// Modifier bits a key code carries above its key, and a mouse event beside its buttons.
    enum KeyModifier
    {
        ModShift = 0x1000,
        ModCtrl = 0x2000,
        ModAlt = 0x4000,
        ModifierMask = ModShift | ModCtrl | ModAlt
    };

    /// The kit's input operations (TVKitDocumentClass slots 99 to 122 and 136 to 144).
    static void addInputOperations(TVKitDocumentClass& table);

    /// Type 0 (input) inserts the character or acts on the key; 1 (up) does nothing.
    /// Shift on a text key moves the caret and keeps the selection's other end; Ctrl with Home
    /// and End goes to the text's start and end, with Left and Right by words.
    void keyEvent(int type, int charCode, int keyCode);
    /// Type 0 (down) places the caret or selects what is at the point, 2 (move) with the first
    /// button held drags the selection's end, 1 (up) ends the drag.
    /// A second click of a press (count 2) selects the word at the point, a third the
    /// paragraph; Shift with a press extends the selection to the point.
    void mouseEvent(int type, int x, int y, int count, int buttons, int modifier);
    /// Composed text: type 2 (end) inserts it; window 0 is the document, another one a dialog.
    void textInputEvent(std::uint64_t windowId, int type, const std::string& text);
    /// Removes characters before and after the caret of the document (window 0) or from the
    /// end of a dialog's text.
    void removeTextContext(std::uint64_t windowId, int before, int after);
    /// A key typed into a dialog: edits its text, reported as an update of the dialog.
    void windowKeyEvent(std::uint64_t windowId, int type, int charCode, int keyCode);
    /// Whether a view shows the dialog `windowId`.
    bool hasDialog(std::uint64_t windowId) const;
    /// Type 0 moves the selection's start to the point, 1 its end, 2 puts both there.
    void setTextSelection(int type, int x, int y);
    /// Type 0 selects the object at the point (none when there is none), 1 ends the move.
    void setGraphicSelection(int type, int x, int y);
    void resetSelection();
    /// Selects the first object of the current view's part that `ids` (decimal ids separated
    /// by blanks or commas) names; none when it names none.
    void selectObjects(const std::string& ids);
    /// An object operation on `objectId`: selects it when the current view's part has it and
    /// tells the graphic selection.
    void objectChanged(std::uint64_t objectId);
    /// The id of line `line` of part `part` (a slide or page): stays with the part when parts
    /// move.
    std::uint64_t objectId(int part, int line) const;
    /// Changes the part selection of the current view: `how` 0 deselects, 1 selects, 2 toggles.
    void selectPart(const char* part, int how);
    /// Moves (or with `duplicate` copies) the current view's selected parts, or its current part
    /// when none is selected, before the part at `position` (clamped).
    void moveSelectedParts(int position, bool duplicate);
    /// The text of the current view's paragraph, cell or selected line.
    std::string a11yFocusedParagraph() const;
    /// The caret's offset in its paragraph in characters; -1 outside text.
    int a11yCaretPosition() const;
    /// Moves a sheet's cell cursor.
    void setA11yCaretInCell(int row, int column);
    /// Writes "=<name>(" into the cell at a sheet's cursor.
    void completeFunction(const std::string& name);
    /// Reports the status indicator of a recalculation: its start, two values and its end.
    void recalculate();
    /// "<part> <paragraph or row> <offset or column> <anchor paragraph> <anchor offset>
    /// <object id>" of a view's cursor (a test control); empty for no such view.
    std::string cursorText(int viewId) const;
    /// The undo history as "<undo steps> <redo steps> <bytes they keep>".
    std::string undoHistoryText() const;
    /// The boxes of part `part`'s paragraphs, lines or rows as painted (Paint::paragraphRects).
    std::vector<Paint::TwipRect> paragraphRectangles(int part) const;

    // ---- the selection as data, the views' clipboards, pasting and inserting (Clipboard.cpp) ----
    //
    // What a view has selected (a text's stretch between its caret and anchor, a sheet's cell at
    // the cursor, a slide's or page's selected line) is given as "text/plain;charset=utf-8" (also
    // asked for as "text/plain"), as "text/html" and, for a selected line, as "image/png" of its
    // painted box. Every view has a clipboard of its own: ".kemo:Copy" and ".kemo:Cut" fill it
    // from the selection, the view is told KIT_CALLBACK_CLIPBOARD_CHANGED with the MIME types
    // joined by "," (from the worker), and the shell's clipboard is offered the same types
    // (setClipboardMimeTypes). Once the shell says that it no longer holds what the engine
    // offered (isClipboardOwner), the clipboard is the system's: reading it and ".kemo:Paste" go
    // to the shell's clipboard; offered files ("text/uri-list") are also given as
    // "text/x-vado-readable-uri-list", the ones the engine reads.
    //
    // A picture (pasted, inserted as a graphic, picked or set in a content control) goes in as an
    // object line: a paragraph of its own (a line of a slide or page, a sheet's cell) that begins
    // with U+FFFC, then "image <width>x<height>" and the file's name when it came from a file.
    // PNG and GIF pictures are known; anything else is refused.

    /// The clipboard and insertion operations of the kit (TVKitDocumentClass slots 123 to 128
    /// and 145).
    static void addClipboardOperations(TVKitDocumentClass& table);
    /// The current view's selection in `mimeType`; empty for another type or no selection.
    std::string selectionData(const std::string& mimeType) const;
    /// 0 when the current view selects nothing, 2 when its selection holds an object line (it
    /// cannot go out as text), else 1.
    int selectionKind() const;
    /// The items of the current view's clipboard (or of the system's, see above): every item
    /// for null or an empty list, else one per MIME type asked for, in that order (empty when
    /// there is none; "text/plain" gives the UTF-8 text). False, with no items, when every item
    /// is empty.
    bool getClipboard(const char* const* mimeTypes, TVKitClipboardItems* items);
    /// Replaces the current view's clipboard with `count` items and offers them to the shell;
    /// no items empty it. False for a null array with items.
    bool setClipboard(std::size_t count, const char* const* mimeTypes, const std::size_t* sizes,
                      const char* const* contents);
    bool clipboardHasContents() const;
    /// Pastes data at the current view's caret: text ("text/plain...", line ends made line
    /// feeds, tabs blanks, other control characters dropped), HTML reduced to its text, or a PNG
    /// or GIF picture as an object line. False when nothing went in.
    bool paste(const std::string& mimeType, std::string_view data);
    /// Inserts each readable file of `fileUrls` at the caret as its text (readContent), each
    /// after the first from a new line: the number inserted.
    int insertReadableFiles(const std::vector<std::string>& fileUrls);
    /// A content control's event: "date" and "drop-down" put the "selected" text in place of the
    /// selection, "picture" inserts the picture at the "changed" URL; anything else is ignored.
    void contentControlEvent(const std::string& event);
    /// ".kemo:Copy" and ".kemo:Cut" (which then removes the selected text or clears the cell;
    /// a slide's line stays). False when nothing is selected.
    bool copySelection(bool cut);
    /// ".kemo:Paste": the best of the clipboard's items (text, HTML, a picture).
    bool pasteClipboard();
    /// ".kemo:InsertGraphic": the picture at the "file:" URL, or without one a file asked of
    /// the shell's file-open dialog, inserted when the pick completes: the worker reads the
    /// file, the main loop inserts it in the view that asked. False when neither can be done.
    bool insertGraphic(const std::string& fileUrl);
    /// ".kemo:Undo" (or ".kemo:Redo"): takes back the last edit (or makes the last undone one
    /// again) and reports the change. False when the view may not edit or there is none.
    bool undoOrRedo(bool undo) EXCLUDES(_mutex);

    // ---- windows, rendered selections, slides and vector primitives (Windows.cpp) ----
    //
    // A dialog is a window of the view that opened it: a panel of 400 × 300 pixels until it is
    // resized, painted with its title and what was typed into it. A slide is rendered as layers:
    // its background and its text (and, with the master page, a description-only layer of its
    // number between them) and its marks, each bitmap painted by the painter alone. A view that
    // asked for the vector primitives of a part is told what every edit of it changed.

    /// The kit's operations of this section (TVKitDocumentClass slots 130 to 134, 156 to 158).
    static void addWindowOperations(TVKitDocumentClass& table);

    /// Paints the area of window `windowId` whose top-left corner is (x, y) at `scale` into
    /// `buffer` (width × height pixels, 4 bytes each); a window the engine does not know, or a
    /// size beyond the painter's, paints nothing.
    void paintWindow(std::uint64_t windowId, unsigned char* buffer, int x, int y, int width,
                     int height, double scale) const;
    /// Action 0 closes the window (its view is told, KIT_CALLBACK_JSDIALOG), 1 pastes `data`
    /// into its text; anything else, or an unknown window, does nothing.
    void postWindow(std::uint64_t windowId, int action, const char* data);
    /// A new size (1 to 4096 pixels each way; others are ignored); the window's view is told
    /// KIT_CALLBACK_WINDOW {"action":"invalidate","id":<id>,"rectangle":"0, 0, <w>, <h>"}.
    void resizeWindow(std::uint64_t windowId, int width, int height);
    /// Closes the dialog: it goes from its view, which is told. False for none.
    bool closeDialog(std::uint64_t windowId);

    /// The current view's selected object (a line of a slide or page) as an SVG image; empty
    /// when nothing is selected.
    std::string renderShapeSelection() const;
    /// The first paragraph (a slide's line, a sheet's cell) that holds `text`, painted at 96
    /// pixels an inch into pixels of its own size; empty when no part holds it.
    std::vector<unsigned char> renderSearchResult(const std::string& text, int& width,
                                                  int& height) const;

    /// Starts rendering slide `part` (presentations and drawings) to fit width × height pixels;
    /// false, and nothing started, for a part that does not exist, another document type or a
    /// size that is not positive. `width` and `height` become the size of every layer.
    bool beginSlideRendering(const std::string& hash, int part, int& width, int& height,
                             bool renderBackground, bool renderMasterPage);
    /// The next layer: a bitmap layer is painted into `buffer` (the begun size, 4 bytes a
    /// pixel, premultiplied, in the tile mode); `layer.description` is malloc'd. Without a
    /// rendering, or after the last layer, it is done with no description.
    void renderSlideLayer(unsigned char* buffer, TVKitSlideLayer& layer);
    void endSlideRendering();
    /// The description of layer `index` of the next slide rendering, as the engine would not
    /// write it (a test control).
    void setNextSlideLayerDescriptionForTest(int index, std::string description);

private:
    /// How a view renders; its text form is the view's render state.
    struct RenderState
    {
        bool spellOnline = false;
        bool controlCodes = false;
        std::string theme = "Light";
        std::string background = "Light";

        bool operator==(const RenderState&) const = default;
        /// "<flags>;<theme>;<background>": flags 'S' spell checking, 'C' formatting marks,
        /// "-" for none.
        std::string text() const;
    };

    /// Where a view edits in its part (see Editing.cpp).
    struct Cursor
    {
        /// Text: the caret; sheets: the cell cursor (paragraph the row, offset the column).
        Paint::TextPosition caret;
        /// Text: the other end of the selection, the caret itself when nothing is selected.
        Paint::TextPosition anchor;
        /// The selected object of a slide or page, 0 for none.
        std::uint64_t object = 0;
        bool dragging = false;
        /// What the view was told last, so that only changes are told again.
        bool shown = false;
        bool selectionShown = false;
    };

    using ClipboardEntry = ClipboardItem;

    /// What a view has selected, copied out of the document (Clipboard.cpp).
    struct Selection
    {
        /// The selected text, one entry per paragraph; none when nothing is selected.
        std::vector<std::string> lines;
        /// A selected line of a slide or page: its part with its marks (to paint it) and the
        /// line's index.
        bool object = false;
        Part part;
        std::vector<PaintMark> marks;
        std::size_t line = 0;
    };

    /// A file-open request of a view, handed to the shell with the completion.
    struct PickRequest
    {
        std::weak_ptr<EngineDocument> document;
        int viewId = -1;
    };

    /// A dialog of a view, as it shows (pixels at scale 1).
    struct Dialog
    {
        std::string title;
        int width = 400;
        int height = 300;
    };

    /// The layers of a slide, in the order they are rendered.
    enum class SlideLayer
    {
        Background,
        SlideNumber,
        Text,
        Marks
    };

    /// A slide rendering between its begin and its end.
    struct SlideRendering
    {
        int part = 0;
        int width = 0;
        int height = 0;
        std::string hash;
        std::vector<SlideLayer> layers;
        std::size_t next = 0;
        /// Descriptions a test put in place of the engine's, by layer index.
        std::map<int, std::string> descriptions;
    };

    struct View
    {
        TVKitCallback callback = nullptr;
        void* data = nullptr;
        std::map<std::string, std::string> settings;
        /// The author the view edits as (".kemo:Author").
        std::string author;
        RenderState render;
        /// The part the view shows.
        int part = 0;
        /// The dialogs it shows, by window id.
        std::map<std::uint64_t, Dialog> dialogs;
        /// Its cursor in its part.
        Cursor cursor;
        /// The parts it has selected, by index.
        std::set<int> selectedParts;
        /// What was typed into its dialogs, by window id.
        std::map<std::uint64_t, std::string> dialogTexts;
        /// Its clipboard.
        std::vector<ClipboardEntry> clipboard;
        /// What it edits: 0 the parts themselves, 2 a presentation's notes pages
        /// (".kemo:NotesMode").
        int editMode = 0;
    };

    /// The undo steps the document keeps; older ones go.
    static constexpr std::size_t UndoLimit = 1000;

    /// One edit, undone by putting its part back as it was: only what changed is kept.
    struct Edit
    {
        int index = 0;
        std::string comment;
        int viewId = 0;
        std::string dateTime;
        int part = 0;
        PartChange change;
        /// The word typed so far when the edit is typing, and where it ends: the next
        /// character typed there joins the step.
        std::string typed;
        Paint::TextPosition typedEnd;
    };

    /// Hands `type` with `payload` to the callbacks of `viewIds` from the worker thread (each
    /// as registered when the job runs).
    void emit(std::vector<int> viewIds, int type, std::string payload);
    /// The ids of the views that have a callback. Under the mutex.
    std::vector<int> viewsWithCallback() const REQUIRES(_mutex);
    /// Changes the render state of the views in `viewIds` with `change` and tells each view
    /// whose state changed. Takes the mutex.
    template <typename Change>
    void changeRendering(const std::vector<int>& viewIds, Change change) EXCLUDES(_mutex);
    /// Records an edit of part `part` by the current view for undo, the oldest going past
    /// UndoLimit; the redo list goes. Under the mutex.
    /// Joins a character of a word typed at `from` to the last step when that step is the
    /// same view's typing of the same word, ending there; false, changing nothing, when it
    /// does not. Under the mutex.
    bool joinTyping(const std::string& typed, Paint::TextPosition from, Paint::TextPosition end,
                    int part, const Part& before, const Part& after) REQUIRES(_mutex);
    void recordEdit(const std::string& comment, int part, const Part& before, const Part& after)
        REQUIRES(_mutex);
    /// Makes one change of the content: `change` (working copy, origins, current part,
    /// the current view's part and cursor) edits a copy of the content under the lock and may
    /// reorder its parts (`origins` gives for each part the index it had, -1 for a new one) and
    /// name the part the view shows afterwards (-1 for the one it shows); it returns false to
    /// change nothing. Changed parts are recorded for undo under `comment` and repainted, the
    /// document becomes modified, reordered slides are told; a change that leaves the content
    /// as it was only moves the view. False when `change` refused or the view may not edit.
    /// Takes the mutex.
    template <typename Change>
    bool commitContent(const std::string& comment, Change change) EXCLUDES(_mutex);
    /// The document is modified: its emergency copy is due (Recovery.hpp). Under the mutex.
    void markModified() REQUIRES(_mutex);
    /// Whether the current view may change the document. Under the mutex.
    bool canEdit() const REQUIRES(_mutex);
    /// A save's pause (pauseNextSaveForTest): waits with `lock` (of the mutex) until resumed.
    void holdIfSavePaused(UniqueMutexLock& lock) REQUIRES(_mutex);
    std::string undoValues(const std::deque<Edit>& edits, const char* command) const;

    /// The part that `part` names; -1 for none. Under the mutex.
    int partIndexOf(const char* part) const REQUIRES(_mutex);

    // Editing.cpp, each under the mutex unless it says otherwise.

    /// A cursor at the end of part `part` (text), on its first cell (sheets), with nothing
    /// selected.
    Cursor cursorAtEnd(int part) const REQUIRES(_mutex);
    /// Replaces what the current view has selected (or nothing, at its caret) in its part with
    /// `text` (a line feed splits a paragraph; a sheet's cell takes it at its end), or with
    /// `erase` removes the selection or one character before (backward) or after the caret;
    /// records the edit for undo and tells the views. False when the view may not edit or
    /// nothing changed. Takes the mutex.
    enum class Erase
    {
        None,
        Backward,
        Forward
    };
    /// `typed`: a key typed it, so that a word's keys are one step of the undo history.
    bool editAtCaret(const std::string& comment, const std::string& text, Erase erase,
                     bool typed = false) EXCLUDES(_mutex);
    /// Runs `change` on the current view's part and cursor as one undoable edit, maps the other
    /// views' cursors over it and tells the views. `change` returns false when it changed
    /// nothing. Takes the mutex.
    template <typename Change>
    bool edit(const std::string& comment, Change change) EXCLUDES(_mutex);
    /// Tells the views what an edit of part `part` from `before` to `after` repaints. Without
    /// the mutex.
    void reportChange(const std::vector<int>& viewIds, int part, const Part& before,
                      const Part& after);
    /// Moves the current view's cursor with `move` (given the part, its identifier number and
    /// the cursor; false when the cursor stays) and tells the views. Takes the mutex.
    template <typename Move> void moveCursor(Move move) EXCLUDES(_mutex);
    /// Tells view `viewId` where its cursor is and the other views where it is, from the part
    /// as it is now. Takes the mutex.
    void reportCursor(int viewId) EXCLUDES(_mutex);
    /// The caret moved by an arrow, Home or End key of a text, with its modifiers.
    void moveCaretByKey(int key, int modifiers) EXCLUDES(_mutex);
    /// Selects the whole text of the current view's part; false where the part has no text.
    bool selectAll() EXCLUDES(_mutex);
    /// The part of the current view; -1 without one.
    int currentPart() const EXCLUDES(_mutex);
    /// The text position at the point in the current view's text part.
    Paint::TextPosition hitText(int part, int x, int y) const EXCLUDES(_mutex);
    /// The object (line) at the point on a slide or page, 0 for none.
    std::uint64_t objectAt(int part, int x, int y) const EXCLUDES(_mutex);
    /// The area an edit of a part from `before` to `after` repaints; empty when none.
    Paint::TwipRect changedArea(const Part& before, const Part& after) const;
    /// The texts of a part's vector primitives, in order: its paragraphs (lines), the paragraphs
    /// of a slide's text objects, then its cells row by row.
    static std::vector<std::string> primitiveTexts(const Part& part);
    /// Tells one view that asked for part `part`'s vector primitives what an edit from `before`
    /// to `after` changed (KIT_CALLBACK_VECTOR_PRIMITIVES_DELTA "<part>\n<JSON>"; the kit
    /// hands it to every view that renders the part so). Takes the mutex.
    void reportVectorDelta(int part, const Part& before, const Part& after) EXCLUDES(_mutex);
    /// Edits the text of dialog `windowId` with `change` and tells its view. Takes the mutex.
    template <typename Change>
    void editDialog(std::uint64_t windowId, Change change) EXCLUDES(_mutex);

    // Clipboard.cpp.

    /// The current view's selection. Takes the mutex.
    Selection currentSelection() const EXCLUDES(_mutex);
    /// Puts `line` (an object line) in at the current view's caret, on a paragraph of its own.
    /// Takes the mutex.
    bool insertObjectLine(const std::string& line) EXCLUDES(_mutex);
    /// The object line of the picture at the "file:" URL; empty when it is no picture.
    static std::string graphicLine(const std::string& fileUrl);
    /// Offers the MIME types to the shell's clipboard. Without the mutex.
    void offerToShell(const std::vector<ClipboardEntry>& items);
    /// The shell's clipboard while it holds what the engine did not offer; null otherwise.
    const TVKitClipboardCallbacks* systemClipboard() const;
    /// Runs `change` with `viewId` as the current view, then selects the view that was current
    /// again; false, and nothing run, for a view that does not exist. Only on the main loop,
    /// where no kit call runs meanwhile. Takes the mutex.
    template <typename Change> bool inView(int viewId, Change change) EXCLUDES(_mutex);
    /// The completion of a file-open request (`data` a PickRequest, owned from here on).
    static void pickCompleted(void* data, const char* fileUrl);

    const std::shared_ptr<Engine> _engine;
    const int _type;
    const Paint::KeptLayoutsShare _keptLayouts;

    mutable Mutex _mutex;
    std::string _url GUARDED_BY(_mutex);
    std::string _path GUARDED_BY(_mutex);
    Content _content GUARDED_BY(_mutex);
    /// The password to modify was not given (or not verified yet).
    bool _modifyLocked GUARDED_BY(_mutex);
    /// ".kemo:VerifyPasswordToModify" confirmed the password: ".kemo:EditDoc" may now lift
    /// the lock.
    bool _modifyVerified GUARDED_BY(_mutex) = false;
    ModifyUnlock _modifyUnlock GUARDED_BY(_mutex) = ModifyUnlock::ByEditCommand;
    /// The real folder the jail documents folder "/tmp/user/docs/" stands for; empty while
    /// unknown (a test control sets it).
    std::string _jailDocsFolder GUARDED_BY(_mutex);
    bool _modified GUARDED_BY(_mutex) = false;
    std::map<int, View> _views GUARDED_BY(_mutex);
    int _currentView GUARDED_BY(_mutex) = 0;
    int _nextViewId GUARDED_BY(_mutex) = 1;
    /// Regions changed through the test control, by part index, painted over the part.
    std::map<int, std::vector<PaintMark>> _marks GUARDED_BY(_mutex);
    int _tileMode GUARDED_BY(_mutex) = TVKIT_TILEMODE_BGRA;
    std::deque<Edit> _undo GUARDED_BY(_mutex);
    std::deque<Edit> _redo GUARDED_BY(_mutex);
    int _nextEditIndex GUARDED_BY(_mutex) = 1;

    // Saving: the test controls' state.
    ConditionVariable _saveCv;
    /// The errno the next save fails with; 0 for none.
    int _failNextSave GUARDED_BY(_mutex) = 0;
    bool _pauseNextSave GUARDED_BY(_mutex) = false;
    /// A save waits in its pause.
    bool _savePaused GUARDED_BY(_mutex) = false;
    std::string _nextExportOutcome GUARDED_BY(_mutex);
    /// The identifier number of each part, in part order: it stays with the part when parts
    /// move (slide identifiers and object ids are made from it).
    std::vector<int> _partIds GUARDED_BY(_mutex);
    int _nextPartId GUARDED_BY(_mutex) = 0;

    // Signatures.
    std::string _authorityFolder GUARDED_BY(_mutex);
    /// The certificates added: (subject, issuer).
    std::set<std::pair<std::string, std::string>> _certificates GUARDED_BY(_mutex);

    /// The slide being rendered, if any.
    std::optional<SlideRendering> _slideRendering GUARDED_BY(_mutex);
    /// Descriptions for the next slide rendering's layers (a test control), by layer index.
    std::map<int, std::string> _nextSlideLayerDescriptions GUARDED_BY(_mutex);
    /// The views that asked for a part's vector primitives, by part index.
    std::map<int, std::set<int>> _vectorViews GUARDED_BY(_mutex);

    // The slide model.

    struct SlideLink
    {
        std::string source;
        std::string unit;
        std::string id;
        std::string name;
        std::string time;
        /// The identifier numbers of the slides it brought in, in order.
        std::vector<int> partIds;
    };
    std::vector<SlideLink> _slideLinks GUARDED_BY(_mutex);
    /// The kept sources: source to name.
    std::map<std::string, std::string> _keptSources GUARDED_BY(_mutex);
    int _nextLinkId GUARDED_BY(_mutex) = 0;
    bool _failNextSlideOperation GUARDED_BY(_mutex) = false;
    bool _failNextView GUARDED_BY(_mutex) = false;

    /// Whether a slide operation was to fail (the test control), which it clears.
    bool slideOperationFails() REQUIRES(_mutex);
    /// Rebuilds the parts in `order`: an entry k >= 0 keeps old part k, -1 - k puts in
    /// `fresh[k]` as a new slide. Views, selections, marks and edits follow their parts; a view
    /// whose part went shows the nearest one.
    void rebuildParts(const std::vector<int>& order, std::vector<Part> fresh) REQUIRES(_mutex);
    /// Replaces the slides of `link` by `fresh`, where its first slide stood (at the end when
    /// none is left).
    void replaceLinkedSlides(SlideLink& link, std::vector<Part> fresh) REQUIRES(_mutex);
    /// Tells every view that the slides and the links changed.
    void reportSlidesChanged() EXCLUDES(_mutex);
};

} // namespace tvengine
