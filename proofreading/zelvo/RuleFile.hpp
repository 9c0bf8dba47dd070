// One compiled rule file of the rule-based checker, mapped read-only and read in place.
//
// File format (every integer an unsigned 32-bit little-endian value, none aligned; offsets in
// the header count from the start of the file; sections may lie anywhere, in any order, and
// may overlap):
//
//   header, 88 bytes:
//     0   magic "ZVRULE" and two zero bytes      48  rule table offset (44 bytes an entry)
//     8   format version, 3                      52  named-group count
//     12  reserved                               56  named-group table offset (8 bytes)
//     16  name (pool offset; must be non-empty)  60  code section offset
//     20  display name (pool offset)             64  code section length
//     24  third header string (pool offset)      68  list count
//     28  language count                         72  list table offset (16 bytes an entry)
//     32  language table offset (4 bytes)        76  string pool offset
//     36  option count                           80  string pool length (not 0, ends in 0)
//     40  option table offset (8 bytes)          84  list data offset; the list data runs to
//     44  rule count (not 0)                         the pool when the pool lies behind it
//   language entry: pool offset of a BCP 47 tag
//   option entry: name (pool offset), default (0 off, else on)
//   rule entry: pattern, flags (2: capitalise; the rest ICU's), trigram key (0 to 8191),
//     suggestion template, suggestion code entry, message template, message code entry,
//     condition code entry, span group, first named group, named-group count (a run that
//     reaches past the table reads all-zero entries there)
//   named-group entry: name (pool offset), group number (signed; negative: no group)
//   list entry: kind (0 word set, 1 dictionary, 2 regular expression), entry count, first
//     entry's offset in the list data (kind 2: the pattern's pool offset, inside the pool),
//     kind 2's ICU flags
//   word-set entries: pool offsets; dictionary entries: pairs of pool offsets (key, value);
//     both sorted by `kvt_str_compare` of their (key) strings
//   string pool: zero-terminated UTF-8 strings; an offset at or past its end is the empty one
//   code entry e: the code byte at e - 1; 0, or e - 1 past the code, is no code
//
// Threads: immutable once `load` returns it; any thread may read it. Shared through
// `std::shared_ptr`; the mapping and the open file live as long as the object.
#pragma once

#include "platform/kemo/kvt/UString.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

struct kvs_File;

namespace zelvo
{

class RuleFile
{
public:
    struct Rule
    {
        std::uint32_t pattern = 0;
        std::uint32_t flags = 0;
        std::uint32_t trigram = 0;
        std::uint32_t suggestionTemplate = 0;
        std::uint32_t suggestionCode = 0;
        std::uint32_t messageTemplate = 0;
        std::uint32_t messageCode = 0;
        std::uint32_t condition = 0;
        std::uint32_t spanGroup = 0;
        std::uint32_t firstNamedGroup = 0;
        std::uint32_t namedGroupCount = 0;
    };

    struct Option
    {
        std::uint32_t name = 0;
        std::uint32_t defaultValue = 0;
    };

    struct NamedGroup
    {
        std::uint32_t name = 0;
        std::int32_t group = 0;
    };

    enum ListKind : std::uint32_t
    {
        WordSet = 0,
        Dictionary = 1,
        RegularExpression = 2
    };

    struct List
    {
        std::uint32_t kind = 0;
        std::uint32_t count = 0;
        std::uint32_t first = 0;
        std::uint32_t flags = 0;
    };

    /// Size of the header, and so the smallest file.
    static constexpr std::uint32_t HeaderSize = 88;

    /// The rule file at `url` (a file URL, as the runtime's OS layer takes it), or null when it
    /// cannot be opened or mapped, is larger than the limit (Limits.hpp) or is not a valid rule
    /// file. Nothing is logged. Throws std::bad_alloc when memory runs out.
    static std::shared_ptr<const RuleFile> load(const kvt::UString& url);

    ~RuleFile();
    RuleFile(const RuleFile&) = delete;
    RuleFile& operator=(const RuleFile&) = delete;

    /// The pool string at `offset` as UTF-16; empty when the offset is not inside the pool.
    kvt::UString string(std::uint32_t offset) const;
    /// The pool's zero-terminated bytes at `offset`; "" when the offset is not inside the pool.
    const char* cString(std::uint32_t offset) const;

    /// The records; all zero for an index not below the count.
    Rule rule(std::uint32_t index) const;
    Option option(std::uint32_t index) const;
    NamedGroup namedGroup(std::uint32_t index) const;
    /// The list record. Callers check the index against `listCount` first; an index out of
    /// range gives an all-zero record.
    List list(std::uint32_t index) const;

    /// The number of the option named `name`, or -1.
    std::int32_t optionIndex(const kvt::UString& name) const;

    /// Whether list `list` (any kind but 2) has an entry (a dictionary: a key) equal to `key`,
    /// zero-terminated UTF-8; false for an index out of range or a regular expression.
    bool listContains(std::uint32_t list, const char* key) const;
    /// The value of dictionary `list` for `key`; none for other kinds, an index out of range or
    /// a missing key.
    std::optional<kvt::UString> listLookup(std::uint32_t list, const char* key) const;
    /// The entry count of word set `list`; 0 for other kinds and an index out of range.
    std::uint32_t listSize(std::uint32_t list) const;
    /// Entry `entry` of word set `list`, in stored order; empty when there is none.
    kvt::UString listItem(std::uint32_t list, std::uint32_t entry) const;

    /// The code byte of code entry `entry`, or null for no code.
    const std::uint8_t* code(std::uint32_t entry) const;
    const std::uint8_t* codeBegin() const { return _code; }
    const std::uint8_t* codeEnd() const { return _code + _codeLength; }
    std::uint32_t codeLength() const { return _codeLength; }

    const kvt::UString& name() const { return _name; }
    const kvt::UString& displayName() const { return _displayName; }
    const kvt::UString& thirdString() const { return _thirdString; }
    const std::vector<kvt::UString>& languages() const { return _languages; }
    std::uint64_t size() const { return _size; }
    std::uint32_t ruleCount() const { return _ruleCount; }
    std::uint32_t optionCount() const { return _optionCount; }
    std::uint32_t namedGroupCount() const { return _namedGroupCount; }
    std::uint32_t listCount() const { return _listCount; }
    std::uint32_t poolLength() const { return _poolLength; }

private:
    RuleFile() = default;

    [[nodiscard]] bool parse();
    /// The entry of list `list` whose key equals `key`, or null.
    const std::uint8_t* findEntry(const List& list, std::uint32_t entrySize, const char* key) const;

    kvs_File* _file = nullptr;
    const std::uint8_t* _mapping = nullptr;
    std::uint64_t _size = 0;

    kvt::UString _name;
    kvt::UString _displayName;
    kvt::UString _thirdString;
    std::vector<kvt::UString> _languages;
    std::map<kvt::UString, std::int32_t> _optionIndex;

    const std::uint8_t* _rules = nullptr;
    std::uint32_t _ruleCount = 0;
    const std::uint8_t* _options = nullptr;
    std::uint32_t _optionCount = 0;
    const std::uint8_t* _namedGroups = nullptr;
    std::uint32_t _namedGroupCount = 0;
    const std::uint8_t* _lists = nullptr;
    std::uint32_t _listCount = 0;
    const std::uint8_t* _listData = nullptr;
    std::uint32_t _listDataLength = 0;
    const std::uint8_t* _code = nullptr;
    std::uint32_t _codeLength = 0;
    const std::uint8_t* _pool = nullptr;
    std::uint32_t _poolLength = 0;
};

namespace internal
{

/// The little-endian u32 at `at`, wherever it lies.
inline std::uint32_t readU32(const std::uint8_t* at)
{
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

} // namespace internal

} // namespace zelvo
