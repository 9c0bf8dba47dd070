// The kit session's command table: every word of the kit protocol that reaches a view, with its
// handler and what the dispatcher (`ChildSession::handleCommand`) does around it.
//
// The gates of a row:
//  - PreLoad: the ten words that work before the document is loaded;
//  - Inline: the words before "clientzoom", which open no profiling zone and leave the client's
//    input sequence alone;
//  - Guarded: a long engine operation ("load", "save"): the kit's input processing is off and
//    its poll watchdog paused while it runs;
//  - a read-only refusal with its reply kind, applied by the dispatcher, or by the handler
//    (`refuseIfReadOnly`) when the command's syntax is checked first;
//  - a fixed result in place of the handler's.

#include "kit/ChildSession.hpp"

#include <type_traits>
#include <unordered_map>

namespace
{

using Row = ChildSession::CommandRow;
using Result = ChildSession::CommandResult;

enum Gate : unsigned
{
    None = 0,
    PreLoad = 1,
    Inline = 2,
    Guarded = 4
};

Row row(std::string_view word, ChildSession::CommandHandler handler, std::string_view name,
        unsigned gates = None, Result result = Result::Handler)
{
    Row r;
    r.word = word;
    r.handler = handler;
    r.handlerName = name;
    r.preLoad = (gates & PreLoad) != 0;
    r.isInline = (gates & Inline) != 0;
    r.guarded = (gates & Guarded) != 0;
    r.result = result;
    return r;
}

/// The same row, refusing read-only sessions with `kind`: before its handler, or (`byHandler`)
/// from its handler once the syntax is checked.
Row readOnly(Row r, std::string_view kind, bool byHandler)
{
    r.readOnlyKind = kind;
    r.readOnlyByHandler = byHandler;
    return r;
}

constexpr bool ByHandler = true;
constexpr bool ByDispatcher = false;

} // namespace

// ---------------------------------------------------------------------------------------------
// The shapes of the table's entries

template <bool (ChildSession::*Handler)(const StringVector&)>
bool ChildSession::withTokens(const char* /*buffer*/, int /*length*/, const StringVector& tokens)
{
    return (this->*Handler)(tokens);
}

template <bool (ChildSession::*Handler)()>
bool ChildSession::withNothing(const char* /*buffer*/, int /*length*/,
                               const StringVector& /*tokens*/)
{
    return (this->*Handler)();
}

template <auto Feature, auto Handler, auto... Bound>
bool ChildSession::withFeature(const char* buffer, int length, const StringVector& tokens)
{
    auto& feature = this->*Feature;
    using Object = std::remove_reference_t<decltype(feature)>;
    using Method = decltype(Handler);
    if constexpr (sizeof...(Bound) != 0)
        return (feature.*Handler)(tokens, Bound...);
    else if constexpr (std::is_invocable_v<Method, Object&, const char*, int, const StringVector&>)
        return (feature.*Handler)(buffer, length, tokens);
    else if constexpr (std::is_invocable_v<Method, Object&, const StringVector&>)
        return (feature.*Handler)(tokens);
    else if constexpr (std::is_invocable_v<Method, Object&, const char*, int>)
        return (feature.*Handler)(buffer, length);
    else
        return (feature.*Handler)();
}

// ---------------------------------------------------------------------------------------------
// The table

const std::vector<ChildSession::CommandRow>& ChildSession::commandTable()
{
    using S = ChildSession;
    using EventTarget = SessionInput::EventTarget;
    // clang-format off
    static const std::vector<CommandRow> table{
        // Before the load.
        row("load", &S::handleLoad, "loadDocument", PreLoad | Inline | Guarded),
        row("dummymsg", &S::handleNothing, "handleNothing", PreLoad | Inline),
        row("dialogevent", &S::withTokens<&S::dialogEvent>, "dialogEvent", PreLoad | Inline),
        row("commandvalues", &S::withFeature<&S::_commandValues, &CommandValues::getCommandValues>, "getCommandValues", PreLoad | Inline),
        row("extractlinktargets", &S::withFeature<&S::_extraction, &DocumentExtraction::handleExtractLinkTargets>, "handleExtractLinkTargets", PreLoad | Inline),
        row("extractdocumentstructure", &S::withFeature<&S::_extraction, &DocumentExtraction::handleExtractDocumentStructure>, "handleExtractDocumentStructure", PreLoad | Inline),
        row("transformdocumentstructure", &S::withFeature<&S::_extraction, &DocumentExtraction::handleTransformDocumentStructure>, "handleTransformDocumentStructure", PreLoad | Inline),
        row("getthumbnail", &S::withFeature<&S::_thumbnails, &Thumbnails::handleGetThumbnail>, "handleGetThumbnail", PreLoad | Inline),
        row("addconfig", &S::handleAddConfig, "handleAddConfig", PreLoad | Inline),
        row("userpersistence", &S::handleUserPersistence, "handleUserPersistence", PreLoad | Inline),

        // Inline: no input sequence.
        row("setclientpart", &S::withTokens<&S::setClientPart>, "setClientPart", Inline),
        row("selectclientpart", &S::withTokens<&S::selectClientPart>, "selectClientPart", Inline),
        row("moveselectedclientparts", &S::withTokens<&S::moveSelectedClientParts>, "moveSelectedClientParts", Inline),
        row("setpage", &S::withTokens<&S::setPage>, "setPage", Inline),
        row("status", &S::withNothing<&S::getStatus>, "getStatus", Inline),
        readOnly(row("editwithpassword", &S::withTokens<&S::editWithPassword>, "editWithPassword", Inline), "notallowed", ByDispatcher),
        row("getslide", &S::withFeature<&S::_slideRenderer, &SlideRenderer::renderSlide>, "renderSlide", Inline),
        row("paintwindow", &S::withFeature<&S::_windowRenderer, &WindowRenderer::renderWindow>, "renderWindow", Inline),
        row("resizewindow", &S::withFeature<&S::_windowRenderer, &WindowRenderer::resizeWindow>, "resizeWindow", Inline, Result::AlwaysTrue),
        // Tiles are rendered from the tile queue.
        row("tile", &S::handleNothing, "handleNothing", Inline),
        row("tilecombine", &S::handleNothing, "handleNothing", Inline),
        row("blockingcommandstatus", &S::handleNothing, "handleNothing", Inline),

        // From here on: a profiling zone, and the input sequence is raised first.
        row("clientzoom", &S::withTokens<&S::clientZoom>, "clientZoom"),
        row("clientvisiblearea", &S::withTokens<&S::clientVisibleArea>, "clientVisibleArea"),
        row("outlinestate", &S::withTokens<&S::outlineState>, "outlineState"),
        row("reportmousepointer", &S::withTokens<&S::reportMousePointer>, "reportMousePointer"),
        row("selectobjects", &S::withFeature<&S::_input, &SessionInput::selectObjects>, "selectObjects"),
        row("setobjectpoints", &S::withFeature<&S::_input, &SessionInput::setObjectPoints>, "setObjectPoints"),
        row("setobjectgluepoint", &S::withFeature<&S::_input, &SessionInput::setObjectGluePoint>, "setObjectGluePoint"),
        readOnly(row("insertobjectgluepoint", &S::withFeature<&S::_input, &SessionInput::insertObjectGluePoint>, "insertObjectGluePoint"), "failure", ByHandler),
        readOnly(row("deleteobjectgluepoint", &S::withFeature<&S::_input, &SessionInput::deleteObjectGluePoint>, "deleteObjectGluePoint"), "failure", ByHandler),
        readOnly(row("setobjectgluepointwayout", &S::withFeature<&S::_input, &SessionInput::setObjectGluePointWayOut>, "setObjectGluePointWayOut"), "failure", ByHandler),
        readOnly(row("setobjectgluepointdistance", &S::withFeature<&S::_input, &SessionInput::setObjectGluePointDistance>, "setObjectGluePointDistance"), "failure", ByHandler),
        readOnly(row("setobjectgluepointfrom", &S::withFeature<&S::_input, &SessionInput::setObjectGluePointFrom>, "setObjectGluePointFrom"), "failure", ByHandler),
        row("setobjecttransform", &S::withFeature<&S::_input, &SessionInput::setObjectTransform>, "setObjectTransform"),
        row("setobjectcontrolpoint", &S::withFeature<&S::_input, &SessionInput::setObjectControlPoint>, "setObjectControlPoint"),
        row("setobjecthandle", &S::withFeature<&S::_input, &SessionInput::setObjectHandle>, "setObjectHandle"),
        row("cropobject", &S::withFeature<&S::_input, &SessionInput::cropObject>, "cropObject"),
        row("downloadas", &S::handleDownloadAs, "handleDownloadAs"),
        row("getchildid", &S::withNothing<&S::sendChildId>, "sendChildId", None, Result::AlwaysTrue),
        row("gettextselection", &S::withFeature<&S::_clipboard, &SessionClipboard::getTextSelection>, "getTextSelection"),
        row("getclipboard", &S::withFeature<&S::_clipboard, &SessionClipboard::getClipboard>, "getClipboard"),
        row("clipboardhascontents", &S::withFeature<&S::_clipboard, &SessionClipboard::handleClipboardHasContents>, "handleClipboardHasContents"),
        row("setclipboard", &S::withFeature<&S::_clipboard, &SessionClipboard::setClipboard>, "setClipboard", None, Result::AlwaysFalse),
        row("paste", &S::withFeature<&S::_clipboard, &SessionClipboard::paste>, "paste"),
        row("insertfile", &S::withFeature<&S::_insertion, &FileInsertion::insertFile>, "insertFile"),
        readOnly(row("videoposter", &S::withFeature<&S::_insertion, &FileInsertion::setVideoPoster>, "setVideoPoster"), "failure", ByHandler),
        readOnly(row("insertfilelist", &S::withFeature<&S::_insertion, &FileInsertion::insertFileList>, "insertFileList"), "notallowed", ByDispatcher),
        readOnly(row("slideimport", &S::withFeature<&S::_slides, &SlideOperations::slideImportInsert>, "slideImportInsert"), "failure", ByHandler),
        // Each of its subcommands refuses read-only sessions in its own way.
        row("slidelink", &S::withFeature<&S::_slides, &SlideOperations::slideLink>, "slideLink"),
        row("key", &S::withFeature<&S::_input, &SessionInput::keyEvent, EventTarget::Document>, "keyEvent"),
        row("textinput", &S::withFeature<&S::_input, &SessionInput::extTextInputEvent>, "extTextInputEvent"),
        row("windowkey", &S::withFeature<&S::_input, &SessionInput::keyEvent, EventTarget::Window>, "keyEvent"),
        row("mouse", &S::withFeature<&S::_input, &SessionInput::mouseEvent, EventTarget::Document>, "mouseEvent"),
        row("windowmouse", &S::withFeature<&S::_input, &SessionInput::mouseEvent, EventTarget::Window>, "mouseEvent"),
        row("windowgesture", &S::withFeature<&S::_input, &SessionInput::gestureEvent>, "gestureEvent"),
        // Only macros are refused: other commands meet the read-only state of the engine view.
        readOnly(row("kemo", &S::withFeature<&S::_saving, &SaveAndExport::handleKemo>, "handleKemo"), "notallowed", ByHandler),
        row("save", &S::withFeature<&S::_saving, &SaveAndExport::handleSave>, "handleSave", Guarded),
        row("selecttext", &S::withFeature<&S::_input, &SessionInput::selectText, EventTarget::Document>, "selectText"),
        row("windowselecttext", &S::withFeature<&S::_input, &SessionInput::selectText, EventTarget::Window>, "selectText"),
        row("selectgraphic", &S::withFeature<&S::_input, &SessionInput::selectGraphic>, "selectGraphic"),
        row("inplaceobjectarea", &S::withFeature<&S::_input, &SessionInput::setInPlaceObjectArea>, "setInPlaceObjectArea"),
        row("resetselection", &S::withFeature<&S::_input, &SessionInput::resetSelection>, "resetSelection"),
        row("saveas", &S::withFeature<&S::_saving, &SaveAndExport::saveAs>, "saveAs"),
        row("exportas", &S::withFeature<&S::_saving, &SaveAndExport::exportAs>, "exportAs"),
        row("useractive", &S::handleUserActive, "handleUserActive"),
        row("userinactive", &S::handleUserInactive, "handleUserInactive"),
        row("viewparked", &S::handleViewParked, "handleViewParked"),
        row("windowcommand", &S::withFeature<&S::_windowRenderer, &WindowRenderer::windowCommand>, "windowCommand"),
        row("asksignaturestatus", &S::withFeature<&S::_saving, &SaveAndExport::askSignatureStatus>, "askSignatureStatus", None, Result::AlwaysTrue),
        row("rendershapeselection", &S::withFeature<&S::_windowRenderer, &WindowRenderer::renderShapeSelection>, "renderShapeSelection"),
        row("removetextcontext", &S::withFeature<&S::_input, &SessionInput::removeTextContext>, "removeTextContext"),
        row("textcursor", &S::withFeature<&S::_input, &SessionInput::setTextCursor>, "setTextCursor"),
        row("completefunction", &S::withTokens<&S::completeFunction>, "completeFunction"),
        row("formfieldevent", &S::formFieldEvent, "formFieldEvent"),
        row("contentcontrolevent", &S::withFeature<&S::_insertion, &FileInsertion::contentControlEvent>, "contentControlEvent"),
        row("filepickerresult", &S::withFeature<&S::_insertion, &FileInsertion::filePickerResult>, "filePickerResult"),
        row("traceeventrecording", &S::handleTraceEventRecording, "handleTraceEventRecording"),
        row("kvblogoverride", &S::handleKvbLogOverride, "handleKvbLogOverride"),
        row("allowlinkupdate", &S::handleAllowLinkUpdate, "handleAllowLinkUpdate"),
        row("setviewreadonly", &S::handleSetViewReadOnly, "handleSetViewReadOnly"),
        row("rendersearchresult", &S::withFeature<&S::_windowRenderer, &WindowRenderer::renderSearchResult>, "renderSearchResult"),
        row("a11ystate", &S::withTokens<&S::setAccessibilityState>, "setAccessibilityState", None, Result::AlwaysTrue),
        row("firsttilesent", &S::withTokens<&S::firstTileSent>, "firstTileSent", None, Result::AlwaysTrue),
        row("geta11yfocusedparagraph", &S::withTokens<&S::getA11yFocusedParagraph>, "getA11yFocusedParagraph", None, Result::AlwaysTrue),
        row("geta11ycaretposition", &S::withTokens<&S::getA11yCaretPosition>, "getA11yCaretPosition", None, Result::AlwaysTrue),
        row("seta11ycaretincell", &S::withTokens<&S::setA11yCaretInCell>, "setA11yCaretInCell"),
        row("toggletiledumping", &S::handleToggleTileDumping, "handleToggleTileDumping"),
        row("exportslides", &S::withFeature<&S::_slides, &SlideOperations::exportSlides>, "exportSlides"),
        row("getpresentationinfo", &S::withFeature<&S::_slides, &SlideOperations::getPresentationInfo>, "getPresentationInfo", None, Result::AlwaysTrue),
        // A script can do anything a user can: a read-only view runs none.
        readOnly(row("executescript", &S::withFeature<&S::_scripts, &SessionScripts::executeScript>, "executeScript"), "notallowed", ByDispatcher),
        row("proxyreturn", &S::withFeature<&S::_scripts, &SessionScripts::proxyReturn>, "proxyReturn"),
        row("getslidesections", &S::withFeature<&S::_slides, &SlideOperations::getSlideSections>, "getSlideSections", None, Result::AlwaysTrue),
        row("getslidecontenthashes", &S::withFeature<&S::_slides, &SlideOperations::getSlideContentHashes>, "getSlideContentHashes"),
    };
    // clang-format on
    return table;
}

const ChildSession::CommandRow* ChildSession::findCommand(std::string_view word)
{
    static const std::unordered_map<std::string_view, const CommandRow*> index = []
    {
        std::unordered_map<std::string_view, const CommandRow*> map;
        for (const CommandRow& entry : commandTable())
            map.emplace(entry.word, &entry);
        return map;
    }();
    const auto it = index.find(word);
    return it == index.end() ? nullptr : it->second;
}
