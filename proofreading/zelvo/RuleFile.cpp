/*
 * Opens a compiled rule file, maps it read-only and answers lookups straight from the mapped
 * bytes. Loading validates the header, table bounds, lists and rules once; after that the
 * accessors check only the index or offset they are given and decode records on demand. Strings
 * are reached through pool offsets, so nearly every lookup ends in the pool accessors. Only the
 * header strings, the languages and the option index are copied out of the mapping during loading.
 */
#include "proofreading/zelvo/RuleFile.hpp"

#include "proofreading/zelvo/Limits.hpp"

#include "platform/kemo/kvs/file.h"
#include "platform/kemo/kvt/string.h"

#include <cstring>

namespace zelvo
{

namespace
{

constexpr char Magic[8] = {'Z', 'V', 'R', 'U', 'L', 'E', 0, 0};
constexpr std::uint32_t Version = 3;
// Inclusive bound: a rule with key 8191 is accepted, one with 8192 makes the whole file invalid.
constexpr std::uint32_t MaxTrigram = 8191;

// Record strides in bytes. They must agree with the fields the accessors decode: a rule is eleven
// u32 values, so 11 * 4 = 44.
constexpr std::uint32_t LanguageEntry = 4;
constexpr std::uint32_t OptionEntry = 8;
constexpr std::uint32_t RuleEntry = 44;
constexpr std::uint32_t NamedGroupEntry = 8;
constexpr std::uint32_t ListEntry = 16;

using internal::readU32;

/// Whether `count` entries of `entrySize` bytes from `offset` lie inside a file of `size`
/// bytes, computed in 64 bits so that no product wraps.
bool inside(std::uint64_t size, std::uint32_t offset, std::uint64_t count, std::uint64_t entrySize)
{
    // The offset test comes first because size - offset would wrap for an offset past the end.
    // With size 100, offset 96 and one 4-byte entry, 4 <= 4 passes; two entries need 8 and fail. A
    // count of 0 still requires an offset within the file.
    return offset <= size && count * entrySize <= size - offset;
}

} // namespace

std::shared_ptr<const RuleFile> RuleFile::load(const kvt::UString& url)
{
    // Owned at once, so that every failure below unmaps and closes what was opened.
    std::shared_ptr<RuleFile> file(new RuleFile());
    kvs_File* handle = nullptr;
    if (kvs_openFile(url.get(), &handle, KVS_OPEN_READ) != 0)
        return nullptr;
    // From here the destructor closes the handle, whichever later step fails.
    file->_file = handle;
    std::uint64_t size = 0;
    // The lower bound lets parse read all 88 header bytes without further checks.
    if (kvs_getFileSize(handle, &size) != 0 || size < HeaderSize || size > limits().ruleFileBytes)
        return nullptr;
    void* address = nullptr;
    if (kvs_mapFile(handle, &address, size, 0, KVS_MAP_READONLY) != 0)
        return nullptr;
    // The mapping and its size are recorded together because the destructor needs both to unmap,
    // also when parse refuses the content.
    file->_mapping = static_cast<const std::uint8_t*>(address);
    file->_size = size;
    if (!file->parse())
        return nullptr;
    return file;
}

RuleFile::~RuleFile()
{
    // Unmapping takes the file handle, so it must come before the close. Either member is still
    // null if load stopped before reaching that step.
    if (_mapping)
        (void)kvs_unmapMappedFile(_file, const_cast<std::uint8_t*>(_mapping), _size);
    if (_file)
        (void)kvs_closeFile(_file);
}

// Checks come before use: the section bounds first, then the table pointers, then the strings and
// records read through them. On false the object may be partly filled, and load drops it.
bool RuleFile::parse()
{
    const std::uint8_t* const header = _mapping;
    if (std::memcmp(header, Magic, sizeof Magic) != 0 || readU32(header + 8) != Version)
        return false;

    const std::uint32_t languageCount = readU32(header + 28);
    const std::uint32_t languageOffset = readU32(header + 32);
    _optionCount = readU32(header + 36);
    const std::uint32_t optionOffset = readU32(header + 40);
    _ruleCount = readU32(header + 44);
    const std::uint32_t ruleOffset = readU32(header + 48);
    _namedGroupCount = readU32(header + 52);
    const std::uint32_t namedGroupOffset = readU32(header + 56);
    const std::uint32_t codeOffset = readU32(header + 60);
    _codeLength = readU32(header + 64);
    _listCount = readU32(header + 68);
    const std::uint32_t listOffset = readU32(header + 72);
    const std::uint32_t poolOffset = readU32(header + 76);
    _poolLength = readU32(header + 80);
    const std::uint32_t listDataOffset = readU32(header + 84);
    // List data at 200 and a pool at 500 give 300 bytes. If the pool does not lie behind it the
    // length is 0, and a word set or dictionary with entries then fails the list check below.
    _listDataLength = poolOffset > listDataOffset ? poolOffset - listDataOffset : 0;

    if (!inside(_size, languageOffset, languageCount, LanguageEntry) ||
        !inside(_size, optionOffset, _optionCount, OptionEntry) ||
        !inside(_size, ruleOffset, _ruleCount, RuleEntry) ||
        !inside(_size, namedGroupOffset, _namedGroupCount, NamedGroupEntry) ||
        !inside(_size, codeOffset, _codeLength, 1) ||
        !inside(_size, listOffset, _listCount, ListEntry) ||
        !inside(_size, listDataOffset, _listDataLength, 1) ||
        !inside(_size, poolOffset, _poolLength, 1))
        return false;
    // The zero length is tested first, since length - 1 would wrap. The final zero byte is what
    // bounds the strlen in string and the compare in findEntry.
    if (_poolLength == 0 || _mapping[poolOffset + _poolLength - 1] != 0)
        return false;

    // Reserving only after the bounds check keeps a huge stored count from requesting more entries
    // than the file can hold.
    _languages.reserve(languageCount);
    _rules = _mapping + ruleOffset;
    _options = _mapping + optionOffset;
    _namedGroups = _mapping + namedGroupOffset;
    _code = _mapping + codeOffset;
    _lists = _mapping + listOffset;
    _listData = _mapping + listDataOffset;
    _pool = _mapping + poolOffset;

    // string reads through the pool pointer and length, so both must be set before this point.
    _name = string(readU32(header + 16));
    _displayName = string(readU32(header + 20));
    _thirdString = string(readU32(header + 24));
    for (std::uint32_t i = 0; i < languageCount; ++i)
        _languages.push_back(string(readU32(_mapping + languageOffset + i * LanguageEntry)));

    for (std::uint32_t i = 0; i < _listCount; ++i)
    {
        // Checking each list once here lets findEntry and listItem index the list data without
        // bounds checks. A dictionary of 3 entries at offset 8 needs 8 + 3 * 8 = 32 bytes of list
        // data.
        const List record = list(i);
        if (record.kind == RegularExpression)
        {
            if (record.first >= _poolLength)
                return false;
        }
        else if (!inside(_listDataLength, record.first, record.count,
                         record.kind == Dictionary ? 8 : 4))
            return false;
    }

    // A rule's named-group run may reach past the table: it reads all-zero records there, and
    // the file's other rules stay usable.
    for (std::uint32_t i = 0; i < _ruleCount; ++i)
        if (rule(i).trigram > MaxTrigram)
            return false;

    // emplace keeps the existing entry, so for duplicate names the lowest option number wins.
    for (std::uint32_t i = 0; i < _optionCount; ++i)
        _optionIndex.emplace(string(option(i).name), static_cast<std::int32_t>(i));

    return !_name.empty() && _ruleCount != 0;
}

kvt::UString RuleFile::string(std::uint32_t offset) const
{
    if (offset >= _poolLength)
        return kvt::UString();
    const char* text = cString(offset);
    return kvt::UString::fromUtf8(std::string_view(text, std::strlen(text)));
}

const char* RuleFile::cString(std::uint32_t offset) const
{
    // The pool ends with a zero byte, so every string inside it ends inside it.
    return offset < _poolLength ? reinterpret_cast<const char*>(_pool + offset) : "";
}

RuleFile::Rule RuleFile::rule(std::uint32_t index) const
{
    if (index >= _ruleCount)
        return Rule();
    // Widening the index to size_t before multiplying keeps the product out of 32-bit arithmetic
    // where size_t is wider.
    const std::uint8_t* at = _rules + std::size_t(index) * RuleEntry;
    return Rule{readU32(at),      readU32(at + 4),  readU32(at + 8),  readU32(at + 12),
                readU32(at + 16), readU32(at + 20), readU32(at + 24), readU32(at + 28),
                readU32(at + 32), readU32(at + 36), readU32(at + 40)};
}

RuleFile::Option RuleFile::option(std::uint32_t index) const
{
    if (index >= _optionCount)
        return Option();
    const std::uint8_t* at = _options + std::size_t(index) * OptionEntry;
    return Option{readU32(at), readU32(at + 4)};
}

RuleFile::NamedGroup RuleFile::namedGroup(std::uint32_t index) const
{
    if (index >= _namedGroupCount)
        return NamedGroup();
    const std::uint8_t* at = _namedGroups + std::size_t(index) * NamedGroupEntry;
    return NamedGroup{readU32(at), static_cast<std::int32_t>(readU32(at + 4))};
}

RuleFile::List RuleFile::list(std::uint32_t index) const
{
    if (index >= _listCount)
        return List();
    const std::uint8_t* at = _lists + std::size_t(index) * ListEntry;
    return List{readU32(at), readU32(at + 4), readU32(at + 8), readU32(at + 12)};
}

std::int32_t RuleFile::optionIndex(const kvt::UString& name) const
{
    const auto it = _optionIndex.find(name);
    return it == _optionIndex.end() ? -1 : it->second;
}

// Binary search over the half-open range low to high. With 5 entries it probes 2 first, then 4 if
// the key sorts later, then 3 if it sorts before that. It depends on the stored order, which parse
// does not check, and among equal keys returns whichever it probes first.
const std::uint8_t* RuleFile::findEntry(const List& record, std::uint32_t entrySize,
                                        const char* key) const
{
    const std::uint8_t* const entries = _listData + record.first;
    std::uint32_t low = 0;
    std::uint32_t high = record.count;
    while (low < high)
    {
        const std::uint32_t mid = low + (high - low) / 2;
        const std::uint8_t* entry = entries + std::size_t(mid) * entrySize;
        const std::int32_t order = kvt_str_compare(cString(readU32(entry)), key);
        if (order == 0)
            return entry;
        if (order > 0)
            high = mid;
        else
            low = mid + 1;
    }
    return nullptr;
}

bool RuleFile::listContains(std::uint32_t list, const char* key) const
{
    if (list >= _listCount)
        return false;
    const List record = this->list(list);
    // A regular expression's first field is a pool offset, not a list data offset, so it must not
    // reach findEntry.
    if (record.kind == RegularExpression)
        return false;
    return findEntry(record, record.kind == Dictionary ? 8 : 4, key) != nullptr;
}

std::optional<kvt::UString> RuleFile::listLookup(std::uint32_t list, const char* key) const
{
    if (list >= _listCount)
        return std::nullopt;
    const List record = this->list(list);
    if (record.kind != Dictionary)
        return std::nullopt;
    const std::uint8_t* entry = findEntry(record, 8, key);
    if (!entry)
        return std::nullopt;
    // A key whose value is the empty string gives an engaged optional holding empty text, distinct
    // from a missing key.
    return string(readU32(entry + 4));
}

std::uint32_t RuleFile::listSize(std::uint32_t list) const
{
    if (list >= _listCount)
        return 0;
    const List record = this->list(list);
    return record.kind == WordSet ? record.count : 0;
}

kvt::UString RuleFile::listItem(std::uint32_t list, std::uint32_t entry) const
{
    // listSize is 0 for a bad index and for any kind but a word set, so this one test also
    // guarantees the 4-byte stride below.
    if (entry >= listSize(list))
        return kvt::UString();
    return string(readU32(_listData + this->list(list).first + std::size_t(entry) * 4));
}

const std::uint8_t* RuleFile::code(std::uint32_t entry) const
{
    // Entries count from 1: with a code length of 10, entry 1 is the first byte, entry 10 the
    // last, and 11 gives null.
    if (entry == 0 || entry - 1 >= _codeLength)
        return nullptr;
    return _code + (entry - 1);
}

} // namespace zelvo
