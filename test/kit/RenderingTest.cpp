// The pictures a view gets besides its tiles, through the kit as the page asks for them: an
// engine dialog painted, cached, resized, pasted into and closed; the selected shape as SVG; a
// search result as PNG; the layers of a slide; and the vector-primitives deltas of an edit. Each
// image is decoded as the page decodes it and compared with what the engine paints for the same
// area.

#include "KitSessionTestSupport.hpp"

#include "common/JsonUtil.hpp"
#include "common/SpookyHash.hpp"
#include "common/ThreadPool.hpp"
#include "common/Uri.hpp"
#include "kit/SlideCompressor.hpp"

#include <Poco/JSON/Object.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

using namespace kittest;

namespace
{

// Drives a document session with protocol messages and checks each picture against one the engine
// is asked for directly. A test loads a document as session 1, sends commands through ask(), cuts
// the text header off the reply and decodes the rest; engineWindow() and engineSlide() provide the
// other side of the comparison. Both sides use the same engine document, so a test has to bring it
// to the wanted state (dialog open, shape selected, window resized) before either is painted.
// load() has to run first, because ask() and openDialog() address session 1 by name. Tests that
// count cache entries or play with lifetimes call the session object itself instead of going
// through the message loop.
class RenderingTest : public KitSessionFixture
{
protected:
    /// Loads session 1 of a document with `name` and `content`.
    void load(const std::string& name, const std::string& content)
    {
        // Kept in the fixture and not in a local, because several tests load more sessions from
        // the same URL later on.
        _doc = std::make_unique<TempDocument>(name, content);
        kit().loadSession("1", Uri::encode(_doc->url()));
        // Drops the frames that came with loading, so that a test starts with none of them in its
        // list.
        kit().takeFrames();
    }

    /// Sends `command` to session 1 and returns the frames before the answer to a
    /// "getchildid" sent after it: the command's own replies, in order (what arrived before
    /// and what arrives later goes).
    std::vector<std::string> ask(const std::string& command)
    {
        // Frames left over from earlier steps would otherwise be counted among the replies to this
        // command.
        kit().takeFrames();
        kit().send("child-1 " + command);
        // Works as an end mark: its answer comes after the replies to the command, so a command
        // that gets no reply is noticed at once and gives an empty list, without waiting for a
        // timeout.
        kit().send("child-1 getchildid");
        EXPECT_TRUE(kit().waitForFrame("client-1 getchildid: id=jailid")) << command;
        std::vector<std::string> frames = kit().takeFrames();
        // Cuts from the end mark onwards. If the mark never came, std::find returns end(), nothing
        // is erased, and the frames that did arrive can still be seen in the failure message.
        frames.erase(std::find(frames.begin(), frames.end(), "client-1 getchildid: id=jailid"),
                     frames.end());
        return frames;
    }

    /// Opens a dialog in session 1 and returns its window id.
    std::uint64_t openDialog()
    {
        kit().send("child-1 kemo .kemo:FontDialog");
        EXPECT_TRUE(kit().waitForFrame([](const std::string& f)
                                       { return f.rfind("client-1 jsdialog: ", 0) == 0; }));
        // A dialog may be described in more than one frame; the last one is parsed below.
        const std::vector<std::string> frames = kit().framesStartingWith("client-1 jsdialog: ");
        kit().takeFrames();
        // 19 is the length of "client-1 jsdialog: " (9 for the client part, 10 for the message
        // name), so what is parsed is the JSON alone.
        const Poco::JSON::Object::Ptr dialog = JsonUtil::parseObject(frames.back().substr(19));
        // 0 stands for a description that could not be parsed, so a test can tell it from a real
        // window with a single check.
        return dialog ? dialog->getValue<std::uint64_t>("id") : 0;
    }

    /// The pixels the engine paints for that window area, as the page keeps them.
    std::vector<unsigned char> engineWindow(std::uint64_t id, int width, int height, double scale)
    {
        // Four bytes a pixel. The cast comes first so that the whole product is computed as
        // std::size_t: 400 by 300 gives 480000 bytes.
        std::vector<unsigned char> buffer(std::size_t(width) * height * 4);
        ovkit::paintWindow(engineDocument(), id, buffer.data(), 0, 0, width, height, scale, 0);
        // The engine's buffer is in its own tile mode, while a decoded PNG is not; this conversion
        // makes the two comparable byte by byte.
        return ReferenceTileDecoder::expectedPixels(buffer.data(), 0, 0, width, height, width,
                                                    ovkit::getTileMode(engineDocument()));
    }

    std::unique_ptr<TempDocument> _doc;
};

/// The PNG after the first line of a binary reply, decoded.
std::vector<unsigned char> decodeImage(const std::string& frame, int width, int height)
{
    // Only the first newline ends the header, as the PNG data may hold more of them. For a reply
    // without any, such as one ending in " nopng", npos + 1 wraps to 0, the header text itself
    // goes to the decoder, and the check below fails.
    const std::size_t start = frame.find('\n') + 1;
    std::vector<unsigned char> pixels;
    std::string error;
    EXPECT_TRUE(ReferenceTileDecoder::decodePng(
        reinterpret_cast<const unsigned char*>(frame.data()) + start, frame.size() - start, width,
        height, pixels, error))
        << error;
    // Still returned when decoding failed: a function with a result cannot use ASSERT_TRUE, so the
    // caller's comparison runs as well.
    return pixels;
}

// A frame without a newline is returned whole, since substr() then gets npos as its length. That
// makes it usable for text replies and for error messages too.
std::string firstLine(const std::string& frame)
{
    return frame.substr(0, frame.find('\n'));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Windows

TEST_F(RenderingTest, ADialogIsPaintedAsTheEngineDrawsItAndSentAgainOnlyWhenItChanged)
{
    // The steps build on each other: one dialog is painted, painted again, scaled, resized,
    // changed and closed, and each step relies on the window state the one before left.
    load("letter.odt", "Hello\n");
    const std::uint64_t id = openDialog();
    ASSERT_NE(0u, id);
    const std::string idText = std::to_string(id);

    const std::vector<std::string> first = ask("paintwindow " + idText + " rectangle=0,0,400,300");
    ASSERT_EQ(1u, first.size());
    // Holds the hash as well, which the test cannot know beforehand. The repeated request below
    // must answer with this very line plus " nopng", which also proves that the hash stayed the
    // same.
    const std::string header = firstLine(first[0]);
    ASSERT_EQ(0u, header.rfind("client-1 windowpaint: id=" + idText +
                                   " width=400 height=300 rectangle=0,0,400,300 hash=",
                               0))
        << header;
    const std::vector<unsigned char> painted = engineWindow(id, 400, 300, 1);
    EXPECT_EQ(painted, decodeImage(first[0], 400, 300));
    // Guards the comparison above, which two blank images would pass too. (150 * 400 + 200) * 4 =
    // 240800 is the first byte of the pixel in the middle, x 200 and y 150; it has to differ from
    // the first byte of the top left corner.
    EXPECT_NE(painted[0], painted[(150 * 400 + 200) * 4]) << "a frame around a face";

    // The same pixels again: the page reuses its image.
    EXPECT_EQ(std::vector<std::string>{header + " nopng"},
              ask("paintwindow " + idText + " rectangle=0,0,400,300"));

    // Twice the scale paints other pixels.
    const std::vector<std::string> scaled =
        ask("paintwindow " + idText + " rectangle=0,0,400,300 dpiscale=2");
    ASSERT_EQ(1u, scaled.size());
    // The picture is still 400 by 300 pixels: dpiscale changes how large the content is drawn, not
    // the size of the bitmap.
    EXPECT_EQ(engineWindow(id, 400, 300, 2), decodeImage(scaled[0], 400, 300));

    // Resized (a doubled comma is no piece), the engine tells the view to paint it again.
    kit().send("child-1 resizewindow " + idText + " size=200,,100");
    // Painting has to wait for this message. It shows that the engine has taken the new size, so
    // that both pictures below are made of the resized window.
    ASSERT_TRUE(kit().waitForFrame(
        [&](const std::string& f)
        {
            return f == "client-1 window: {\"id\":" + idText +
                            ",\"action\":\"invalidate\",\"rectangle\":\"0, 0, 200, 100\"}";
        }));
    // The at(0) throws if there was no reply, which fails the test instead of reading past the end
    // of the vector.
    EXPECT_EQ(engineWindow(id, 200, 100, 1),
              decodeImage(ask("paintwindow " + idText + " rectangle=0,0,200,100").at(0), 200, 100));

    // Pasted into, and closed: the window the engine no longer knows paints nothing.
    kit().send("child-1 windowcommand " + idText + " paste Serif");
    // The pasted text comes back in a frame from the dialog, which shows that the paste was
    // handled before the close command is sent.
    ASSERT_TRUE(kit().waitForFrame([](const std::string& f)
                                   { return f.find("\"text\":\"Serif\"") != std::string::npos; }));
    kit().send("child-1 windowcommand " + idText + " close");
    ASSERT_TRUE(kit().waitForFrame(
        [&](const std::string& f) {
            return f.rfind("client-1 jsdialog: ", 0) == 0 &&
                   f.find("\"close\"") != std::string::npos;
        }));
    const std::vector<unsigned char> gone =
        decodeImage(ask("paintwindow " + idText + " rectangle=0,0,200,100").at(0), 200, 100);
    // The request is still answered with an image of the size asked for, but all its bytes are 0,
    // so the page gets a fully transparent picture and not an error.
    EXPECT_EQ(std::vector<unsigned char>(gone.size(), 0), gone);
}

TEST_F(RenderingTest, PaintRequestsAreReadAsTheProtocolSays)
{
    load("letter.odt", "Hello\n");
    const std::string id = std::to_string(openDialog());
    struct Row
    {
        // Built at run time, because the window id is known only once the dialog is open.
        std::string command;
        /// The reply's first line up to " hash=", or empty for no reply at all.
        std::string reply;
    };
    // The rows show which input falls back and which is dropped. A rectangle that is not four
    // numbers gives the default 800 by 600, while a side of 0 or 4097 gets no reply. A scale of 0
    // still paints, but one that is no number does not. Ids are read as 32 bit unsigned: -1 wraps
    // to 4294967295 and is answered, 4294967296 is one too large and is not.
    const Row rows[] = {
        {"paintwindow " + id + " rectangle=undefined",
         "client-1 windowpaint: id=" + id + " width=800 height=600 rectangle=undefined"},
        {"paintwindow " + id + " rectangle=1,2,3",
         "client-1 windowpaint: id=" + id + " width=800 height=600 rectangle=1,2,3"},
        {"paintwindow " + id + " rectangle=0,0,4097,10", ""},
        {"paintwindow " + id + " rectangle=0,0,0,10", ""},
        {"paintwindow " + id + " rectangle=0,0,5,5 dpiscale=0",
         "client-1 windowpaint: id=" + id + " width=5 height=5 rectangle=0,0,5,5"},
        {"paintwindow " + id + " rectangle=0,0,5,5 dpiscale=x", ""},
        {"paintwindow none rectangle=0,0,5,5", ""},
        {"paintwindow 4294967296 rectangle=0,0,5,5", ""},
        {"paintwindow -1 rectangle=0,0,6,6",
         "client-1 windowpaint: id=4294967295 width=6 height=6 rectangle=0,0,6,6"},
        {"resizewindow x size=10,10", ""},
        {"resizewindow " + id + " size=10", ""},
        {"windowcommand " + id + " paste", ""},
        {"windowcommand " + id + " frobnicate", ""},
    };
    for (const Row& row : rows)
    {
        const std::vector<std::string> frames = ask(row.command);
        // The at(0) in the message is safe for an empty list: gtest evaluates what is streamed
        // only when the expectation fails, and then there is a frame to show.
        if (row.reply.empty())
            EXPECT_TRUE(frames.empty()) << row.command << ": " << firstLine(frames.at(0));
        else
        {
            ASSERT_EQ(1u, frames.size()) << row.command;
            // Compares up to " hash=" only. The hash depends on the pixels, and whether an image
            // or " nopng" follows depends on what earlier rows have painted.
            EXPECT_EQ(0u, frames[0].rfind(row.reply + " hash=", 0))
                << row.command << ": " << firstLine(frames[0]);
        }
    }
}

TEST_F(RenderingTest, TheWindowCacheKeepsTheHundredImagesLastSentPerView)
{
    load("letter.odt", "Hello\n");
    // A second view of the same document, so that both sessions can paint the same window and
    // their hashes can be compared.
    kit().loadSession("2", Uri::encode(_doc->url()));
    const std::string id = std::to_string(openDialog());
    // Whether the view was sent the image (not " nopng") of a strip `width` pixels wide.
    const auto paint = [&](const std::string& sessionId, int width)
    {
        // The width makes each picture a different one, so a width can stand for one entry of the
        // cache in the steps below.
        const std::string command =
            "paintwindow " + id + " rectangle=0,0," + std::to_string(width) + ",1";
        kit().takeFrames();
        // Calls the session directly. The reply is there when the call returns, so the end mark
        // that ask() sends is not needed for these hundred or so requests.
        EXPECT_TRUE(
            session(sessionId)->handleCommand(command.c_str(), static_cast<int>(command.size())));
        const std::vector<std::string> frames = kit().takeFrames();
        // Anything but exactly one frame counts as not sent, so a missing reply cannot pass for an
        // image.
        return frames.size() == 1 && frames[0].find(" nopng") == std::string::npos;
    };

    EXPECT_TRUE(paint("1", 1));
    EXPECT_TRUE(paint("1", 2));
    // Painting width 1 again moves its entry to the front, so the order is now 1, 2 with the
    // newest first. The later steps depend on this order.
    EXPECT_FALSE(paint("1", 1)) << "found behind the newer one";
    EXPECT_EQ(2u, session("1")->windowRenderer().getWindowPixmapHashes().size())
        << "moved, not added";
    // The same pixels in another view: another hash, so its own image.
    EXPECT_TRUE(paint("2", 1));
    // Both front entries belong to width 1: session 1 painted it last, session 2 painted nothing
    // else. The pixels are the same and the view ids follow each other, so the hashes differ by
    // exactly 1.
    EXPECT_EQ(session("1")->windowRenderer().getWindowPixmapHashes().front() + 1,
              session("2")->windowRenderer().getWindowPixmapHashes().front())
        << "the view id is added";

    // Adds 99 images to the 2 already there. That makes 101, one more than the cache holds, so one
    // entry has to go.
    for (int width = 3; width <= 101; ++width)
        ASSERT_TRUE(paint("1", width));
    EXPECT_EQ(100u, session("1")->windowRenderer().getWindowPixmapHashes().size());
    // Width 1 was used again after width 2, which makes 2 the oldest entry and the one that was
    // dropped. If a repeated paint did not move its entry, width 1 would have gone and this
    // request would be answered with " nopng".
    EXPECT_TRUE(paint("1", 2)) << "the least recently painted image was dropped";
}

TEST_F(RenderingTest, AnImageThatWasNotSentIsSentWhenPaintedAgain)
{
    load("letter.odt", "Hello\n");
    const std::string command =
        "paintwindow " + std::to_string(openDialog()) + " rectangle=0,0,40,30";
    // These two references keep the document and the session alive for the calls below, whatever
    // the end of the connection releases.
    const std::shared_ptr<Document> document = doc();
    const std::shared_ptr<ChildSession> view = session("1");

    // The server went: nothing reaches it any more.
    kit().closePeer();
    // Runs the kit's loop by hand until it has noticed the closed connection. Before that, a frame
    // could still be accepted for sending and the call below would succeed.
    ASSERT_TRUE(waitFor(
        [&]
        {
            kit().poll()->kitPoll(0);
            return kit().poll()->getTerminationData()->isTerminated();
        }));
    EXPECT_FALSE(view->handleCommand(command.c_str(), static_cast<int>(command.size())));
    // A hash must be remembered only for an image that was really sent. Otherwise the page would
    // be told to reuse a picture it never received.
    EXPECT_TRUE(view->windowRenderer().getWindowPixmapHashes().empty());
    // Not answered " nopng" (which succeeds whatever happens): encoded and sent again.
    EXPECT_FALSE(view->handleCommand(command.c_str(), static_cast<int>(command.size())));
}

// ---------------------------------------------------------------------------------------------
// Rendered selections

TEST_F(RenderingTest, TheSelectedShapeComesAsTheEnginesSvg)
{
    // The ampersand is there on purpose: it must come out escaped in the SVG, which is checked
    // below.
    load("deck.odp", "@slide Intro\nFirst & foremost\nSecond\n");
    const std::uint64_t object = engine().objectId(engineDocument(), 0, 0);

    // A well-formed request with nothing to render is a "failure"; the requests at the end of the
    // test, which are badly formed, are a "syntax" error.
    EXPECT_EQ(std::vector<std::string>{"client-1 error: cmd=rendershapeselection kind=failure"},
              ask("rendershapeselection mimetype=image/svg+xml"))
        << "nothing selected yet";

    kit().send("child-1 selectobjects ids=" + std::to_string(object));
    // The selection has to be made before it is rendered, and this message shows that the engine
    // has it.
    ASSERT_TRUE(kit().waitForFrame([](const std::string& f)
                                   { return f.rfind("client-1 graphicselection: ", 0) == 0; }));
    const std::vector<std::string> frames = ask("rendershapeselection mimetype=image/svg+xml");
    ASSERT_EQ(1u, frames.size());
    const std::string header = "client-1 shapeselectioncontent:\n";
    ASSERT_EQ(0u, frames[0].rfind(header, 0));
    // The direct call renders for the engine's current view, so view 0 is made current first.
    ovkit::setView(engineDocument(), 0);
    const std::string svg = ovkit::renderShapeSelection(engineDocument());
    EXPECT_EQ(svg, frames[0].substr(header.size()));
    // Checks the engine's own SVG, so that the equality above cannot be met by two strings without
    // the shape's text.
    EXPECT_NE(std::string::npos, svg.find(">First &amp; foremost</text>"));

    // The shape is still selected here, so these fail for their wording alone: another type, no
    // type, and a word too many.
    for (const char* wrong : {"rendershapeselection mimetype=image/png", "rendershapeselection",
                              "rendershapeselection mimetype=image/svg+xml more"})
        EXPECT_EQ(std::vector<std::string>{"client-1 error: cmd=rendershapeselection kind=syntax"},
                  ask(wrong))
            << wrong;
}

TEST_F(RenderingTest, ASearchResultIsItsParagraphAsPainted)
{
    load("letter.odt", "First paragraph\nThe second one\nThird\n");

    // "second" occurs in the middle paragraph only, which is why box 1 is the one compared below.
    const std::vector<std::string> frames = ask("rendersearchresult second");
    ASSERT_EQ(1u, frames.size());
    ASSERT_EQ(0u, frames[0].rfind("client-1 rendersearchresult:\n", 0));

    // The paragraph's box, painted at 15 twips a pixel.
    const std::vector<std::string> boxes = engine().paragraphRectangles(engineDocument(), 0);
    // One box for each paragraph, in document order; boxes[1] below needs the second of them.
    ASSERT_EQ(3u, boxes.size());
    // The engine writes its rectangles with spaces after the commas; they are taken out before
    // parsing.
    const Util::Rectangle box = Util::parseRectangle(Util::replaceAll(boxes[1], " ", ""));
    // Divides by 15 and rounds up, so that a started pixel counts as a whole one: 100 twips give
    // 114 / 15 = 7 pixels, 90 give 104 / 15 = 6.
    const int width = (box.right - box.left + 14) / 15;
    const int height = (box.bottom - box.top + 14) / 15;
    std::vector<unsigned char> canvas(std::size_t(width) * height * 4);
    // The area is computed back from the pixels and not taken from the box, which keeps the scale
    // at exactly 15. For a box 100 twips wide, 7 pixels cover 105 twips; passing 100 would squeeze
    // the picture and change its pixels.
    ovkit::paintPartTile(engineDocument(), canvas.data(), canvas.size(), "0", 0, width, height,
                         box.left, box.top, width * 15, height * 15, false);
    EXPECT_EQ(ReferenceTileDecoder::expectedPixels(canvas.data(), 0, 0, width, height, width,
                                                   ovkit::getTileMode(engineDocument())),
              decodeImage(frames[0], width, height));

    // A text that is not found is a "failure", an empty text after the space is a "syntax" error.
    EXPECT_EQ(std::vector<std::string>{"client-1 error: cmd=rendersearchresult kind=failure"},
              ask("rendersearchresult absent"));
    EXPECT_EQ(std::vector<std::string>{"client-1 error: cmd=rendersearchresult kind=syntax"},
              ask("rendersearchresult "));
    EXPECT_TRUE(ask("rendersearchresult").empty()) << "the bare word gets no answer";
}

// ---------------------------------------------------------------------------------------------
// Slides

namespace
{

// Compared as whole frames, so the space after the colon counts.
const std::string SlideSuccess = "client-1 sliderenderingcomplete: {\"status\": \"success\"}";
const std::string SlideFail = "client-1 sliderenderingcomplete: {\"status\": \"fail\"}";

/// A slide's layers as the engine renders them when asked directly.
struct EngineLayer
{
    // False for a layer that comes as a description without pixels, as the slide number does.
    bool bitmap = false;
    // As the engine wrote it, before the kit fills in its placeholders.
    std::string description;
    // In the engine's tile mode. They are converted for comparison with a decoded layer, but the
    // checksum is taken from them as they are.
    std::vector<unsigned char> pixels;
};

// Width and height go in as the size asked for and come out as the size the engine chose, which
// the caller then expects from the kit. The rendering is ended before returning, so the kit can
// begin its own.
std::vector<EngineLayer> engineSlide(TVKitDocument* doc, int part, int& width, int& height)
{
    const ovkit::SlideRendering rendering =
        ovkit::beginSlideRendering(doc, "direct", part, width, height, true, true);
    EXPECT_TRUE(rendering.ok);
    width = rendering.width;
    height = rendering.height;
    std::vector<EngineLayer> layers;
    // Nothing is rendered if the start failed. Otherwise the engine reports with each layer
    // whether it was the last one.
    for (bool done = false; rendering.ok && !done;)
    {
        EngineLayer layer;
        // A fresh buffer of zeros for each layer, so that nothing of the previous layer shows
        // through where this one paints nothing.
        layer.pixels.assign(std::size_t(width) * height * 4, 0);
        const ovkit::SlideLayer result = ovkit::renderSlideLayer(doc, layer.pixels.data(), 1.0);
        done = result.done;
        layer.bitmap = result.isBitmap;
        layer.description = result.description;
        // An empty description means that this call produced no layer; it can still be the call
        // that reports the end.
        if (!layer.description.empty())
            layers.push_back(std::move(layer));
    }
    ovkit::endSlideRendering(doc);
    return layers;
}

/// The layer messages of session 1 among `frames`, parsed as the page parses them.
std::vector<ReferenceSlideLayer> slideLayers(const std::vector<std::string>& frames)
{
    std::vector<ReferenceSlideLayer> layers;
    const std::string prefix = "client-1 ";
    for (const std::string& frame : frames)
    {
        // Takes both forms, as bitmap layers arrive under the first name and layers without pixels
        // under the second. Other frames, such as the final reply, are passed over.
        if (frame.rfind(prefix + "zstdslidelayer: ", 0) != 0 &&
            frame.rfind(prefix + "slidelayer: ", 0) != 0)
            continue;
        ReferenceSlideLayer layer;
        std::string error;
        // Parses by pointer and size, since the message holds binary data after its description.
        EXPECT_TRUE(layer.parse(frame.data() + prefix.size(), frame.size() - prefix.size(), error))
            << error;
        layers.push_back(std::move(layer));
    }
    return layers;
}

// Follows a dotted path through nested objects: "content.type" steps into "content" and then reads
// "type". Values come back as text, so true is "true" and a number is its digits. Text that is not
// JSON, or a missing step, gives "(none)" and so fails a comparison without a crash.
std::string member(const std::string& description, const std::string& path)
{
    Poco::JSON::Object::Ptr object = JsonUtil::parseObject(description);
    std::string name = path;
    for (std::size_t dot; object && (dot = name.find('.')) != std::string::npos;)
    {
        object = object->getObject(name.substr(0, dot));
        name = name.substr(dot + 1);
    }
    return object && object->has(name) ? object->get(name).toString() : std::string("(none)");
}

} // namespace

TEST_F(RenderingTest, ASlidesLayersAreWhatTheEnginePaintsEachSentOnce)
{
    load("deck.odp", "@slide Intro\nFirst line\n@slide Two\nA longer second slide\nand more\n");
    int width = 320;
    int height = 200;
    // Part 1 is the second slide, as parts count from 0. Width and height may be changed by this
    // call and are used as the expected size further down.
    const std::vector<EngineLayer> direct = engineSlide(engineDocument(), 1, width, height);
    ASSERT_EQ(4u, direct.size()) << "background, slide number, text and marks";

    // Kept as one string because each layer has to give it back unchanged as its "cacheKey", with
    // the "x" after the ratio.
    const std::string request = "hash=h42 part=1 width=320 height=200 renderBackground=1 "
                                "renderMasterPage=1 devicePixelRatio=1.5x compressedLayers=1";
    const std::vector<std::string> frames = ask("getslide " + request);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(SlideSuccess, frames.back());
    const std::vector<ReferenceSlideLayer> layers = slideLayers(frames);
    ASSERT_EQ(direct.size(), layers.size());
    EXPECT_EQ(direct.size() + 1, frames.size()) << "the layers, then the reply";

    // The decoded layers are compared with the engine's pixels converted from this mode.
    const int mode = ovkit::getTileMode(engineDocument());
    const std::uint64_t viewId = static_cast<std::uint64_t>(session("1")->getViewId());
    for (std::size_t i = 0; i < layers.size(); ++i)
    {
        SCOPED_TRACE("layer " + std::to_string(i));
        EXPECT_EQ(direct[i].bitmap, layers[i].bitmap);
        EXPECT_EQ(request, member(layers[i].description, "cacheKey"));
        EXPECT_EQ("true", member(layers[i].description, "isCompressed"));
        EXPECT_EQ(std::string::npos, layers[i].description.find('%')) << "no placeholder left";
        // A layer without pixels has no size, image or checksum to compare; only its type is
        // checked.
        if (!layers[i].bitmap)
        {
            EXPECT_EQ("SlideNumber", member(layers[i].description, "content.type"));
            continue;
        }
        EXPECT_EQ(width, layers[i].width);
        EXPECT_EQ(height, layers[i].height);
        EXPECT_EQ(ReferenceTileDecoder::expectedPixels(direct[i].pixels.data(), 0, 0, width, height,
                                                       width, mode),
                  layers[i].pixels);
        EXPECT_EQ("zstd", member(layers[i].description, "content.type"));
        // Hash128 takes its two seeds in these variables and leaves the two halves of the hash
        // there. They have to start with the values the kit uses, or the sums would never match.
        std::uint64_t checksum = 1073741789;
        std::uint64_t second = 1073741789;
        SpookyHash::Hash128(direct[i].pixels.data(), direct[i].pixels.size(), &checksum, &second);
        // The checksum is the first half of the hash plus the view id, so the same pixels have a
        // different checksum in another view. It covers the engine's bytes, not the converted
        // ones.
        EXPECT_EQ(std::to_string(checksum + viewId),
                  member(layers[i].description, "content.checksum"));
    }
    // Layers 0 and 2 are the background and the text, with the slide number between them. Were
    // they equal, the comparison with the direct rendering could not show a mix-up.
    EXPECT_NE(layers[0].pixels, layers[2].pixels) << "the background and the text differ";
    EXPECT_NE(std::vector<unsigned char>(layers[2].pixels.size(), 0), layers[2].pixels)
        << "the text shows";

    // Without background and master page: the text and the marks only.
    const std::vector<ReferenceSlideLayer> bare = slideLayers(ask(
        "getslide hash=h42 part=1 width=320 height=200 renderBackground=0 renderMasterPage=-1"));
    // A value of -1 turns the master page off just as 0 would. Of the four layers, background and
    // slide number fall away, so the text moves from index 2 to 0.
    ASSERT_EQ(2u, bare.size());
    EXPECT_EQ(layers[2].pixels, bare[0].pixels);
    EXPECT_EQ("false", member(bare[0].description, "isCompressed"));
}

TEST_F(RenderingTest, SlideRequestsAreReadStrictly)
{
    load("deck.odp", "@slide Intro\nFirst line\n");
    // A refused request gets two frames in this order: the error, then the end of the slide as
    // failed.
    const std::vector<std::string> refused = {"client-1 error: cmd=getslide kind=syntax",
                                              SlideFail};
    struct Row
    {
        std::string arguments;
        std::vector<std::string> reply;
    };
    // The keys must come in the given order with a value each. Sizes from 1 to 4096 are allowed,
    // so 0, negative numbers and 4097 are refused, and so is part 7 of a deck with one slide. A
    // number that cannot be read is different: 99999999999 does not fit 32 bits and gets no
    // answer, just like "x".
    const Row rows[] = {
        {"hash=a part=0 width=10", refused},
        {"hash=a part=0 width=0 height=10", refused},
        {"hash=a part=0 width=-10 height=10", refused},
        {"hash=a part=0 width=10 height=-1", refused},
        {"hash=a part=0 width=4097 height=10", refused},
        {"hash=a part=0 width=10 height=4097", refused},
        {"hash= part=0 width=10 height=10", refused},
        {"part=0 hash=a width=10 height=10", refused},
        {"hash=a part= width=10 height=10", refused},
        {"hash=a part=7 width=10 height=10", refused},
        // Numbers that do not read end the request without an answer.
        {"hash=a part=0 width=x height=10", {}},
        {"hash=a part=0 width=10 height=99999999999", {}},
        {"hash=a part=0 width=10 height=10 renderBackground=1 renderMasterPage=1 "
         "devicePixelRatio=none",
         {}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.reply, ask("getslide " + row.arguments)) << row.arguments;

    // "compressedLayers" is read at its own place only.
    const std::vector<ReferenceSlideLayer> layers =
        slideLayers(ask("getslide hash=a part=0 width=64 height=40 compressedLayers=1"));
    ASSERT_EQ(4u, layers.size()) << "the background is still rendered";
    // Here "compressedLayers" stands where "renderBackground" is expected, so it is read as
    // neither of the two: the background keeps its default and the layers are not marked as
    // compressed.
    EXPECT_EQ("false", member(layers[0].description, "isCompressed"));
}

TEST_F(RenderingTest, ALayerThatCannotBeEncodedEndsTheSlideAsFailed)
{
    load("deck.odp", "@slide Intro\nFirst line\n");
    // Two placeholders: the first is filled in, the second stays as written.
    ASSERT_TRUE(engine().setNextSlideLayerDescription(
        engineDocument(), 0, R"({"a":"%IMAGECHECKSUM%","b":"%IMAGECHECKSUM% %IMAGETYPE%"})"));
    const std::vector<ReferenceSlideLayer> twice =
        slideLayers(ask("getslide hash=a part=0 width=64 height=40"));
    ASSERT_FALSE(twice.empty());
    EXPECT_EQ(std::string::npos, member(twice[0].description, "a").find('%'));
    // Each placeholder is replaced once in the whole description. Member "a" used up the one for
    // the checksum, so "b" keeps it as text while the type beside it is filled in.
    EXPECT_EQ("%IMAGECHECKSUM% zstd", member(twice[0].description, "b"));

    // Spoils layer 2 of 4, so that there are good layers both before and after it.
    ASSERT_TRUE(engine().setNextSlideLayerDescription(engineDocument(), 2, "not JSON"));
    const std::vector<std::string> frames = ask("getslide hash=a part=0 width=64 height=40");
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(SlideFail, frames.back());
    // One bad layer does not stop the rest: 4 layers less the spoiled one leave 3. The page still
    // learns from the last frame that the slide is not complete.
    EXPECT_EQ(3u, slideLayers(frames).size()) << "the others are sent";
}

TEST_F(RenderingTest, LayersOfASessionThatClosedMeanwhileAreDropped)
{
    load("deck.odp", "@slide Intro\nFirst line\n");
    kit().loadSession("2", Uri::encode(_doc->url()));
    // A weak reference, so that the test itself does not keep the session alive; lock() below
    // holds it for one call at a time.
    std::weak_ptr<ChildSession> gone = session("1");

    ThreadPool pool(2);
    pool.stop(); // Nothing runs before the session went.
    SlideCompressor compressor(pool);
    {
        const ovkit::SlideRendering rendering =
            ovkit::beginSlideRendering(engineDocument(), "h", 0, 64, 40, true, true);
        ASSERT_TRUE(rendering.ok);
        // Puts the layers into the compressor without compressing them, in the way a slide request
        // would.
        for (bool done = false; !done;)
            gone.lock()->slideRenderer().renderNextSlideLayer(
                compressor, rendering.width, rendering.height, 1.0, done, "hash=h", false);
        ovkit::endSlideRendering(engineDocument());
    }
    // Proves that there is something to drop. Without it, the count of 0 below could also mean
    // that nothing was ever queued.
    ASSERT_EQ(4u, compressor.size());

    kit().send("child-1 disconnect");
    // Runs the kit until the session object is really destroyed, as the disconnect message alone
    // does not show that.
    ASSERT_TRUE(waitFor(
        [&]
        {
            kit().pump(1);
            return gone.expired();
        }));
    std::size_t made = 0;
    // The callback counts the messages made. The four queued layers belong to a session that no
    // longer exists, so it must not be called at all.
    compressor.compress([&](std::vector<char>&) { ++made; });
    EXPECT_EQ(0u, made);
    // The document carries on for the other view.
    const std::vector<std::string> frames = [&]
    {
        kit().takeFrames();
        kit().send("child-2 getslide hash=h part=0 width=64 height=40");
        EXPECT_TRUE(
            kit().waitForFrame("client-2 sliderenderingcomplete: {\"status\": \"success\"}"));
        return kit().framesStartingWith("client-2 zstdslidelayer: ");
    }();
    // Three of the four layers are bitmaps. The slide number comes as a plain "slidelayer:", which
    // the prefix above does not match.
    EXPECT_EQ(3u, frames.size());
}

// ---------------------------------------------------------------------------------------------
// Vector primitives

TEST_F(RenderingTest, AVectorDeltaReachesOnlyTheViewsThatDrawThatPartFromVectors)
{
    load("book.ods", "@sheet A\n1\t2\n@sheet B\n3\n");
    kit().loadSession("2", Uri::encode(_doc->url()));
    kit().loadSession("3", Uri::encode(_doc->url()));
    // Asking for a part's vectors is what makes a view receive its deltas. Session 1 asks for
    // sheet A, session 2 for sheet B, and session 3 never asks.
    kit().send("child-1 commandvalues command=.kemo:VectorPrimitives?partid=0");
    kit().send("child-2 commandvalues command=.kemo:VectorPrimitives?partid=1");
    // Session 2 asked last, so its answer shows that both requests have been handled before the
    // edit.
    ASSERT_TRUE(kit().waitForFrame([](const std::string& f)
                                   { return f.rfind("client-2 zstdvectorprimitives:", 0) == 0; }));
    kit().takeFrames();

    // Session 1 types into the first cell of sheet A.
    kit().send("child-1 key type=input char=88 key=0 sequence=12");
    // The delta names the sequence number of the key that caused it, 12 from the command above.
    const std::string header = "client-1 zstdvectorprimitivesdelta: inputSequence=12\n";
    ASSERT_TRUE(kit().waitForFrame([&](const std::string& f) { return f.rfind(header, 0) == 0; }));
    // Lets frames for the other sessions arrive as well; counting right after the first delta
    // could miss one that should not be there.
    kit().pump();
    const std::vector<std::string> deltas = kit().framesStartingWith("client-");
    std::size_t count = 0;
    // Searches for the name without "zstd" and in frames of all clients, so that an uncompressed
    // delta would be counted too.
    for (const std::string& frame : deltas)
        count += frame.find("vectorprimitivesdelta") != std::string::npos ? 1 : 0;
    EXPECT_EQ(1u, count) << "sessions 2 and 3 draw nothing of sheet A from vectors";

    const std::string frame = kit().framesStartingWith(header).at(0);
    std::vector<unsigned char> json;
    std::string error;
    ASSERT_TRUE(ReferenceTileDecoder::decompressFrame(
        reinterpret_cast<const unsigned char*>(frame.data()) + header.size(),
        frame.size() - header.size(), json, error))
        << error;
    // Character 88 is "X", so cell 0 changes from "1" to "1X". Sheet A has two texts, hence the
    // count of 2, but only the changed one is listed.
    EXPECT_EQ(R"({"partid":0,"count":2,"changed":[{"index":0,"type":"text","text":"1X"}]})",
              std::string(json.begin(), json.end()));
}
