// A kit document's tile requests: the session of the request's canonical view paints them
// through the tile renderer, with that session's watermark blended in.
//
// Threads: the kit thread only, like every Document operation.

#include "kit/Document.hpp"

#include "common/Log.hpp"
#include "kit/ChildSession.hpp"
#include "kit/TVKitWrapper.hpp"
#include "kit/TileRender.hpp"
#include "kit/Watermark.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Checks run from the cheapest to the engine's own: session, loaded document, views, then part.
// Each failure is answered and ends the request before anything is painted. Until a session is
// found the answer goes out through the document; afterwards errors go to that session.
void Document::renderTiles(TileCombined& tileCombined)
{
    _owner.check();
    // The session that renders the request's canonical view.
    std::shared_ptr<ChildSession> session;
    // Several sessions may share a canonical view id; the first match paints for all of them.
    for (const auto& entry : _sessions)
    {
        if (entry.second && entry.second->getCanonicalViewId() == tileCombined.getCanonicalViewId())
        {
            session = entry.second;
            break;
        }
    }
    if (!session)
    {
        LOG_ERR("Session is not found. Maybe exited after rendering request.");
        sendFrame("error: cmd=tile kind=nosession");
        return;
    }

    if (!_ovKitDocument)
    {
        LOG_ERR("Tile rendering requested before loading document.");
        session->sendTextFrameAndLogError("error: cmd=tile kind=notloaded");
        return;
    }
    TVKitDocument* const document = _ovKitDocument.get();

    if (ovkit::getViewsCount(document) < 1)
    {
        LOG_ERR("Tile rendering requested without views.");
        session->sendTextFrameAndLogError("error: cmd=tile kind=noviews");
        return;
    }

    // Canonical view 0 paints with whatever view is selected.
    if (tileCombined.getCanonicalViewId() != 0)
        ovkit::setView(document, session->getViewId());

    // A negative index means that the part no longer exists. The requester then gets one
    // "tilegone:" message per requested tile in place of an image. The check comes after the view
    // has been selected.
    if (ovkit::getPartIndex(document, tileCombined.getPart(), tileCombined.getMode()) < 0)
    {
        LOG_DBG("Skipping the render of the gone part " << tileCombined.getPart());
        for (const TileDesc& tile : tileCombined.getTiles())
            sendFrame(tile.serialize("tilegone:", std::string_view()));
        return;
    }

    // The watermark covers the middle 80 % of every tile.
    const RenderTiles::BlendFunction blend =
        [session](unsigned char* canvas, int offsetX, int offsetY, std::size_t canvasWidth,
                  std::size_t canvasHeight, int tileWidth, int tileHeight, TVKitTileMode)
    {
        // The function holds the session by shared pointer, so the watermark's owner lives as long
        // as the function does. A session without a watermark leaves the canvas as it was painted.
        const std::shared_ptr<Watermark>& watermark = session->getWatermark();
        if (!watermark)
            return;
        // For a tile 256 wide this gives 204 (204.8 cut off), which leaves a margin of (256 - 204)
        // / 2 = 26 on the left. The tile's own offset in the canvas is added to that margin, since
        // one canvas may hold several tiles.
        const int width = static_cast<int>(tileWidth * 0.8);
        const int height = static_cast<int>(tileHeight * 0.8);
        const std::vector<unsigned char>* pixmap = watermark->getPixmap(width, height);
        if (canvas == nullptr || pixmap == nullptr)
            return;
        watermark->blend(*pixmap, width, height,
                         offsetX + (tileWidth - std::min(tileWidth, width)) / 2,
                         offsetY + (tileHeight - std::min(tileHeight, height)) / 2, canvas,
                         static_cast<int>(canvasWidth), static_cast<int>(canvasHeight),
                         /*fontBlending=*/false, /*onTransparent=*/false);
    };
    // Rendered data leaves through the document as a binary message, while the error function
    // below reports to the one session.
    const RenderTiles::OutputFunction output = [this](const char* data, std::size_t size)
    { postMessage(std::string_view(data, size), WSOpCode::Binary); };
    const RenderTiles::ErrorFunction error = [session](std::string_view message)
    { session->sendTextFrameAndLogError(message); };

    // A false result is only logged; no reply is sent from here.
    if (!RenderTiles::doRender(_ovKitDocument, *_deltaGen, tileCombined,
                               RenderTiles::getTileThreadPool(), blend, output, error,
                               session->getCanonicalViewId()))
        LOG_DBG("All tiles skipped, not producing empty tilecombine: message");
}
