// The watermark pixmap (rotated, outlined, dimmed text) and its blend into painted pixels.

#include "kit/Watermark.hpp"

#include "common/Log.hpp"
#include "common/Mutex.hpp"
#include "common/Util.hpp"

#include <algorithm>

namespace
{

inline unsigned char clampByte(int v)
{
    return static_cast<unsigned char>(std::clamp(v, 0, 255));
}

} // namespace

Watermark::Watermark(const std::shared_ptr<WatermarkDocument>& document, const std::string& text,
                     double opacity)
    : _document(document), _text(Util::replaceAll(text, "\\n", "\n")), _font("Carlito"),
      _alphaLevel(opacity)
{
    if (!_document)
    {
        LOG_ERR("Watermark rendering requested without a valid document. Watermarking will be "
                "disabled.");
        // Leaves the document type at 0; getPixmap then returns null at its first check, before it
        // could use the missing document.
        return;
    }
    _documentType = _document->getDocumentType();
}

const std::vector<unsigned char>* Watermark::getPixmap(int width, int height)
{
    if (!_document || width < 1 || height < 1)
        return nullptr;

    const std::uint64_t key =
        (static_cast<std::uint64_t>(width) << 32) | static_cast<std::uint32_t>(height);

    {
        MutexLock lock(_mutex);
        if (const auto it = _pixmaps.find(key); it != _pixmaps.end())
            return &it->second;
    }

    // Rendered outside the lock: a reader of a cached size never waits for the engine.
    _owner.check();
    // renderFont overwrites these with the size it rendered, so they are copies: width and height
    // keep the request for the comparison below.
    int sw = width;
    int sh = height;
    const std::vector<unsigned char> text = _document->renderFont(_font, _text, sw, sh, 0);
    if (text.empty())
    {
        LOG_ERR("Watermark: rendering failed.");
        return nullptr;
    }
    // The blend reads the pixmap at the size the caller asked for: another size would read and
    // write out of bounds.
    if (sw != width || sh != height ||
        text.size() != static_cast<std::size_t>(sw) * static_cast<std::size_t>(sh) * 4)
    {
        LOG_ERR("Watermark: rendering gave " << sw << 'x' << sh << " (" << text.size()
                                             << " bytes) for " << width << 'x' << height
                                             << ", refused.");
        return nullptr;
    }

    const auto alphaAt = [&](int x, int y)
    { return text[4 * (static_cast<std::size_t>(y) * sw + x) + 3]; };

    const std::size_t bytes = text.size();
    // Two zeroed layers: the halo goes into pixmap and the turned text into rotated, where a pixel
    // without a source stays transparent.
    std::vector<unsigned char> pixmap(bytes, 0);
    std::vector<unsigned char> rotated(bytes, 0);

    constexpr double c = 0.7071067811865476;
    for (int y = 0; y < sh; ++y)
    {
        for (int x = 0; x < sw; ++x)
        {
            // Each output pixel looks up its source pixel, which leaves no holes in the turned
            // image. In a 100 × 100 image the output pixel (60, 50) has dx 7.07 and dy 0, so it
            // reads source pixel (57, 57); text that ran to the right now climbs towards the upper
            // right.
            const double dy = (y - sh * 0.5) * c;
            const double dx = (x - sw * 0.5) * c;
            const int sx = static_cast<int>(dx - dy + sw * 0.5);
            const int sy = static_cast<int>(dx + dy + sh * 0.5);

            const std::size_t out = 4 * (static_cast<std::size_t>(y) * sw + x);
            if (sx >= 0 && sx < sw && sy >= 0 && sy < sh)
            {
                const std::size_t in = 4 * (static_cast<std::size_t>(sy) * sw + sx);
                std::copy_n(&text[in], 4, &rotated[out]);
            }

            // The halo: a grey, thickened and blurred copy of the rotated text's shape.
            int sum = 0;
            // The window of up to 5 × 5 source pixels is cut at the image edges. For a source
            // point far outside, such as sy = -20, the range is empty and the halo pixel stays
            // transparent.
            for (int wy = std::max(0, sy - 2); wy <= std::min(sh - 1, sy + 2); ++wy)
                for (int wx = std::max(0, sx - 2); wx <= std::min(sw - 1, sx + 2); ++wx)
                    sum += alphaAt(wx, wy);
            // Dividing by 9 although up to 25 alphas are summed thickens the shape: nine opaque
            // neighbours already reach 255, three give 765 / 9 = 85, and larger sums are capped.
            const double v = std::min(255.0, sum / 9.0);
            const auto grey = static_cast<unsigned char>(static_cast<int>(v / 255 * 255));
            pixmap[out] = grey;
            pixmap[out + 1] = grey;
            pixmap[out + 2] = grey;
            pixmap[out + 3] = static_cast<unsigned char>(static_cast<int>(v));
        }
    }

    // Lays the text over its halo. Font blending must be on, since blend would otherwise skip the
    // partly transparent halo pixels outside a spreadsheet.
    blend(rotated, sw, sh, 0, 0, pixmap.data(), sw, sh, /*fontBlending*/ true,
          /*onTransparent*/ false);

    // Colour and alpha are scaled alike, which keeps the pixmap premultiplied: with an opacity of
    // 0.5 a byte of 255 becomes 127.
    for (unsigned char& b : pixmap)
        b = clampByte(static_cast<int>(b * _alphaLevel));

    // Another caller may have added this size meanwhile: its pixmap stays, as it may be in use.
    MutexLock lock(_mutex);
    // When the key exists, try_emplace leaves the new pixmap unused and returns the stored one.
    // Growth of an unordered_map does not move its elements, so pointers handed out earlier stay
    // valid.
    return &_pixmaps.try_emplace(key, std::move(pixmap)).first->second;
}

void Watermark::blend(const std::vector<unsigned char>& pixmap, int width, int height, int offsetX,
                      int offsetY, unsigned char* buffer, int bufferWidth, int bufferHeight,
                      bool fontBlending, bool onTransparent) const
{
    blendPixmap(pixmap, width, height, offsetX, offsetY, buffer, bufferWidth, bufferHeight,
                fontBlending || _documentType == SpreadsheetType, onTransparent);
}

void Watermark::blendPixmap(const std::vector<unsigned char>& pixmap, int width, int height,
                            int offsetX, int offsetY, unsigned char* buffer, int bufferWidth,
                            int bufferHeight, bool drawAll, bool onTransparent)
{
    if (height < 1 || offsetY >= bufferHeight || width < 1 || offsetX >= bufferWidth)
        return;
    if (!buffer || offsetX < 0 || offsetY < 0 ||
        pixmap.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
        return;

    // Clips at the right and bottom edges: a 256 pixel wide pixmap at offsetX 900 in a 1000 pixel
    // wide buffer blends 100 columns.
    const int rows = std::min(height, bufferHeight - offsetY);
    const int columns = std::min(width, bufferWidth - offsetX);
    for (int r = 0; r < rows; ++r)
    {
        const unsigned char* src = pixmap.data() + 4 * static_cast<std::size_t>(r) * width;
        unsigned char* dst =
            buffer + 4 * (static_cast<std::size_t>(offsetY + r) * bufferWidth + offsetX);
        for (int k = 0; k < columns; ++k, src += 4, dst += 4)
        {
            const bool transparent = onTransparent && dst[3] == 0;
            if (dst[3] != 255 && !drawAll && !transparent)
                continue;

            const double sa = src[3] / 255.0;
            const double da = dst[3] / 255.0;
            // The source is premultiplied, so it is added without a factor: 200 under a source of
            // 50 with alpha 128 gives 200 * 0.498 + 50, stored as 149.
            for (int i = 0; i < 3; ++i)
                dst[i] = clampByte(static_cast<int>(dst[i] * (1.0 - sa) + src[i]));
            // For a transparent pixel da is 0, so a is sa alone, and an opaque source ends at
            // 0.125 * 255, stored as 31. With onTransparent set this reduction applies under
            // drawAll too.
            double a = da * (1.0 - sa) + sa;
            if (transparent)
                a *= 0.125;
            dst[3] = clampByte(static_cast<int>(a * 255));
        }
    }
}
