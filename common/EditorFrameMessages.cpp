#include "common/EditorFrameMessages.hpp"

#include "common/Log.hpp"
#include "common/Protocol.hpp"
#include "common/Util.hpp"

#include <algorithm>
#include <array>
#include <cstring>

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

// The words of one line, split at blanks; runs of blanks give no empty word. Views into the
// line: no copy, as most messages are decided on their first word.
class Words
{
public:
    explicit Words(std::string_view line) : _line(line) {}

    /// The next word, empty after the last; `offset()` is where it starts.
    std::string_view next()
    {
        std::size_t start = _line.find_first_not_of(' ', _position);
        if (start == std::string_view::npos)
            start = _line.size();
        std::size_t end = _line.find(' ', start);
        if (end == std::string_view::npos)
            end = _line.size();
        _offset = start;
        _position = end;
        return _line.substr(start, end - start);
    }

    std::size_t offset() const { return _offset; }

private:
    std::string_view _line;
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

// ASCII letters lower-cased, in place.
void lowerAscii(std::string& text)
{
    for (char& c : text)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
}

// The plain, lower-case form in which an engine command's name and text are compared. Most
// texts hold no escape at all: they are only copied.
std::string plainForm(std::string_view text)
{
    std::string plain;
    if (text.find('\\') == std::string_view::npos && text.find('%') == std::string_view::npos)
        plain = text;
    else
        plain = percentDecodeAscii(unescapeJsonAscii(text));
    lowerAscii(plain);
    return plain;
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

// Whether `key` stands as a key at `at` of `text`, one byte after a double quote, "?" or "&".
bool isKeyAt(std::string_view text, std::size_t at, std::string_view key)
{
    const std::size_t after = at + key.size();
    if (key.empty() || after >= text.size() || text.compare(at, key.size(), key) != 0)
        return false;
    const char next = text[after];
    if (text[at - 1] != '"')
        return next == '=' || next == ':';
    if (next != '"')
        return false;
    const std::size_t colon = text.find_first_not_of(" \t\r\n", after + 1);
    return colon != std::string_view::npos && text[colon] == ':';
}

// The keys that name a file argument, counted in one pass.
struct FileKeys
{
    std::size_t url = 0;
    std::size_t fileName = 0;
    std::size_t linkName = 0;
    std::size_t name = 0;

    explicit FileKeys(std::string_view text)
    {
        forEachKeyPlace(text,
                        [&](std::size_t at)
                        {
                            url += isKeyAt(text, at, "url");
                            fileName += isKeyAt(text, at, "filename");
                            linkName += isKeyAt(text, at, "linkname");
                            name += isKeyAt(text, at, "name");
                        });
    }
};

// Whether the plain text names a file: holds one of the file schemes. All but one end in ":",
// of which a text holds few.
bool namesFile(std::string_view plain)
{
    for (std::size_t colon = plain.find(':'); colon != std::string_view::npos;
         colon = plain.find(':', colon + 1))
    {
        const std::string_view before = plain.substr(0, colon + 1);
        for (const std::string_view scheme : fileSchemes)
        {
            if (scheme.back() == ':' && before.ends_with(scheme))
                return true;
        }
    }
    return plain.find("vnd.pelzeph.") != std::string_view::npos;
}

bool isAllowedEngineCommand(std::string_view command, std::string_view text)
{
    if (!command.starts_with(".kemo:"))
    {
        LOG_WRN("editor frame: refused: kemo " << command << " is a script or a macro");
        return false;
    }

    // The command is decoded as the whole text is before its name is cut out: neither a "\u"
    // escape nor an escaped ".", "?" or "#" is a way around the lists.
    const std::string plainCommand = plainForm(command);
    const std::string name(kemoCommandName(plainCommand));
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

    const std::string whole = plainForm(text);
    if (namesFile(whole))
    {
        LOG_WRN("editor frame: refused: kemo " << command << " names a file");
        return false;
    }

    // A link to a place inside the document names no file.
    const FileKeys keys(whole);
    if (name == "openhyperlink" && keys.url == 1 &&
        whole.find("\"url\":{\"type\":\"string\",\"value\":\"#") != std::string::npos)
        return true;

    if (keys.fileName != 0 || keys.linkName != 0 || keys.url != 0 ||
        (name == "insertdoc" && keys.name != 0))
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
    const std::string_view line = text.substr(0, std::min(text.find('\n'), text.size()));
    Words words(line);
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
        Words all(line);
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
    forEachKeyPlace(text, [&](std::size_t at) { count += isKeyAt(text, at, key); });
    return count;
}

} // namespace EditorFrameMessages
