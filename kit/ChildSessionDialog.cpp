// "dialogevent <windowId> <arguments>": the user's action on an engine dialog or window shown in
// the browser, passed back to the engine. The engine may show dialogs while it loads, so the
// command works before the document is loaded too: it then goes to the kit as a whole.
//
// Threads: the kit thread, inside the command dispatcher.

#include "kit/ChildSession.hpp"

#include "common/Log.hpp"
#include "kit/DocumentServices.hpp"
#include "kit/TVKitWrapper.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>

// "dialogevent <windowId> <arguments>" (ChildSessionDialog.cpp).
bool ChildSession::dialogEvent(const StringVector& tokens)
{
    if (tokens.size() < 3)
    {
        sendTextFrameAndLogError("error: cmd=dialogevent kind=syntax");
        return false;
    }

    std::uint64_t windowId = 0;
    try
    {
        windowId = std::stoull(tokens[1], nullptr, 10);
    }
    catch (const std::exception&)
    {
        // No digits, or out of range.
        sendTextFrameAndLogError("error: cmd=dialogevent kind=syntax");
        return false;
    }

    // The JSON arguments as they came, blanks inside them included.
    const std::string arguments = tokens.getSpan(2, static_cast<std::size_t>(-1));

    if (!_docManager)
    {
        LOG_ERR(getName() << ": No document for the dialog event of window " << windowId);
        return false;
    }

    if (_isDocLoaded)
    {
        const std::shared_ptr<TVKitDocument> doc = _docManager->getOVKitDocument();
        ovkit::setView(doc.get(), _viewId);
        ovkit::sendDialogEvent(doc.get(), windowId, arguments);
    }
    else
        ovkit::sendDialogEvent(_docManager->getOVKit().get(), windowId, arguments);
    return true;
}
