// The engine's helpers of type detection besides the streams: the property map of a media
// descriptor, graphic format recognition by magic numbers, the graphic filter's and the drawing
// module's filter tables, the filter configuration (recorded for tests) and URL extensions.
//
// Threads: each object belongs to one thread; the tables are constant, the configuration
// serialises itself.
#pragma once

#include "platform/kemo/api/Document.hpp"
#include "platform/kemo/engine/Streams.hpp"

#include <map>
#include <string>
#include <string_view>

// NOLINTBEGIN(readability-identifier-naming): the engine's own names

namespace comphelper
{

/// A descriptor's properties by name.
class KVBOV_API SequenceAsHashMap
{
public:
    explicit SequenceAsHashMap(const kemopp::Sequence<com::pelzeph::beans::PropertyValue>& values);
    /// The value of that name (void when there is none, which it adds).
    kemopp::Any& operator[](std::u16string_view name);
    /// The value as a T, or `fallback` when there is none or it is of another type.
    template <typename T> T getUnpackedValueOrDefault(std::u16string_view name, T fallback) const
    {
        const auto it = _values.find(std::u16string(name));
        return it == _values.end() ? fallback : it->second.getOr(fallback);
    }

private:
    std::map<std::u16string, kemopp::Any> _values;
};

} // namespace comphelper

enum class GraphicFileFormat
{
    NotFound,
    BMP,
    GIF,
    JPG,
    PNG,
    TIF,
    PCD
};

/// Recognises a graphic file by its first bytes (BMP, GIF, JPEG, PNG, TIFF, and Photo CD by
/// its mark at offset 2048); the stream's position is kept. The URL is not needed for these.
class KVBOV_API GraphicDescriptor
{
public:
    GraphicDescriptor(QvStream& stream, const kvt::UString*) : _stream(stream) {}
    bool Detect(bool extendedInfo);
    GraphicFileFormat GetFileFormat() const { return _format; }
    /// "BMP", "GIF", "JPG", "PNG", "TIF", "PCD"; empty for NotFound.
    static std::u16string GetImportFormatShortName(GraphicFileFormat format);

private:
    QvStream& _stream;
    GraphicFileFormat _format = GraphicFileFormat::NotFound;
};

/// The graphic import formats: short names and the engine's type names.
class KVBOV_API GraphicFilter
{
public:
    static constexpr std::uint16_t NotFound = 0xFFFF;
    static GraphicFilter& GetGraphicFilter();
    std::uint16_t GetImportFormatNumberForShortName(std::u16string_view shortName) const;
    /// Empty for an unknown number.
    std::u16string GetImportFormatTypeName(std::uint16_t number) const;
};

struct KVBOV_API QfxFilter
{
    std::u16string name;
    std::u16string typeName;
    std::uint32_t flags;
    const std::u16string& GetTypeName() const { return typeName; }
};

/// A module's filters ("sdraw": the drawing module's graphic imports; others have none).
class KVBOV_API QfxFilterMatcher
{
public:
    explicit QfxFilterMatcher(std::u16string module) : _module(std::move(module)) {}
    /// The filter of that name with every flag of `must` and none of `dont`; null when none.
    const QfxFilter* GetFilter4FilterName(std::u16string_view name, std::uint32_t must,
                                          std::uint32_t dont) const;

private:
    std::u16string _module;
};

/// A node of the engine's filter configuration; writes are recorded (KemoTestControl.hpp).
class KVBOV_API FilterConfigItem
{
public:
    explicit FilterConfigItem(std::u16string path) : _path(std::move(path)) {}
    void WriteInt32(std::u16string_view key, std::int32_t value);

private:
    std::u16string _path;
};

/// A URL, for its file name's extension.
class KVBOV_API INetURLObject
{
public:
    INetURLObject(std::u16string_view url, int encodeMechanism, std::uint16_t encoding);
    /// The last segment's extension after its last ".", decoded; empty when it has none.
    std::u16string getExtension(int segment, bool ignoreFinalSlash, int decodeMechanism,
                                std::uint16_t encoding) const;

private:
    std::string _path; // decoded; empty when the URL did not parse
};

// NOLINTEND(readability-identifier-naming)
