// What the three format detectors share (header only): the component class over
// XExtendedFilterDetection and the opening of a media descriptor: its properties, its input
// stream as the engine's byte stream.
//
// Threads: a detector has no state; `detect` may run on any thread.
#pragma once

#include "platform/kemo/engine/Filters.hpp"
#include "stoc/source/ServiceInfo.hpp"

namespace stoc
{

using FormatDetector = ServiceImplHelper<com::pelzeph::document::XExtendedFilterDetection>;

/// A descriptor opened for detection: its properties, and its input stream read through a
/// medium. `stream` is null when the descriptor has no usable input stream or it failed.
struct OpenedDescriptor
{
    comphelper::SequenceAsHashMap properties;
    QfxMedium medium;
    QvStream* stream = nullptr;

    explicit OpenedDescriptor(
        const kemopp::Sequence<com::pelzeph::beans::PropertyValue>& descriptor)
        : properties(descriptor)
    {
        kemopp::Reference<com::pelzeph::io::XInputStream> input;
        if (!properties[u"InputStream"].get(input) || !input)
            return;
        medium.UseInteractionHandler(false);
        medium.setStreamToLoadFrom(input, true);
        stream = medium.GetInStream();
        if (stream && stream->GetError() != 0)
            stream = nullptr;
    }

    /// Moves the stream to its start; false when it holds no byte.
    bool rewind() { return stream->Seek(0) == 0 && stream->remainingSize() > 0; }

    kvt::UString text(std::u16string_view name) const
    {
        return properties.getUnpackedValueOrDefault(name, kvt::UString());
    }
};

/// Whether two texts are equal regardless of ASCII case.
inline bool equalsIgnoreAsciiCase(std::u16string_view a, std::u16string_view b)
{
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [&](char16_t x, char16_t y) { return lower(x) == lower(y); });
}

} // namespace stoc
