// The drawing and presentation detector (pdetov.so): PowerPoint 97 files by their compound
// file, graphic formats by their first bytes (and the drawing module's filter for them), CGM
// by its extension and first byte.

#include "stoc/source/services/Detector.hpp"

using kvt::UString;
using namespace com::pelzeph;

namespace
{

class QdFilterDetect : public stoc::FormatDetector
{
public:
    QdFilterDetect()
        : ServiceImplHelper(u"com.pelzeph.comp.draw.FormatDetector",
                            {u"com.pelzeph.frame.ExtendedTypeDetection"})
    {
    }

    UString detect(kemopp::Sequence<beans::PropertyValue>& descriptor) override
    {
        stoc::OpenedDescriptor opened(descriptor);
        const UString typeName = opened.text(u"TypeName");
        QvStream* stream = opened.stream;
        if (!stream)
            return {};
        if (typeName.view().starts_with(u"impress_MS_PowerPoint_97"))
        {
            if (!opened.rewind())
                return {};
            try
            {
                const QotStorage storage(*stream, false);
                return storage.GetError() == 0 && storage.IsStream(u"PowerPoint Document")
                           ? typeName
                           : UString();
            }
            catch (const ucb::ContentCreationException&)
            {
                return {};
            }
        }

        stream->Seek(0);
        const UString url = opened.text(u"URL");
        GraphicDescriptor graphic(*stream, &url);
        if (graphic.Detect(false))
        {
            const std::u16string shortName =
                GraphicDescriptor::GetImportFormatShortName(graphic.GetFileFormat());
            const GraphicFilter& filter = GraphicFilter::GetGraphicFilter();
            const std::u16string importType =
                filter.GetImportFormatTypeName(filter.GetImportFormatNumberForShortName(shortName));
            if (stoc::equalsIgnoreAsciiCase(shortName, u"PCD"))
            {
                const std::int32_t resolution = typeName.view() == u"pcd_Photo_CD_Base4"    ? 1
                                                : typeName.view() == u"pcd_Photo_CD_Base16" ? 0
                                                                                            : 2;
                FilterConfigItem(u"Office.Common/Filter/Graphic/Import/PCD")
                    .WriteInt32(u"Resolution", resolution);
            }
            const QfxFilter* found =
                QfxFilterMatcher(u"sdraw").GetFilter4FilterName(importType, 0, 0x60000);
            return found ? UString(found->GetTypeName()) : UString();
        }
        const INetURLObject object(url.view(), 1, 76);
        if (stoc::equalsIgnoreAsciiCase(object.getExtension(-1, true, 1, 76), u"cgm"))
        {
            stream->Seek(0);
            std::uint8_t first = 0xFF;
            // An empty file has no first byte: it is no CGM file.
            if (stream->ReadUChar(first).GetError() == 0 && (first & 0xF0) == 0)
                return u"impress_CGM_Computer_Graphics_Metafile";
        }
        return {};
    }
};

} // namespace

KEMOPP_COMPONENT_FACTORY(com_pelzeph_comp_draw_FormatDetector_get_implementation)
{
    (void)context;
    (void)arguments;
    return kemopp::acquired(new QdFilterDetect);
}
