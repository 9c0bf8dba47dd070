#include "common/EditorFrameMessages.hpp"

#include "common/Log.hpp"
#include "common/Protocol.hpp"
#include "common/Util.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace EditorFrameMessages
{
namespace
{

// First words that name a local file, open another document or update the document's links.
constexpr std::array<std::string_view, 9> refusedCommands = {
    "newdoc",         "opendoc",         "exportfile",        "openremote",        "loaddocument",
    "insertfilelist", "allowlinkupdate", "extensionsavefile", "removecloudaccount"};

// The shell's own commands of the editor page, in capitals as the page sends them.
constexpr std::array<std::string_view, 22> shellCommands = {"BYE",
                                                            "HULLO",
                                                            "PRINT",
                                                            "LICENSE",
                                                            "WELCOME",
                                                            "HYPERLINK",
                                                            "FONTPICKER",
                                                            "SAVEFAILED",
                                                            "SAVESTARTED",
                                                            "SETDARKMODE",
                                                            "CLOSE_WINDOW",
                                                            "FOCUSIFHWKBD",
                                                            "OPENSETTINGS",
                                                            "SYNCSETTINGS",
                                                            "COMMANDRESULT",
                                                            "REMOTEUNSAVED",
                                                            "SAVECOMPLETED",
                                                            "TEXTCLIPBOARD",
                                                            "CLOSE_CANCELLED",
                                                            "switchToServerMode",
                                                            "COMMANDSTATECHANGED",
                                                            "REMOTEBOOTSTRAPFAILED"};

// The bridge calls the editor page makes for a remote document.
constexpr std::array<std::string_view, 10> bridgeCalls = {
    "applyAccountPresetList", "finishAccountPresetFile", "getAllPrefs",  "getBundledFile",
    "readLocalDocBytes",      "saveCompleted",           "serverEditor", "setPref",
    "storeAccountPresetPart", "writeRemoteDocFile"};

constexpr std::array<std::string_view, 8> pasteFormats = {
    "image/bmp",     "image/gif", "image/jpeg",    "image/png",
    "image/svg+xml", "text/html", "text/markdown", "text/plain"};

constexpr std::array<std::string_view, 5> linkCommands = {"editlinks", "linkdialog", "managelinks",
                                                          "updatealllinks", "updatetablelinks"};

constexpr std::array<std::string_view, 3> signingCommands = {"macrosignature", "signature",
                                                             "signsignatureline"};

constexpr std::array<std::string_view, 5> fileSchemes = {
    "file:", "ftp:", "sftp:", "smb:", "vnd.pelzeph."};

// The words of a text's first line, split at blanks; runs of blanks give no empty word. Views
// into the text: no copy, and the line's end is only looked for word by word, as most messages
// are decided on their first word and an engine command's text is one long line.
class Words
{
public:
    explicit Words(std::string_view text) : _text(text) {}

    /// The next word, empty after the last; `offset()` is where it starts.
    std::string_view next()
    {
        std::size_t start = _position;
        while (start < _text.size() && _text[start] == ' ')
            ++start;
        std::size_t end = start;
        while (end < _text.size() && _text[end] != ' ' && _text[end] != '\n')
            ++end;
        _offset = start;
        // At the line's end this stays there: no further word.
        _position = end;
        return _text.substr(start, end - start);
    }

    std::size_t offset() const { return _offset; }

private:
    std::string_view _text;
    std::size_t _position = 0;
    std::size_t _offset = 0;
};

template <std::size_t N>
bool isOneOf(const std::array<std::string_view, N>& list, std::string_view word)
{
    return std::find(list.begin(), list.end(), word) != list.end();
}

bool hasCapital(std::string_view word)
{
    return std::any_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool isAscii(std::string_view word)
{
    return std::none_of(word.begin(), word.end(),
                        [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// The value of a hex digit, or -1.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The value of the hex digits `digits`, or -1 when one of them is not a hex digit.
int hexNumber(std::string_view digits)
{
    int value = 0;
    for (const char c : digits)
    {
        const int digit = hexValue(c);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

// Only http, https and mailto addresses may be handed to the system browser.
bool isWebAddress(std::string_view address)
{
    const std::size_t colon = address.find(':');
    if (colon == std::string_view::npos)
        return false;
    const std::string scheme = Util::toLower(std::string(address.substr(0, colon)));
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}

bool isSectionByte(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           c == '-';
}

// "OPENSETTINGS" alone, or followed by one blank and a section name of at most 64 letters,
// digits, "_" and "-".
bool isOpenSettings(std::string_view text)
{
    constexpr std::string_view word = "OPENSETTINGS";
    if (text == word)
        return true;
    if (!text.starts_with(word) || text.size() <= word.size() || text[word.size()] != ' ' ||
        text.size() - word.size() > 65)
        return false;
    const std::string_view section = text.substr(word.size() + 1);
    return std::all_of(section.begin(), section.end(), isSectionByte);
}

char lowerAscii(char c)
{
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
}

// ASCII letters lower-cased, in place.
void lowerAscii(std::string& text)
{
    for (char& c : text)
        c = lowerAscii(c);
}

// The plain, lower-case name of an engine command (`kemoCommandName`). The command is decoded
// as the whole text is before its name is cut out: neither a "\u" escape nor an escaped ".", "?"
// or "#" is a way around the lists.
std::string plainCommandName(std::string_view command)
{
    std::string name;
    if (command.find('\\') == std::string_view::npos && command.find('%') == std::string_view::npos)
        name = kemoCommandName(command);
    else
        name = kemoCommandName(percentDecodeAscii(unescapeJsonAscii(command)));
    lowerAscii(name);
    return name;
}

// Whether `lower` (in lower case) stands at `at` of `text`, ASCII letters of `text` compared
// as lower case.
bool hasLowerAt(std::string_view text, std::size_t at, std::string_view lower)
{
    if (at > text.size() || text.size() - at < lower.size())
        return false;
    for (std::size_t i = 0; i < lower.size(); ++i)
    {
        if (lowerAscii(text[at + i]) != lower[i])
            return false;
    }
    return true;
}

// Whether `key` stands as a key at `at` of `text`, one byte after a double quote, "?" or "&".
// `anyCase`: the letters of `text` are compared as lower case (`key` is in lower case).
bool isKeyAt(std::string_view text, std::size_t at, std::string_view key, bool anyCase)
{
    const std::size_t after = at + key.size();
    if (key.empty() || after >= text.size())
        return false;
    if (anyCase ? !hasLowerAt(text, at, key) : text.compare(at, key.size(), key) != 0)
        return false;
    const char next = text[after];
    if (text[at - 1] != '"')
        return next == '=' || next == ':';
    if (next != '"')
        return false;
    const std::size_t colon = text.find_first_not_of(" \t\r\n", after + 1);
    return colon != std::string_view::npos && text[colon] == ':';
}

// Calls `f` with each place where a key can stand in `text`: one byte after each double quote,
// "?" and "&". A text holds few of them, so keys are looked for there rather than wherever
// their bytes occur.
template <typename F> void forEachKeyPlace(std::string_view text, F f)
{
    if (text.empty())
        return;
    for (const char c : {'"', '?', '&'})
    {
        for (const char* at = static_cast<const char*>(std::memchr(text.data(), c, text.size()));
             at != nullptr; at = static_cast<const char*>(
                                std::memchr(at + 1, c, text.size() - (at + 1 - text.data()))))
            f(static_cast<std::size_t>(at - text.data()) + 1);
    }
}

// Whether `c` may be one of the bytes an engine command's text is scanned for: they are all
// punctuation from "!" to "?", or "\".
constexpr bool mayBeMark(char c)
{
    return (c >= '!' && c <= '?') || c == '\\';
}

// Where the scan finds each file scheme: at its first ":" or ".".
constexpr std::array<std::size_t, fileSchemes.size()> fileSchemeMarks = []
{
    std::array<std::size_t, fileSchemes.size()> marks{};
    for (std::size_t i = 0; i < fileSchemes.size(); ++i)
        marks[i] = fileSchemes[i].find_first_of(":.");
    return marks;
}();
static_assert(std::find(fileSchemeMarks.begin(), fileSchemeMarks.end(), std::string_view::npos) ==
              fileSchemeMarks.end());

// The bytes that `mayBeMark` of `blocks` blocks of 64 at `at`, one bit each: bit i of
// `bits[k]` for at[64 k + i]. Such bytes are rare in a command's text: each block is looked at
// in a few vector steps, the wider ones where the processor has them.
using BlockMarks = void (*)(const char* at, std::size_t blocks, std::uint64_t* bits);
constexpr std::size_t MarkBlock = 64;

void blockMarksByByte(const char* at, std::size_t blocks, std::uint64_t* bits)
{
    for (std::size_t k = 0; k < blocks; ++k, at += MarkBlock)
    {
        bits[k] = 0;
        for (std::size_t i = 0; i < MarkBlock; ++i)
            bits[k] |= static_cast<std::uint64_t>(mayBeMark(at[i])) << i;
    }
}

#if defined(__x86_64__)
// "!" to "?" are the bytes that, less "!", are at most "?" - "!" unsigned.
void blockMarksSse2(const char* at, std::size_t blocks, std::uint64_t* bits)
{
    for (std::size_t k = 0; k < blocks; ++k, at += MarkBlock)
    {
        bits[k] = 0;
        for (std::size_t i = 0; i < MarkBlock; i += 16)
        {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i));
            const __m128i offset = _mm_sub_epi8(block, _mm_set1_epi8('!'));
            const __m128i marks =
                _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8('?' - '!')), offset),
                             _mm_cmpeq_epi8(block, _mm_set1_epi8('\\')));
            bits[k] |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(marks)))
                       << i;
        }
    }
}

__attribute__((target("avx2"))) void blockMarksAvx2(const char* at, std::size_t blocks,
                                                    std::uint64_t* bits)
{
    for (std::size_t k = 0; k < blocks; ++k, at += MarkBlock)
    {
        bits[k] = 0;
        for (std::size_t i = 0; i < MarkBlock; i += 32)
        {
            const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + i));
            const __m256i offset = _mm256_sub_epi8(block, _mm256_set1_epi8('!'));
            const __m256i marks = _mm256_or_si256(
                _mm256_cmpeq_epi8(_mm256_min_epu8(offset, _mm256_set1_epi8('?' - '!')), offset),
                _mm256_cmpeq_epi8(block, _mm256_set1_epi8('\\')));
            bits[k] |=
                static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(marks))) << i;
        }
    }
}
#endif

BlockMarks chooseBlockMarks()
{
#if defined(__x86_64__)
    return __builtin_cpu_supports("avx2") ? blockMarksAvx2 : blockMarksSse2;
#else
    return blockMarksByByte;
#endif
}

// Calls `f` with the index of every byte of `text` that `mayBeMark`, in order, until `f` returns
// false; whether it never did.
template <typename F> bool forEachMayBeMark(std::string_view text, F f)
{
    static const BlockMarks blockMarks = chooseBlockMarks();
    // Up to 4 KiB at a time; the last block is a copy padded with NUL bytes, which are no marks.
    constexpr std::size_t Batch = 64;
    std::array<std::uint64_t, Batch> bits;
    std::array<char, MarkBlock> last{};
    for (std::size_t start = 0; start < text.size(); start += Batch * MarkBlock)
    {
        const std::size_t size = std::min(text.size() - start, Batch * MarkBlock);
        const std::size_t whole = size / MarkBlock;
        blockMarks(text.data() + start, whole, bits.data());
        std::size_t blocks = whole;
        if (size % MarkBlock != 0)
        {
            std::memcpy(last.data(), text.data() + start + whole * MarkBlock, size % MarkBlock);
            blockMarks(last.data(), 1, bits.data() + whole);
            ++blocks;
        }
        for (std::size_t k = 0; k < blocks; ++k)
        {
            for (std::uint64_t found = bits[k]; found != 0; found &= found - 1)
            {
                if (!f(start + k * MarkBlock + static_cast<std::size_t>(std::countr_zero(found))))
                    return false;
            }
        }
    }
    return true;
}

// What an engine command's text says in its plain form: whether it holds a file scheme, and
// how often each file key stands in it.
struct PlainFacts
{
    bool namesFile = false;
    std::size_t url = 0;
    std::size_t fileName = 0;
    std::size_t linkName = 0;
    std::size_t name = 0;
};

// The facts of `text` read as lower case, in one scan for the bytes they hinge on: each file
// scheme holds a ":" or "." (looked at from there), and a key stands one byte after a double
// quote, "?" or "&". With `stopAtEscape`, a "\" or "%" ends the scan: nullopt, as the text's
// plain form is then not the text itself.
std::optional<PlainFacts> plainFacts(std::string_view text, bool stopAtEscape)
{
    PlainFacts facts;
    const auto atMark = [&](std::size_t at)
    {
        const char c = text[at];
        switch (c)
        {
        case '\\':
        case '%':
            return !stopAtEscape;
        case ':':
        case '.':
            for (std::size_t i = 0; i < fileSchemes.size(); ++i)
            {
                const std::size_t mark = fileSchemeMarks[i];
                if (fileSchemes[i][mark] == c && mark <= at &&
                    hasLowerAt(text, at - mark, fileSchemes[i]))
                    facts.namesFile = true;
            }
            return true;
        case '"':
        case '?':
        case '&':
            facts.url += isKeyAt(text, at + 1, "url", true);
            facts.fileName += isKeyAt(text, at + 1, "filename", true);
            facts.linkName += isKeyAt(text, at + 1, "linkname", true);
            facts.name += isKeyAt(text, at + 1, "name", true);
            return true;
        default:
            return true;
        }
    };
    if (!forEachMayBeMark(text, atMark))
        return std::nullopt;
    return facts;
}

bool isAllowedEngineCommand(std::string_view command, std::string_view text)
{
    if (!command.starts_with(".kemo:"))
    {
        LOG_WRN("editor frame: refused: kemo " << command << " is a script or a macro");
        return false;
    }

    const std::string name = plainCommandName(command);
    if (isOneOf(linkCommands, name))
    {
        LOG_WRN("editor frame: refused: kemo " << command << " updates the document's links");
        return false;
    }
    if (isOneOf(signingCommands, name))
    {
        LOG_WRN("editor frame: refused: kemo " << command << " is a signing command");
        return false;
    }
    if (name == "newwindow")
    {
        LOG_WRN("editor frame: refused: kemo " << command << " opens another window");
        return false;
    }

    // Most texts hold no escape: their facts are read from them as they stand.
    std::string decoded;
    std::string_view plain = text;
    std::optional<PlainFacts> facts = plainFacts(text, true);
    if (!facts)
    {
        decoded = percentDecodeAscii(unescapeJsonAscii(text));
        plain = decoded;
        facts = plainFacts(plain, false);
    }
    if (facts->namesFile)
    {
        LOG_WRN("editor frame: refused: kemo " << command << " names a file");
        return false;
    }

    // A link to a place inside the document names no file.
    if (name == "openhyperlink" && facts->url == 1)
    {
        std::string lower(plain);
        lowerAscii(lower);
        if (lower.find("\"url\":{\"type\":\"string\",\"value\":\"#") != std::string::npos)
            return true;
    }

    if (facts->fileName != 0 || facts->linkName != 0 || facts->url != 0 ||
        (name == "insertdoc" && facts->name != 0))
    {
        LOG_WRN("editor frame: refused: kemo " << command << " has a file argument");
        return false;
    }
    return true;
}

} // namespace

bool isAllowed(std::string_view text)
{
    if (!text.empty() && std::memchr(text.data(), '\0', text.size()) != nullptr)
    {
        LOG_WRN("editor frame: refused: a message with a NUL byte");
        return false;
    }

    // Only the first line is split: a paste's data after it can be large.
    Words words(text);
    const std::string_view word = words.next();
    if (word.empty())
    {
        LOG_WRN("editor frame: refused: an empty message");
        return false;
    }

    if (!isAscii(word))
    {
        LOG_WRN("editor frame: refused: " << word << " is not plain ASCII");
        return false;
    }
    if (isOneOf(refusedCommands, word))
    {
        LOG_WRN("editor frame: refused: "
                << word
                << " names a local file, opens another document or updates the document's links");
        return false;
    }
    if (!isOneOf(shellCommands, word) && hasCapital(word) && !isOneOf(bridgeCalls, word))
    {
        LOG_WRN("editor frame: refused: " << word << " is not allowed");
        return false;
    }

    const std::string_view second = words.next();
    if (word == "HYPERLINK")
    {
        // The address runs from the second word to the end, further lines included.
        const std::string_view address =
            second.empty() ? std::string_view() : text.substr(words.offset());
        if (isWebAddress(address))
            return true;
        LOG_WRN("editor frame: refused: HYPERLINK to " << address << " is not a web address");
        return false;
    }
    if (word == "linkedfile" && second != "list")
    {
        LOG_WRN("editor frame: refused: linkedfile other than list names a local file");
        return false;
    }
    if (word == "paste")
    {
        std::string value;
        if (!ZIRAProtocol::getTokenString(second, "mimetype", value))
            value.clear();
        std::string format = value.substr(0, value.find(';'));
        lowerAscii(format);
        if (isOneOf(pasteFormats, format))
            return true;
        LOG_WRN("editor frame: refused: paste of " << value << " is not of a listed format");
        return false;
    }
    if (word == "OPENSETTINGS")
    {
        if (isOpenSettings(text))
            return true;
        LOG_WRN("editor frame: refused: OPENSETTINGS names no section of the dialog");
        return false;
    }
    if (word == "saveas")
    {
        // The first "url=" word of the line, the first one included.
        std::string value;
        Words all(text);
        for (std::string_view token = all.next(); !token.empty(); token = all.next())
        {
            if (ZIRAProtocol::getTokenString(token, "url", value))
                break;
        }
        std::string lower = value;
        lowerAscii(lower);
        if (lower.starts_with("wopi:"))
            return true;
        LOG_WRN("editor frame: refused: saveas to " << value << " is not to the WOPI host");
        return false;
    }
    if (word != "kemo")
        return true;
    return isAllowedEngineCommand(second, text);
}

bool isAllowedCall(const std::string& name)
{
    if (isOneOf(bridgeCalls, name))
        return true;
    LOG_WRN("editor frame: refused: the call " << name << " is not allowed");
    return false;
}

std::string_view kemoCommandName(std::string_view command)
{
    constexpr std::string_view prefix = ".kemo:";
    if (!command.starts_with(prefix))
        return {};
    const std::string_view rest = command.substr(prefix.size());
    return rest.substr(0, rest.find_first_of("?#."));
}

std::string percentDecodeAscii(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '%' && i + 2 < text.size())
        {
            const int value = hexNumber(text.substr(i + 1, 2));
            if (value >= 0 && value <= 0x7F)
            {
                result += static_cast<char>(value);
                i += 2;
                continue;
            }
        }
        result += text[i];
    }
    return result;
}

std::string unescapeJsonAscii(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\\' && text.size() - i >= 6 && text[i + 1] == 'u')
        {
            const int value = hexNumber(text.substr(i + 2, 4));
            if (value >= 0 && value <= 0x7F)
            {
                result += static_cast<char>(value);
                i += 5;
                continue;
            }
        }
        result += text[i];
    }
    return result;
}

std::size_t countKeys(std::string_view text, std::string_view key)
{
    std::size_t count = 0;
    forEachKeyPlace(text, [&](std::size_t at) { count += isKeyAt(text, at, key, false); });
    return count;
}

std::vector<std::pair<std::string, MarkScan>> markScansForTest()
{
    std::vector<std::pair<std::string, MarkScan>> scans{{"byte", blockMarksByByte}};
#if defined(__x86_64__)
    scans.emplace_back("sse2", blockMarksSse2);
    if (__builtin_cpu_supports("avx2"))
        scans.emplace_back("avx2", blockMarksAvx2);
#endif
    return scans;
}

} // namespace EditorFrameMessages
