/*
 * Test-only control of the stand-in document engine (the library built from this folder).
 *
 * Tests find these functions with dlsym() in the loaded engine library; the kit never calls
 * them. They let a test read what the kit asked of the engine (the call log), make the engine
 * call back from its own worker thread or from its main loop (a script's callbacks too), run or
 * stop the main loop, and make the next save fail or wait and the next export end otherwise.
 *
 * The call log holds one entry per engine call, in order: the hook first
 * ("tvkit_hook_2(\"<installPath>\", \"<profileUrl>\")" or "tvkit_hook(\"<installPath>\")"),
 * then "kit.<operation>(<arguments>)" and "document.<operation>(<arguments>)". Arguments are
 * written as: texts in double quotes, or null; function pointers as fn or null; data pointers
 * as data or null; numbers and booleans as such. Passwords are written as password. The log
 * keeps its first entry and the newest ones, 16384 in all: the oldest after the first go.
 *
 * Threads: every function may be called from any thread. Handles are borrowed; a handle must
 * stay alive until the jobs that a call queued have run (tvkit_test_waitForWorker).
 */
#ifndef TARVELDESK_PLATFORM_ENGINE_TVKITTESTCONTROL_H
#define TARVELDESK_PLATFORM_ENGINE_TVKITTESTCONTROL_H

#include "platform/engine/TVKit.h"

TVKIT_BEGIN_DECLS

/* Where a callback is made. */
enum
{
    TVKIT_TEST_ON_CALLER = 0,   /* on the calling thread, before the call returns */
    TVKIT_TEST_ON_WORKER = 1,   /* on the engine's worker thread */
    TVKIT_TEST_ON_MAIN_LOOP = 2 /* the worker posts it to the main loop and wakes the loop */
};

/* The call log, one entry per line (each ended by a line feed); malloc'd, the caller frees it.
 * Null for an unknown handle. */
TVKIT_API char* tvkit_test_callLog(TVKit* kit);
TVKIT_API void tvkit_test_clearCallLog(TVKit* kit);

/* Calls the process-wide callback (TVKitClass.registerCallback) with `type` and a copy of
 * `payload` (null stays null). With TVKIT_TEST_ON_CALLER: 1 when a callback was called, 0 when
 * none is registered. Otherwise 1 when the job was queued; a job finds the callback registered
 * when it runs. -1 for a bad handle or place. */
TVKIT_API int tvkit_test_fireCallback(TVKit* kit, int where, int type, const char* payload);

/* The same for the callback of view `viewId` of a document. */
TVKIT_API int tvkit_test_fireViewCallback(TVKitDocument* doc, int viewId, int where, int type,
                                          const char* payload);

/* Makes a callback of the last script the kit ran (TVKitClass.executeScript) with that script's
 * data, as an engine whose call was already under way would, also after the data's owner was
 * released: its console callback with the texts `first` and `second` (`proxy` 0), or its proxy
 * callback with the message `first` (`proxy` 1); null texts are empty. Where and the result as
 * for tvkit_test_fireCallback; 0 (on the caller) when no script ran yet. */
TVKIT_API int tvkit_test_fireScriptCallback(TVKit* kit, int where, int proxy, const char* first,
                                            const char* second);

/* Calls the save-location picker that the kit installed (TVKitClass.setSaveLocationPicker), as
 * the engine's own Save As would, with `documentUrl` (null stays null) and a buffer of exactly
 * `bufferSize` bytes, and logs "shell.pickSaveLocation(<url>, <size>) = <answer> on <thread>":
 * the answer is the text the picker wrote in quotes, "untouched" when it wrote nothing (the
 * buffer starts filled with "x") or "unterminated" when it wrote no NUL; the thread is the
 * calling thread's name. Where and the result as for tvkit_test_fireCallback; 0 (on the caller)
 * when no picker is installed. */
TVKIT_API int tvkit_test_callSaveLocationPicker(TVKit* kit, int where, const char* documentUrl,
                                                size_t bufferSize);

/* Calls the installed show-in-folder handler (TVKitClass.setShowInFolderHandler) with `fileUrl`
 * (null stays null) and its data, and logs "shell.showInFolder(<url>) on <thread>". Where and
 * the result as for tvkit_test_callSaveLocationPicker. */
TVKIT_API int tvkit_test_callShowInFolder(TVKit* kit, int where, const char* fileUrl);

/* Waits until every worker job queued before the call has run: 1, or 0 on time-out. */
TVKIT_API int tvkit_test_waitForWorker(TVKit* kit, int timeoutMs);

/* The engines' worker threads in the process that have not finished. */
TVKIT_API int tvkit_test_runningWorkers(void);

/* Canned answers of the kit, kept until set again: hasLegacyScriptUse answers whether `used` is
 * not 0 (false at first); translateDocument answers `result` (0 at first; the kit reads 2 as a
 * read-only file and -1 as a failure) and never changes the file. 1, or -1 for a bad handle. */
TVKIT_API int tvkit_test_setLegacyScriptUse(TVKit* kit, int used);
TVKIT_API int tvkit_test_setTranslateResult(TVKit* kit, int result);

/* The document's next createView fails: it answers -1, makes no view and leaves no view current
 * until setView selects one. 1, or -1 for a bad handle. */
TVKIT_API int tvkit_test_failNextView(TVKitDocument* doc);

/* Waits until runLoop runs: 1, or 0 on time-out. */
TVKIT_API int tvkit_test_waitForLoop(TVKit* kit, int timeoutMs);

/* Waits until the main loop has called the poll callback at least `count` times. */
TVKIT_API int tvkit_test_waitForPollCalls(TVKit* kit, unsigned long long count, int timeoutMs);
TVKIT_API unsigned long long tvkit_test_pollCallCount(TVKit* kit);

/* The time-out handed to the poll callback while the main loop has nothing queued: -1 (none)
 * unless set. */
TVKIT_API void tvkit_test_setIdlePollTimeout(TVKit* kit, int timeoutMicroS);

/* Makes a running runLoop return once its current poll callback has returned, and calls the
 * wake callback. Nothing when the loop does not run. */
TVKIT_API void tvkit_test_stopLoop(TVKit* kit);

/* Calls the any-input callback on the main loop: 1 or 0 as it answers, -1 when none is
 * registered or the loop does not run it within the time-out. */
TVKIT_API int tvkit_test_queryAnyInput(TVKit* kit, int timeoutMs);

/* The value last set with TVKitClass.setOption (malloc'd; empty when never set). */
TVKIT_API char* tvkit_test_getOption(TVKit* kit, const char* option);

/* The value of TVKitClass.setOptionalFeatures, 0 when never set. */
TVKIT_API unsigned long long tvkit_test_getOptionalFeatures(TVKit* kit);

/* A view's setting as last set ("language", "timezone", "readonly", "accessibility",
 * "allowchangecomments", "allowmanageredlines", or a setViewOptionText name); malloc'd, empty
 * when never set; null for a bad handle. */
TVKIT_API char* tvkit_test_getViewSetting(TVKitDocument* doc, int viewId, const char* name);

/* Changes a region of part `part` of a document, as an edit would: from now on the document
 * paints an opaque rectangle over the twip rectangle (x, y, width, height) in `colour`
 * (0xRRGGBB) with the label `text` (null for none), and every view with a callback is told
 * TVKIT_CALLBACK_INVALIDATE_TILES "<x>, <y>, <width>, <height>, <part>, 0" where asked
 * (TVKIT_TEST_ON_*). 1 when done (or queued), -1 for a bad handle, a part that does not exist,
 * an empty rectangle or an unknown place. */
TVKIT_API int tvkit_test_changeRegion(TVKitDocument* doc, int part, int x, int y, int width,
                                      int height, unsigned colour, const char* text, int where);

/* Sets the byte order the document paints in (TVKIT_TILEMODE_RGBA or TVKIT_TILEMODE_BGRA, the
 * default), which getTileMode reports. 1 when set, -1 for a bad handle or mode. */
TVKIT_API int tvkit_test_setTileMode(TVKitDocument* doc, int mode);

/* Runs the tasks queued for the main loop on the calling thread, as one pass of runLoop would,
 * for a test that drives the kit's poll itself instead of running the loop: the number run; -1
 * for a bad handle or while runLoop runs. */
TVKIT_API int tvkit_test_runMainLoopTasks(TVKit* kit);

/* Saving. A save is ".kemo:Save" or saveAs.
 * failNextSave: the next save of the document fails as the system error `errnoValue` (above 0)
 * would, writing nothing; ".kemo:Save" reports "success" false.
 * pauseSave: the next save waits inside its engine call, before it writes, until resumeSave is
 * called from any thread; waitForPausedSave waits until a save waits there (1, or 0 on
 * time-out). resumeSave also lets a pause lapse that no save has reached yet. A test that
 * pauses a save must resume it.
 * setNextExportOutcome: the next export (".kemo:ExportToPDF", ".kemo:ExportToEPUB",
 * ".kemo:SaveGraphic") reports `outcome` ("ERROR", "ABORT" or "DONE") after "PENDING" instead
 * of its file; null or empty restores the normal end.
 * Each gives 1, or -1 for a bad handle or argument. */
TVKIT_API int tvkit_test_failNextSave(TVKitDocument* doc, int errnoValue);
TVKIT_API int tvkit_test_pauseSave(TVKitDocument* doc);
TVKIT_API int tvkit_test_resumeSave(TVKitDocument* doc);
TVKIT_API int tvkit_test_waitForPausedSave(TVKitDocument* doc, int timeoutMs);
TVKIT_API int tvkit_test_setNextExportOutcome(TVKitDocument* doc, const char* outcome);

/* A view's cursor: "<part> <paragraph or row> <offset or column> <anchor paragraph> <anchor
 * offset> <selected object id>" (malloc'd); null for a bad handle or view. */
TVKIT_API char* tvkit_test_getCursor(TVKitDocument* doc, int viewId);

/* The document's undo history: "<undo steps> <redo steps> <bytes they keep>" (malloc'd); null
 * for a bad handle. */
TVKIT_API char* tvkit_test_getUndoHistory(TVKitDocument* doc);

/* The text layouts that the process's threads keep for their next paint. */
TVKIT_API int tvkit_test_keptLayoutCount(void);

/* What the text layouts alive in the process keep, in bytes: "<places> <glyphs>" (malloc'd).
 * Places (where their paragraphs and lines break and stand) grow with their texts; glyphs are
 * about what the text libraries hold for the pieces drawn last, bounded whatever the texts. */
TVKIT_API char* tvkit_test_getLayoutMemory(void);

/* The twip boxes of part `part`'s paragraphs (text), lines (slides, pages) or rows (sheets), as
 * painted: "x, y, width, height" each, joined by "; " (malloc'd); null for a bad handle. */
TVKIT_API char* tvkit_test_getParagraphRectangles(TVKitDocument* doc, int part);

/* The object id of line `line` of slide or page `part`; 0 for none. */
TVKIT_API unsigned long long tvkit_test_getObjectId(TVKitDocument* doc, int part, int line);

/* The next slide rendering of the document gives `description` (a copy; any text, JSON or not)
 * as the description of its layer `layer` (0 the first) instead of its own. 1 when set, -1 for a
 * bad handle, a negative layer or a null description. */
TVKIT_API int tvkit_test_setNextSlideLayerDescription(TVKitDocument* doc, int layer,
                                                      const char* description);

/* What lifts a document's lock of its password to modify once the kit gave that password:
 * TVKIT_TEST_UNLOCK_BY_EDIT (at first) ".kemo:EditDoc?Editable:bool=true" after
 * ".kemo:VerifyPasswordToModify" confirmed it; TVKIT_TEST_UNLOCK_BY_CHECK the confirming check
 * itself; TVKIT_TEST_UNLOCK_NEVER nothing (the switch to editing fails). 1, or -1 for a bad
 * handle or value. */
enum
{
    TVKIT_TEST_UNLOCK_BY_EDIT = 0,
    TVKIT_TEST_UNLOCK_BY_CHECK = 1,
    TVKIT_TEST_UNLOCK_NEVER = 2
};
TVKIT_API int tvkit_test_setModifyUnlock(TVKitDocument* doc, int how);

/* The real folder that the document's jail documents folder "/tmp/user/docs/" stands for (the
 * kit's, which the engine cannot see by itself). Once it is set, a picture that a transform
 * takes from "file:///tmp/user/docs/insertfile/" must be a file in its "insertfile" folder;
 * until then only the URL's form is checked. 1, or -1 for a bad handle or a null folder. */
TVKIT_API int tvkit_test_setJailDocsFolder(TVKitDocument* doc, const char* folder);

/* The next slide operation of the document (an import, a link update, break or kept-source
 * change, an export) fails as the engine's refusal. 1 when set, -1 for a bad handle. */
TVKIT_API int tvkit_test_failNextSlideOperation(TVKitDocument* doc);

TVKIT_END_DECLS

#endif /* TARVELDESK_PLATFORM_ENGINE_TVKITTESTCONTROL_H */
