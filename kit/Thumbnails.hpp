// A kit session's thumbnails: "getthumbnail" sends a preview of the area around a point at once,
// and after a save as, `renderThumbnails` writes one PNG file per size the client asked for in
// its load command beside the written file.
//
// Both paint through the engine into a fresh canvas and encode it as PNG. A thumbnail file is
// written under a temporary name and renamed into place, so that a reader never sees half of
// one; an image that could not be made (or came out empty) is never written or sent.
//
// Threads: the kit thread only, like the session that owns it.
#pragma once

#include "common/StringVector.hpp"

#include <string>
#include <utility>
#include <vector>

class FileInsertion;
class Session;
class SessionContext;

class Thumbnails
{
public:
    /// The thumbnails of `session`'s view, written through `files`; the session owns both and
    /// outlives them.
    Thumbnails(SessionContext& session, FileInsertion& files);

    Thumbnails(const Thumbnails&) = delete;
    Thumbnails& operator=(const Thumbnails&) = delete;

    /// "getthumbnail x=<twips> y=<twips>": sends "sendthumbnail:\n" and the PNG of the area
    /// around the point, or "sendthumbnail: error".
    bool handleGetThumbnail(const StringVector& tokens);

    /// The load option "thumbnailSizes" (decoded): "<w>x<h>" pairs separated by commas, at
    /// most four kept, each side 16 to 2048; the others are skipped.
    void setThumbnailSizes(const std::string& sizes);
    const std::vector<std::pair<int, int>>& getThumbnailSizes() const { return _thumbnailSizes; }

    /// Paints the twip area (of the view's current part when `part` is empty, else of that
    /// part with `partFlag`) into a canvas of the pixel size and appends its PNG to `png`;
    /// true when an image was encoded. The caller selects the view.
    bool renderThumbnailPng(int canvasWidth, int canvasHeight, int left, int top, int areaWidth,
                            int areaHeight, const std::string& part, bool partFlag,
                            std::vector<char>& png);
    /// Writes "<path>-thumbnail-<w>x<h>.png" beside the saved file at `path` for every
    /// requested size (replacing older ones, which go also when none can be made); failures
    /// are logged and never raised.
    void renderThumbnails(const std::string& path);
    /// "<path>-thumbnail-<width>x<height>.png".
    static std::string thumbnailFileName(const std::string& path, int width, int height);

private:
    Session& client();

    SessionContext& _session;
    FileInsertion& _files;
    /// The sizes the load command asked for, in its order.
    std::vector<std::pair<int, int>> _thumbnailSizes;
};
