// The slide renderer of a kit session (see kit/SlideRenderer.hpp).

#include "kit/SlideRenderer.hpp"

#include "common/Exceptions.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Protocol.hpp"
#include "common/SpookyHash.hpp"
#include "common/ThreadPool.hpp"
#include "common/Session.hpp"
#include "common/Util.hpp"
#include "kit/DocumentServices.hpp"
#include "kit/SessionContext.hpp"
#include "kit/SlideCompressor.hpp"
#include "kit/TVKitWrapper.hpp"
#include "kit/Watermark.hpp"
#include "kit/ZstdFrame.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

/// The watermark block of a layer size, copied out of the session's Watermark on the kit thread:
/// the jobs read it on the pool's threads and may hold it longer than the session lives.
struct SlideWatermark
{
    unsigned layerWidth = 0;
    unsigned layerHeight = 0;
    int width = 0;
    int height = 0;
    /// Every pixel under the block takes it (a spreadsheet), not only opaque or transparent ones.
    bool drawAll = false;
    std::vector<unsigned char> pixmap;
};

namespace
{

/// The seeds of the layer checksums that the page compares.
constexpr std::uint64_t ChecksumSeed = 1073741789;

/// The largest side of a slide layer, as of a painted window.
constexpr int MaxSlideSide = 4096;

/// The fast zstd level of slide layers.
constexpr int LayerLevel = -3;

constexpr std::string_view FailReply = "sliderenderingcomplete: {\"status\": \"fail\"}";
constexpr std::string_view SuccessReply = "sliderenderingcomplete: {\"status\": \"success\"}";

/// The pool of every slide rendering of the process, made by the first that needs it.
ThreadPool& slideCompressionPool()
{
    static ThreadPool pool;
    return pool;
}

/// The value of a "<name>=<integer>" token at `index`, `fallback` when the token is not named
/// so. Throws BadArgumentException ("stoi") for a value without a digit or beyond 32 bits.
int integerToken(const StringVector& tokens, std::size_t index, std::string_view name, int fallback)
{
    std::string value;
    if (!ZIRAProtocol::getTokenString(tokens.view(index), name, value))
        return fallback;
    std::size_t pos = 0;
    const Util::ParseResult<std::int32_t> result = Util::parseInt32(value, pos);
    if (result.status == Util::ParseStatus::OutOfRange)
        throw BadArgumentException("stoi");
    if (!result.ok())
        throw BadArgumentException("stoi");
    return result.value;
}

/// A flag token (an integer above 0 is true), read only when the command reaches it.
bool flagToken(const StringVector& tokens, std::size_t index, std::string_view name, bool fallback)
{
    if (tokens.size() <= index)
        return fallback;
    std::string value;
    if (!ZIRAProtocol::getTokenString(tokens.view(index), name, value))
        return fallback;
    return integerToken(tokens, index, name, 0) > 0;
}

/// What one layer's job needs, all of it its own: the pixels are shared with nobody once the
/// engine painted them, the watermark block is plain data, and the session is held weakly.
struct LayerJob
{
    std::weak_ptr<MessageHandlerInterface> session;
    int viewId = 0;
    std::shared_ptr<const SlideWatermark> watermark;
    std::shared_ptr<std::vector<unsigned char>> pixels;
    std::string description;
    std::string cacheKey;
    bool compressedLayers = false;
    bool bitmap = false;
    unsigned width = 0;
    unsigned height = 0;
    int tileMode = 0;
};

/// Blends the watermark block into the layer in a grid of 4 columns and 3 rows, each block
/// centred in its cell.
void blendWatermark(const SlideWatermark& block, std::vector<unsigned char>& pixels, unsigned width,
                    unsigned height)
{
    if (block.pixmap.empty())
        return;
    const int cellWidth = static_cast<int>(width / 4);
    const int cellHeight = static_cast<int>(height / 3);
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column)
            Watermark::blendPixmap(
                block.pixmap, block.width, block.height,
                column * cellWidth + (cellWidth - std::min(cellWidth, block.width)) / 2,
                row * cellHeight + (cellHeight - std::min(cellHeight, block.height)) / 2,
                pixels.data(), static_cast<int>(width), static_cast<int>(height), block.drawAll,
                /*onTransparent=*/true);
}

/// Premultiplied engine pixels to straight red, green, blue, alpha in place.
void toStraightRgba(std::vector<unsigned char>& pixels, int tileMode)
{
    const bool swap = tileMode == TVKIT_TILEMODE_BGRA;
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4)
    {
        unsigned char* p = &pixels[i];
        const unsigned alpha = p[3];
        if (alpha == 0)
        {
            p[0] = p[1] = p[2] = 0;
            continue;
        }
        if (alpha != 255)
            for (int c = 0; c < 3; ++c)
                p[c] =
                    static_cast<unsigned char>(std::min(255u, (p[c] * 255u + alpha / 2) / alpha));
        if (swap)
            std::swap(p[0], p[2]);
    }
}

/// The first `placeholder` in `text` replaced by `value`.
void replaceFirst(std::string& text, std::string_view placeholder, const std::string& value)
{
    const std::size_t at = text.find(placeholder);
    if (at != std::string::npos)
        text.replace(at, placeholder.size(), value);
}

/// The description with `change` applied to its object, written again; false when it is not
/// a JSON object.
template <typename Change> bool rewriteDescription(std::string& description, Change change)
{
    Poco::JSON::Object::Ptr object = JsonUtil::parseObject(description);
    if (!object)
        return false;
    change(*object);
    description = JsonUtil::stringifyObject(object);
    return true;
}

/// One layer's message into `output`, which stays empty when the layer cannot be encoded (ERR
/// logged) or its session is gone. Runs on a pool thread.
void encodeLayer(LayerJob& job, std::vector<char>& output)
{
    if (job.session.expired())
        return;

    if (!rewriteDescription(job.description,
                            [&](Poco::JSON::Object& object)
                            {
                                object.set("cacheKey", job.cacheKey);
                                object.set("isCompressed", job.compressedLayers);
                            }))
    {
        LOG_ERR("The description of a slide layer is not a JSON object: "
                << ZIRAProtocol::abbreviateMessage(job.description));
        return;
    }

    if (!job.bitmap)
    {
        constexpr std::string_view Word = "slidelayer: ";
        output.reserve(Word.size() + job.description.size());
        output.insert(output.end(), Word.begin(), Word.end());
        output.insert(output.end(), job.description.begin(), job.description.end());
        return;
    }

    std::vector<unsigned char>& pixels = *job.pixels;
    if (job.watermark)
        blendWatermark(*job.watermark, pixels, job.width, job.height);

    // Over the pixels as the engine gave them, the watermark in: what the page is shown.
    std::uint64_t checksum = ChecksumSeed;
    std::uint64_t second = ChecksumSeed;
    SpookyHash::Hash128(pixels.data(), pixels.size(), &checksum, &second);
    checksum += static_cast<std::uint64_t>(static_cast<std::int64_t>(job.viewId));

    replaceFirst(job.description, "%IMAGECHECKSUM%", std::to_string(checksum));
    replaceFirst(job.description, "%IMAGETYPE%", "zstd");
    if (!rewriteDescription(job.description,
                            [&](Poco::JSON::Object& object)
                            {
                                object.set("width", job.width);
                                object.set("height", job.height);
                            }))
    {
        LOG_ERR("The description of a slide layer is no JSON object once its checksum is in: "
                << ZIRAProtocol::abbreviateMessage(job.description));
        return;
    }

    toStraightRgba(pixels, job.tileMode);
    std::string error;
    output =
        zstdFrame("zstdslidelayer: " + job.description + '\n',
                  reinterpret_cast<const char*>(pixels.data()), pixels.size(), LayerLevel, &error);
    if (output.empty())
    {
        LOG_ERR("Failed to compress slidelayer of size " << pixels.size() << " with " << error);
        return;
    }
    LOG_TRC("Compressed slidelayer of size " << pixels.size() << " to size " << output.size());
}

} // namespace

SlideRenderer::SlideRenderer(SessionContext& session) : _session(session) {}

SlideRenderer::~SlideRenderer() = default;

Session& SlideRenderer::client()
{
    return _session.getClient();
}

bool SlideRenderer::renderSlide(const StringVector& tokens)
{
    const auto refuse = [&]
    {
        client().sendTextFrameAndLogError("error: cmd=getslide kind=syntax");
        sendSlideRenderingFailed(tokens);
        return false;
    };
    if (tokens.size() < 5)
        return refuse();

    std::string hash;
    std::string part;
    (void)ZIRAProtocol::getTokenString(tokens.view(1), "hash", hash);
    (void)ZIRAProtocol::getTokenString(tokens.view(2), "part", part);
    int partIndex = -1;
    if (!part.empty())
        partIndex =
            ovkit::getPartIndex(_session.getDocManager()->getOVKitDocument().get(), part, 0);

    const int width = integerToken(tokens, 3, "width", 0);
    const int height = integerToken(tokens, 4, "height", 0);
    // A layer is width × height × 4 bytes: the size is held to what a window may have.
    if (width <= 0 || height <= 0 || width > MaxSlideSide || height > MaxSlideSide ||
        partIndex < 0 || hash.empty())
        return refuse();

    const bool renderBackground = flagToken(tokens, 5, "renderBackground", true);
    const bool renderMasterPage = flagToken(tokens, 6, "renderMasterPage", true);
    double devicePixelRatio = 1.0;
    std::string ratio;
    if (tokens.size() > 7 &&
        ZIRAProtocol::getTokenString(tokens.view(7), "devicePixelRatio", ratio))
        devicePixelRatio = std::stod(ratio);
    const bool compressedLayers = flagToken(tokens, 8, "compressedLayers", false);

    const std::shared_ptr<TVKitDocument> doc = _session.getDocManager()->getOVKitDocument();
    const ovkit::SlideRendering rendering = ovkit::beginSlideRendering(
        doc.get(), hash, partIndex, width, height, renderBackground, renderMasterPage);
    if (!rendering.ok)
    {
        sendSlideRenderingFailed(tokens);
        return false;
    }
    // The engine's size makes the layer buffers: it is held to the same limits.
    if (rendering.width <= 0 || rendering.height <= 0 || rendering.width > MaxSlideSide ||
        rendering.height > MaxSlideSide)
    {
        LOG_ERR(client().getName() << ": The engine renders slide layers of " << rendering.width
                                   << 'x' << rendering.height << ", refused");
        ovkit::endSlideRendering(doc.get());
        sendSlideRenderingFailed(tokens);
        return false;
    }

    SlideCompressor compressor(slideCompressionPool());
    const std::string cacheKey = tokens.getSpan(1, static_cast<std::size_t>(-1));
    try
    {
        bool done = false;
        do
            renderNextSlideLayer(compressor, static_cast<unsigned>(rendering.width),
                                 static_cast<unsigned>(rendering.height), devicePixelRatio, done,
                                 cacheKey, compressedLayers);
        while (!done);
    }
    catch (...)
    {
        // What was queued must not stay in the shared pool for another request's run.
        compressor.compress([](std::vector<char>&) {});
        ovkit::endSlideRendering(doc.get());
        throw;
    }

    // A layer that could not be encoded or sent leaves the slide incomplete: the page is told
    // it failed. Once a send failed the peer is gone, and the rest is not tried.
    std::size_t sent = 0;
    bool sending = true;
    compressor.compress(
        [&](std::vector<char>& message)
        {
            sending = sending && client().sendBinaryFrame(message);
            sent += sending ? 1 : 0;
        });

    ovkit::endSlideRendering(doc.get());
    if (sent != compressor.size())
    {
        LOG_ERR(client().getName() << ": Slide [" << hash << "] incomplete: " << sent << " of its "
                                   << compressor.size() << " layers sent");
        sendSlideRenderingFailed(tokens);
        return false;
    }
    client().sendTextFrame(SuccessReply);
    return true;
}

bool SlideRenderer::renderNextSlideLayer(SlideCompressor& compressor, unsigned width,
                                         unsigned height, double devicePixelRatio, bool& done,
                                         const std::string& cacheKey, bool compressedLayers)
{
    const std::shared_ptr<TVKitDocument> doc = _session.getDocManager()->getOVKitDocument();
    auto pixels = std::make_shared<std::vector<unsigned char>>(
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
    ovkit::SlideLayer layer = ovkit::renderSlideLayer(doc.get(), pixels->data(), devicePixelRatio);
    done = layer.done;
    if (layer.description.empty())
        return true;

    LayerJob job;
    job.session = client().weak_from_this();
    job.viewId = _session.getViewId();
    job.bitmap = layer.isBitmap;
    const std::shared_ptr<Watermark>& watermark = _session.getWatermark();
    if (job.bitmap && watermark)
    {
        // Fetched here, on the kit thread: the watermark renders through the engine.
        if (!_slideWatermark || _slideWatermark->layerWidth != width ||
            _slideWatermark->layerHeight != height)
        {
            _slideWatermark.reset();
            const int blockWidth = static_cast<int>(static_cast<int>(width / 4) * 0.8);
            const int blockHeight = static_cast<int>(static_cast<int>(height / 3) * 0.8);
            const std::vector<unsigned char>* pixmap =
                blockWidth > 0 && blockHeight > 0 ? watermark->getPixmap(blockWidth, blockHeight)
                                                  : nullptr;
            if (pixmap)
            {
                auto block = std::make_shared<SlideWatermark>();
                block->layerWidth = width;
                block->layerHeight = height;
                block->width = blockWidth;
                block->height = blockHeight;
                block->drawAll = watermark->getDocumentType() == Watermark::SpreadsheetType;
                block->pixmap = *pixmap;
                _slideWatermark = std::move(block);
            }
        }
        job.watermark = _slideWatermark;
    }
    job.pixels = std::move(pixels);
    job.description = std::move(layer.description);
    job.cacheKey = cacheKey;
    job.compressedLayers = compressedLayers;
    job.width = width;
    job.height = height;
    job.tileMode = ovkit::getTileMode(doc.get());
    compressor.pushWork([job = std::move(job)](std::vector<char>& output) mutable
                        { encodeLayer(job, output); });
    return true;
}

void SlideRenderer::sendSlideRenderingFailed(const StringVector&)
{
    client().sendTextFrame(FailReply);
}
