// A kit session's pictures of what the engine shows besides the document's tiles: its windows
// ("paintwindow", with a cache of the images sent, "resizewindow", "windowcommand"), the
// selected shapes ("rendershapeselection") and a search result ("rendersearchresult").
//
// Threads: the kit thread, inside the command dispatcher, like the session that owns it.
#pragma once

#include "common/StringVector.hpp"

#include <cstdint>
#include <vector>

class Session;
class SessionContext;

class WindowRenderer
{
public:
    /// The window renderer of `session`'s view; the session owns it and outlives it.
    explicit WindowRenderer(SessionContext& session);

    WindowRenderer(const WindowRenderer&) = delete;
    WindowRenderer& operator=(const WindowRenderer&) = delete;

    /// "paintwindow <id> [rectangle=<x>,<y>,<w>,<h>] [dpiscale=<scale>]": paints that area of
    /// an engine window (800 × 600 at 0, 0 without a usable rectangle; each side 1 to 4096, else
    /// nothing is painted) and sends "windowpaint: id= width= height= [rectangle=] hash=" with
    /// the PNG, or with " nopng" when this session sent the same pixels recently. Throws for a
    /// window id or scale that is not a number.
    bool renderWindow(const StringVector& tokens);
    /// "resizewindow <id> size=<w>,<h>". Throws for a window id that is not a number.
    bool resizeWindow(const StringVector& tokens);
    /// "windowcommand <id> close" or "windowcommand <id> paste <text>".
    bool windowCommand(const StringVector& tokens);
    /// "rendershapeselection mimetype=image/svg+xml": sends "shapeselectioncontent:\n" and the
    /// selected shapes as SVG, or "error: ... kind=failure" when nothing is selected.
    bool renderShapeSelection(const StringVector& tokens);
    /// "rendersearchresult <text>": the text (the whole message from byte 19 on) rendered by the
    /// engine, sent as "rendersearchresult:\n" and a PNG. Throws for a message shorter than 19
    /// bytes.
    bool renderSearchResult(const char* buffer, int length, const StringVector& tokens);
    /// The hashes of the window images this session sent, most recently painted first.
    const std::vector<std::uint64_t>& getWindowPixmapHashes() const { return _windowPixmapHashes; }

private:
    Session& client();

    SessionContext& _session;
    /// The hashes of the window images sent, most recently painted first (at most 100).
    std::vector<std::uint64_t> _windowPixmapHashes;
};
