// The stand-in engine's documents: their operation table and their views.

#include "platform/engine/Document.hpp"
#include "common/Mutex.hpp"
#include "platform/engine/Guarded.hpp"

#include "platform/engine/Engine.hpp"
#include "platform/engine/Paint.hpp"
#include "platform/engine/TVKitTestControl.h"

#include <Poco/JSON/Object.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace tvengine
{

namespace
{

// What a caller holds as a TVKitDocument pointer. The shared pointer keeps the document alive as
// long as the handle exists; makeHandle fills in both halves and docDestroy deletes the whole.
struct DocumentHandle : TVKitDocument
{
    std::shared_ptr<EngineDocument> document;
};

// Throws through fromHandle for a null or foreign handle, so every operation that uses it calls it
// inside the function object it hands to guarded or guardedVoid, never before.
EngineDocument* documentOf(TVKitDocument* doc)
{
    return EngineDocument::fromHandle(doc);
}

/// A command for the call log: a password in its query is written as password.
std::string logCommand(const char* command)
{
    // A std::string must not be built from a null pointer, so null goes to logText as it came.
    if (command == nullptr)
        return logText(command);
    const std::string text(command);
    const std::size_t at = text.find("password=");
    if (at == std::string::npos)
        return logText(command);
    // Only the value is replaced: it runs up to the next '&' or the end of the text.
    // "x?password=abc&y=1" is logged as "x?password=password&y=1", and "x?password=abc" as
    // "x?password=password".
    const std::size_t end = text.find('&', at);
    return logText((text.substr(0, at) + "password=password" +
                    (end == std::string::npos ? std::string() : text.substr(end)))
                       .c_str());
}

void docDestroy(TVKitDocument* doc)
{
    guardedVoid(
        [doc]
        {
            // Null stays null through the cast and is then ignored, whereas documentOf would throw
            // for it.
            auto* handle = static_cast<DocumentHandle*>(doc);
            if (handle == nullptr)
                return;
            handle->document->log("document.destroy()");
            // Drops only this handle's share. The document's destructor runs here unless another
            // shared pointer still holds it, such as one that a running notification has locked.
            // The log entry has to come first because it goes through the document.
            delete handle;
        });
}

int docGetDocumentType(TVKitDocument* doc)
{
    // The fallback -1 equals no DocumentType, whose values run from 0 to 3.
    return guarded<int>(-1,
                        [doc]
                        {
                            EngineDocument* d = documentOf(doc);
                            d->log("document.getDocumentType()");
                            return d->getDocumentType();
                        });
}

char* docGetPart(TVKitDocument* doc)
{
    return guarded<char*>(nullptr,
                          [doc]
                          {
                              EngineDocument* d = documentOf(doc);
                              d->log("document.getPart()");
                              // getPart returns a temporary string that is gone after this
                              // statement, so the caller gets a copy and not a pointer into it.
                              return mallocCopy(d->getPart());
                          });
}

int docGetTileMode(TVKitDocument* doc)
{
    return guarded<int>(TVKIT_TILEMODE_BGRA,
                        [doc]
                        {
                            EngineDocument* d = documentOf(doc);
                            d->log("document.getTileMode()");
                            return d->getTileMode();
                        });
}

// Null arguments reach the document as an empty text, while the log entry is made from the pointer
// as it was passed.
void docInitializeForRendering(TVKitDocument* doc, const char* arguments)
{
    guardedVoid(
        [=]
        {
            EngineDocument* d = documentOf(doc);
            d->log("document.initializeForRendering(" + logText(arguments) + ")");
            d->initializeForRendering(arguments != nullptr ? arguments : "");
        });
}

void docRegisterCallback(TVKitDocument* doc, TVKitCallback callback, void* data)
{
    guardedVoid(
        [=]
        {
            EngineDocument* d = documentOf(doc);
            d->log("document.registerCallback(" + logFunction(callback) + ", " + logData(data) +
                   ")");
            d->registerCallback(callback, data);
        });
}

void docPostKemoCommand(TVKitDocument* doc, const char* command, const char* arguments,
                        bool notifyWhenFinished)
{
    guardedVoid(
        [=]
        {
            EngineDocument* d = documentOf(doc);
            d->log("document.postKemoCommand(" + logText(command) + ", " + logText(arguments) +
                   ", " + logBool(notifyWhenFinished) + ")");
            // A null command is still logged but goes no further; null arguments become an empty
            // text.
            if (command != nullptr)
                d->postKemoCommand(command, arguments != nullptr ? arguments : "",
                                   notifyWhenFinished);
        });
}

// The log entry goes through logCommand and not logText, because the query of a command can hold a
// password. A null command is treated like one without values and gives a null result.
char* docGetCommandValues(TVKitDocument* doc, const char* command)
{
    return guarded<char*>(nullptr,
                          [=]
                          {
                              EngineDocument* d = documentOf(doc);
                              d->log("document.getCommandValues(" + logCommand(command) + ")");
                              const std::string values =
                                  command != nullptr ? d->getCommandValues(command) : "";
                              // No values: none at all, as for a command the engine does not know.
                              return values.empty() ? nullptr : mallocCopy(values);
                          });
}

void docDestroyView(TVKitDocument* doc, int viewId)
{
    guardedVoid(
        [=]
        {
            EngineDocument* d = documentOf(doc);
            d->log("document.destroyView(" + std::to_string(viewId) + ")");
            d->destroyView(viewId);
        });
}

void docSetView(TVKitDocument* doc, int viewId)
{
    guardedVoid(
        [=]
        {
            EngineDocument* d = documentOf(doc);
            d->log("document.setView(" + std::to_string(viewId) + ")");
            d->setView(viewId);
        });
}

// The fallback -1 is also what getView returns when no view is current, so a caller sees both
// cases alike.
int docGetView(TVKitDocument* doc)
{
    return guarded<int>(-1,
                        [=]
                        {
                            EngineDocument* d = documentOf(doc);
                            d->log("document.getView()");
                            return d->getView();
                        });
}

int docGetViewsCount(TVKitDocument* doc)
{
    return guarded<int>(0,
                        [=]
                        {
                            EngineDocument* d = documentOf(doc);
                            d->log("document.getViewsCount()");
                            return d->getViewsCount();
                        });
}

// The mode and singleTile arguments go into the log entry only; what is painted depends on the
// part, the canvas and the tile rectangle.
void docPaintPartTile(TVKitDocument* doc, unsigned char* canvas, std::size_t canvasSize,
                      const char* part, int mode, int canvasWidth, int canvasHeight, int tilePosX,
                      int tilePosY, int tileWidth, int tileHeight, bool singleTile)
{
    guardedVoid(
        [=]
        {
            EngineDocument* d = documentOf(doc);
            d->log("document.paintPartTile(" + std::to_string(canvasSize) + ", " + logText(part) +
                   ", " + std::to_string(mode) + ", " + std::to_string(canvasWidth) + ", " +
                   std::to_string(canvasHeight) + ", " + std::to_string(tilePosX) + ", " +
                   std::to_string(tilePosY) + ", " + std::to_string(tileWidth) + ", " +
                   std::to_string(tileHeight) + ", " + logBool(singleTile) + ")");
            d->paintPartTile(canvas, canvasSize, part, canvasWidth, canvasHeight, tilePosX,
                             tilePosY, tileWidth, tileHeight);
        });
}

bool docGetViewIds(TVKitDocument* doc, int* viewIds, std::size_t count)
{
    return guarded<bool>(false,
                         [=]
                         {
                             EngineDocument* d = documentOf(doc);
                             d->log("document.getViewIds(" + std::to_string(count) + ")");
                             return d->getViewIds(viewIds, count);
                         });
}

// The language is kept as the entry "language" in the view's settings, the same map that holds the
// time zone, the view flags and the option texts. An unknown view id changes nothing.
void docSetViewLanguage(TVKitDocument* doc, int viewId, const char* language)
{
    guardedVoid(
        [=]
        {
            EngineDocument* d = documentOf(doc);
            d->log("document.setViewLanguage(" + std::to_string(viewId) + ", " + logText(language) +
                   ")");
            d->setViewSetting(viewId, "language", language != nullptr ? language : "");
        });
}

// The options are logged but do not shape the view, since EngineDocument::createView ignores its
// parameter. The result is -1 as well when a failure was ordered with failNextViewForTest.
int docCreateView(TVKitDocument* doc, const char* options)
{
    return guarded<int>(-1,
                        [=]
                        {
                            EngineDocument* d = documentOf(doc);
                            d->log("document.createView(" + logText(options) + ")");
                            return d->createView(options);
                        });
}

void docSendDialogEvent(TVKitDocument* doc, std::uint64_t windowId, const char* arguments)
{
    guardedVoid(
        [=]
        {
            EngineDocument* d = documentOf(doc);
            d->log("document.sendDialogEvent(" + std::to_string(windowId) + ", " +
                   logText(arguments) + ")");
            d->dialogEvent(windowId, arguments != nullptr ? arguments : "");
        });
}

// The orientation is only logged. The pixels come in a buffer from malloc that belongs to the
// caller, and the result is null when there is nothing to show or either size pointer is null.
unsigned char* docRenderFont(TVKitDocument* doc, const char* fontName, const char* text, int* width,
                             int* height, int orientation)
{
    return guarded<unsigned char*>(nullptr,
                                   [=]
                                   {
                                       EngineDocument* d = documentOf(doc);
                                       d->log("document.renderFont(" + logText(fontName) + ", " +
                                              logText(text) + ", " + std::to_string(orientation) +
                                              ")");
                                       return d->renderFont(text, width, height);
                                   });
}

int docGetEditMode(TVKitDocument* doc)
{
    return guarded<int>(0,
                        [=]
                        {
                            EngineDocument* d = documentOf(doc);
                            d->log("document.getEditMode()");
                            return d->getEditMode();
                        });
}

void docSetViewTimezone(TVKitDocument* doc, int viewId, const char* timezone)
{
    guardedVoid(
        [=]
        {
            EngineDocument* d = documentOf(doc);
            d->log("document.setViewTimezone(" + std::to_string(viewId) + ", " + logText(timezone) +
                   ")");
            d->setViewSetting(viewId, "timezone", timezone != nullptr ? timezone : "");
        });
}

// Shared body of the four boolean view operations. `operation` is the name written to the log and
// `setting` the key in the view's settings: docSetViewReadOnly logs
// "document.setViewReadOnly(...)" and stores under "readonly". Both must be non-null; the four
// callers pass literals. The value is stored as the text logBool gives, so that text is also what
// getViewSetting returns.
void docSetViewFlag(TVKitDocument* doc, const char* operation, const char* setting, int viewId,
                    bool value)
{
    guardedVoid(
        [=]
        {
            EngineDocument* d = documentOf(doc);
            d->log(std::string("document.") + operation + "(" + std::to_string(viewId) + ", " +
                   logBool(value) + ")");
            d->setViewSetting(viewId, setting, logBool(value));
        });
}

void docSetAccessibilityState(TVKitDocument* doc, int viewId, bool enabled)
{
    docSetViewFlag(doc, "setAccessibilityState", "accessibility", viewId, enabled);
}

void docSetViewReadOnly(TVKitDocument* doc, int viewId, bool readOnly)
{
    docSetViewFlag(doc, "setViewReadOnly", "readonly", viewId, readOnly);
}

void docSetAllowChangeComments(TVKitDocument* doc, int viewId, bool allow)
{
    docSetViewFlag(doc, "setAllowChangeComments", "allowchangecomments", viewId, allow);
}

void docSetAllowManageRedlines(TVKitDocument* doc, int viewId, bool allow)
{
    docSetViewFlag(doc, "setAllowManageRedlines", "allowmanageredlines", viewId, allow);
}

void docSetViewOptionText(TVKitDocument* doc, const char* option, const char* value)
{
    guardedVoid(
        [=]
        {
            EngineDocument* d = documentOf(doc);
            d->log("document.setViewOptionText(" + logText(option) + ", " + logText(value) + ")");
            // The interface passes no view id here, so the option goes to whichever view is
            // current at this moment; a caller selects the view first. An id that names no view is
            // ignored by setViewSetting, and a null option is only logged.
            if (option != nullptr)
                d->setViewSetting(d->getView(), option, value != nullptr ? value : "");
        });
}

// Leaves nothing but its log entry, though documentOf still refuses a handle that is not from this
// engine.
void docDocumentOperation84(TVKitDocument* doc)
{
    guardedVoid([=] { documentOf(doc)->log("document.documentOperation84()"); });
}

bool docGetClipboardHasContents(TVKitDocument* doc)
{
    return guarded<bool>(false,
                         [=]
                         {
                             EngineDocument* d = documentOf(doc);
                             d->log("document.getClipboardHasContents()");
                             return d->clipboardHasContents();
                         });
}

// The mode is part of the log entry only; the index follows from the part text alone.
int docGetPartIndex(TVKitDocument* doc, const char* part, int mode)
{
    return guarded<int>(-1,
                        [=]
                        {
                            EngineDocument* d = documentOf(doc);
                            d->log("document.getPartIndex(" + logText(part) + ", " +
                                   std::to_string(mode) + ")");
                            return d->getPartIndex(part);
                        });
}

int docGetParts(TVKitDocument* doc)
{
    return guarded<int>(0,
                        [doc]
                        {
                            EngineDocument* d = documentOf(doc);
                            d->log("document.getParts()");
                            return d->getParts();
                        });
}

char* docGetPartIdentifier(TVKitDocument* doc, int part, int mode)
{
    return guarded<char*>(nullptr,
                          [=]
                          {
                              EngineDocument* d = documentOf(doc);
                              d->log("document.getPartIdentifier(" + std::to_string(part) + ", " +
                                     std::to_string(mode) + ")");
                              const std::string id = d->getPartIdentifier(part);
                              // An empty identifier is passed on as null, so callers have one
                              // value to test for no identifier.
                              return id.empty() ? nullptr : mallocCopy(id);
                          });
}

void docSetPartByText(TVKitDocument* doc, const char* part)
{
    guardedVoid(
        [=]
        {
            EngineDocument* d = documentOf(doc);
            d->log("document.setPartByText(" + logText(part) + ")");
            d->setPartByText(part);
        });
}

char* docGetPartInfo(TVKitDocument* doc, int part)
{
    return guarded<char*>(nullptr,
                          [=]
                          {
                              EngineDocument* d = documentOf(doc);
                              d->log("document.getPartInfo(" + std::to_string(part) + ")");
                              return mallocCopy(d->getPartInfo(part));
                          });
}

char* docGetPartRectangles(TVKitDocument* doc)
{
    return guarded<char*>(nullptr,
                          [=]
                          {
                              EngineDocument* d = documentOf(doc);
                              d->log("document.getPartRectangles()");
                              return mallocCopy(d->getPartRectangles());
                          });
}

void docGetDocumentSize(TVKitDocument* doc, std::int64_t* width, std::int64_t* height)
{
    guardedVoid(
        [=]
        {
            EngineDocument* d = documentOf(doc);
            d->log("document.getDocumentSize()");
            // The sizes are read into locals first, because the document's method takes references
            // while either pointer of the caller may be null. A caller may thus ask for just one
            // of the two.
            std::int64_t w = 0;
            std::int64_t h = 0;
            d->getDocumentSize(w, h);
            if (width != nullptr)
                *width = w;
            if (height != nullptr)
                *height = h;
        });
}

void docGetDataArea(TVKitDocument* doc, int part, std::int64_t* column, std::int64_t* row)
{
    guardedVoid(
        [=]
        {
            EngineDocument* d = documentOf(doc);
            d->log("document.getDataArea(" + std::to_string(part) + ")");
            // Read into locals for the same reason as in docGetDocumentSize: either out pointer
            // may be null.
            std::int64_t c = 0;
            std::int64_t r = 0;
            d->getDataArea(part, c, r);
            if (column != nullptr)
                *column = c;
            if (row != nullptr)
                *row = r;
        });
}

bool docSaveAs(TVKitDocument* doc, const char* url, const char* format, const char* options)
{
    return guarded<bool>(false,
                         [=]
                         {
                             EngineDocument* d = documentOf(doc);
                             d->log("document.saveAs(" + logText(url) + ", " + logText(format) +
                                    ", " + EngineDocument::optionsForLog(options) + ")");
                             return d->saveAs(url, format, options);
                         });
}

void docPaintTile(TVKitDocument* doc, unsigned char* canvas, std::size_t canvasSize,
                  int canvasWidth, int canvasHeight, int tilePosX, int tilePosY, int tileWidth,
                  int tileHeight)
{
    guardedVoid(
        [=]
        {
            EngineDocument* d = documentOf(doc);
            d->log("document.paintTile(" + std::to_string(canvasSize) + ", " +
                   std::to_string(canvasWidth) + ", " + std::to_string(canvasHeight) + ", " +
                   std::to_string(tilePosX) + ", " + std::to_string(tilePosY) + ", " +
                   std::to_string(tileWidth) + ", " + std::to_string(tileHeight) + ")");
            d->paintTile(canvas, canvasSize, canvasWidth, canvasHeight, tilePosX, tilePosY,
                         tileWidth, tileHeight);
        });
}

bool docAddCertificate(TVKitDocument* doc, const unsigned char* certificate, std::size_t size)
{
    return guarded<bool>(false,
                         [=]
                         {
                             EngineDocument* d = documentOf(doc);
                             d->log("document.addCertificate(" + std::to_string(size) + ")");
                             return d->addCertificate(certificate, size);
                         });
}

int docGetSignatureState(TVKitDocument* doc)
{
    return guarded<int>(TVKIT_SIGNATURE_NOT_VALIDATED,
                        [=]
                        {
                            EngineDocument* d = documentOf(doc);
                            d->log("document.getSignatureState()");
                            return d->getSignatureState();
                        });
}

// Builds the operation table once, for DocumentClass. The docXxx functions of this namespace are
// entered one by one, while the four EngineDocument::add...Operations calls enter their own groups
// into the same table.
TVKitDocumentClass makeDocumentClass()
{
    // The braces zero the table, so an operation that nothing below enters is a null function
    // pointer and not a random one. A new operation therefore needs its line here as well as its
    // function.
    TVKitDocumentClass table{};
    table.destroy = docDestroy;
    table.getDocumentType = docGetDocumentType;
    table.getPart = docGetPart;
    table.getTileMode = docGetTileMode;
    table.initializeForRendering = docInitializeForRendering;
    table.registerCallback = docRegisterCallback;
    table.postKemoCommand = docPostKemoCommand;
    table.getCommandValues = docGetCommandValues;
    table.destroyView = docDestroyView;
    table.setView = docSetView;
    table.getView = docGetView;
    table.getViewsCount = docGetViewsCount;
    table.paintPartTile = docPaintPartTile;
    table.getViewIds = docGetViewIds;
    table.setViewLanguage = docSetViewLanguage;
    table.createView = docCreateView;
    table.sendDialogEvent = docSendDialogEvent;
    table.renderFont = docRenderFont;
    table.getEditMode = docGetEditMode;
    table.setViewTimezone = docSetViewTimezone;
    table.setAccessibilityState = docSetAccessibilityState;
    table.setViewReadOnly = docSetViewReadOnly;
    table.setAllowChangeComments = docSetAllowChangeComments;
    table.setViewOptionText = docSetViewOptionText;
    table.setAllowManageRedlines = docSetAllowManageRedlines;
    table.documentOperation84 = docDocumentOperation84;
    table.getClipboardHasContents = docGetClipboardHasContents;
    table.getPartIndex = docGetPartIndex;
    table.getParts = docGetParts;
    table.getPartIdentifier = docGetPartIdentifier;
    table.setPartByText = docSetPartByText;
    table.getPartInfo = docGetPartInfo;
    table.getPartRectangles = docGetPartRectangles;
    table.getDocumentSize = docGetDocumentSize;
    table.getDataArea = docGetDataArea;
    table.saveAs = docSaveAs;
    EngineDocument::addInputOperations(table);
    table.paintTile = docPaintTile;
    table.addCertificate = docAddCertificate;
    table.getSignatureState = docGetSignatureState;
    EngineDocument::addClipboardOperations(table);
    EngineDocument::addWindowOperations(table);
    EngineDocument::addSlideOperations(table);
    return table;
}

// The one table all handles point to. Its address is also the mark by which fromHandle knows its
// own handles, so a handle given a copy of the table would be refused.
const TVKitDocumentClass DocumentClass = makeDocumentClass();

} // namespace

// The body works on _content, because the parameter has been moved from by then. Once the document
// is added to the engine it can be reached from outside, so that step comes last, after the part
// ids and the first view exist and the lock is released.
EngineDocument::EngineDocument(std::shared_ptr<Engine> engine, std::string url, std::string path,
                               Content content, bool modifyLocked)
    : _engine(std::move(engine)), _type(static_cast<int>(content.type)), _url(std::move(url)),
      _path(std::move(path)), _content(std::move(content)), _modifyLocked(modifyLocked)
{
    {
        MutexLock lock(_mutex);
        // Gives every part an id from a rising counter, in part order, so that _partIds[i] belongs
        // to _content.parts[i]. Code that adds, removes or moves parts has to change both lists in
        // step.
        for (std::size_t i = 0; i < _content.parts.size(); ++i)
            _partIds.push_back(_nextPartId++);
        // Indexing creates view 0, so a document has a view before any createView call. Its cursor
        // starts at the end of the first part, which exists because a Content is never without
        // parts.
        _views[0].cursor = cursorAtEnd(0);
    }
    _engine->addDocument(this);
}

// By now the weak pointers to this document have expired, so queued notices find nothing to lock
// and do nothing. The recovery and the engine were given a plain pointer instead, which is why
// both have to be told here.
EngineDocument::~EngineDocument()
{
    // Closed cleanly: a crash is what the emergency copy is for. First, while all is alive
    // for a copy being written.
    _engine->recovery().release(this);
    // The text layouts kept for the next paint hold the documents' text, several times its size
    // in shaped glyphs; with no document left no paint will reuse them.
    if (_engine->removeDocument(this))
        Paint::dropKeptLayouts();
}

// The new handle belongs to the caller and lives until the table's destroy operation deletes it.
// Several handles may share one document, each holding its own share.
TVKitDocument* EngineDocument::makeHandle(std::shared_ptr<EngineDocument> document)
{
    auto* handle = new DocumentHandle();
    handle->pClass = &DocumentClass;
    handle->document = std::move(document);
    return handle;
}

// The returned pointer is borrowed: it stays good only while the handle, or another shared
// pointer, keeps the document.
EngineDocument* EngineDocument::fromHandle(TVKitDocument* doc)
{
    // Null is tested first so that pClass is not read through it. Only the match with
    // DocumentClass shows that the object is a DocumentHandle, which the cast below relies on.
    if (doc == nullptr || doc->pClass != &DocumentClass)
        throw std::invalid_argument("not a document of this engine");
    return static_cast<DocumentHandle*>(doc)->document.get();
}

// An unknown extension gives 0, the same number as a text document, so the result cannot tell the
// two apart: "a.ods" gives 1, "a.odt" and "a.xyz" both give 0. The namespace has to be written out
// because this member hides the free function of the same name.
int EngineDocument::typeOfPath(const std::string& path)
{
    DocumentType type = DocumentType::Text;
    return tvengine::typeOfPath(path, type) ? static_cast<int>(type) : 0;
}

// Returns a copy of the whole content made under the lock, so the caller can read it while other
// threads edit. The cost grows with the document; paintPartTile copies a single part instead.
Content EngineDocument::content() const
{
    MutexLock lock(_mutex);
    return _content;
}

std::string EngineDocument::url() const
{
    MutexLock lock(_mutex);
    return _url;
}

void EngineDocument::log(const std::string& entry)
{
    _engine->callLog().add(entry);
}

std::string EngineDocument::getPart() const
{
    MutexLock lock(_mutex);
    const auto it = _views.find(_currentView);
    // The part is given as decimal text, "2" for the third part. Without a current view the answer
    // is "0", the first part.
    return std::to_string(it != _views.end() ? it->second.part : 0);
}

int EngineDocument::getPartIndex(const char* part) const
{
    MutexLock lock(_mutex);
    return partIndexOf(part);
}

// The callback belongs to the current view and not to the document, so each view needs its own
// registration after setView or createView has selected it. With no current view the call changes
// nothing.
void EngineDocument::registerCallback(TVKitCallback callback, void* data)
{
    MutexLock lock(_mutex);
    const auto it = _views.find(_currentView);
    if (it == _views.end())
        return;
    it->second.callback = callback;
    // Taking the callback away also forgets its data pointer, so none is kept that the caller may
    // since have freed.
    it->second.data = callback != nullptr ? data : nullptr;
}

int EngineDocument::createView(const char* /*options*/)
{
    MutexLock lock(_mutex);
    // The exchange reads and clears the flag in one step, so one order from failNextViewForTest
    // fails exactly one call and the next works again.
    if (std::exchange(_failNextView, false))
    {
        // No view is made, and none is current until setView selects one.
        _currentView = -1;
        return -1;
    }
    // The counter only goes up here, so the id of a destroyed view is not given out again and a
    // late notice for it cannot reach a newer view.
    const int id = _nextViewId++;
    View view;
    // Slides and pages are checked for spelling in every view alike.
    if (_type >= static_cast<int>(DocumentType::Presentation) && !_views.empty())
        view.render.spellOnline = _views.begin()->second.render.spellOnline;
    view.cursor = cursorAtEnd(view.part);
    _views[id] = std::move(view);
    // The new view becomes current at once, so a registerCallback call that follows applies to it.
    _currentView = id;
    return id;
}

void EngineDocument::failNextViewForTest()
{
    MutexLock lock(_mutex);
    _failNextView = true;
}

// Marks the document as modified without an edit. From then on recoverySnapshot delivers its
// content, which it refuses for an unmodified document.
void EngineDocument::setModifiedForTheRecoveredCopy()
{
    MutexLock lock(_mutex);
    markModified();
}

// Takes no lock itself; the caller holds _mutex, as setModifiedForTheRecoveredCopy does. The
// recovery is therefore told while the document is locked, which matters for the lock order, since
// recoverySnapshot takes the same mutex.
void EngineDocument::markModified()
{
    _modified = true;
    _engine->recovery().changed(this);
}

bool EngineDocument::recoverySnapshot(Recovery::Snapshot& snapshot) const
{
    MutexLock lock(_mutex);
    // An unmodified document has nothing to save: the result is false and the snapshot stays as it
    // was passed.
    if (!_modified)
        return false;
    snapshot.url = _url;
    // Without a slash rfind gives npos, and npos + 1 wraps around to 0, so the whole path becomes
    // the title. "/tmp/a.tvt" and "a.tvt" both give "a.tvt".
    snapshot.title = _path.substr(_path.rfind('/') + 1);
    snapshot.extension = tvengine::extensionOf(_path);
    // The cells of a .csv file have to be separated by commas for the copy to be readable under
    // the same extension. extensionOf gives lower case, so "A.CSV" is recognised too.
    snapshot.text = formatContent(_content, snapshot.extension == "csv");
    return true;
}

void EngineDocument::setModifyUnlockForTest(ModifyUnlock how)
{
    MutexLock lock(_mutex);
    _modifyUnlock = how;
}

void EngineDocument::setJailDocsFolderForTest(std::string folder)
{
    // The stored folder either is empty, meaning none is set, or ends in '/'. insertFileFolder
    // relies on this when it appends its subfolder: "/a/docs" is stored as "/a/docs/" and gives
    // "/a/docs/insertfile/".
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    MutexLock lock(_mutex);
    _jailDocsFolder = std::move(folder);
}

std::string EngineDocument::insertFileFolder() const
{
    MutexLock lock(_mutex);
    return _jailDocsFolder.empty() ? std::string() : _jailDocsFolder + "insertfile/";
}

int EngineDocument::getEditMode() const
{
    MutexLock lock(_mutex);
    const auto view = _views.find(_currentView);
    return view != _views.end() ? view->second.editMode : 0;
}

// An unknown id is ignored. The callback registered for the view goes with it, and notices still
// queued for it are dropped by fireViewCallback.
void EngineDocument::destroyView(int viewId)
{
    MutexLock lock(_mutex);
    _views.erase(viewId);
    // Keeps _currentView pointing at an existing view, or at -1 when none is left. With views 0
    // and 1 and view 1 current, destroying 1 makes 0 current, while destroying 0 leaves 1 current.
    if (_currentView == viewId)
        _currentView = _views.empty() ? -1 : _views.begin()->first;
}

void EngineDocument::setView(int viewId)
{
    MutexLock lock(_mutex);
    // An unknown id leaves the current view as it was, and the caller gets no sign of it except
    // through getView.
    if (_views.count(viewId) != 0)
        _currentView = viewId;
}

int EngineDocument::getView() const
{
    MutexLock lock(_mutex);
    return _currentView;
}

int EngineDocument::getViewsCount() const
{
    MutexLock lock(_mutex);
    return static_cast<int>(_views.size());
}

bool EngineDocument::getViewIds(int* viewIds, std::size_t count) const
{
    MutexLock lock(_mutex);
    // `count` is the room in numbers, not bytes. With too little room nothing is written at all;
    // with more than needed, the rest of the array keeps its old content.
    if (viewIds == nullptr || count < _views.size())
        return false;
    std::size_t i = 0;
    for (const auto& view : _views)
        viewIds[i++] = view.first;
    return true;
}

void EngineDocument::setViewSetting(int viewId, const std::string& name, const std::string& value)
{
    MutexLock lock(_mutex);
    const auto it = _views.find(viewId);
    if (it != _views.end())
        it->second.settings[name] = value;
}

// A view that does not exist and a setting that was never made both give an empty text, the same
// as a setting stored empty.
std::string EngineDocument::getViewSetting(int viewId, const std::string& name) const
{
    MutexLock lock(_mutex);
    const auto it = _views.find(viewId);
    if (it == _views.end())
        return {};
    const auto setting = it->second.settings.find(name);
    return setting != it->second.settings.end() ? setting->second : std::string();
}

void EngineDocument::paintPartTile(unsigned char* canvas, std::size_t canvasSize, const char* part,
                                   int canvasWidth, int canvasHeight, int tilePosX, int tilePosY,
                                   int tileWidth, int tileHeight) const
{
    // A copy of the one part, so that edits from other threads wait only for the copy.
    Content shown;
    std::vector<PaintMark> marks;
    int tileMode = TVKIT_TILEMODE_BGRA;
    // Done before the block below because getPartIndex takes the lock itself. The parts may change
    // between the two locks, so the index is tested against the list again before it is used.
    const int index = getPartIndex(part);
    {
        MutexLock lock(_mutex);
        shown.type = _content.type;
        if (index >= 0 && index < static_cast<int>(_content.parts.size()))
        {
            // Copying the part, its marks and the tile mode under one lock gives the painter a
            // state that belongs together. Marks are filed under the part's index in the document,
            // so they are looked up by `index` although the part becomes number 0 of the copy.
            shown.parts.push_back(_content.parts[static_cast<std::size_t>(index)]);
            const auto it = _marks.find(index);
            if (it != _marks.end())
                marks = it->second;
        }
        tileMode = _tileMode;
    }
    // The copied part is part 0 of the copy; no part paints transparent.
    Paint::paintArea(shown, 0, marks, canvas, canvasSize, canvasWidth, canvasHeight, tilePosX,
                     tilePosY, tileWidth, tileHeight, static_cast<TVKitTileMode>(tileMode));
}

void EngineDocument::paintTile(unsigned char* canvas, std::size_t canvasSize, int canvasWidth,
                               int canvasHeight, int tilePosX, int tilePosY, int tileWidth,
                               int tileHeight) const
{
    // Paints the part of the current view, found through the same text form that callers of
    // paintPartTile use. The string needs a name because its characters are passed on as a pointer
    // and must last through the call.
    const std::string part = getPart();
    paintPartTile(canvas, canvasSize, part.c_str(), canvasWidth, canvasHeight, tilePosX, tilePosY,
                  tileWidth, tileHeight);
}

int EngineDocument::getTileMode() const
{
    MutexLock lock(_mutex);
    return _tileMode;
}

bool EngineDocument::setTileMode(int mode)
{
    // Refuses any other mode and leaves the old one in force. An accepted mode counts from the
    // next paint on, since paintPartTile reads it anew each time.
    if (mode != TVKIT_TILEMODE_RGBA && mode != TVKIT_TILEMODE_BGRA)
        return false;
    MutexLock lock(_mutex);
    _tileMode = mode;
    return true;
}

// Adds a mark to a part and tells every view with a callback that the area has to be painted
// again, on the kind of thread that `where` names. False means that nothing was added or sent.
bool EngineDocument::changeRegion(int part, const PaintMark& mark, int where)
{
    // The test treats TVKIT_TEST_ON_CALLER and TVKIT_TEST_ON_MAIN_LOOP as the lowest and highest
    // accepted values. The default branch of the switch takes whatever passes here and is neither
    // the caller nor the worker.
    if (mark.width <= 0 || mark.height <= 0 || where < TVKIT_TEST_ON_CALLER ||
        where > TVKIT_TEST_ON_MAIN_LOOP)
        return false;
    std::vector<int> views;
    {
        MutexLock lock(_mutex);
        if (part < 0 || part >= static_cast<int>(_content.parts.size()))
            return false;
        _marks[part].push_back(mark);
        // The ids are collected under the lock and used after it is released, because
        // fireViewCallback takes the lock itself for each view.
        views = viewsWithCallback();
    }
    // The order is x, y, width, height, part and a closing 0. A mark at 10, 20 of 300 by 400 on
    // part 2 gives "10, 20, 300, 400, 2, 0".
    const std::string payload = std::to_string(mark.x) + ", " + std::to_string(mark.y) + ", " +
                                std::to_string(mark.width) + ", " + std::to_string(mark.height) +
                                ", " + std::to_string(part) + ", 0";
    switch (where)
    {
    case TVKIT_TEST_ON_CALLER:
        for (const int viewId : views)
            fireViewCallback(viewId, TVKIT_CALLBACK_INVALIDATE_TILES, payload.c_str());
        break;
    case TVKIT_TEST_ON_WORKER:
        emit(std::move(views), TVKIT_CALLBACK_INVALIDATE_TILES, payload);
        break;
    default:
    {
        // Goes to the worker first and from there to the main loop, so the notice is posted from a
        // thread other than the caller's. Both steps carry a weak pointer only: waiting tasks do
        // not keep a closed document alive, and each step ends quietly when it is gone.
        std::weak_ptr<EngineDocument> weak = weak_from_this();
        _engine->worker().post(
            [weak, views, payload]
            {
                std::shared_ptr<EngineDocument> document = weak.lock();
                if (!document)
                    return;
                document->engine().postToMainLoop(
                    [weak, views, payload]
                    {
                        if (std::shared_ptr<EngineDocument> alive = weak.lock())
                            for (const int viewId : views)
                                alive->fireViewCallback(viewId, TVKIT_CALLBACK_INVALIDATE_TILES,
                                                        payload.c_str());
                    });
            });
        break;
    }
    }
    return true;
}

unsigned char* EngineDocument::renderFont(const char* text, int* width, int* height) const
{
    // Both pointers are needed because renderText receives the sizes by reference.
    if (width == nullptr || height == nullptr)
        return nullptr;
    const std::vector<unsigned char> pixels =
        Paint::renderText(text != nullptr ? text : "", *width, *height);
    if (pixels.empty())
        return nullptr;
    // The pixels have to outlive the vector, and the caller of the C interface needs memory it can
    // release with free. When malloc fails, the null pointer is returned as it is.
    auto* copy = static_cast<unsigned char*>(std::malloc(pixels.size()));
    if (copy != nullptr)
        std::memcpy(copy, pixels.data(), pixels.size());
    return copy;
}

// Every notice to a view passes through here in the end. The result is true only when a callback
// was really called; a view that is gone or has no callback gives false.
bool EngineDocument::fireViewCallback(int viewId, int type, const char* payload)
{
    TVKitCallback callback = nullptr;
    void* data = nullptr;
    {
        // The lock covers only the copying of the two pointers. The callback runs after it is
        // released, because it may well call back into the document, whose methods take the same
        // lock.
        MutexLock lock(_mutex);
        const auto it = _views.find(viewId);
        if (it == _views.end())
            return false;
        callback = it->second.callback;
        data = it->second.data;
    }
    if (callback == nullptr)
        return false;
    callback(type, payload, data);
    return true;
}

void EngineDocument::postCommandResult(const std::string& command, bool success)
{
    std::string escaped;
    for (const char c : command)
    {
        // Quotes and backslashes get a backslash before them, so that they do not end or alter the
        // JSON string: a"b becomes a\"b.
        if (c == '"' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    // The current view is looked up now and not when the notice is delivered, so the result goes
    // to the view that was current at this call even if another is selected meanwhile. The payload
    // reads like {"commandName":"X","success":true}.
    notifyFromMainLoop({{{getView()},
                         TVKIT_CALLBACK_KEMO_COMMAND_RESULT,
                         "{\"commandName\":\"" + escaped +
                             "\",\"success\":" + (success ? "true" : "false") + '}'}});
}

// The form for commands that return a text. Poco does the escaping, and the preserved key order
// keeps commandName first, giving
// {"commandName":"X","success":true,"result":{"type":"string","value":"Y"}}.
void EngineDocument::postCommandResult(const std::string& command, bool success,
                                       const std::string& result)
{
    Poco::JSON::Object::Ptr value = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    value->set("type", "string");
    value->set("value", result);
    Poco::JSON::Object::Ptr reply = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    reply->set("commandName", command);
    reply->set("success", success);
    reply->set("result", value);
    std::ostringstream os;
    reply->stringify(os);
    notifyFromMainLoop({{{getView()}, TVKIT_CALLBACK_KEMO_COMMAND_RESULT, os.str()}});
}

// Sends all notices in one main loop task, so they arrive in list order and after the calling
// method has gone on. The task owns the notices and holds the document only weakly.
void EngineDocument::notifyFromMainLoop(std::vector<Notice> notices)
{
    std::weak_ptr<EngineDocument> weak = weak_from_this();
    _engine->postToMainLoop(
        [weak, notices = std::move(notices)]
        {
            // The locked pointer is kept for the whole loop, so the document survives even when
            // one of the callbacks destroys its last handle.
            std::shared_ptr<EngineDocument> document = weak.lock();
            if (!document)
                return;
            for (const Notice& notice : notices)
                for (const int viewId : notice.viewIds)
                    document->fireViewCallback(viewId, notice.type, notice.payload.c_str());
        });
}

// The counterpart of notifyFromMainLoop for one notice: the callbacks run on the worker's thread,
// so the receiver has to be ready for calls from there. The payload moves into the task, which
// keeps its characters valid until the last view has been told.
void EngineDocument::emit(std::vector<int> viewIds, int type, std::string payload)
{
    std::weak_ptr<EngineDocument> weak = weak_from_this();
    _engine->worker().post(
        [weak, viewIds = std::move(viewIds), type, payload = std::move(payload)]
        {
            if (std::shared_ptr<EngineDocument> document = weak.lock())
                for (const int viewId : viewIds)
                    document->fireViewCallback(viewId, type, payload.c_str());
        });
}

} // namespace tvengine
