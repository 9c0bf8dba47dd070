// What a kit session keeps while its user is inactive (see kit/StateRecorder.hpp).

#include "kit/StateRecorder.hpp"

#include "common/JsonUtil.hpp"
#include "kit/KitCallbackTypes.hpp"

#include <Poco/JSON/Object.h>

StateRecorder::~StateRecorder()
{
    // Reverse declaration order, as the members would go anyway.
    _sequence.clear();
    _events.clear();
    _viewEvents.clear();
    _states.clear();
}

// Resets the flag along with the four containers, since empty() tests all five; one left set would
// make a cleared recorder still report something to replay.
void StateRecorder::clear()
{
    _invalidate = false;
    _events.clear();
    _viewEvents.clear();
    _states.clear();
    _sequence.clear();
}

// Payloads are stored whole under a key taken from the type, the state name or the view id, so a
// repeat overwrites its predecessor and the maps grow only with distinct keys. Only _sequence
// grows with each call, and its limit MaxSequence is not checked here: the caller has to drain it.
void StateRecorder::recordCallback(int type, const std::string& payload)
{
    switch (type)
    {
    case KIT_CALLBACK_INVALIDATE_TILES:
        _invalidate = true;
        return;
    case KIT_CALLBACK_STATE_CHANGED:
    {
        // A cheap text search spares other state changes the JSON parse; commandName is then
        // checked because the quoted name could also occur elsewhere in the payload.
        if (payload.find("\".kemo:TextEditLocked\"") != std::string::npos)
        {
            // A text-edit lock belongs to the view that holds it; only a lock given back or
            // taken over matters once the user returns.
            Poco::JSON::Object::Ptr object;
            if (!JsonUtil::parseJSON(payload, object) ||
                JsonUtil::getJSONValue<std::string>(object, "commandName") !=
                    ".kemo:TextEditLocked")
                return;
            const Poco::JSON::Object::Ptr state = object->getObject("state");
            if (!state)
                return;
            const std::string reason = JsonUtil::getJSONValue<std::string>(state, "reason");
            if (reason == "returned" || reason == "takenover")
                _viewEvents[JsonUtil::getJSONValue<int>(state, "viewId")][type] = payload;
            // Other reasons are dropped here, so that the JSON text never reaches the split at "="
            // below.
            return;
        }
        // Only the first "=" separates the name: "a=b=c" is kept whole under "a", replacing an
        // earlier "a=x".
        const std::size_t equals = payload.find('=');
        if (equals == std::string::npos)
            return;
        _states[payload.substr(0, equals)] = payload;
        return;
    }
    case KIT_CALLBACK_INVALIDATE_VIEW_CURSOR:
    case KIT_CALLBACK_TEXT_VIEW_SELECTION:
    case KIT_CALLBACK_CELL_VIEW_CURSOR:
    case KIT_CALLBACK_GRAPHIC_VIEW_SELECTION:
    case KIT_CALLBACK_VIEW_CURSOR_VISIBLE:
    case KIT_CALLBACK_VIEW_LOCK:
    {
        Poco::JSON::Object::Ptr object;
        // Payloads that do not parse share the view id -1, where the last one of each type wins.
        int viewId = -1;
        if (JsonUtil::parseJSON(payload, object))
            viewId = JsonUtil::getJSONValue<int>(object, "viewId");
        _viewEvents[viewId][type] = payload;
        return;
    }
    case KIT_CALLBACK_REDLINE_TABLE_SIZE_CHANGED:
    case KIT_CALLBACK_REDLINE_TABLE_ENTRY_MODIFIED:
    case KIT_CALLBACK_COMMENT:
        // Appended, never merged: equal payloads stay separate entries.
        _sequence.emplace_back(type, payload);
        return;
    case KIT_CALLBACK_INVALIDATE_VISIBLE_CURSOR:
    case KIT_CALLBACK_TEXT_SELECTION:
    case KIT_CALLBACK_TEXT_SELECTION_START:
    case KIT_CALLBACK_TEXT_SELECTION_END:
    case KIT_CALLBACK_CURSOR_VISIBLE:
    case KIT_CALLBACK_GRAPHIC_SELECTION:
    case KIT_CALLBACK_DOCUMENT_SIZE_CHANGED:
    case KIT_CALLBACK_CELL_CURSOR:
    case KIT_CALLBACK_CELL_FORMULA:
    case KIT_CALLBACK_INVALIDATE_HEADER:
    case KIT_CALLBACK_CELL_ADDRESS:
    case KIT_CALLBACK_REFERENCE_MARKS:
    case KIT_CALLBACK_INVALIDATE_SHEET_GEOMETRY:
    case KIT_CALLBACK_A11Y_FOCUS_CHANGED:
    case KIT_CALLBACK_A11Y_CARET_CHANGED:
    case KIT_CALLBACK_A11Y_TEXT_SELECTION_CHANGED:
    case KIT_CALLBACK_PRESENTATION_INFO:
        _events[type] = payload;
        return;
    default:
        return;
    }
}
