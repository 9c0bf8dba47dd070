// The text document detector (wdetov.so): RTF and Word 5 by their first bytes, Word 97 and its
// templates by their compound file.

#include "stoc/source/services/Detector.hpp"

#include <algorithm>

using kvt::UString;
using namespace com::pelzeph;

namespace
{

// Confirms or rejects the type that the descriptor already names: the result is that TypeName or
// an empty text, never another type. The two signature types are settled on raw bytes; the rest
// needs a compound file.
class QwFilterDetect : public stoc::FormatDetector
{
public:
    QwFilterDetect()
        : ServiceImplHelper(u"com.pelzeph.comp.writer.FormatDetector",
                            {u"com.pelzeph.frame.ExtendedTypeDetection",
                             u"com.pelzeph.text.FormatDetector",
                             u"com.pelzeph.text.W4WFormatDetector"})
    {
    }

    UString detect(kemopp::Sequence<beans::PropertyValue>& descriptor) override
    {
        stoc::OpenedDescriptor opened(descriptor);
        const UString typeName = opened.text(u"TypeName");
        QvStream* stream = opened.stream;
        if (!stream)
            return {};
        // This branch and the next compare the whole type name, seek to the start themselves and
        // return, so neither reaches the compound file check.
        if (typeName.view() == u"writer_Rich_Text_Format")
        {
            stream->Seek(0);
            return read_uInt8s_ToOString(*stream, 5) == "{\\rtf" ? typeName : UString();
        }
        if (typeName.view() == u"writer_MS_WinWord_5")
        {
            stream->Seek(0);
            const std::string start = read_uInt8s_ToOString(*stream, 3);
            // A mark is compared as a zero-terminated text, so none may hold a zero byte. A file
            // shorter than three bytes matches none.
            static const char* const Marks[] = {"\x9B\xA5\x21", "\x9C\xA5\x21", "\xDB\xA5\x2D",
                                                "\xDC\xA5\x65"};
            return start.size() == 3 && std::any_of(std::begin(Marks), std::end(Marks),
                                                    [&](const char* mark) { return start == mark; })
                       ? typeName
                       : UString();
        }
        if (!opened.rewind())
            return {};
        try
        {
            // Whatever is thrown while the storage is read, the std::bad_alloc of wordType
            // included, ends as "not this type" and does not reach the caller.
            return wordType(*stream, typeName, opened.text(u"URL"));
        }
        catch (...)
        {
            return {};
        }
    }

private:
    static UString wordType(QvStream& stream, const UString& typeName, const UString& url)
    {
        const QotStorage storage(stream, false);
        if (storage.GetError() != 0 || !storage.IsContained(u"WordDocument"))
            return {};
        // Only names with this prefix face the stricter checks below.
        if (!typeName.view().starts_with(u"writer_MS_Word_97"))
            return typeName; // any type with a WordDocument stream is confirmed
        // One of the two table streams is enough; a WordDocument stream without either is
        // rejected.
        if (!storage.IsContained(u"0Table") && !storage.IsContained(u"1Table"))
            return {};
        if (typeName.view() != u"writer_MS_Word_97_Vorlage")
            return typeName;
        // A template: by its extension, else by the template bit of the document.
        const UString extension(INetURLObject(url.view(), 1, 76).getExtension(-1, true, 1, 76));
        // Lowering the extension first makes "DOT" and "Dot" count as "dot". `adopt` below takes
        // over the text allocated here.
        kvt_uString* lowered = nullptr;
        if (kvt_uString_newToAsciiLowerCase(&lowered, extension.get()) != 0)
            throw std::bad_alloc();
        // The extension alone settles it, so the document stream is opened only for other names.
        if (UString::adopt(lowered).view() == u"dot")
            return typeName;
        const std::unique_ptr<QvStream> document = storage.OpenQotStream(u"WordDocument", 261);
        if (!document)
            return {};
        if (document->Seek(10) != 10)
            return typeName;
        std::uint8_t flags = 0;
        document->ReadUChar(flags);
        // Only the lowest bit of byte 10 decides: 0x01 and 0x05 confirm the template, 0x04 does
        // not.
        return (flags & 1) ? typeName : UString();
    }
};

} // namespace

KEMOPP_COMPONENT_FACTORY(com_pelzeph_comp_writer_FormatDetector_get_implementation)
{
    (void)context;
    (void)arguments;
    return kemopp::acquired(new QwFilterDetect);
}
