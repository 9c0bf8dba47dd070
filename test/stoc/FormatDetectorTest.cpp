// The three format detectors (mdetov.so, pdetov.so, wdetov.so), each loaded and created through
// its factory: their detection rules over compound files made by the test writer and files of
// magic bytes, and what the drawing detector stores for Photo CD images.

#include "platform/kemo/KemoTestControl.hpp"
#include "platform/kemo/api/Document.hpp"

#include "test/CaseNames.hpp"
#include "test/platform/kemo/CompoundFileWriter.hpp"
#include "test/platform/kemo/ComponentLibrary.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace
{

using kemopp::Any;
using kemopp::Reference;
using kemopp::Sequence;
using kvt::UString;
using namespace com::pelzeph;
using Bytes = std::vector<std::uint8_t>;

// Runs three format detectors through the same table-driven test. Each case gives a type name, a
// URL and file bytes; make loads the detector's library and creates it through its factory, and
// detect gets a descriptor whose stream serves the bytes. The type name it returns is compared
// with the expected one, an empty name meaning that nothing was detected. Writes to the filter
// configuration are recorded outside the detector, so they are cleared before each case and
// checked after it. The remaining tests cover service names, a descriptor without a usable stream
// and a stream that reports an error.
enum class Detector
{
    Math,
    Draw,
    Writer
};

Reference<document::XExtendedFilterDetection> make(Detector detector)
{
    // Indexed by the enumerator's value, so the rows must stay in the order of Detector: Math is
    // 0, Draw 1, Writer 2.
    static const std::pair<const char*, const char*> Factories[] = {
        {"mdetov", "math_FormatDetector_get_implementation"},
        {"pdetov", "com_pelzeph_comp_draw_FormatDetector_get_implementation"},
        {"wdetov", "com_pelzeph_comp_writer_FormatDetector_get_implementation"}};
    const auto& [library, factory] = Factories[static_cast<int>(detector)];
    // The query gives an empty reference if the component lacks the interface, which is why the
    // main test checks is() before it calls detect.
    return Reference<document::XExtendedFilterDetection>::query(
        kemotest::createComponent(library, factory));
}

// Serves a byte vector from front to back. It keeps its own copy of the bytes, so it does not
// depend on the test case staying alive.
class BytesStream : public kemopp::WeakImplHelper<io::XInputStream>
{
public:
    explicit BytesStream(Bytes bytes) : _bytes(std::move(bytes)) {}
    std::int32_t readBytes(Sequence<std::int8_t>& data, std::int32_t count) override
    {
        // Gives what is left when more is asked for: with 10 bytes, 8 of them read, a request for
        // 4 returns 2, and later requests return 0. The subtraction cannot wrap, because _at grows
        // by no more than the bytes that remain.
        const std::size_t n = std::min<std::size_t>(std::size_t(count), _bytes.size() - _at);
        data = Sequence<std::int8_t>(reinterpret_cast<const std::int8_t*>(_bytes.data() + _at),
                                     static_cast<std::int32_t>(n));
        _at += n;
        return static_cast<std::int32_t>(n);
    }

private:
    Bytes _bytes;
    std::size_t _at = 0;
};

/// A stream that gives its bytes and then answers -1, as a broken stream may.
class NegativeStream : public kemopp::WeakImplHelper<io::XInputStream>
{
public:
    std::int32_t readBytes(Sequence<std::int8_t>& data, std::int32_t) override
    {
        // The requested count is ignored: the first call hands over the whole nine-byte text, and
        // each later call reports -1 and leaves data as it was.
        if (_answered++ == 0)
        {
            data = Sequence<std::int8_t>(reinterpret_cast<const std::int8_t*>("{\\rtf1 x}"), 9);
            return 9;
        }
        return -1;
    }

private:
    int _answered = 0;
};

Bytes text(std::string_view value)
{
    // Iterators do not convert to bytes, so the braces pick the range constructor. Zero bytes
    // inside the view are copied too, which the TIF case needs.
    return {value.begin(), value.end()};
}

Bytes compound(std::vector<kemotest::CompoundEntry> entries)
{
    return kemotest::compoundFile(std::move(entries));
}

/// An "Equation Native" stream whose header has `version` after its 28 bytes.
Bytes equation(std::uint8_t version)
{
    // The version lands at offset 28, right behind the zeroed header, and one more byte follows
    // it.
    Bytes header(28, 0);
    header.push_back(version);
    header.push_back(0);
    return compound({{u"Equation Native", header}});
}

/// A Word document stream with the template bit of its flags set or not.
Bytes word(bool templateBit, std::u16string table = u"1Table", std::size_t length = 32)
{
    // With a length of 10 or less there is no byte 10 to hold the flag, so templateBit then has no
    // effect.
    Bytes document(length, 0);
    // When the template bit is clear, its neighbour is set instead. A detector that tests the byte
    // for non-zero without masking the lowest bit would fail the TemplateBitClear case.
    if (length > 10)
        document[10] = templateBit ? 0x01 : 0x02;
    return compound({{u"WordDocument", document}, {table, text("table")}});
}

Bytes photoCd()
{
    // The mark starts at offset 2048, behind a run of zeros, so the detector has to read that far
    // into the stream to find it.
    Bytes bytes(2048, 0);
    for (char c : std::string("PCD_IPI"))
        bytes.push_back(static_cast<std::uint8_t>(c));
    return bytes;
}

// One detection with its inputs and outcome. A case that leaves out the resolution also asserts
// that nothing is written to the configuration.
struct DetectCase
{
    const char* name;
    Detector detector;
    std::u16string typeName;
    std::u16string url;
    Bytes file;
    std::u16string expected;
    std::optional<std::int32_t> resolution = {}; // the Photo CD resolution stored
};

// Needs no state of its own; it exists so that the three tables below can share one test body.
class FormatDetectorTest : public testing::TestWithParam<DetectCase>
{
};

TEST_P(FormatDetectorTest, Detects)
{
    const DetectCase& c = GetParam();
    // The record of writes outlives a single test, so a Photo CD case run earlier would otherwise
    // show up in this one.
    kemotest::clearFilterConfigWritesForTest();
    auto detector = make(c.detector);
    ASSERT_TRUE(detector.is());
    // The stream is handed over as a new object held by a reference, which keeps it alive as long
    // as the descriptor does.
    Sequence<beans::PropertyValue> descriptor{
        {UString(u"TypeName"), 0, Any(UString(c.typeName)), 0},
        {UString(u"URL"), 0, Any(UString(c.url)), 0},
        {UString(u"InputStream"), 0, Any(Reference<io::XInputStream>(new BytesStream(c.file))), 0}};
    EXPECT_EQ(c.expected, detector->detect(descriptor).view());
    EXPECT_EQ(3, descriptor.getLength()); // nothing written into it
    const auto writes = kemotest::filterConfigWritesForTest();
    // An absent value and 0 mean different things: 0 is a resolution that must be stored, as in
    // the PhotoCdBase16 case.
    if (!c.resolution)
    {
        EXPECT_TRUE(writes.empty());
        return;
    }
    // Stops the test here if the count is wrong, since the lines below read the first element.
    ASSERT_EQ(1u, writes.size());
    EXPECT_EQ(u"Office.Common/Filter/Graphic/Import/PCD", writes[0].path);
    EXPECT_EQ(u"Resolution", writes[0].key);
    EXPECT_EQ(*c.resolution, writes[0].value);
}

const std::u16string MathML = u"math_MathML_XML_Math";
const std::u16string PowerPoint = u"impress_MS_PowerPoint_97";
const std::u16string Template = u"writer_MS_Word_97_Vorlage";
const std::u16string Cgm = u"impress_CGM_Computer_Graphics_Metafile";
const Bytes Png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0};

// The equation stream must carry version 3; version 4 gives nothing, and a compound file without
// that stream is not searched for a tag. In plain text the character after the tag counts: "<math>
// " is accepted, "<math>" with a line feed is not. A byte order mark before the tag is accepted.
// After an XML prolog the tag is found at offset 22, but not at offset 221, which is 21 bytes of
// prolog plus 200 blanks.
INSTANTIATE_TEST_SUITE_P(
    Math, FormatDetectorTest,
    testing::Values(
        DetectCase{"MathTypeVersion3", Detector::Math, u"", u"", equation(3), u"math_MathType_3x"},
        DetectCase{"MathTypeVersion4", Detector::Math, u"", u"", equation(4), u""},
        DetectCase{"CompoundWithoutEquation", Detector::Math, u"", u"",
                   compound({{u"Other", text("<math ")}}), u""},
        DetectCase{"FiveBytes", Detector::Math, u"", u"", text("<math"), u""},
        DetectCase{"MathThenLineFeed", Detector::Math, u"", u"", text("<math>\n</math>"), u""},
        DetectCase{"MathThenBlank", Detector::Math, u"", u"", text("<math> </math>"), MathML},
        DetectCase{"MathWithAttributes", Detector::Math, u"", u"", text("<math a='1'/>"), MathML},
        DetectCase{"PrefixedMath", Detector::Math, u"", u"", text("<math:math> x"), MathML},
        DetectCase{"ByteOrderMark", Detector::Math, u"", u"", text("\xEF\xBB\xBF<math x"), MathML},
        DetectCase{"PrologThenPrefixed", Detector::Math, u"", u"",
                   text("<?xml version=\"1.0\"?>\n<math:math xmlns:math=\"m\">"), MathML},
        DetectCase{"PrologThenLateMath", Detector::Math, u"", u"",
                   text("<?xml version=\"1.0\"?>" + std::string(200, ' ') + "<math>"), u""},
        DetectCase{"Empty", Detector::Math, u"", u"", {}, u""}),
    testsupport::ByName());

// A PowerPoint type name comes back whole, suffix included, provided the compound file has the
// matching stream. The Photo CD names ending in Base16 and Base4 store 0 and 1, the plain one
// stores 2, and each of the three returns the plain name. CGM needs both the extension, in either
// case, and a fitting first byte. The TIF text is built with its length because a zero byte would
// otherwise cut it short.
INSTANTIATE_TEST_SUITE_P(
    Draw, FormatDetectorTest,
    testing::Values(
        DetectCase{"PowerPointLongerName", Detector::Draw, PowerPoint + u"_Vorlage", u"",
                   compound({{u"PowerPoint Document", text("slides")}}), PowerPoint + u"_Vorlage"},
        DetectCase{"PowerPointWithoutItsStream", Detector::Draw, PowerPoint, u"",
                   compound({{u"Other", text("x")}}), u""},
        DetectCase{"PowerPointNotCompound", Detector::Draw, PowerPoint, u"", Png, u""},
        DetectCase{"Png", Detector::Draw, u"", u"file:///a/x.png", Png,
                   u"png_Portable_Network_Graphic"},
        DetectCase{"GifWithoutDrawFilter", Detector::Draw, u"", u"", text("GIF89a...."), u""},
        DetectCase{"TifNotForImport", Detector::Draw, u"", u"", text(std::string("MM\0*..", 6)),
                   u""},
        DetectCase{"PhotoCdBase16", Detector::Draw, u"pcd_Photo_CD_Base16", u"", photoCd(),
                   u"pcd_Photo_CD_Base", 0},
        DetectCase{"PhotoCdBase4", Detector::Draw, u"pcd_Photo_CD_Base4", u"", photoCd(),
                   u"pcd_Photo_CD_Base", 1},
        DetectCase{"PhotoCdOther", Detector::Draw, u"pcd_Photo_CD_Base", u"", photoCd(),
                   u"pcd_Photo_CD_Base", 2},
        DetectCase{"CgmByExtension", Detector::Draw, u"", u"file:///d/x.CGM", {0x0F, 0x20}, Cgm},
        DetectCase{"CgmWrongFirstByte", Detector::Draw, u"", u"file:///d/x.CGM", {0x10}, u""},
        DetectCase{"CgmOtherExtension", Detector::Draw, u"", u"file:///d/x.txt", {0x0F}, u""},
        DetectCase{"CgmEmpty", Detector::Draw, u"", u"file:///d/x.cgm", {}, u""}),
    testsupport::ByName());

// These cases confirm or reject the type name passed in; with an empty one even a good Word
// document gives nothing. The RTF mark respects case, and WinWord 5 needs its third byte. A
// template passes by its extension whatever the bit says, then by the bit, and also when the
// document is too short to hold it. Word 97 needs a table stream beside the document, while the
// WordPerfect name passes without one.
INSTANTIATE_TEST_SUITE_P(
    Writer, FormatDetectorTest,
    testing::Values(
        DetectCase{"Rtf", Detector::Writer, u"writer_Rich_Text_Format", u"", text("{\\rtf1 x}"),
                   u"writer_Rich_Text_Format"},
        DetectCase{"RtfUpperCase", Detector::Writer, u"writer_Rich_Text_Format", u"",
                   text("{\\RTF1 x}"), u""},
        DetectCase{"WinWord5",
                   Detector::Writer,
                   u"writer_MS_WinWord_5",
                   u"",
                   {0xDB, 0xA5, 0x2D, 0},
                   u"writer_MS_WinWord_5"},
        DetectCase{
            "WinWord5TooShort", Detector::Writer, u"writer_MS_WinWord_5", u"", {0xDB, 0xA5}, u""},
        DetectCase{"WinWord5OtherBytes",
                   Detector::Writer,
                   u"writer_MS_WinWord_5",
                   u"",
                   {0xDB, 0xA5, 0x21},
                   u""},
        DetectCase{"TemplateByExtension", Detector::Writer, Template, u"file:///t/a.DOT",
                   word(false), Template},
        DetectCase{"TemplateByItsBit", Detector::Writer, Template, u"file:///t/a.doc", word(true),
                   Template},
        DetectCase{"TemplateBitClear", Detector::Writer, Template, u"file:///t/a.doc", word(false),
                   u""},
        DetectCase{"TemplateShortDocument", Detector::Writer, Template, u"file:///t/a.doc",
                   word(false, u"0Table", 8), Template},
        DetectCase{"Word97WithTable", Detector::Writer, u"writer_MS_Word_97", u"",
                   word(false, u"0Table"), u"writer_MS_Word_97"},
        DetectCase{"Word97WithoutTable", Detector::Writer, u"writer_MS_Word_97", u"",
                   compound({{u"WordDocument", text("doc")}}), u""},
        DetectCase{"OtherTypeWithWordDocument", Detector::Writer, u"writer_WordPerfect", u"",
                   compound({{u"WordDocument", text("doc")}}), u"writer_WordPerfect"},
        DetectCase{"EmptyTypeName", Detector::Writer, u"", u"", word(false), u""},
        DetectCase{"NotCompound", Detector::Writer, u"writer_MS_Word_97", u"", text("plain"), u""}),
    testsupport::ByName());

TEST(FormatDetectorNamesTest, EachNamesItselfAndItsServices)
{
    struct Names
    {
        Detector detector;
        std::u16string implementation;
        std::vector<std::u16string> services;
    };
    const Names all[] = {
        {Detector::Math,
         u"com.pelzeph.comp.math.FormatDetector",
         {u"com.pelzeph.frame.ExtendedTypeDetection"}},
        {Detector::Draw,
         u"com.pelzeph.comp.draw.FormatDetector",
         {u"com.pelzeph.frame.ExtendedTypeDetection"}},
        {Detector::Writer,
         u"com.pelzeph.comp.writer.FormatDetector",
         {u"com.pelzeph.frame.ExtendedTypeDetection", u"com.pelzeph.text.FormatDetector",
          u"com.pelzeph.text.W4WFormatDetector"}}};
    // The two detectors compared at the end of each round exist at the same time, because
    // temporaries live until the full expression ends. Different addresses therefore do mean
    // different objects.
    for (const Names& names : all)
    {
        // The service information comes from the same object as the detection interface, by a
        // second query on it.
        auto info = Reference<lang::XServiceInfo>::query(make(names.detector));
        ASSERT_TRUE(info.is());
        EXPECT_EQ(names.implementation, info->getImplementationName().view());
        // Copied into a vector so that one comparison covers the number, the text and the order of
        // the services.
        std::vector<std::u16string> services;
        for (const UString& service : info->getSupportedServiceNames())
            services.emplace_back(service.view());
        EXPECT_EQ(names.services, services);
        // Each call of the factory makes a new detector.
        EXPECT_NE(make(names.detector).get(), make(names.detector).get());
    }
}

TEST(FormatDetectorNamesTest, ADescriptorWithoutInputStreamDetectsNothing)
{
    // The InputStream property is there but holds a string, so taking a stream out of it fails.
    // The type name is a real one, which shows that a name alone is not enough for a result.
    Sequence<beans::PropertyValue> descriptor{
        {UString(u"TypeName"), 0, Any(UString(u"writer_MS_Word_97")), 0},
        {UString(u"InputStream"), 0, Any(UString(u"not a stream")), 0}};
    for (Detector detector : {Detector::Math, Detector::Draw, Detector::Writer})
        EXPECT_EQ(u"", make(detector)->detect(descriptor).view());
}

TEST(FormatDetectorNamesTest, AStreamAnsweringMinusOneDetectsNothing)
{
    for (Detector detector : {Detector::Math, Detector::Draw, Detector::Writer})
    {
        // Built anew for each detector, because a NegativeStream gives its text just once and the
        // next detector would otherwise start with -1.
        Sequence<beans::PropertyValue> descriptor{
            {UString(u"TypeName"), 0, Any(UString(u"writer_Rich_Text_Format")), 0},
            {UString(u"InputStream"), 0, Any(Reference<io::XInputStream>(new NegativeStream)), 0}};
        // The same text and type name are detected as RTF when a BytesStream serves them, so it is
        // the -1 that makes the writer detector give up bytes it has already received.
        EXPECT_EQ(u"", make(detector)->detect(descriptor).view());
    }
}

} // namespace
