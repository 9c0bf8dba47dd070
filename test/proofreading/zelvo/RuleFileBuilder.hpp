// Writes compiled rule files for tests, fuzzers and benchmarks (header only, no test framework):
// an interning string pool, languages, options, rules with their named groups, lists (sorted
// as the runtime compares them, or as given), code from a small assembler, and raw overrides
// of the finished bytes for files that must be refused. Failures throw std::runtime_error.
//
// Assembler: instructions separated by ";" or line feeds, each "[label:] NAME [operand...]".
// Operands are integers (decimal, negative, or 0x hexadecimal), 'quoted text' (its pool offset;
// a quote inside is doubled), or labels, whose value is their offset from the fragment's first
// byte, which is what jumps count from. CALL takes a function (a number or its name) and an
// argument count. "BYTES 0B 01 ..." writes raw bytes. Each fragment follows the one before in
// the code section, and `code` returns its entry (offset + 1).
//
//     zelvotest::RuleFileBuilder file;
//     const std::uint32_t words = file.wordSet({"chat", "chien"});
//     const std::uint32_t entry = file.code("GROUP 1; PUSH_LIST " + std::to_string(words) +
//                                           "; IN; RETURN");
//     RuleFileBuilder::Rule rule;
//     rule.pattern = "(\\w+)";
//     rule.condition = entry;
//     file.rule(rule);
//     const std::string url = file.write(folder.path("rules.zvr"));
#pragma once

#include "platform/kemo/kvt/string.h"

#include <Poco/URI.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvotest
{

class RuleFileBuilder
{
public:
    /// Byte offsets of the header fields.
    enum Field : std::uint32_t
    {
        MagicField = 0,
        VersionField = 8,
        ReservedField = 12,
        NameField = 16,
        DisplayNameField = 20,
        ThirdStringField = 24,
        LanguageCountField = 28,
        LanguageOffsetField = 32,
        OptionCountField = 36,
        OptionOffsetField = 40,
        RuleCountField = 44,
        RuleOffsetField = 48,
        NamedGroupCountField = 52,
        NamedGroupOffsetField = 56,
        CodeOffsetField = 60,
        CodeLengthField = 64,
        ListCountField = 68,
        ListOffsetField = 72,
        PoolOffsetField = 76,
        PoolLengthField = 80,
        ListDataOffsetField = 84,
        HeaderSize = 88
    };

    struct Rule
    {
        std::string pattern = "x";
        std::uint32_t flags = 0;
        std::uint32_t trigram = 0;
        std::string suggestion = "_";
        std::uint32_t suggestionCode = 0;
        std::string message;
        std::uint32_t messageCode = 0;
        std::uint32_t condition = 0;
        std::uint32_t spanGroup = 0;
        std::vector<std::pair<std::string, std::int32_t>> namedGroups;
    };

    /// How a list's entries are stored.
    enum class Order
    {
        Sorted, // ascending by kvt_str_compare, as a reader's binary search needs
        AsGiven
    };

    /// Where the sections of the finished file lie.
    struct Layout
    {
        std::uint32_t languages, options, rules, namedGroups, code, lists, listData, pool;
        std::uint32_t codeLength, poolLength, size;
        /// Offset of field `field` (0, 4, 8 or 12) of list record `list`.
        std::uint32_t listField(std::uint32_t list, std::uint32_t field) const
        {
            return lists + list * 16 + field;
        }
        /// Offset of the field at `field` of rule record `rule`.
        std::uint32_t ruleField(std::uint32_t rule, std::uint32_t field) const
        {
            return rules + rule * 44 + field;
        }
    };

    RuleFileBuilder() { _name = str("rules"); }

    /// The pool offset of `text`, added once.
    std::uint32_t str(std::string_view text)
    {
        const auto it = _interned.find(std::string(text));
        if (it != _interned.end())
            return it->second;
        const auto offset = static_cast<std::uint32_t>(_pool.size());
        _pool.append(text);
        _pool.push_back('\0');
        _interned.emplace(std::string(text), offset);
        return offset;
    }

    RuleFileBuilder& name(std::string_view text) { return setString(_name, text); }
    RuleFileBuilder& displayName(std::string_view text) { return setString(_displayName, text); }
    RuleFileBuilder& thirdString(std::string_view text) { return setString(_third, text); }
    /// A raw pool offset for the name (one outside the pool reads as empty).
    RuleFileBuilder& nameOffset(std::uint32_t offset)
    {
        _name = offset;
        return *this;
    }

    RuleFileBuilder& language(std::string_view tag) { return languageOffset(str(tag)); }
    /// A language entry with a raw pool offset.
    RuleFileBuilder& languageOffset(std::uint32_t offset)
    {
        _languages.push_back(offset);
        return *this;
    }

    /// Adds an option; returns its number.
    std::uint32_t option(std::string_view name, std::uint32_t defaultValue)
    {
        _options.push_back({str(name), defaultValue});
        return static_cast<std::uint32_t>(_options.size() - 1);
    }

    /// Adds a rule with its named groups; returns its index.
    std::uint32_t rule(const Rule& rule)
    {
        std::vector<std::uint32_t> words = {str(rule.pattern),
                                            rule.flags,
                                            rule.trigram,
                                            str(rule.suggestion),
                                            rule.suggestionCode,
                                            str(rule.message),
                                            rule.messageCode,
                                            rule.condition,
                                            rule.spanGroup,
                                            static_cast<std::uint32_t>(_namedGroups.size() / 2),
                                            static_cast<std::uint32_t>(rule.namedGroups.size())};
        for (const auto& [groupName, group] : rule.namedGroups)
        {
            _namedGroups.push_back(str(groupName));
            _namedGroups.push_back(static_cast<std::uint32_t>(group));
        }
        _rules.push_back(std::move(words));
        return static_cast<std::uint32_t>(_rules.size() - 1);
    }

    /// A word set; returns its list index.
    std::uint32_t wordSet(std::vector<std::string> words, Order order = Order::Sorted)
    {
        if (order == Order::Sorted)
            std::sort(words.begin(), words.end(), lessByRuntime);
        std::vector<std::uint32_t> entries;
        for (const std::string& word : words)
            entries.push_back(str(word));
        return rawList(0, static_cast<std::uint32_t>(words.size()), entries);
    }

    /// A dictionary, sorted by its keys; returns its list index.
    std::uint32_t dictionary(std::vector<std::pair<std::string, std::string>> entries)
    {
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return lessByRuntime(a.first, b.first); });
        std::vector<std::uint32_t> words;
        for (const auto& [key, value] : entries)
        {
            words.push_back(str(key));
            words.push_back(str(value));
        }
        return rawList(1, static_cast<std::uint32_t>(entries.size()), words);
    }

    /// A regular-expression list; returns its list index.
    std::uint32_t regexList(std::string_view pattern, std::uint32_t flags = 0)
    {
        _lists.push_back({2, 0, str(pattern), flags});
        return static_cast<std::uint32_t>(_lists.size() - 1);
    }

    /// A list record of any kind and count over `data`, appended to the list data as it is;
    /// returns its list index.
    std::uint32_t rawList(std::uint32_t kind, std::uint32_t count,
                          const std::vector<std::uint32_t>& data, std::uint32_t flags = 0)
    {
        const auto first = static_cast<std::uint32_t>(_listData.size() * 4);
        _listData.insert(_listData.end(), data.begin(), data.end());
        _lists.push_back({kind, count, first, flags});
        return static_cast<std::uint32_t>(_lists.size() - 1);
    }

    /// Assembles a fragment into the code section; returns its entry (offset + 1).
    std::uint32_t code(std::string_view assembly)
    {
        const auto entry = static_cast<std::uint32_t>(_code.size()) + 1;
        assemble(assembly);
        return entry;
    }

    /// Appends raw bytes to the code section; returns their entry (offset + 1).
    std::uint32_t rawCode(std::string_view bytes)
    {
        const auto entry = static_cast<std::uint32_t>(_code.size()) + 1;
        _code.append(bytes);
        return entry;
    }

    /// The code section as assembled so far.
    const std::string& codeBytes() const { return _code; }

    /// After the file is laid out: `value` written at byte `offset`.
    RuleFileBuilder& patch(std::uint32_t offset, std::uint32_t value)
    {
        _patches.emplace_back(offset, value);
        return *this;
    }
    RuleFileBuilder& patchByte(std::uint32_t offset, std::uint8_t value)
    {
        _bytePatches.emplace_back(offset, value);
        return *this;
    }
    /// After the patches: the file cut or extended (with zeros) to `size` bytes.
    RuleFileBuilder& resize(std::uint32_t size)
    {
        _size = size;
        return *this;
    }

    Layout layout() const
    {
        Layout at{};
        at.languages = HeaderSize;
        at.options = at.languages + static_cast<std::uint32_t>(_languages.size() * 4);
        at.rules = at.options + static_cast<std::uint32_t>(_options.size() * 8);
        at.namedGroups = at.rules + static_cast<std::uint32_t>(_rules.size() * 44);
        at.code = at.namedGroups + static_cast<std::uint32_t>(_namedGroups.size() * 4);
        at.codeLength = static_cast<std::uint32_t>(_code.size());
        at.lists = at.code + at.codeLength;
        at.listData = at.lists + static_cast<std::uint32_t>(_lists.size() * 16);
        at.pool = at.listData + static_cast<std::uint32_t>(_listData.size() * 4);
        at.poolLength = static_cast<std::uint32_t>(_pool.size());
        at.size = at.pool + at.poolLength;
        return at;
    }

    /// The file's bytes.
    std::string bytes() const
    {
        const Layout at = layout();
        std::string out;
        out.append("ZVRULE", 6);
        out.append(2, '\0');
        for (const std::uint32_t word : {3u,
                                         0u,
                                         _name,
                                         _displayName,
                                         _third,
                                         count(_languages),
                                         at.languages,
                                         count(_options),
                                         at.options,
                                         count(_rules),
                                         at.rules,
                                         static_cast<std::uint32_t>(_namedGroups.size() / 2),
                                         at.namedGroups,
                                         at.code,
                                         at.codeLength,
                                         count(_lists),
                                         at.lists,
                                         at.pool,
                                         at.poolLength,
                                         at.listData})
            put(out, word);
        for (const std::uint32_t language : _languages)
            put(out, language);
        for (const auto& option : _options)
            for (const std::uint32_t word : option)
                put(out, word);
        for (const auto& rule : _rules)
            for (const std::uint32_t word : rule)
                put(out, word);
        for (const std::uint32_t word : _namedGroups)
            put(out, word);
        out += _code;
        for (const auto& list : _lists)
            for (const std::uint32_t word : list)
                put(out, word);
        for (const std::uint32_t word : _listData)
            put(out, word);
        out += _pool;

        for (const auto& [offset, value] : _patches)
        {
            if (out.size() < std::size_t(offset) + 4)
                out.resize(std::size_t(offset) + 4);
            for (int i = 0; i < 4; ++i)
                out[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        }
        for (const auto& [offset, value] : _bytePatches)
        {
            if (out.size() <= offset)
                out.resize(std::size_t(offset) + 1);
            out[offset] = static_cast<char>(value);
        }
        if (_size)
            out.resize(*_size);
        return out;
    }

    /// Writes the file to `path` and returns its file URL.
    std::string write(const std::string& path) const
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        const std::string data = bytes();
        file.write(data.data(), static_cast<std::streamsize>(data.size()));
        file.close();
        if (!file)
            throw std::runtime_error("cannot write " + path);
        return fileUrl(path);
    }

    /// The file URL of an absolute path.
    static std::string fileUrl(const std::string& path)
    {
        Poco::URI uri;
        uri.setScheme("file");
        uri.setPath(path);
        return uri.toString();
    }

    /// Opcode names and their numbers.
    static const std::map<std::string, std::uint8_t, std::less<>>& opcodes()
    {
        static const std::map<std::string, std::uint8_t, std::less<>> table = {
            {"RETURN", 0},        {"PUSH_STRING", 1},    {"PUSH_INT", 2},      {"PUSH_BOOL", 3},
            {"PUSH_NONE", 4},     {"PUSH_LIST", 5},      {"PUSH_TEXT", 6},     {"PUSH_LANGUAGE", 9},
            {"PUSH_COUNTRY", 10}, {"GROUP", 11},         {"GROUP_START", 12},  {"GROUP_END", 13},
            {"NOT", 14},          {"JUMP_IF_FALSE", 15}, {"JUMP_IF_TRUE", 16}, {"JUMP", 17},
            {"POP", 18},          {"EQUAL", 19},         {"NOT_EQUAL", 20},    {"IN", 21},
            {"NOT_IN", 22},       {"CONCAT", 23},        {"LOWER", 24},        {"UPPER", 25},
            {"CAPITALIZE", 26},   {"REPLACE", 27},       {"TRANSLATE", 28},    {"SLICE", 29},
            {"INDEX", 30},        {"REGEX_SEARCH", 31},  {"REGEX_MATCH", 32},  {"REGEX_SUB", 33},
            {"CALL", 34},         {"TO_BOOL", 35}};
        return table;
    }

private:
    static bool lessByRuntime(const std::string& a, const std::string& b)
    {
        return kvt_str_compare(a.c_str(), b.c_str()) < 0;
    }

    template <typename T> static std::uint32_t count(const std::vector<T>& v)
    {
        return static_cast<std::uint32_t>(v.size());
    }

    static void put(std::string& out, std::uint32_t word)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>((word >> (8 * i)) & 0xFF));
    }

    RuleFileBuilder& setString(std::uint32_t& field, std::string_view text)
    {
        field = str(text);
        return *this;
    }

    static bool hasU32Operand(std::uint8_t op)
    {
        switch (op)
        {
        case 1:
        case 2:
        case 3:
        case 5:
        case 11:
        case 12:
        case 13:
        case 15:
        case 16:
        case 17:
        case 31:
        case 32:
        case 33:
            return true;
        default:
            return false;
        }
    }

    static std::uint8_t function(const std::string& word)
    {
        static const std::map<std::string, std::uint8_t, std::less<>> names = {
            {"option", 0},     {"spell", 1},    {"morph", 2},        {"morphPart", 3},
            {"stem", 4},       {"generate", 5}, {"suggest", 6},      {"wordAfter", 7},
            {"wordBefore", 8}, {"service", 9},  {"measurement", 10}, {"linesStartingWith", 11}};
        const auto it = names.find(word);
        return it != names.end() ? it->second : static_cast<std::uint8_t>(number(word));
    }

    static std::int64_t number(const std::string& word)
    {
        try
        {
            std::size_t used = 0;
            const std::int64_t value = std::stoll(word, &used, 0);
            if (used == word.size())
                return value;
        }
        catch (const std::exception&)
        {
        }
        throw std::runtime_error("assembler: not a number: " + word);
    }

    /// The statement's words: names, numbers and 'quoted text' (kept with its quotes).
    static std::vector<std::string> words(std::string_view statement)
    {
        std::vector<std::string> out;
        std::size_t i = 0;
        while (i < statement.size())
        {
            if (std::isspace(static_cast<unsigned char>(statement[i])))
            {
                ++i;
                continue;
            }
            std::string word;
            if (statement[i] == '\'')
            {
                word = "'";
                for (++i;; ++i)
                {
                    if (i >= statement.size())
                        throw std::runtime_error("assembler: unterminated text");
                    if (statement[i] == '\'')
                    {
                        if (i + 1 < statement.size() && statement[i + 1] == '\'')
                        {
                            word += '\'';
                            ++i;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    word += statement[i];
                }
            }
            else
                while (i < statement.size() &&
                       !std::isspace(static_cast<unsigned char>(statement[i])))
                    word += statement[i++];
            out.push_back(word);
        }
        return out;
    }

    /// Splits at ";" and line feeds outside quotes.
    static std::vector<std::string> statements(std::string_view assembly)
    {
        std::vector<std::string> out(1);
        bool quoted = false;
        for (const char c : assembly)
        {
            if (c == '\'')
                quoted = !quoted;
            if (!quoted && (c == ';' || c == '\n'))
                out.emplace_back();
            else
                out.back() += c;
        }
        return out;
    }

    void assemble(std::string_view assembly)
    {
        const std::size_t start = _code.size();
        std::map<std::string, std::uint32_t> labels;
        std::vector<std::pair<std::size_t, std::string>> fixups;
        for (const std::string& statement : statements(assembly))
        {
            std::vector<std::string> w = words(statement);
            while (!w.empty() && w.front().size() > 1 && w.front().back() == ':' &&
                   w.front().front() != '\'')
            {
                labels[w.front().substr(0, w.front().size() - 1)] =
                    static_cast<std::uint32_t>(_code.size() - start);
                w.erase(w.begin());
            }
            if (w.empty())
                continue;
            if (w[0] == "BYTES")
            {
                for (std::size_t i = 1; i < w.size(); ++i)
                    _code.push_back(static_cast<char>(std::stoul(w[i], nullptr, 16)));
                continue;
            }
            const auto op = opcodes().find(w[0]);
            if (op == opcodes().end())
                throw std::runtime_error("assembler: unknown instruction " + w[0]);
            _code.push_back(static_cast<char>(op->second));
            if (op->second == 34)
            {
                if (w.size() != 3)
                    throw std::runtime_error("assembler: CALL takes a function and a count");
                _code.push_back(static_cast<char>(function(w[1])));
                _code.push_back(static_cast<char>(number(w[2])));
            }
            else if (hasU32Operand(op->second))
            {
                if (w.size() != 2)
                    throw std::runtime_error("assembler: " + w[0] + " takes one operand");
                std::uint32_t value = 0;
                if (w[1].front() == '\'')
                    value = str(std::string_view(w[1]).substr(1));
                else if (std::isalpha(static_cast<unsigned char>(w[1].front())))
                    fixups.emplace_back(_code.size(), w[1]);
                else
                    value = static_cast<std::uint32_t>(number(w[1]));
                put(_code, value);
            }
            else if (w.size() != 1)
                throw std::runtime_error("assembler: " + w[0] + " takes no operand");
        }
        for (const auto& [at, label] : fixups)
        {
            const auto it = labels.find(label);
            if (it == labels.end())
                throw std::runtime_error("assembler: unknown label " + label);
            for (int i = 0; i < 4; ++i)
                _code[at + i] = static_cast<char>((it->second >> (8 * i)) & 0xFF);
        }
    }

    std::string _pool;
    std::map<std::string, std::uint32_t> _interned;
    std::uint32_t _name = 0;
    std::uint32_t _displayName = 0;
    std::uint32_t _third = 0;
    std::vector<std::uint32_t> _languages;
    std::vector<std::vector<std::uint32_t>> _options;
    std::vector<std::vector<std::uint32_t>> _rules;
    std::vector<std::uint32_t> _namedGroups;
    std::string _code;
    std::vector<std::vector<std::uint32_t>> _lists;
    std::vector<std::uint32_t> _listData;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> _patches;
    std::vector<std::pair<std::uint32_t, std::uint8_t>> _bytePatches;
    std::optional<std::uint32_t> _size;
};

} // namespace zelvotest
