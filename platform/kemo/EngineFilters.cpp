// The engine's helpers of type detection (engine/Filters.hpp).

#include "platform/kemo/KemoTestControl.hpp"
#include "platform/kemo/engine/Filters.hpp"

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <algorithm>
#include <cstring>
#include <mutex>

// NOLINTBEGIN(readability-identifier-naming): the engine's own names

namespace
{

// Recognises graphic formats from the bytes of a stream and translates between a format's value,
// its short name and its type name through one shared table. Detection yields a format value, its
// short name leads to a table index, and that index gives the type name under which a drawing
// filter can be looked up. Beside this, the code takes paths and extensions out of URLs and
// records configuration writes in a process-wide list, guarded by a mutex, which tests read and
// clear.
struct ImportFormat
{
    GraphicFileFormat format;
    const char16_t* shortName;
    const char16_t* typeName;
};

// The position in this array is the import format number, so reordering it changes the numbers
// handed out; TIF, for one, is number 4.
const ImportFormat ImportFormats[] = {
    {GraphicFileFormat::BMP, u"BMP", u"bmp_MS_Windows"},
    {GraphicFileFormat::GIF, u"GIF", u"gif_Graphics_Interchange"},
    {GraphicFileFormat::JPG, u"JPG", u"jpg_JPEG"},
    {GraphicFileFormat::PNG, u"PNG", u"png_Portable_Network_Graphic"},
    {GraphicFileFormat::TIF, u"TIF", u"tif_Tag_Image_File"},
    {GraphicFileFormat::PCD, u"PCD", u"pcd_Photo_CD_Base"},
};

// The drawing module's graphic imports; 0x20000: not offered for import here.
const QfxFilter DrawFilters[] = {
    {u"bmp_MS_Windows", u"bmp_MS_Windows", 0x1},
    {u"jpg_JPEG", u"jpg_JPEG", 0x1},
    {u"png_Portable_Network_Graphic", u"png_Portable_Network_Graphic", 0x1},
    {u"tif_Tag_Image_File", u"tif_Tag_Image_File", 0x20001},
    {u"pcd_Photo_CD_Base", u"pcd_Photo_CD_Base", 0x1},
};

std::mutex configMutex;
std::vector<kemotest::ConfigWrite> configWrites;

} // namespace

namespace comphelper
{

SequenceAsHashMap::SequenceAsHashMap(
    const kemopp::Sequence<com::pelzeph::beans::PropertyValue>& values)
{
    // A name that occurs twice keeps its last value, since each assignment overwrites the one
    // before.
    for (const auto& value : values)
        _values[std::u16string(value.Name.view())] = value.Value;
}

kemopp::Any& SequenceAsHashMap::operator[](std::u16string_view name)
{
    // Asking for an absent name inserts it with a default value, so even a read can grow the map.
    return _values[std::u16string(name)];
}

} // namespace comphelper

// Looks at the stream's bytes directly and leaves its position alone. The answer stays in _format,
// which is reset first so that a second call does not keep the result of an earlier one.
bool GraphicDescriptor::Detect(bool)
{
    const std::vector<std::uint8_t>& bytes = _stream.bytes();
    const auto starts = [&](std::size_t at, std::initializer_list<std::uint8_t> magic)
    {
        // The size is compared first, so a short stream simply does not match; the PCD mark at
        // 2048 needs at least 2055 bytes.
        return bytes.size() >= at + magic.size() &&
               std::equal(magic.begin(), magic.end(), bytes.begin() + at);
    };
    _format = GraphicFileFormat::NotFound;
    if (starts(0, {'B', 'M'}) && bytes.size() >= 26)
        _format = GraphicFileFormat::BMP;
    else if (starts(0, {'G', 'I', 'F', '8', '7', 'a'}) || starts(0, {'G', 'I', 'F', '8', '9', 'a'}))
        _format = GraphicFileFormat::GIF;
    else if (starts(0, {0xFF, 0xD8, 0xFF}))
        _format = GraphicFileFormat::JPG;
    else if (starts(0, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}))
        _format = GraphicFileFormat::PNG;
    else if (starts(0, {'I', 'I', 0x2A, 0}) || starts(0, {'M', 'M', 0, 0x2A}))
        _format = GraphicFileFormat::TIF;
    else if (starts(2048, {'P', 'C', 'D', '_', 'I', 'P', 'I'}))
        _format = GraphicFileFormat::PCD;
    return _format != GraphicFileFormat::NotFound;
}

std::u16string GraphicDescriptor::GetImportFormatShortName(GraphicFileFormat format)
{
    for (const ImportFormat& known : ImportFormats)
        if (known.format == format)
            return known.shortName;
    return {};
}

GraphicFilter& GraphicFilter::GetGraphicFilter()
{
    static GraphicFilter filter;
    return filter;
}

// The comparison is exact, so "jpg" does not find "JPG" and gives NotFound.
std::uint16_t GraphicFilter::GetImportFormatNumberForShortName(std::u16string_view shortName) const
{
    for (std::uint16_t i = 0; i < std::size(ImportFormats); ++i)
        if (ImportFormats[i].shortName == shortName)
            return i;
    return NotFound;
}

std::u16string GraphicFilter::GetImportFormatTypeName(std::uint16_t number) const
{
    // Any number past the table, 6 or more, gives an empty name.
    return number < std::size(ImportFormats) ? ImportFormats[number].typeName : u"";
}

// All bits of must have to be set and no bit of dont may be. With dont 0x20000 the tif filter is
// passed over, because 0x20001 shares that bit, while png with 0x1 is found.
const QfxFilter* QfxFilterMatcher::GetFilter4FilterName(std::u16string_view name,
                                                        std::uint32_t must,
                                                        std::uint32_t dont) const
{
    if (_module != u"sdraw")
        return nullptr;
    for (const QfxFilter& filter : DrawFilters)
        if (filter.name == name && (filter.flags & must) == must && (filter.flags & dont) == 0)
            return &filter;
    return nullptr;
}

void FilterConfigItem::WriteInt32(std::u16string_view key, std::int32_t value)
{
    std::lock_guard<std::mutex> lock(configMutex);
    configWrites.push_back({_path, std::u16string(key), value});
}

// A URL that Poco cannot parse leaves the path empty, and getExtension then answers an empty text.
INetURLObject::INetURLObject(std::u16string_view url, int, std::uint16_t)
{
    try
    {
        _path = Poco::URI(kvt::UString(url).toUtf8().cStr()).getPath();
    }
    catch (const Poco::Exception&)
    {
        _path.clear();
    }
}

std::u16string INetURLObject::getExtension(int, bool ignoreFinalSlash, int, std::uint16_t) const
{
    std::string_view path = _path;
    if (ignoreFinalSlash && path.ends_with('/'))
        path.remove_suffix(1);
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole path.
    path = path.substr(path.rfind('/') + 1);
    // Only the last segment is searched, so a dot in a folder name does not count: /a.b/c has no
    // extension and /a/x.tar.gz gives gz.
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    return std::u16string(kvt::UString::fromUtf8(path.substr(dot + 1)).view());
}

namespace kemotest
{

std::vector<ConfigWrite> filterConfigWritesForTest()
{
    std::lock_guard<std::mutex> lock(configMutex);
    return configWrites;
}

void clearFilterConfigWritesForTest()
{
    std::lock_guard<std::mutex> lock(configMutex);
    configWrites.clear();
}

} // namespace kemotest

// NOLINTEND(readability-identifier-naming)
