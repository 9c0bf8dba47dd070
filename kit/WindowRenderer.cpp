// The window renderer of a kit session (see kit/WindowRenderer.hpp).

#include "kit/WindowRenderer.hpp"

#include "common/Exceptions.hpp"
#include "common/Log.hpp"
#include "common/Png.hpp"
#include "common/Protocol.hpp"
#include "common/Session.hpp"
#include "common/SpookyHash.hpp"
#include "common/Util.hpp"
#include "kit/DocumentServices.hpp"
#include "kit/SessionContext.hpp"
#include "kit/TVKitWrapper.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace
{

/// The seeds of the pixel hashes that the page compares.
constexpr std::uint64_t PixmapHashSeed = 1073741789;

/// The most window images a session remembers having sent.
constexpr std::size_t MaxPixmapHashes = 100;

/// The largest side of a painted window.
constexpr int MaxWindowSide = 4096;

/// A window id as strtoul reads it into 32 bits: leading white space and one sign (a negative
/// number wraps around), the digits, anything after them ignored. Throws BadArgumentException
/// without a digit and beyond 32 bits.
std::uint32_t windowIdOf(const std::string& text)
{
    std::size_t pos = 0;
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        negative = text[pos++] == '-';
    // Tested after the sign, so an empty text, a lone "-" and "+ 5" all throw.
    if (pos >= text.size() || !std::isdigit(static_cast<unsigned char>(text[pos])))
        throw BadArgumentException("stoul: no window id in [" + text + ']');
    std::uint64_t value = 0;
    for (; pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])); ++pos)
    {
        value = value * 10 + static_cast<unsigned>(text[pos] - '0');
        // Tested after each digit, so value is at most 4294967295 before the next multiplication
        // and the 64-bit sum cannot wrap, however long the number is.
        if (value > UINT32_MAX)
            throw BadArgumentException("stoul: window id [" + text + "] beyond 32 bits");
    }
    const auto id = static_cast<std::uint32_t>(value);
    // Unsigned negation wraps modulo 2^32: "-1" gives 4294967295.
    return negative ? static_cast<std::uint32_t>(0u - id) : id;
}

/// The window id of a "windowcommand": an unsigned decimal number after blanks and tabs, 0 when
/// there is none, it is negative or it does not fit.
std::uint32_t windowCommandIdOf(const StringVector& tokens)
{
    std::size_t pos = 0;
    // A bad number gives 0 here rather than an exception, unlike in windowIdOf, so a malformed
    // windowcommand still goes on with id 0.
    const Util::ParseResult<std::uint32_t> id = Util::parseUInt32(tokens.view(1), pos);
    return id.ok() ? id.value : 0;
}

} // namespace

WindowRenderer::WindowRenderer(SessionContext& session) : _session(session) {}

Session& WindowRenderer::client()
{
    return _session.getClient();
}

// ---------------------------------------------------------------------------------------------
// Windows

bool WindowRenderer::renderWindow(const StringVector& tokens)
{
    const std::uint32_t windowId = tokens.size() < 2 ? 0 : windowIdOf(tokens[1]);

    // These defaults stay in force when the rectangle is missing, "undefined" or not made of four
    // pieces; only the first two cases log the warning.
    int x = 0;
    int y = 0;
    int width = 800;
    int height = 600;
    std::string rectangle;
    if (tokens.size() >= 3 &&
        ZIRAProtocol::getTokenString(tokens.view(2), "rectangle", rectangle) &&
        rectangle != "undefined")
    {
        const std::vector<std::string> pieces = Util::splitStringToVector(rectangle, ',');
        if (pieces.size() == 4)
        {
            // atoi gives 0 for a piece without a leading number, so "0,0,abc,50" ends with width 0
            // and is turned away by the size check below.
            x = std::atoi(pieces[0].c_str());
            y = std::atoi(pieces[1].c_str());
            width = std::atoi(pieces[2].c_str());
            height = std::atoi(pieces[3].c_str());
        }
    }
    else
        LOG_WRN(client().getName()
                << ": windowpaint command doesn't specify a rectangle= attribute.");

    double scale = 1;
    std::string scaleText;
    if (tokens.size() >= 4 && ZIRAProtocol::getTokenString(tokens.view(3), "dpiscale", scaleText))
    {
        // std::stod throws when the text starts with no number, and that exception leaves the
        // method; "nan" parses and falls back to 1 through the negated comparison.
        scale = std::stod(scaleText);
        // Also a scale that is no number.
        if (!(scale >= 0.001))
            scale = 1;
    }

    // Must come before the allocation: a negative side would turn into a huge size there. The
    // largest accepted window, 4096 × 4096, takes 64 MiB. A refused size is only logged, so the
    // client gets no reply.
    if (width < 1 || width > MaxWindowSide || height < 1 || height > MaxWindowSide)
    {
        LOG_WRN(client().getName()
                << ": paintwindow: rejecting invalid dimensions " << width << 'x' << height);
        return true;
    }

    const std::shared_ptr<TVKitDocument> doc = _session.getDocManager()->getOVKitDocument();
    // Zeroed, so that pixels the engine does not touch have a fixed value; the hash below covers
    // every byte, and leftovers would make equal paints differ.
    std::vector<unsigned char> pixels(std::size_t(width) * std::size_t(height) * 4, 0);
    const auto start = std::chrono::steady_clock::now();
    ovkit::paintWindow(doc.get(), windowId, pixels.data(), x, y, width, height, scale,
                       _session.getViewId());
    const double elapsedMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    LOG_TRC(client().getName() << ": paintWindow for " << windowId << " returned " << width << 'x'
                               << height << '@' << x << ',' << y << " with dpi scale " << scale
                               << " in " << elapsedMs << " ms ("
                               << (elapsedMs > 0 ? double(width) * height / elapsedMs / 1000 : 0)
                               << " MP/s)");

    // Two views painting the same pixels get different hashes.
    std::uint64_t hash = PixmapHashSeed;
    // Hash128 reads both values as seeds and overwrites them with the two halves of the result;
    // only the first half is used.
    std::uint64_t second = PixmapHashSeed;
    SpookyHash::Hash128(pixels.data(), pixels.size(), &hash, &second);
    // The view id is widened with its sign and added modulo 2^64, so view 3 turns a pixel hash of
    // 1000 into 1003.
    hash += static_cast<std::uint64_t>(static_cast<std::int64_t>(_session.getViewId()));

    // The list keeps the latest used hash in front; with at most MaxPixmapHashes entries a linear
    // search is enough.
    const auto found = std::find(_windowPixmapHashes.begin(), _windowPixmapHashes.end(), hash);
    const bool cached = found != _windowPixmapHashes.end();
    LOG_DBG(client().getName() << ": Pixmap hash: " << hash
                               << (cached ? " in cache, not encoding to PNG"
                                          : " NOT in cache, doing PNG")
                               << ", cache size now:" << _windowPixmapHashes.size());

    // Both kinds of reply start with this text. The rectangle is echoed as received, even when it
    // was "undefined" or had too few pieces, while width and height are those painted.
    std::string reply = "windowpaint: id=" + std::to_string(windowId) +
                        " width=" + std::to_string(width) + " height=" + std::to_string(height);
    if (!rectangle.empty())
        reply += " rectangle=" + rectangle;
    reply += " hash=" + std::to_string(hash);

    if (cached)
    {
        // Moves the hash to the front, so that images in steady use are not the ones dropped from
        // the end. erase makes found invalid, hence the insertion by value.
        if (found != _windowPixmapHashes.begin())
        {
            LOG_DBG(client().getName() << ": Erasing found entry");
            _windowPixmapHashes.erase(found);
            _windowPixmapHashes.insert(_windowPixmapHashes.begin(), hash);
        }
        LOG_DBG(client().getName() << ": Pixmap cache size now:" << _windowPixmapHashes.size());
        client().sendTextFrame(reply + " nopng");
        return true;
    }

    // The line break ends the header; the PNG bytes follow it in the same binary frame. The cached
    // reply above is a text frame and needs none.
    reply += '\n';
    std::vector<char> output;
    output.reserve(reply.size() + pixels.size());
    output.insert(output.end(), reply.begin(), reply.end());
    if (!Png::encodeSubBufferToPNG(pixels.data(), 0, 0, width, height, width, height, output,
                                   static_cast<TVKitTileMode>(ovkit::getTileMode(doc.get()))))
    {
        LOG_ERR(client().getName() << ": Failed to encode into PNG.");
        // The hash has not been stored yet, so the next identical paint encodes again.
        return false;
    }
    LOG_TRC(client().getName() << ": Sending response (" << output.size()
                               << " bytes) for: " << reply.substr(0, reply.size() - 1));
    // Only an image the client got counts as sent: the next identical paint sends it again.
    if (!client().sendBinaryFrame(output))
    {
        LOG_WRN(client().getName() << ": The image of window " << windowId << " was not sent");
        return false;
    }

    // Makes room first, so the list stays within the limit: at 100 entries the last, least
    // recently used one goes and the new hash becomes the first.
    if (_windowPixmapHashes.size() >= MaxPixmapHashes)
    {
        LOG_DBG(client().getName() << ": Popping last entry");
        _windowPixmapHashes.pop_back();
    }
    _windowPixmapHashes.insert(_windowPixmapHashes.begin(), hash);
    LOG_DBG(client().getName() << ": Pixmap cache size now:" << _windowPixmapHashes.size());
    return true;
}

bool WindowRenderer::resizeWindow(const StringVector& tokens)
{
    const std::uint32_t windowId = tokens.size() < 2 ? 0 : windowIdOf(tokens[1]);

    const std::shared_ptr<TVKitDocument> doc = _session.getDocManager()->getOVKitDocument();
    // The resize call takes no view id, so the session's view has to be made current first.
    ovkit::setView(doc.get(), _session.getViewId());

    std::string size;
    if (tokens.size() >= 3 && ZIRAProtocol::getTokenString(tokens.view(2), "size", size))
    {
        const std::vector<int> sides = Util::tokenizeInts(size.data(), size.size(), ',');
        // Exactly two numbers are needed, as in "size=800,600"; any other count falls through to
        // the warning, and the command still returns true.
        if (sides.size() == 2)
        {
            ovkit::resizeWindow(doc.get(), windowId, sides[0], sides[1]);
            return true;
        }
    }
    LOG_WRN(
        client().getName() << ": resizewindow command doesn't specify sensible size= attribute.");
    return true;
}

bool WindowRenderer::windowCommand(const StringVector& tokens)
{
    const std::uint32_t windowId = windowCommandIdOf(tokens);

    const std::shared_ptr<TVKitDocument> doc = _session.getDocManager()->getOVKitDocument();
    ovkit::setView(doc.get(), _session.getViewId());

    // Close is posted as 0 without data and paste as 1 with the fourth token. Any other action, or
    // a paste without data, posts nothing and still returns true.
    if (tokens.tokenEquals(2, "close"))
        ovkit::postWindow(doc.get(), windowId, 0, std::nullopt);
    else if (tokens.tokenEquals(2, "paste") && tokens.size() > 3)
        ovkit::postWindow(doc.get(), windowId, 1, tokens[3]);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Rendered selections

bool WindowRenderer::renderShapeSelection(const StringVector& tokens)
{
    std::string mimeType;
    // Exactly one argument is accepted, and SVG is the one type offered; anything else is answered
    // with a syntax error and false.
    if (tokens.size() != 2 || !ZIRAProtocol::getTokenString(tokens.view(1), "mimetype", mimeType) ||
        mimeType != "image/svg+xml")
    {
        client().sendTextFrameAndLogError("error: cmd=rendershapeselection kind=syntax");
        return false;
    }

    const std::shared_ptr<TVKitDocument> doc = _session.getDocManager()->getOVKitDocument();
    ovkit::setView(doc.get(), _session.getViewId());
    const std::string image = ovkit::renderShapeSelection(doc.get());
    if (image.empty())
    {
        // The client waits for an answer.
        LOG_ERR(client().getName()
                << ": Failed to renderShapeSelection for view #" << _session.getViewId());
        client().sendTextFrameAndLogError("error: cmd=rendershapeselection kind=failure");
        // True, since the command was well formed and has been answered; false is kept for a
        // syntax error.
        return true;
    }

    constexpr std::string_view Header = "shapeselectioncontent:\n";
    std::vector<char> reply;
    reply.reserve(Header.size() + image.size());
    reply.insert(reply.end(), Header.begin(), Header.end());
    reply.insert(reply.end(), image.begin(), image.end());
    LOG_TRC(client().getName() << ": Sending response (" << reply.size()
                               << " bytes) for shapeselectioncontent on view #"
                               << _session.getViewId());
    client().sendBinaryFrame(reply);
    return true;
}

bool WindowRenderer::renderSearchResult(const char* buffer, int length, const StringVector&)
{
    // The search result is cut from the raw message instead of the tokens, so its spaces and line
    // breaks survive. A message that ends right after the separator gives an empty text and the
    // syntax error below; a negative length counts as an empty message and throws like the bare
    // word.
    constexpr std::size_t Start = 19; // "rendersearchresult" and one separator.
    // Throws std::out_of_range for the bare word.
    const std::string text =
        std::string(buffer, static_cast<std::size_t>(std::max(length, 0))).substr(Start);
    if (text.empty())
    {
        client().sendTextFrameAndLogError("error: cmd=rendersearchresult kind=syntax");
        return false;
    }

    const std::shared_ptr<TVKitDocument> doc = _session.getDocManager()->getOVKitDocument();
    ovkit::setView(doc.get(), _session.getViewId());
    const auto mode = static_cast<TVKitTileMode>(ovkit::getTileMode(doc.get()));
    const ovkit::PixelImage image = ovkit::renderSearchResult(doc.get(), text);
    if (image.pixels.empty())
    {
        client().sendTextFrameAndLogError("error: cmd=rendersearchresult kind=failure");
        return true;
    }

    constexpr std::string_view Header = "rendersearchresult:\n";
    std::vector<char> reply(Header.begin(), Header.end());
    reply.reserve(Header.size() + image.pixels.size() * 3 / 4);
    // The PNG is appended behind the header. If that fails, the reply built so far is dropped and
    // the client gets the same error as for an empty rendering.
    if (!Png::encodeSubBufferToPNG(image.pixels.data(), 0, 0, image.width, image.height,
                                   image.width, image.height, reply, mode))
    {
        client().sendTextFrameAndLogError("error: cmd=rendersearchresult kind=failure");
        return true;
    }
    client().sendBinaryFrame(reply);
    return true;
}
