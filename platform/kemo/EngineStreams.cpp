// The engine's byte streams (engine/Streams.hpp): streams over bytes, the medium, and the
// compound-file reader. The reader follows the file's own numbers only where they stay inside
// the file: every sector, chain and directory link is checked, and a cycle ends the chain.

#include "platform/kemo/engine/Streams.hpp"

#include <algorithm>
#include <cstring>

// NOLINTBEGIN(readability-identifier-naming): the engine's own names

namespace
{

// Serves bytes held in memory as a positioned stream, fills such a stream from an input object on
// first use, and reads named streams out of a compound file. QotStorage parses the structure once,
// in its constructor, into sector tables, the mini stream and the root's entries; opening a stream
// later only looks up its name and follows its chain. It keeps a pointer to the source stream and
// reads from it again on each opening, so that stream must outlive the storage.
constexpr std::uint32_t EndOfChain = 0xFFFFFFFE;
// One GiB; GetInStream gives up as soon as it has collected more than this.
constexpr std::uint64_t MaxMediumBytes = std::uint64_t(1) << 30;

// Reads little-endian. A position whose four bytes do not all fit gives 0, so a header field or
// link beyond the data reads as zero.
std::uint32_t le32(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    if (at + 4 > bytes.size())
        return 0;
    // The top byte is widened to unsigned before its shift, because 0x80 or more moved up by 24
    // bits would not fit a signed int.
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::uint16_t le16(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return at + 2 > bytes.size() ? 0 : static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// Changes only a to z; in find, other letters must therefore match exactly.
std::u16string upper(std::u16string text)
{
    for (char16_t& c : text)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
    return text;
}

} // namespace

std::uint64_t QvStream::Seek(std::uint64_t position)
{
    // A position past the end becomes the end, which keeps _position within the bytes for the copy
    // in ReadBytes.
    _position = std::min<std::uint64_t>(position, _bytes.size());
    return _position;
}

std::size_t QvStream::ReadBytes(void* data, std::size_t size)
{
    const std::size_t count = std::min<std::uint64_t>(size, remainingSize());
    if (count)
        std::memcpy(data, _bytes.data() + _position, count);
    _position += count;
    return count;
}

// The size may be at most 4, the length of raw. A short read still uses up the remaining bytes,
// sets the error and gives 0.
std::uint64_t QvStream::readNumber(int size)
{
    std::uint8_t raw[4] = {};
    if (ReadBytes(raw, static_cast<std::size_t>(size)) != static_cast<std::size_t>(size))
    {
        _error = QVSTREAM_READ_ERROR;
        return 0;
    }
    std::uint64_t value = 0;
    // The bytes 0x12 0x34 give 0x3412 in little-endian order and 0x1234 in the other.
    for (int i = 0; i < size; ++i)
        value |= std::uint64_t(raw[_endian == QvEndian::Little ? i : size - 1 - i]) << (8 * i);
    return value;
}

QvStream& QvStream::ReadUChar(std::uint8_t& value)
{
    value = static_cast<std::uint8_t>(readNumber(1));
    return *this;
}

QvStream& QvStream::ReadUInt16(std::uint16_t& value)
{
    value = static_cast<std::uint16_t>(readNumber(2));
    return *this;
}

QvStream& QvStream::ReadUInt32(std::uint32_t& value)
{
    value = static_cast<std::uint32_t>(readNumber(4));
    return *this;
}

// Skips a byte-order mark at the current position: three bytes for UTF-8, two for either order of
// UTF-16. The stream's own byte order stays as it was, and without a mark nothing moves.
bool QvStream::StartReadingUnicodeText(std::uint16_t)
{
    // Past the end this gives -1, which equals no byte, so a short stream has no mark.
    const auto at = [&](std::size_t i)
    { return _position + i < _bytes.size() ? _bytes[_position + i] : -1; };
    std::uint64_t mark = 0;
    if (at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF)
        mark = 3;
    else if ((at(0) == 0xFF && at(1) == 0xFE) || (at(0) == 0xFE && at(1) == 0xFF))
        mark = 2;
    _position += mark;
    return mark != 0;
}

std::string read_uInt8s_ToOString(QvStream& stream, std::size_t count)
{
    // The count is capped by what the stream still holds, so a huge count does not allocate a huge
    // string.
    std::string text(std::min<std::uint64_t>(count, stream.remainingSize()), '\0');
    text.resize(stream.ReadBytes(text.data(), text.size()));
    return text;
}

void QfxMedium::setStreamToLoadFrom(const kemopp::Reference<com::pelzeph::io::XInputStream>& stream,
                                    bool)
{
    _input = stream;
    // Dropping the stream makes the next GetInStream read the new input; a pointer it returned
    // earlier is no longer valid.
    _stream.reset();
}

// Reads the whole input on the first call and answers the same stream afterwards. The medium keeps
// ownership, and without an input the answer is null.
QvStream* QfxMedium::GetInStream()
{
    if (!_input)
        return nullptr;
    if (!_stream)
    {
        std::vector<std::uint8_t> bytes;
        std::uint32_t error = 0;
        try
        {
            kemopp::Sequence<std::int8_t> chunk;
            while (std::int32_t read = _input->readBytes(chunk, 65536))
            {
                if (read < 0)
                    throw com::pelzeph::io::IOException(u"stream answered a negative count");
                const auto* data = reinterpret_cast<const std::uint8_t*>(chunk.begin());
                // Takes the smaller of the reported count and the chunk's real length, so a count
                // that is too large does not read past the chunk.
                bytes.insert(bytes.end(), data, data + std::min(read, chunk.getLength()));
                if (bytes.size() > MaxMediumBytes)
                    throw com::pelzeph::io::IOException(u"stream too long");
            }
        }
        catch (const tzn::kemo::Exception&)
        {
            // A partial read is not handed on: the stream is empty and carries the error. As it is
            // kept like a good one, later calls do not read again.
            bytes.clear();
            error = QVSTREAM_READ_ERROR;
        }
        _stream = std::make_unique<QvStream>(std::move(bytes), error);
    }
    return _stream.get();
}

QotStorage::QotStorage(QvStream& stream, bool) : _stream(&stream)
{
    if (stream.GetError() == 0 && read(stream.bytes()))
        _error = 0;
    else
        _entries.clear(); // a damaged file holds nothing
}

// Collects the sector numbers from start up to the end mark. A chain without repeats has at most
// as many links as the table has entries, so a longer one must be a cycle. The limit is checked
// besides, because a table can describe more sectors than the data holds.
bool QotStorage::chain(const std::vector<std::uint32_t>& table, std::uint32_t start,
                       std::uint64_t limit, std::vector<std::uint32_t>& sectors) const
{
    sectors.clear();
    for (std::uint32_t sector = start; sector != EndOfChain; sector = table[sector])
    {
        if (sector >= table.size() || sectors.size() >= table.size() || sector >= limit)
            return false; // outside the table, or a cycle
        sectors.push_back(sector);
    }
    return true;
}

// A stream shorter than _cutoff lies in 64-byte pieces of the mini stream and is followed through
// _miniFat; a longer one lies in the file's own sectors and is followed through _fat.
bool QotStorage::readChain(const std::vector<std::uint8_t>& file, std::uint32_t start,
                           std::uint64_t size, std::vector<std::uint8_t>& out) const
{
    const bool mini = size < _cutoff;
    const std::uint64_t sectorSize = mini ? 64 : std::uint64_t(1) << _sectorShift;
    const std::vector<std::uint8_t>& source = mini ? _miniStream : file;
    // The header takes the place of one sector: a file of 5120 bytes with 512-byte sectors has 10
    // - 1 = 9 of them for data.
    const std::uint64_t sectors = mini ? _miniStream.size() / 64 : file.size() / sectorSize - 1;
    std::vector<std::uint32_t> list;
    out.clear();
    if (size == 0)
        return true;
    // The chain may be longer than the size needs but not shorter; 1000 bytes need two sectors of
    // 512.
    if (!chain(mini ? _miniFat : _fat, start, sectors, list) || list.size() * sectorSize < size)
        return false;
    for (std::uint32_t sector : list)
    {
        // Regular sector 0 follows the header and so starts one sector into the file, whereas mini
        // sector 0 starts at 0.
        const std::uint64_t at = (mini ? sector : sector + std::uint64_t(1)) * sectorSize;
        // The last sector is taken in part: 1000 bytes are 512 and then 488.
        const std::uint64_t take = std::min(sectorSize, size - out.size());
        out.insert(out.end(), source.begin() + static_cast<std::ptrdiff_t>(at),
                   source.begin() + static_cast<std::ptrdiff_t>(at + take));
        if (out.size() == size)
            break;
    }
    return true;
}

bool QotStorage::read(const std::vector<std::uint8_t>& file)
{
    static const std::uint8_t Magic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (file.size() < 512 || !std::equal(Magic, Magic + 8, file.begin()) ||
        le16(file, 28) != 0xFFFE)
        return false;
    // A shift of 9 means sectors of 512 bytes, 12 means 4096.
    _sectorShift = le16(file, 30);
    if (_sectorShift != 9 && _sectorShift != 12)
        return false;
    const std::uint32_t sectorSize = 1u << _sectorShift;
    if (file.size() / sectorSize < 2)
        return false;
    const std::uint64_t sectorCount = file.size() / sectorSize - 1;
    _cutoff = le32(file, 56);

    // The FAT: its sectors from the header's list, then from the DIFAT chain.
    const std::uint32_t fatSectors = le32(file, 44);
    // Checked before the list is built, so a wild count cannot make fatList outgrow the file.
    if (fatSectors > sectorCount)
        return false;
    std::vector<std::uint32_t> fatList;
    // The header has room for 109 sector numbers from byte 76, which ends exactly at byte 512.
    for (std::uint32_t i = 0; i < 109 && fatList.size() < fatSectors; ++i)
        fatList.push_back(le32(file, 76 + 4 * i));
    // The count in seen ends a DIFAT chain that runs in a circle; the list is then too short and
    // the file is refused below.
    for (std::uint32_t difat = le32(file, 68), seen = 0;
         fatList.size() < fatSectors && difat != EndOfChain && seen++ < sectorCount;)
    {
        if (difat >= sectorCount)
            return false;
        const std::uint64_t at = (difat + std::uint64_t(1)) * sectorSize;
        // The last four bytes of a DIFAT sector link to the next one, so a 512-byte sector gives
        // 127 numbers, not 128.
        for (std::uint32_t i = 0; i + 1 < sectorSize / 4 && fatList.size() < fatSectors; ++i)
            fatList.push_back(le32(file, at + 4 * i));
        difat = le32(file, at + sectorSize - 4);
    }
    if (fatList.size() != fatSectors)
        return false;
    _fat.clear();
    for (std::uint32_t sector : fatList)
    {
        if (sector >= sectorCount)
            return false;
        for (std::uint32_t i = 0; i < sectorSize / 4; ++i)
            _fat.push_back(le32(file, (sector + std::uint64_t(1)) * sectorSize + 4 * i));
    }

    // The directory, its root entry and the mini stream.
    std::vector<std::uint32_t> directorySectors;
    if (!chain(_fat, le32(file, 48), sectorCount, directorySectors) || directorySectors.empty())
        return false;
    std::vector<std::uint8_t> directory;
    for (std::uint32_t sector : directorySectors)
        directory.insert(directory.end(),
                         file.begin() + static_cast<std::ptrdiff_t>((sector + 1ull) * sectorSize),
                         file.begin() + static_cast<std::ptrdiff_t>((sector + 2ull) * sectorSize));
    const std::size_t entryCount = directory.size() / 128;
    const auto entryAt = [&](std::size_t index)
    {
        const std::size_t at = index * 128;
        // The length field counts bytes including the closing zero: 22 bytes are 11 units, of
        // which the loop below keeps 10.
        const std::size_t length = std::min<std::size_t>(le16(directory, at + 64), 64) / 2;
        // With 512-byte sectors only the low 32 bits of the size are used; the upper half counts
        // only with 4096-byte sectors.
        Entry entry{std::u16string(), directory[at + 66], le32(directory, at + 116),
                    _sectorShift == 9 ? le32(directory, at + 120)
                                      : le32(directory, at + 120) |
                                            std::uint64_t(le32(directory, at + 124)) << 32};
        for (std::size_t i = 0; i + 1 < length; ++i)
            entry.name.push_back(static_cast<char16_t>(le16(directory, at + 2 * i)));
        return entry;
    };
    // Entry 0 has to be the root, type 5; its start and size describe the mini stream.
    const Entry root = entryAt(0);
    if (root.type != 5)
        return false;
    std::vector<std::uint32_t> miniFatSectors;
    // With a mini FAT count of 0 the start sector is not followed, and the mini FAT stays empty.
    if (le32(file, 64) && !chain(_fat, le32(file, 60), sectorCount, miniFatSectors))
        return false;
    _miniFat.clear();
    for (std::uint32_t sector : miniFatSectors)
        for (std::uint32_t i = 0; i < sectorSize / 4; ++i)
            _miniFat.push_back(le32(file, (sector + std::uint64_t(1)) * sectorSize + 4 * i));
    const std::uint32_t cutoff = _cutoff;
    _cutoff = 0; // the mini stream itself lies in regular sectors
    const bool miniRead = readChain(file, root.start, root.size, _miniStream);
    _cutoff = cutoff;
    if (!miniRead)
        return false;

    // The root's children: the tree below the root's child, through both siblings.
    std::vector<std::uint32_t> pending{le32(directory, 76)};
    // An entry reached twice marks the file as damaged, which also makes sure that the walk ends.
    std::vector<bool> visited(entryCount);
    while (!pending.empty())
    {
        const std::uint32_t index = pending.back();
        pending.pop_back();
        if (index == 0xFFFFFFFF)
            continue;
        if (index >= entryCount || visited[index])
            return false;
        visited[index] = true;
        // An entry that is itself a storage is listed, but its child link is not followed, so what
        // lies inside it cannot be found by name.
        _entries.push_back(entryAt(index));
        pending.push_back(le32(directory, index * 128 + 68));
        pending.push_back(le32(directory, index * 128 + 72));
    }
    return true;
}

const QotStorage::Entry* QotStorage::find(const std::u16string& name) const
{
    const std::u16string wanted = upper(name);
    for (const Entry& entry : _entries)
        if (upper(entry.name) == wanted)
            return &entry;
    return nullptr;
}

bool QotStorage::IsStream(const std::u16string& name) const
{
    const Entry* entry = find(name);
    return entry && entry->type == 2;
}

bool QotStorage::IsContained(const std::u16string& name) const
{
    return find(name) != nullptr;
}

// The result holds its own copy of the content, so reading it does not move the source stream. A
// missing name, an entry other than a stream and a broken chain all give null.
std::unique_ptr<QvStream> QotStorage::OpenQotStream(const std::u16string& name, int) const
{
    const Entry* entry = find(name);
    std::vector<std::uint8_t> bytes;
    if (_error || !entry || entry->type != 2 ||
        !readChain(_stream->bytes(), entry->start, entry->size, bytes))
        return nullptr;
    return std::make_unique<QvStream>(std::move(bytes));
}

// NOLINTEND(readability-identifier-naming)
