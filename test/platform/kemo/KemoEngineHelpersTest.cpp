// The engine's helpers of type detection: streams over bytes, the medium, the compound-file
// reader over files of the test writer and over damaged ones, graphic formats, filter tables,
// URL extensions and the descriptor's property map.

#include "platform/kemo/KemoTestControl.hpp"
#include "platform/kemo/engine/Filters.hpp"
#include "platform/kemo/kemopp/Implementation.hpp"

#include "test/CaseNames.hpp"
#include "test/platform/kemo/CompoundFileWriter.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace
{

using com::pelzeph::io::XInputStream;
using kemopp::Any;
using kemopp::Reference;
using kemopp::Sequence;
using kvt::UString;

// The length comes from the view, so zero bytes inside the text are copied too. A plain literal,
// however, becomes a view only up to its first zero byte; text that holds one needs a std::string
// with an explicit length, as in the TIF case below.
std::vector<std::uint8_t> bytesOf(std::string_view text)
{
    return {text.begin(), text.end()};
}

TEST(KemoEngineHelpersTest, StreamReadsNumbersInItsByteOrderAndReportsShortReads)
{
    // Five bytes are two 16-bit reads and one byte over, so the later 32-bit read finds data, but
    // too little of it.
    QvStream stream({0x01, 0x02, 0x03, 0x04, 0x05});
    std::uint16_t word = 0;
    std::uint32_t longWord = 0;
    // Nothing has set a byte order yet, so this also fixes the default: 01 02 reads as 0x0201, low
    // byte first. After the switch to big endian, 03 04 reads as 0x0304.
    stream.ReadUInt16(word);
    EXPECT_EQ(0x0201, word);
    stream.SetEndian(QvEndian::Big);
    stream.ReadUInt16(word);
    EXPECT_EQ(0x0304, word);
    EXPECT_EQ(0u, stream.GetError());
    stream.ReadUInt32(longWord);
    EXPECT_EQ(0u, longWord);
    EXPECT_EQ(QVSTREAM_READ_ERROR, stream.GetError());
    // A seek past the end stops at the end and returns where it stopped, here 5 for a request of
    // 99.
    EXPECT_EQ(5u, stream.Seek(99));
    EXPECT_EQ(0u, stream.remainingSize());

    // The text starts with the three bytes of the UTF-8 byte order mark. The check for Unicode
    // text steps over them, so the next read begins at "hello".
    QvStream text(bytesOf("\xEF\xBB\xBFhello"));
    EXPECT_TRUE(text.StartReadingUnicodeText(0));
    EXPECT_EQ("hel", read_uInt8s_ToOString(text, 3));
    // The position is now behind "hel", where no mark stands, so the same call answers false.
    EXPECT_FALSE(text.StartReadingUnicodeText(0));
}

/// An input stream over bytes, read in pieces of at most `piece` bytes; or one that fails.
class BytesStream : public kemopp::WeakImplHelper<XInputStream>
{
public:
    BytesStream(std::vector<std::uint8_t> bytes, bool fails = false)
        : _bytes(std::move(bytes)), _fails(fails)
    {
    }
    std::int32_t readBytes(Sequence<std::int8_t>& data, std::int32_t count) override
    {
        // The failure comes as an exception and leaves `data` untouched, so the medium has to
        // catch it and turn it into a stream error.
        if (_fails)
            throw com::pelzeph::io::IOException(u"unreadable");
        // Returns at most 7 bytes however many are asked for: 16 bytes arrive as 7, 7 and 2, then
        // 0 at the end. A reader that took the first short count for the end would lose the rest.
        const std::size_t n = std::min<std::size_t>({std::size_t(count), _bytes.size() - _at, 7});
        data = Sequence<std::int8_t>(reinterpret_cast<const std::int8_t*>(_bytes.data() + _at),
                                     static_cast<std::int32_t>(n));
        // Grows by no more than what was left, so `_at` never passes the size and the subtraction
        // above cannot wrap around.
        _at += n;
        return static_cast<std::int32_t>(n);
    }

private:
    std::vector<std::uint8_t> _bytes;
    std::size_t _at = 0;
    bool _fails;
};

TEST(KemoEngineHelpersTest, MediumReadsTheWholeInputStreamOrReportsItsFailure)
{
    QfxMedium none;
    EXPECT_EQ(nullptr, none.GetInStream());
    QfxMedium medium;
    medium.setStreamToLoadFrom(new BytesStream(bytesOf("sixteen bytes...")), true);
    ASSERT_NE(nullptr, medium.GetInStream());
    // All 16 bytes are still to be read, so the medium has joined the pieces and left its stream
    // at the start.
    EXPECT_EQ(16u, medium.GetInStream()->remainingSize());
    QfxMedium failing;
    failing.setStreamToLoadFrom(new BytesStream({}, true), true);
    // A failed source still gives a stream, not null as for a medium without a source; the error
    // is kept in that stream.
    EXPECT_EQ(QVSTREAM_READ_ERROR, failing.GetInStream()->GetError());
}

TEST(KemoEngineHelpersTest, StorageReadsSmallAndLargeStreamsAndStoragesAtItsRoot)
{
    // In the compound file format, streams under 4096 bytes lie in the mini stream and longer ones
    // have sector chains of their own. The 4 bytes of "Small" and these 10000 bytes cover both
    // ways of reading.
    std::vector<std::uint8_t> large(10000);
    // The factor 7 is odd, so the low bytes run through all 256 values before they repeat, and
    // data shifted by fewer than 256 bytes would not compare equal.
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<std::uint8_t>(i * 7);
    QvStream file(kemotest::compoundFile(
        {{u"Small", bytesOf("tiny")}, {u"Large", large}, {u"Folder", {}, true}, {u"Empty", {}}}));
    const QotStorage storage(file, false);
    ASSERT_EQ(0u, storage.GetError());
    EXPECT_TRUE(storage.IsStream(u"small")); // any case
    // A storage counts as contained but not as a stream, and opening it as a stream below gives
    // null, just as for a missing name.
    EXPECT_FALSE(storage.IsStream(u"Folder"));
    EXPECT_TRUE(storage.IsContained(u"Folder"));
    EXPECT_FALSE(storage.IsContained(u"Missing"));
    EXPECT_EQ(bytesOf("tiny"), storage.OpenQotStream(u"Small", 261)->bytes());
    EXPECT_EQ(large, storage.OpenQotStream(u"Large", 261)->bytes());
    // An empty stream opens as a real stream with nothing to read. Null is kept for names that are
    // no stream.
    EXPECT_EQ(0u, storage.OpenQotStream(u"Empty", 261)->remainingSize());
    EXPECT_EQ(nullptr, storage.OpenQotStream(u"Folder", 261));
    EXPECT_EQ(nullptr, storage.OpenQotStream(u"Missing", 261));
}

struct Damage
{
    const char* name;
    // Edits the image in place and may change its length, as the Truncated case does.
    std::function<void(std::vector<std::uint8_t>&)> apply;
};

class KemoStorageDamageTest : public testing::TestWithParam<Damage>
{
};

TEST_P(KemoStorageDamageTest, IsAFormatErrorAndNothingMore)
{
    // The image is intact until the damage is applied, and it holds one stream below and one above
    // the mini stream limit, so each case breaks one thing in an otherwise good file.
    std::vector<std::uint8_t> bytes = kemotest::compoundFile(
        {{u"Small", bytesOf("tiny")}, {u"Large", std::vector<std::uint8_t>(5000, 1)}});
    GetParam().apply(bytes);
    QvStream file(bytes);
    const QotStorage storage(file, false);
    EXPECT_EQ(QVSTREAM_FORMAT_ERROR, storage.GetError());
    // After a format error the storage answers as if it were empty, even where the damage has left
    // the directory entry of "Small" intact.
    EXPECT_FALSE(storage.IsContained(u"Small"));
}

// Writes in the byte order of the host, which must be little endian to match the file format.
// Offsets are not checked: all four bytes have to lie inside the vector.
const auto put32 = [](std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value)
{ std::memcpy(bytes.data() + at, &value, 4); };

// The offsets follow the file's layout: the header takes 512 bytes, so sector n starts at 512 * (1
// + n), and directory entries are 128 bytes long. The root is entry 0, hence + 66 alone for its
// type, while 2 * 128 + 72 lies in entry 2. Reading only b[48] takes the low byte of the
// directory's sector number, so the directory must lie within the first 256 sectors.
INSTANTIATE_TEST_SUITE_P(
    Files, KemoStorageDamageTest,
    testing::Values(Damage{"NotACompoundFile", [](auto& b) { b[0] = 'X'; }},
                    Damage{"Truncated", [](auto& b) { b.resize(600); }},
                    Damage{"BadSectorSize", [](auto& b) { b[30] = 10; }},
                    Damage{"TooManyFatSectors", [](auto& b) { put32(b, 44, 1000000); }},
                    Damage{"FatSectorOutside", [](auto& b) { put32(b, 76, 5000); }},
                    Damage{"DirectoryOutside", [](auto& b) { put32(b, 48, 4000); }},
                    Damage{"DirectoryCycle",
                           [](auto& b)
                           {
                               // The FAT entry of the directory sector points back to itself.
                               const std::uint32_t dir = b[48];
                               // The table directly follows the header with 4 bytes per sector, so
                               // the entry of sector 3, say, is at 512 + 12. A chain that leads
                               // back to itself must end in an error, not in an endless loop.
                               put32(b, 512 + 4 * dir, dir);
                           }},
                    Damage{"RootNotARoot", [](auto& b) { b[512 * (1 + b[48]) + 66] = 2; }},
                    Damage{"SiblingLoop",
                           [](auto& b)
                           {
                               // The second entry names the first as its sibling again.
                               put32(b, 512 * (1 + b[48]) + 2 * 128 + 72, 1);
                           }}),
    testsupport::ByName());

TEST(KemoEngineHelpersTest, GraphicFormatsAreKnownByTheirFirstBytes)
{
    const auto detect = [](std::vector<std::uint8_t> bytes)
    {
        QvStream stream(std::move(bytes));
        GraphicDescriptor descriptor(stream, nullptr);
        // The result of the call is not looked at: data of no known format shows as an empty short
        // name, as in the "plain text" case.
        descriptor.Detect(false);
        return GraphicDescriptor::GetImportFormatShortName(descriptor.GetFileFormat());
    };
    EXPECT_EQ(u"PNG", detect({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}));
    EXPECT_EQ(u"GIF", detect(bytesOf("GIF89a")));
    EXPECT_EQ(u"JPG", detect({0xFF, 0xD8, 0xFF, 0xE0}));
    // The explicit length 4 keeps the zero byte that belongs to the signature; without it the text
    // would end after "II*".
    EXPECT_EQ(u"TIF", detect(bytesOf(std::string("II*\0", 4))));
    // The mark of this format stands at offset 2048 and not at the start, so the detector has to
    // look that far into the stream.
    std::vector<std::uint8_t> photoCd(2048, 0);
    photoCd.insert(photoCd.end(), {'P', 'C', 'D', '_', 'I', 'P', 'I'});
    EXPECT_EQ(u"PCD", detect(photoCd));
    EXPECT_EQ(u"", detect(bytesOf("plain text")));

    const GraphicFilter& filter = GraphicFilter::GetGraphicFilter();
    EXPECT_EQ(u"png_Portable_Network_Graphic",
              filter.GetImportFormatTypeName(filter.GetImportFormatNumberForShortName(u"PNG")));
    // An unknown short name still gives a number that can be passed on, and the type name for it
    // is empty instead of an error.
    EXPECT_EQ(u"",
              filter.GetImportFormatTypeName(filter.GetImportFormatNumberForShortName(u"XYZ")));
    const QfxFilterMatcher draw(u"sdraw");
    EXPECT_NE(nullptr, draw.GetFilter4FilterName(u"png_Portable_Network_Graphic", 0, 0x60000));
    // Both lookups pass the same flags, so the name alone decides: a filter name that is missing
    // from this module's table gives null.
    EXPECT_EQ(nullptr, draw.GetFilter4FilterName(u"tif_Tag_Image_File", 0, 0x60000));
    EXPECT_EQ(nullptr, QfxFilterMatcher(u"swriter").GetFilter4FilterName(u"jpg_JPEG", 0, 0));
}

TEST(KemoEngineHelpersTest, UrlExtensionsAndDescriptorProperties)
{
    const auto extension = [](std::u16string_view url)
    { return INetURLObject(url, 1, 76).getExtension(-1, true, 1, 76); };
    // The extension keeps its case, and only the last dot of the last segment counts, not the one
    // in the folder "a.b".
    EXPECT_EQ(u"DOT", extension(u"file:///tmp/a.b/Report.DOT"));
    // The escape %2E is decoded before the dot is looked for, and the slash at the end does not
    // hide the name before it.
    EXPECT_EQ(u"cgm", extension(u"file:///tmp/x%2Ecgm/"));
    EXPECT_EQ(u"", extension(u"file:///tmp/a.b/noextension"));
    EXPECT_EQ(u"", extension(u""));

    comphelper::SequenceAsHashMap map(Sequence<com::pelzeph::beans::PropertyValue>{
        {UString(u"URL"), 0, Any(UString(u"u")), 0},
        {UString(u"Count"), 0, Any(std::int32_t(3)), 0}});
    EXPECT_EQ(u"u", map.getUnpackedValueOrDefault(u"URL", UString()).view());
    // "Count" is present but holds a number, so asking for a string gives the default, exactly as
    // for a missing name. No exception tells the two apart.
    EXPECT_EQ(u"none", map.getUnpackedValueOrDefault(u"Count", UString(u"none")).view());
    EXPECT_EQ(u"none", map.getUnpackedValueOrDefault(u"Missing", UString(u"none")).view());
    EXPECT_FALSE(map[u"Missing"].hasValue());
}

} // namespace
