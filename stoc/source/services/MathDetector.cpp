// The formula document detector (mdetov.so): MathType 3 equations in compound files, and
// MathML by the first 200 bytes of the text.

#include "stoc/source/services/Detector.hpp"

#include <cstring>

using kvt::UString;
using namespace com::pelzeph;

namespace
{

const UString MathType(u"math_MathType_3x");
const UString MathML(u"math_MathML_XML_Math");

/// Whether the equation's header reads, with its version byte.
bool equationVersion(const QotStorage& storage, std::uint8_t& version)
{
    // The header is read from its start in little-endian order, and a stream that is absent or
    // opens with an error counts as no equation at all.
    const std::unique_ptr<QvStream> equation = storage.OpenQotStream(u"Equation Native", 261);
    if (!equation || equation->GetError())
        return false;
    equation->SetEndian(QvEndian::Little);
    std::uint16_t word = 0;
    std::uint32_t longWord = 0;
    // These reads only move the position: 2 + 4 + 2 bytes here and 5 * 4 in the loop put the
    // version at byte 28. Their values are overwritten and never used.
    equation->ReadUInt16(word).ReadUInt32(longWord).ReadUInt16(word);
    for (int i = 0; i < 5; ++i)
        equation->ReadUInt32(longWord);
    equation->ReadUChar(version);
    // One check after the last read covers the whole chain, so the version counts only if no read
    // before it left an error.
    return equation->GetError() == 0;
}

class QmFilterDetect : public stoc::FormatDetector
{
public:
    QmFilterDetect()
        : ServiceImplHelper(u"com.pelzeph.comp.math.FormatDetector",
                            {u"com.pelzeph.frame.ExtendedTypeDetection"})
    {
    }

    UString detect(kemopp::Sequence<beans::PropertyValue>& descriptor) override
    {
        stoc::OpenedDescriptor opened(descriptor);
        QvStream* stream = opened.stream;
        if (!stream)
            return {};
        if (!opened.rewind())
            return {};
        // Declared outside the try so that the handler can tell the two failures apart: a throw
        // before the storage was accepted goes on to the text check, a later one ends the
        // detection.
        bool compound = false;
        try
        {
            const QotStorage storage(*stream, false);
            compound = storage.GetError() == 0;
            if (compound)
            {
                std::uint8_t version = 0;
                // The stream must exist before its header is opened. Versions 0 to 3 match and 4
                // gives an empty name; either way a compound file never reaches the text check.
                return storage.IsStream(u"Equation Native") && equationVersion(storage, version) &&
                               version <= 3
                           ? MathType
                           : UString();
            }
        }
        catch (const ucb::ContentCreationException&)
        {
            if (compound)
                return {};
        }

        stream->Seek(0);
        stream->StartReadingUnicodeText(0);
        // One byte more than is read, so that the terminating zero still fits at text[200] after a
        // full read.
        char text[201] = {};
        const std::size_t read = stream->ReadBytes(text, 200);
        // Six bytes is the length of the shortest start accepted below, "<math ".
        if (read < 6)
            return {};
        text[read] = 0;
        const std::string_view bytes(text, read);
        if (bytes.starts_with("<?xml"))
        {
            const std::string_view untilZero(text); // up to the first zero byte
            for (const char* element : {"<math>", "<math ", "<math:math "})
                if (untilZero.find(element) != std::string_view::npos)
                    return MathML;
            return {};
        }
        for (const char* start : {"<math ", "<math> ", "<math:math> "})
            if (bytes.starts_with(start))
                return MathML;
        return {};
    }
};

} // namespace

KEMOPP_COMPONENT_FACTORY(math_FormatDetector_get_implementation)
{
    (void)context;
    (void)arguments;
    return kemopp::acquired(new QmFilterDetect);
}
