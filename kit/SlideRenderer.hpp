// "getslide": one slide of a presentation rendered for the slide show, layer by layer.
//
// The engine renders the layers one after the other on the kit thread; each layer's own work
// (the watermark, the checksum, the pixels made straight RGBA, zstd) is one job on the process's
// slide compression pool, and the layer messages go out in the engine's order once every job has
// finished:
//
//   "zstdslidelayer: <description>\n<zstd frame of width × height × 4 bytes, straight RGBA>"
//   "slidelayer: <description>"                       (a layer without pixels)
//
// then "sliderenderingcomplete: {"status": "success"}", or {"status": "fail"} when the slide
// cannot be rendered or one of its layers cannot be encoded or sent. The description is the
// engine's JSON object with "cacheKey" (the request from its "hash" token on) and "isCompressed",
// and for a bitmap its "width" and "height" and the placeholders "%IMAGECHECKSUM%" and
// "%IMAGETYPE%" filled in, written compactly with its members in name order.
//
// Threads: the handler and every engine call run on the kit thread; the watermark block is
// fetched there before the jobs are queued. A job holds only its own data and the session
// weakly (it makes nothing for a session that is gone), never the document.
#pragma once

#include "common/StringVector.hpp"

#include <memory>
#include <string>

class Session;
class SessionContext;
class SlideCompressor;
struct SlideWatermark;

class SlideRenderer
{
public:
    /// The slide renderer of `session`'s view; the session owns it and outlives it.
    explicit SlideRenderer(SessionContext& session);
    ~SlideRenderer();

    SlideRenderer(const SlideRenderer&) = delete;
    SlideRenderer& operator=(const SlideRenderer&) = delete;

    /// "getslide hash= part= width= height= [renderBackground=] [renderMasterPage=]
    /// [devicePixelRatio=] [compressedLayers=]": one binary message per layer of the slide, in
    /// the engine's order, then "sliderenderingcomplete: {"status": "success"}" (or "fail").
    /// Throws for a number that does not read.
    bool renderSlide(const StringVector& tokens);
    /// Renders the next layer of the slide begun in the engine into a new buffer and queues its
    /// encoding on `compressor`; `done` when the engine has no further layer. The job holds the
    /// session weakly and nothing of the document: a session gone by the time it runs gets
    /// nothing. Kit thread.
    bool renderNextSlideLayer(SlideCompressor& compressor, unsigned width, unsigned height,
                              double devicePixelRatio, bool& done, const std::string& cacheKey,
                              bool compressedLayers);
    /// Sends "sliderenderingcomplete: {"status": "fail"}".
    void sendSlideRenderingFailed(const StringVector& tokens);

private:
    Session& client();

    SessionContext& _session;
    /// The watermark block of the slide layers last rendered, kept while the layer size stays.
    std::shared_ptr<const SlideWatermark> _slideWatermark;
};
