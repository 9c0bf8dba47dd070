// Slides for several views at once: each view, two of them with watermarks of their own, asks for
// both slides of a presentation several times in a row without waiting. The kit renders the layers
// one request after the other while the slide compression pool watermarks, checks and
// compresses them on its threads; every layer must decode, a repeated request must give the same
// layers, and the view without a watermark gets exactly what the engine paints.

#include "KitSessionTestSupport.hpp"

#include "common/Uri.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace kittest;

namespace
{

constexpr int Rounds = 4;
constexpr int Slides = 2;

const char* const Watermarks[] = {"", "watermarkText=Confidential",
                                  "watermarkText=Draft watermarkOpacity=0.3"};

/// The pixels of a view's layers of one slide, as decoded.
using Layers = std::vector<std::vector<unsigned char>>;

} // namespace

TEST(SlideRenderingConcurrency, ViewsAskForSlidesAtOnceAndEachGetsItsOwnLayersWhole)
{
    TempDocument file("deck.odp", "@slide Intro\nFirst line\nSecond line\n@slide Two\nMore\n");
    KitHarness kit(engine().makeKit());
    const std::size_t views = std::size(Watermarks);
    for (std::size_t v = 0; v < views; ++v)
        kit.loadSession(std::to_string(v + 1), Uri::encode(file.url()), Watermarks[v]);
    kit.takeFrames();

    for (int round = 0; round < Rounds; ++round)
        for (int slide = 0; slide < Slides; ++slide)
            for (std::size_t v = 0; v < views; ++v)
                kit.send("child-" + std::to_string(v + 1) + " getslide hash=s" +
                         std::to_string(slide) + " part=" + std::to_string(slide) +
                         " width=400 height=250");

    // What each view got, in order, by slide.
    std::map<std::string, std::map<std::string, std::vector<Layers>>> received;
    std::size_t complete = 0;
    const std::size_t expected = views * Slides * Rounds;
    ASSERT_TRUE(waitFor(
        [&]
        {
            kit.pump(1);
            for (const std::string& frame : kit.takeFrames())
            {
                const std::size_t blank = frame.find(' ');
                const std::string client = frame.substr(0, blank);
                const std::string message = frame.substr(blank + 1);
                if (message.rfind("sliderenderingcomplete: ", 0) == 0)
                {
                    EXPECT_EQ("sliderenderingcomplete: {\"status\": \"success\"}", message);
                    ++complete;
                    continue;
                }
                if (message.rfind("zstdslidelayer: ", 0) != 0)
                    continue;
                ReferenceSlideLayer layer;
                std::string error;
                if (!layer.parse(message.data(), message.size(), error))
                {
                    ADD_FAILURE() << error;
                    continue;
                }
                const std::string hash =
                    layer.description.substr(layer.description.find("hash=") + 5, 2);
                std::vector<Layers>& slides = received[client][hash];
                // A new request begins with its background.
                if (slides.empty() || slides.back().size() == 3)
                    slides.emplace_back();
                slides.back().push_back(std::move(layer.pixels));
            }
            return complete >= expected;
        }));
    ASSERT_EQ(expected, complete);

    // The view without a watermark gets what the engine paints.
    for (int slide = 0; slide < Slides; ++slide)
    {
        const std::string hash = "s" + std::to_string(slide);
        TVKitDocument* doc = kit.document()->getOVKitDocument().get();
        const ovkit::SlideRendering rendering =
            ovkit::beginSlideRendering(doc, hash, slide, 400, 250, true, true);
        ASSERT_TRUE(rendering.ok);
        const int width = rendering.width;
        const int height = rendering.height;
        Layers painted;
        for (bool done = false; !done;)
        {
            std::vector<unsigned char> pixels(std::size_t(width) * height * 4);
            const ovkit::SlideLayer layer = ovkit::renderSlideLayer(doc, pixels.data(), 1.0);
            done = layer.done;
            if (layer.isBitmap)
                painted.push_back(ReferenceTileDecoder::expectedPixels(
                    pixels.data(), 0, 0, width, height, width, ovkit::getTileMode(doc)));
        }
        ovkit::endSlideRendering(doc);

        for (std::size_t v = 0; v < views; ++v)
        {
            const std::vector<Layers>& got = received["client-" + std::to_string(v + 1)][hash];
            ASSERT_EQ(std::size_t(Rounds), got.size()) << "view " << v + 1 << ", " << hash;
            for (const Layers& layers : got)
                EXPECT_EQ(got.front(), layers) << "the same layers every time";
            if (v == 0)
                EXPECT_EQ(painted, got.front()) << hash;
            else
                EXPECT_NE(painted, got.front()) << "the watermark shows in view " << v + 1;
        }
        EXPECT_NE(received["client-2"][hash].front(), received["client-3"][hash].front());
    }
}
