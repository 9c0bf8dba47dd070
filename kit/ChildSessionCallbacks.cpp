// Engine callbacks turned into the kit session's messages.
//
// One callback for one view becomes the text message that the session sends to its client
// (most types: a fixed word, a colon, a blank and the engine's payload), a call of another
// session operation, or nothing. While the user is inactive the callbacks are recorded for the
// replay on "useractive" instead. The richer replies that other session operations build
// (status, part status, presentation info, slide links) come with those operations.
//
// Threads: the kit thread only.

#include "kit/ChildSession.hpp"

#include "common/Exceptions.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Protocol.hpp"
#include "common/StringVector.hpp"
#include "common/Util.hpp"
#include "kit/DocumentServices.hpp"
#include "kit/KitSocketPoll.hpp"
#include "kit/TVKitWrapper.hpp"
#include "kit/TileRender.hpp"

#include <Poco/JSON/Object.h>

#include <sstream>
#include <string>

namespace
{

/// The message word of the types whose message is the word followed by the payload; null for
/// the others.
const char* prefixOf(int type)
{
    switch (type)
    {
    case KIT_CALLBACK_TEXT_SELECTION:
        return "textselection: ";
    case KIT_CALLBACK_TEXT_SELECTION_START:
        return "textselectionstart: ";
    case KIT_CALLBACK_TEXT_SELECTION_END:
        return "textselectionend: ";
    case KIT_CALLBACK_CURSOR_VISIBLE:
        return "cursorvisible: ";
    case KIT_CALLBACK_GRAPHIC_SELECTION:
        return "graphicselection: ";
    case KIT_CALLBACK_HYPERLINK_CLICKED:
        return "hyperlinkclicked: ";
    case KIT_CALLBACK_SEARCH_NOT_FOUND:
        return "searchnotfound: ";
    case KIT_CALLBACK_SEARCH_RESULT_SELECTION:
        return "searchresultselection: ";
    case KIT_CALLBACK_CELL_CURSOR:
        return "cellcursor: ";
    case KIT_CALLBACK_MOUSE_POINTER:
        return "mousepointer: ";
    case KIT_CALLBACK_CELL_FORMULA:
        return "cellformula: ";
    case KIT_CALLBACK_CONTEXT_MENU:
        return "contextmenu: ";
    case KIT_CALLBACK_INVALIDATE_VIEW_CURSOR:
        return "invalidateviewcursor: ";
    case KIT_CALLBACK_TEXT_VIEW_SELECTION:
        return "textviewselection: ";
    case KIT_CALLBACK_CELL_VIEW_CURSOR:
        return "cellviewcursor: ";
    case KIT_CALLBACK_GRAPHIC_VIEW_SELECTION:
        return "graphicviewselection: ";
    case KIT_CALLBACK_VIEW_CURSOR_VISIBLE:
        return "viewcursorvisible: ";
    case KIT_CALLBACK_VIEW_LOCK:
        return "viewlock: ";
    case KIT_CALLBACK_REDLINE_TABLE_SIZE_CHANGED:
        return "redlinetablechanged: ";
    case KIT_CALLBACK_REDLINE_TABLE_ENTRY_MODIFIED:
        return "redlinetablemodified: ";
    case KIT_CALLBACK_COMMENT:
        return "comment: ";
    case KIT_CALLBACK_INVALIDATE_HEADER:
        return "invalidateheader: ";
    case KIT_CALLBACK_CELL_ADDRESS:
        return "celladdress: ";
    case KIT_CALLBACK_RULER_UPDATE:
        return "hrulerupdate: ";
    case KIT_CALLBACK_WINDOW:
        return "window: ";
    case KIT_CALLBACK_VALIDITY_LIST_BUTTON:
        return "validitylistbutton: ";
    case KIT_CALLBACK_CONTEXT_CHANGED:
        return "context: ";
    case KIT_CALLBACK_SIGNATURE_STATUS:
        return "signaturestatus: ";
    case KIT_CALLBACK_CELL_SELECTION_AREA:
        return "cellselectionarea: ";
    case KIT_CALLBACK_CELL_AUTO_FILL_AREA:
        return "cellautofillarea: ";
    case KIT_CALLBACK_TABLE_SELECTED:
        return "tableselected: ";
    case KIT_CALLBACK_REFERENCE_MARKS:
        return "referencemarks: ";
    case KIT_CALLBACK_JSDIALOG:
        return "jsdialog: ";
    case KIT_CALLBACK_CALC_FUNCTION_LIST:
        return "calcfunctionlist: ";
    case KIT_CALLBACK_TAB_STOP_LIST:
        return "tabstoplistupdate: ";
    case KIT_CALLBACK_FORM_FIELD_BUTTON:
        return "formfieldbutton: ";
    case KIT_CALLBACK_INVALIDATE_SHEET_GEOMETRY:
        return "invalidatesheetgeometry: ";
    case KIT_CALLBACK_VALIDITY_INPUT_HELP:
        return "validityinputhelp: ";
    case KIT_CALLBACK_DOCUMENT_BACKGROUND_COLOR:
        return "documentbackgroundcolor: ";
    case KIT_CALLBACK_CONTENT_CONTROL:
        return "contentcontrol: ";
    case KIT_CALLBACK_PRINT_RANGES:
        return "printranges: ";
    case KIT_CALLBACK_MEDIA_SHAPE:
        return "mediashape: ";
    case KIT_CALLBACK_APPLICATION_BACKGROUND_COLOR:
        return "applicationbackgroundcolor: ";
    case KIT_CALLBACK_A11Y_FOCUS_CHANGED:
        return "a11yfocuschanged: ";
    case KIT_CALLBACK_A11Y_CARET_CHANGED:
        return "a11ycaretchanged: ";
    case KIT_CALLBACK_A11Y_TEXT_SELECTION_CHANGED:
        return "a11ytextselectionchanged: ";
    case KIT_CALLBACK_COLOR_PALETTES:
        return "colorpalettes: ";
    case KIT_CALLBACK_A11Y_FOCUSED_CELL_CHANGED:
        return "a11yfocusedcellchanged: ";
    case KIT_CALLBACK_A11Y_EDITING_IN_SELECTION_STATE:
        return "a11yeditinginselectionstate: ";
    case KIT_CALLBACK_A11Y_SELECTION_CHANGED:
        return "a11yselectionchanged: ";
    case KIT_CALLBACK_CORE_LOG:
        return "corelog: ";
    case KIT_CALLBACK_TOOLTIP:
        return "tooltip: ";
    case KIT_CALLBACK_SHAPE_INNER_TEXT:
        return "graphicinnertextarea: ";
    case KIT_CALLBACK_VERTICAL_RULER_UPDATE:
        return "vrulerupdate: ";
    case KIT_CALLBACK_SHAPE_DRAG_PREVIEW:
        return "shapedragpreview: ";
    case KIT_CALLBACK_REDLINE_RECORDING_FOR_ALL_VIEWS:
        return "redlinerecordingforallviews: ";
    default:
        return nullptr;
    }
}

/// A signed decimal token; throws BadArgumentException for one that is not a number.
int toInt(const std::string& token)
{
    std::size_t pos = 0;
    const Util::ParseResult<std::int32_t> result = Util::parseInt32(token, pos);
    if (!result.ok())
        throw BadArgumentException("Not a number: [" + token + ']');
    return result.value;
}

} // namespace

void ChildSession::ovKitCallback(int type, const std::string& payload)
{
    _owner.check();
    const std::string name = kitCallbackTypeName(type);
    LOG_TRC(getName() << ": ChildSession::ovKitCallback: " << name << " ["
                      << callbackPayloadForLog(type, payload) << ']');

    if (isCloseFrame())
    {
        LOG_TRC(getName() << ": Skipping callback [" << name << "] on closing session " << getId());
        return;
    }
    if (isDisconnected())
    {
        LOG_TRC(getName() << ": Skipping callback [" << name << "] on disconnected session "
                          << getId());
        return;
    }
    if (!isActive())
    {
        _stateRecorder.recordCallback(type, payload);
        if (_stateRecorder._sequence.size() >= StateRecorder::MaxSequence)
            sendRecordedSequence();
        const bool save = type == KIT_CALLBACK_KEMO_COMMAND_RESULT &&
                          payload.find(".kemo:Save") != std::string::npos;
        if (!save && payload.find(".kemo:ModifiedStatus") == std::string::npos)
        {
            LOG_TRC(getName() << ": Skipping callback [" << name << "] on inactive session "
                              << getId());
            return;
        }
    }

    processCallback(type, payload);
}

// The message (or action) of one callback for a session that takes it now.
//
// Over the function-size limit on purpose: one case per engine callback type, in the one place that
// says what each becomes.
//
// Granted at 194 lines.
// NOLINTNEXTLINE(readability-function-size)
void ChildSession::processCallback(int type, const std::string& payload)
{
    const std::string name = kitCallbackTypeName(type);
    if (type < 0 || type >= KitCallbackTypeCount)
    {
        LOG_ERR(getName() << ": Unknown callback event (" << name << "): " << payload);
        return;
    }

    if (const char* prefix = prefixOf(type))
    {
        if (type == KIT_CALLBACK_CELL_CURSOR)
            setGraphicSelectionArea(payload);
        else if (type == KIT_CALLBACK_INVALIDATE_VIEW_CURSOR ||
                 type == KIT_CALLBACK_CELL_VIEW_CURSOR)
            parseShapeRectangle(payload);
        sendTextFrame(prefix + payload);
        if (type == KIT_CALLBACK_COMMENT)
            getStatus();
        return;
    }

    switch (type)
    {
    case KIT_CALLBACK_INVALIDATE_TILES:
    {
        const StringVector tokens = StringVector::tokenize(payload, ',');
        const std::string wid = std::to_string(currentTileWireId(false));
        const std::size_t n = tokens.size();
        if ((n == 2 || n == 3) && tokens.tokenEquals(0, "EMPTY"))
        {
            const std::string part = _docType == "text" ? "0" : Util::trimBlanks(tokens.view(1));
            int mode = 0;
            if (n == 3)
            {
                std::size_t pos = 0;
                mode = Util::parseInt32(Util::trimBlanks(tokens.view(2)), pos).value;
            }
            sendTextFrame("invalidatetiles: EMPTY, " + part + ", " + std::to_string(mode) +
                          " wid=" + wid);
        }
        else if (n == 5 || n == 6)
        {
            const int x = toInt(tokens[0]);
            const int y = toInt(tokens[1]);
            const int width = toInt(tokens[2]);
            const int height = toInt(tokens[3]);
            const std::string part = _docType == "text" ? "0" : Util::trimBlanks(tokens.view(4));
            const int mode = n == 6 ? toInt(tokens[5]) : 0;
            sendTextFrame("invalidatetiles: part=" + part + " mode=" + std::to_string(mode) +
                          " x=" + std::to_string(x) + " y=" + std::to_string(y) +
                          " width=" + std::to_string(width) + " height=" + std::to_string(height) +
                          " wid=" + wid);
        }
        else
            sendTextFrame("invalidatetiles: " + payload + " wid=" + wid);
        return;
    }
    case KIT_CALLBACK_INVALIDATE_VISIBLE_CURSOR:
        recordEditTime();
        parseShapeRectangle(payload);
        sendTextFrame("invalidatecursor: " + addInputSequence(payload));
        return;
    case KIT_CALLBACK_STATE_CHANGED:
        if (payload == ".kemo:NotesMode=true" || payload == ".kemo:NotesMode=false" ||
            payload == ".kemo:RedlineRenderMode=true" || payload == ".kemo:RedlineRenderMode=false")
        {
            // These change what the status says about the parts.
            if (_docManager)
            {
                const std::shared_ptr<TVKitDocument> doc = _docManager->getOVKitDocument();
                ovkit::setView(doc.get(), _viewId);
                sendTextFrame("statusupdate: " + DocumentStatus::buildDocumentStatus(
                                                     doc.get(), DocumentStatus::StatusForm::Full));
            }
        }
        else if (payload.find(".kemo:ModifiedStatus") != std::string::npos)
        {
            if (_docManager)
                _docManager->trackDocModifiedState(payload);
            LOG_TRC(getName() << ": Forwarding " << payload << " after tracking modified state");
            sendTextFrame("statechanged: " + payload);
        }
        else if (payload.find(".kemo:CurrentPageResize") != std::string::npos)
            getPartStatus();
        else if (payload.find(".kemo:PageZoomChange") != std::string::npos)
            sendTextFrame("changepagezoom:" + Util::getValueDigits(payload));
        else
            sendTextFrame("statechanged: " + payload);
        return;
    case KIT_CALLBACK_STATUS_INDICATOR_START:
        sendProgress("start", "\"text\": \"" + JsonUtil::escapeJSONString(payload) + '"', "");
        return;
    case KIT_CALLBACK_STATUS_INDICATOR_SET_VALUE:
    {
        // The value goes into JSON as a number: only a whole integer does.
        std::size_t pos = 0;
        const Util::ParseResult<std::int32_t> value = Util::parseInt32(payload, pos);
        if (value.status != Util::ParseStatus::Complete)
        {
            LOG_WRN(getName() << ": Dropping a progress value that is not an integer: ["
                              << ZIRAProtocol::abbreviateMessage(payload) << ']');
            return;
        }
        sendProgress("setvalue", "\"value\": " + std::to_string(value.value), "");
        return;
    }
    case KIT_CALLBACK_STATUS_INDICATOR_FINISH:
        sendProgress("finish", "", "");
        return;
    case KIT_CALLBACK_DOCUMENT_SIZE_CHANGED:
        getStatus();
        return;
    case KIT_CALLBACK_SET_PART:
    {
        if (_docManager && _docManager->hasOVKitDocument() &&
            ovkit::getDocumentType(_docManager->getOVKitDocument().get()) != 0 && !payload.empty())
        {
            _partId = payload;
            if (!_isRemoteLink)
                _docManager->notifyViewPart(_viewId, _partId);
        }
        sendTextFrame("setpart: part=" + payload);
        return;
    }
    case KIT_CALLBACK_KEMO_COMMAND_RESULT:
    {
        Poco::JSON::Object::Ptr object;
        if (!JsonUtil::parseJSON(payload, object))
            throw BadRequestException("Command result is not a JSON object");
        const std::string commandName = JsonUtil::getJSONValue<std::string>(object, "commandName");
        if (commandName == ".kemo:TransformDocumentStructure")
        {
            std::string value;
            bool success = false;
            if (const Poco::JSON::Object::Ptr result = object->getObject("result"))
            {
                if (result->has("type") && result->getValue<std::string>("type") == "string")
                    value = result->has("value") ? result->get("value").toString() : std::string();
                success = result->has("success") && result->get("success").toString() == "true";
            }
            if (!value.empty())
                sendTextFrame("transformeddocumentstructure: " + value);
            else
                sendTextFrame(std::string("transformeddocumentstructure: {\"success\":") +
                              (success ? "true" : "false") + '}');
            return;
        }
        if (commandName == ".kemo:Save" && _docManager)
        {
            // The copy for upload must exist before the server reads that the save is done.
            sendTextFrame("kemocommandresult: " + _docManager->handleSaveMessage(payload));
            return;
        }
        sendTextFrame("kemocommandresult: " + payload);
        return;
    }
    case KIT_CALLBACK_ERROR:
    {
        LOG_ERR(getName() << ": CALLBACK_ERROR: " << payload);
        Poco::JSON::Object::Ptr object;
        if (!JsonUtil::parseJSON(payload, object))
            throw BadRequestException("Engine error is not a JSON object");
        std::string message;
        if (object->has("message"))
            message = JsonUtil::getJSONValue<std::string>(object, "message");
        // The detail is percent-encoded, as in every error reply, so that its blanks do not
        // end it.
        sendTextFrameAndLogError(ZIRAProtocol::buildErrorMessage(
                                     JsonUtil::getJSONValue<std::string>(object, "cmd"),
                                     JsonUtil::getJSONValue<std::string>(object, "kind"), message) +
                                 " code=" + JsonUtil::getJSONValue<std::string>(object, "code"));
        return;
    }
    case KIT_CALLBACK_CLIPBOARD_CHANGED:
        _clipboard.clipboardChanged(payload);
        return;
    case KIT_CALLBACK_EXPORT_FILE:
        _saving.completeExport(payload);
        return;
    case KIT_CALLBACK_SC_FOLLOW_JUMP:
    case KIT_CALLBACK_VIEW_RENDER_STATE:
        LOG_ERR(getName() << ": Unknown callback event (" << name << "): " << payload);
        return;
    case KIT_CALLBACK_PRESENTATION_INFO:
        _slides.getPresentationInfo();
        return;
    case KIT_CALLBACK_SLIDE_LINKS_CHANGED:
        _slides.sendSlideLinks();
        return;
    default:
        // Password requests and resets, profile frames, blocked commands, missing fonts,
        // vector deltas, settings persisted: nothing for the client here.
        return;
    }
}

// ---------------------------------------------------------------------------------------------
// The replay of what an inactive view missed

// Delivers one replayed callback, containing what it throws; `recorded` delivers it as to an
// active session whatever the session is.
void ChildSession::replayCallback(int type, const std::string& payload, bool recorded)
{
    try
    {
        if (recorded)
            processCallback(type, payload);
        else
            ovKitCallback(type, payload);
    }
    catch (const std::exception& ex)
    {
        // One bad recorded payload must not cost the view the rest of its replay.
        LOG_ERR(getName() << ": Exception while replaying " << kitCallbackTypeName(type) << " ["
                          << callbackPayloadForLog(type, payload) << "]: " << ex.what());
    }
}

// Sends the recorded sequence at once, in order, and empties it (it is full).
void ChildSession::sendRecordedSequence()
{
    std::vector<std::pair<int, std::string>> sequence;
    sequence.swap(_stateRecorder._sequence);
    LOG_DBG(getName() << ": Sending " << sequence.size()
                      << " recorded events at once: the record of the inactive view is full");
    for (const auto& event : sequence)
        replayCallback(event.first, event.second, true);
}

// Replays what the view missed while its user was inactive (on "useractive").
void ChildSession::replayMissedState(std::chrono::steady_clock::time_point lastActivity)
{
    LOG_DBG(getName() << ": Handling message after inactivity of "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - lastActivity)
                             .count());

    _isActive = true;

    const std::shared_ptr<TVKitDocument> doc = _docManager->getOVKitDocument();
    ovkit::setView(doc.get(), _viewId);

    std::string part = "0";
    int mode = 0;
    const bool isText = ovkit::getDocumentType(doc.get()) == 0;
    if (!isText)
    {
        part = ovkit::getPart(doc.get());
        mode = ovkit::getEditMode(doc.get());
    }

    _docManager->notifyViewInfo();

    if (!isText)
    {
        sendTextFrame("curpart: part=" + part);
        sendTextFrame("setpart: part=" + part);
    }

    if (_stateRecorder._invalidate)
        replayCallback(KIT_CALLBACK_INVALIDATE_TILES,
                       "0, 0, 1000000000, 1000000000, " + part + ", " + std::to_string(mode));

    // Take the recorder's contents first: a replayed callback may record again.
    StateRecorder recorded;
    std::swap(recorded._invalidate, _stateRecorder._invalidate);
    recorded._viewEvents.swap(_stateRecorder._viewEvents);
    recorded._events.swap(_stateRecorder._events);
    recorded._states.swap(_stateRecorder._states);
    recorded._sequence.swap(_stateRecorder._sequence);

    for (const auto& view : recorded._viewEvents)
    {
        for (const auto& event : view.second)
        {
            LOG_TRC(getName() << ": Replaying missed view event: " << view.first << ' '
                              << kitCallbackTypeName(event.first) << ": "
                              << callbackPayloadForLog(event.first, event.second));
            replayCallback(event.first, event.second);
        }
    }

    for (const auto& event : recorded._events)
    {
        LOG_TRC(getName() << ": Replaying missed event: " << kitCallbackTypeName(event.first)
                          << ": " << callbackPayloadForLog(event.first, event.second));
        replayCallback(event.first, event.second);
    }

    for (const auto& state : recorded._states)
    {
        LOG_TRC(getName() << ": Replaying missed state-change: " << state.second);
        replayCallback(KIT_CALLBACK_STATE_CHANGED, state.second);
    }

    for (const auto& event : recorded._sequence)
    {
        LOG_TRC(getName() << ": Replaying missed event (part of sequence): "
                          << kitCallbackTypeName(event.first) << ": "
                          << callbackPayloadForLog(event.first, event.second));
        replayCallback(event.first, event.second);
    }

    _stateRecorder.clear();
    LOG_TRC(getName() << ": Finished replaying messages.");
}
