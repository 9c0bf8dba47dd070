// A writer of OLE compound files for tests (header only): version 3, 512-byte sectors, small
// streams in the mini stream, every entry at the root. Not part of the runtime.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace kemotest
{

// Builds a whole compound file in memory from a flat list of named streams and storages. The
// writer first sorts the entries and splits their data by size, then counts the sectors each part
// needs, and only then assigns sector numbers and fills the bytes. The sizes must be final before
// the FAT is laid out, because the FAT also has to describe its own sectors. Start sectors
// recorded during layout are later written into the directory, which is how a reader finds each
// stream.
struct CompoundEntry
{
    std::u16string name;
    std::vector<std::uint8_t> data;
    bool storage = false;
};

inline std::vector<std::uint8_t> compoundFile(std::vector<CompoundEntry> entries)
{
    constexpr std::uint32_t Sector = 512;
    constexpr std::uint32_t End = 0xFFFFFFFE;
    constexpr std::uint32_t Free = 0xFFFFFFFF;
    // Folds ASCII letters only; other characters compare by their code unit.
    const auto upper = [](std::u16string text)
    {
        for (char16_t& c : text)
            c = c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
        return text;
    };
    // Directory siblings are ordered by name length first, then by upper-cased name, so "b" comes
    // before "AA". The right-sibling chain written at the end depends on this order, as a reader
    // may search it like a binary tree.
    std::sort(entries.begin(), entries.end(),
              [&](const auto& a, const auto& b)
              {
                  return a.name.size() != b.name.size() ? a.name.size() < b.name.size()
                                                        : upper(a.name) < upper(b.name);
              });
    const auto sectorsOf = [](std::size_t bytes, std::size_t size)
    { return static_cast<std::uint32_t>((bytes + size - 1) / size); };

    // Small streams in the mini stream, large ones in sectors of their own.
    std::vector<std::uint8_t> mini;
    std::vector<std::uint32_t> miniFat;
    std::vector<std::uint32_t> starts(entries.size(), End);
    std::vector<std::uint32_t> bigSectors;
    std::uint32_t bigTotal = 0;
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        const auto& data = entries[i].data;
        if (entries[i].storage || data.empty())
            continue;
        if (data.size() < 4096)
        {
            const std::uint32_t first = static_cast<std::uint32_t>(miniFat.size());
            const std::uint32_t count = sectorsOf(data.size(), 64);
            // Each mini sector points to the next and the last holds End. A first stream of 100
            // bytes takes two: miniFat becomes {1, End} and mini is padded to 128 bytes, so the
            // next stream starts at mini sector 2.
            for (std::uint32_t s = 0; s < count; ++s)
                miniFat.push_back(s + 1 < count ? first + s + 1 : End);
            starts[i] = first;
            mini.insert(mini.end(), data.begin(), data.end());
            mini.resize(miniFat.size() * 64);
        }
        else
            bigTotal += sectorsOf(data.size(), Sector);
    }
    const std::uint32_t directory = sectorsOf((entries.size() + 1) * 128, Sector);
    const std::uint32_t miniFatSectors = sectorsOf(miniFat.size() * 4, Sector);
    const std::uint32_t miniSectors = sectorsOf(mini.size(), Sector);
    const std::uint32_t data = directory + miniFatSectors + miniSectors + bigTotal;
    // One FAT sector holds 128 entries and must cover the FAT itself too: 127 data sectors fit
    // with one FAT sector, while 128 need two.
    std::uint32_t fatSectors = 1;
    while (fatSectors * (Sector / 4) < fatSectors + data)
        ++fatSectors;

    std::vector<std::uint32_t> fat(fatSectors * (Sector / 4), Free);
    std::uint32_t next = 0;
    for (std::uint32_t s = 0; s < fatSectors; ++s)
        fat[next++] = 0xFFFFFFFD;
    // Chains the next `count` sectors in the FAT and returns the first, or End for an empty
    // region. All calls together must take exactly `data` sectors, the number the FAT and the file
    // are sized for.
    const auto region = [&](std::uint32_t count)
    {
        const std::uint32_t first = count ? next : End;
        for (std::uint32_t s = 0; s < count; ++s, ++next)
            fat[next] = s + 1 < count ? next + 1 : End;
        return first;
    };
    const std::uint32_t directoryStart = region(directory);
    const std::uint32_t miniFatStart = region(miniFatSectors);
    const std::uint32_t miniStart = region(miniSectors);
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (!entries[i].storage && entries[i].data.size() >= 4096)
            starts[i] = region(sectorsOf(entries[i].data.size(), Sector));

    std::vector<std::uint8_t> file((1 + fatSectors + data) * Sector, 0);
    const auto put32 = [&](std::size_t at, std::uint32_t value)
    {
        for (int b = 0; b < 4; ++b)
            file[at + b] = static_cast<std::uint8_t>(value >> (8 * b));
    };
    const auto put16 = [&](std::size_t at, std::uint16_t value)
    {
        file[at] = static_cast<std::uint8_t>(value);
        file[at + 1] = static_cast<std::uint8_t>(value >> 8);
    };
    // The header fills the first 512 bytes, so sector 0 starts at offset 512.
    const auto at = [&](std::uint32_t sector) { return (sector + std::size_t(1)) * Sector; };
    const std::uint8_t magic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::copy(magic, magic + 8, file.begin());
    put16(24, 0x3E);
    put16(26, 3);
    put16(28, 0xFFFE);
    // Sizes are stored as shifts: 1 << 9 is 512 and, below, 1 << 6 is 64.
    put16(30, 9);
    put16(32, 6);
    put32(44, fatSectors);
    put32(48, directoryStart);
    // The stream size limit for the mini stream; it must match the 4096 used to split the data
    // above, or readers look in the wrong place.
    put32(56, 4096);
    put32(60, miniFatStart);
    put32(64, miniFatSectors);
    put32(68, End);
    // The FAT occupies sectors 0 upwards, so entry i is simply i. No further list follows, which
    // limits a file to 109 FAT sectors.
    for (std::uint32_t i = 0; i < 109; ++i)
        put32(76 + 4 * i, i < fatSectors ? i : Free);
    for (std::size_t i = 0; i < fat.size(); ++i)
        put32(at(0) + 4 * i, fat[i]);
    for (std::size_t i = 0; i < miniFat.size(); ++i)
        put32(at(miniFatStart) + 4 * i, miniFat[i]);
    std::copy(mini.begin(), mini.end(), file.begin() + static_cast<std::ptrdiff_t>(at(miniStart)));
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (!entries[i].storage && entries[i].data.size() >= 4096)
            std::copy(entries[i].data.begin(), entries[i].data.end(),
                      file.begin() + static_cast<std::ptrdiff_t>(at(starts[i])));

    // The directory: the root, then the entries, each the right sibling of the one before.
    const auto entry = [&](std::size_t index, const std::u16string& name, std::uint8_t type,
                           std::uint32_t right, std::uint32_t child, std::uint32_t start,
                           std::uint32_t size)
    {
        const std::size_t base = at(directoryStart) + index * 128;
        for (std::size_t c = 0; c < name.size() && c < 31; ++c)
            put16(base + 2 * c, name[c]);
        // The length is in bytes and includes the terminating zero: "ab" gives 6.
        put16(base + 64,
              static_cast<std::uint16_t>((std::min<std::size_t>(name.size(), 31) + 1) * 2));
        file[base + 66] = type;
        file[base + 67] = 1;
        put32(base + 68, Free);
        put32(base + 72, right);
        put32(base + 76, child);
        put32(base + 116, start);
        put32(base + 120, size);
    };
    // Fills every slot first, since the directory is rounded up to whole sectors. Unused slots
    // need Free links, as a zero would point to the root.
    for (std::size_t slot = 0; slot < directory * (Sector / 128); ++slot)
        entry(slot, u"", 0, Free, Free, 0, 0);
    // The root's start and size describe the mini stream, and its child is the first sorted entry.
    entry(0, u"Root Entry", 5, Free, entries.empty() ? Free : 1, mini.empty() ? End : miniStart,
          static_cast<std::uint32_t>(mini.size()));
    // Entry i sits in slot i + 1, so its right sibling is slot i + 2.
    for (std::size_t i = 0; i < entries.size(); ++i)
        entry(i + 1, entries[i].name, entries[i].storage ? 1 : 2,
              i + 1 < entries.size() ? static_cast<std::uint32_t>(i + 2) : Free, Free, starts[i],
              static_cast<std::uint32_t>(entries[i].data.size()));
    return file;
}

} // namespace kemotest
