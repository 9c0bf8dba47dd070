// A kit session's thumbnails: "getthumbnail" sends a preview of the area around a point at once,
// and after a save as, `renderThumbnails` writes one PNG file per size the client asked for in
// its load command beside the written file.
//
// Both paint through the engine into a fresh canvas and encode it as PNG. A thumbnail file is
// written under a temporary name and renamed into place, so that a reader never sees half of
// one; an image that could not be made (or came out empty) is never written or sent.
//
// Threads: the kit thread only, like the rest of the session.

#include "kit/Thumbnails.hpp"

#include "common/Anonymizer.hpp"
#include "common/FileUtil.hpp"
#include "common/Log.hpp"
#include "common/Png.hpp"
#include "common/Protocol.hpp"
#include "common/Session.hpp"
#include "common/Util.hpp"
#include "kit/DocumentServices.hpp"
#include "kit/FileInsertion.hpp"
#include "kit/SessionContext.hpp"
#include "kit/TVKitWrapper.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <tuple>

namespace
{

/// The "getthumbnail" preview: its canvas in pixels, and the twip area around the point.
constexpr int PreviewWidth = 1200;
constexpr int PreviewHeight = 630;
constexpr int PreviewMargin = 225;
constexpr int PreviewAreaWidth = 9000;
constexpr int PreviewAreaHeight = 4725;

/// A spreadsheet's thumbnail shows 15 twips a pixel from the top left cell.
constexpr int SheetTwipsPerPixel = 15;

int clampToInt(std::int64_t value)
{
    return static_cast<int>(std::clamp<std::int64_t>(value, INT_MIN, INT_MAX));
}

/// What a saved file's thumbnails show.
struct ThumbnailArea
{
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    std::string part;
    bool partFlag = false;
    /// The canvas keeps the area's proportions inside the requested size; otherwise it is the
    /// requested size, and the area follows it (spreadsheets).
    bool fitted = true;
};

/// The canvas for the area inside a requested size, keeping the area's proportions.
std::pair<int, int> fittedCanvas(const ThumbnailArea& area, int width, int height)
{
    if (area.width <= 0 || area.height <= 0)
        return {1, 1};
    const auto w = static_cast<std::uint64_t>(width);
    const auto h = static_cast<std::uint64_t>(height);
    const auto areaWidth = static_cast<std::uint64_t>(area.width);
    const auto areaHeight = static_cast<std::uint64_t>(area.height);
    if (areaWidth * h > areaHeight * w)
        return {width, static_cast<int>(std::max<std::uint64_t>(1, areaHeight * w / areaWidth))};
    return {static_cast<int>(std::max<std::uint64_t>(1, areaWidth * h / areaHeight)), height};
}

/// The first page rectangle ("left, top, width, height") of a text document's page list.
bool readFirstPage(const std::string& rectangles, ThumbnailArea& area)
{
    const std::vector<std::string> pieces =
        Util::splitStringToVector(rectangles.substr(0, rectangles.find(';')), ',');
    if (pieces.size() != 4)
        return false;
    int values[4] = {};
    for (std::size_t i = 0; i < 4; ++i)
        if (!Util::parseInt(pieces[i], values[i]))
            return false;
    area.left = values[0];
    area.top = values[1];
    area.width = values[2];
    area.height = values[3];
    return true;
}

/// Whether `text` is 1 to 4 decimal digits without a leading 0.
bool isSizeNumber(std::string_view text)
{
    if (text.empty() || text.size() > 4 || text[0] == '0')
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

Thumbnails::Thumbnails(SessionContext& session, FileInsertion& files)
    : _session(session), _files(files)
{
}

Session& Thumbnails::client()
{
    return _session.getClient();
}

void Thumbnails::setThumbnailSizes(const std::string& sizes)
{
    _thumbnailSizes.clear();
    for (const std::string& item : Util::splitStringToVector(sizes, ','))
    {
        if (_thumbnailSizes.size() >= 4)
            break;
        const std::size_t x = item.find('x');
        if (x == std::string::npos)
            continue;
        const std::string_view width(item.data(), x);
        const std::string_view height(item.data() + x + 1, item.size() - x - 1);
        if (!isSizeNumber(width) || !isSizeNumber(height))
            continue;
        const int w = std::atoi(std::string(width).c_str());
        const int h = std::atoi(std::string(height).c_str());
        if (w < 16 || w > 2048 || h < 16 || h > 2048)
            continue;
        _thumbnailSizes.emplace_back(w, h);
    }
    LOG_DBG(client().getName() << ": Read " << _thumbnailSizes.size() << " thumbnail sizes from ["
                               << sizes << ']');
}

std::string Thumbnails::thumbnailFileName(const std::string& path, int width, int height)
{
    return path + "-thumbnail-" + std::to_string(width) + 'x' + std::to_string(height) + ".png";
}

bool Thumbnails::renderThumbnailPng(int canvasWidth, int canvasHeight, int left, int top,
                                    int areaWidth, int areaHeight, const std::string& part,
                                    bool partFlag, std::vector<char>& png)
{
    DocumentServices* const docManager = _session.getDocManager();
    if (!docManager || canvasWidth <= 0 || canvasHeight <= 0)
        return false;
    std::vector<unsigned char> canvas(static_cast<std::size_t>(canvasWidth) *
                                      static_cast<std::size_t>(canvasHeight) * 4);

    const std::shared_ptr<TVKitDocument> doc = docManager->getOVKitDocument();
    if (part.empty())
        ovkit::paintTile(doc.get(), canvas.data(), canvas.size(), canvasWidth, canvasHeight, left,
                         top, areaWidth, areaHeight);
    else
        ovkit::paintPartTile(doc.get(), canvas.data(), canvas.size(), part, 0, canvasWidth,
                             canvasHeight, left, top, areaWidth, areaHeight, partFlag);

    const std::size_t before = png.size();
    const bool encoded = Png::encodeSubBufferToPNG(
        canvas.data(), 0, 0, canvasWidth, canvasHeight, canvasWidth, canvasHeight, png,
        static_cast<TVKitTileMode>(ovkit::getTileMode(doc.get())));
    return encoded && png.size() > before;
}

bool Thumbnails::handleGetThumbnail(const StringVector& tokens)
{
    if (tokens.size() < 3)
    {
        client().sendTextFrameAndLogError("error: cmd=getthumbnail kind=syntax");
        return false;
    }
    DocumentServices* const docManager = _session.getDocManager();
    if (!_session.isDocLoaded() || !docManager || !docManager->hasOVKitDocument())
    {
        client().sendTextFrameAndLogError("error: cmd=getthumbnail kind=docnotloaded");
        return false;
    }

    int x = 0;
    int y = 0;
    if (!ZIRAProtocol::getTokenInteger(tokens.view(1), "x", x))
        x = 0;
    if (!ZIRAProtocol::getTokenInteger(tokens.view(2), "y", y))
        y = 0;

    // The client's point may lie anywhere: the area's corner stays a valid int.
    std::vector<char> png;
    if (renderThumbnailPng(PreviewWidth, PreviewHeight, clampToInt(std::int64_t(x) - PreviewMargin),
                           clampToInt(std::int64_t(y) - PreviewMargin), PreviewAreaWidth,
                           PreviewAreaHeight, std::string(), false, png))
    {
        std::vector<char> message;
        constexpr std::string_view Header = "sendthumbnail:\n";
        message.reserve(Header.size() + png.size());
        message.insert(message.end(), Header.begin(), Header.end());
        message.insert(message.end(), png.begin(), png.end());
        return client().sendBinaryFrame(message);
    }

    LOG_ERR(client().getName() << ": Encoding thumbnail failed.");
    client().sendTextFrame("sendthumbnail: error");
    return false;
}

void Thumbnails::renderThumbnails(const std::string& path)
{
    if (_thumbnailSizes.empty())
        return;
    const std::string pathForLog = Anonymizer::anonymizeUrl(path);

    try
    {
        // Earlier thumbnails never outlive a new save, also when no new ones can be made.
        for (const auto& [width, height] : _thumbnailSizes)
            FileUtil::removeFile(thumbnailFileName(path, width, height));

        DocumentServices* const docManager = _session.getDocManager();
        if (!docManager)
            return;
        if (docManager->isDocPasswordProtected())
        {
            LOG_DBG(client().getName() << ": No thumbnails of [" << pathForLog
                                       << "]: the document is password protected");
            return;
        }
        if (!client().getWatermarkText().empty())
        {
            LOG_DBG(client().getName()
                    << ": No thumbnails of [" << pathForLog << "]: the session has a watermark");
            return;
        }

        const std::shared_ptr<TVKitDocument> doc = docManager->getOVKitDocument();
        ovkit::setView(doc.get(), _session.getViewId());
        ThumbnailArea area;
        switch (const int type = ovkit::getDocumentType(doc.get()))
        {
        case 2: // presentation
        case 3: // drawing
        {
            const int mode = ovkit::getEditMode(doc.get());
            if (mode >= 2)
            {
                LOG_DBG(client().getName()
                        << ": No thumbnails of [" << pathForLog
                        << "]: the view shows the notes or handout pages, edit mode " << mode);
                return;
            }
            const ovkit::DocumentSize size = ovkit::getDocumentSize(doc.get());
            area.width = clampToInt(size.width);
            area.height = clampToInt(size.height);
            area.part = ovkit::getPartIdentifier(doc.get(), 0, 0);
            area.partFlag = true;
            break;
        }
        case 1: // spreadsheet
            area.part = ovkit::getPartIdentifier(doc.get(), 0, 0);
            area.fitted = false;
            break;
        case 0: // text
        {
            const std::string rectangles = ovkit::getPartRectangles(doc.get());
            if (!readFirstPage(rectangles, area))
            {
                LOG_ERR(client().getName()
                        << ": No thumbnails of [" << pathForLog
                        << "]: cannot read the page rectangles [" << rectangles << ']');
                return;
            }
            break;
        }
        default:
            LOG_DBG(client().getName()
                    << ": No thumbnails of [" << pathForLog
                    << "]: the document type has no page to paint (" << type << ')');
            return;
        }

        for (const auto& [width, height] : _thumbnailSizes)
        {
            int canvasWidth = width;
            int canvasHeight = height;
            if (area.fitted)
                std::tie(canvasWidth, canvasHeight) = fittedCanvas(area, width, height);
            else
            {
                area.width = width * SheetTwipsPerPixel;
                area.height = height * SheetTwipsPerPixel;
            }

            std::vector<char> png;
            if (!renderThumbnailPng(canvasWidth, canvasHeight, area.left, area.top, area.width,
                                    area.height, area.part, area.partFlag, png))
            {
                LOG_ERR(client().getName() << ": Failed to encode the " << width << 'x' << height
                                           << " thumbnail of [" << pathForLog << ']');
                continue;
            }

            const std::string file = thumbnailFileName(path, width, height);
            const std::string temporary = file + Util::getRandomFilename(12);
            if (_files.writeFileToJail(temporary, png.data(), png.size()).empty())
            {
                FileUtil::removeFile(temporary);
                continue;
            }
            if (std::rename(temporary.c_str(), file.c_str()) != 0)
            {
                const int error = errno;
                LOG_ERR(client().getName()
                        << ": Failed to rename [" << temporary << "] to [" << file << "] ("
                        << Util::symbolicErrno(error) << ": " << std::strerror(error) << ')');
                FileUtil::removeFile(temporary);
                continue;
            }
            LOG_DBG(client().getName()
                    << ": Wrote the " << canvasWidth << 'x' << canvasHeight << " pixel thumbnail ["
                    << Anonymizer::anonymizeUrl(file) << ']');
        }
    }
    catch (const std::exception& ex)
    {
        LOG_ERR(client().getName()
                << ": Failed to render the thumbnails of [" << pathForLog << "]: " << ex.what());
    }
}
