#include "windows/vado/SettingsWindow.hpp"

#include "common/Log.hpp"
#include "common/Protocol.hpp"
#include "common/StringVector.hpp"
#include "common/Util.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

namespace SettingsWindow
{
namespace
{

// a × b / c rounded to the nearest integer, halves away from zero.
int mulDiv(int a, int b, int c)
{
    const std::int64_t product = static_cast<std::int64_t>(a) * b;
    const std::int64_t half = (product < 0) == (c < 0) ? c / 2 : -c / 2;
    return static_cast<int>((product + half) / c);
}

// The edge of a window of `size` pulled into [start, end).
int pullInto(int position, int size, int start, int end)
{
    if (position > end - size)
        return end - size;
    if (position < start)
        return start;
    return position;
}

// "<prefix> " then the word and a blank: the message's text begins with exactly these words.
bool beginsWith(const std::string& text, std::string_view prefix, std::string_view word)
{
    return text.size() > prefix.size() + word.size() + 1 &&
           std::string_view(text).substr(0, prefix.size()) == prefix &&
           text[prefix.size()] == ' ' &&
           std::string_view(text).substr(prefix.size() + 1, word.size()) == word &&
           text[prefix.size() + 1 + word.size()] == ' ';
}

constexpr std::array<std::string_view, 4> allowedCalls = {
    "GETUIZOOM", "FETCHAIMODELS", "FETCHSETTINGSFILE", "FETCHSETTINGSCONFIG"};

} // namespace

ui::Rect placement(const ui::Rect& parent, int dpi, const ui::Rect& frame,
                   const std::optional<ui::Rect>& workArea)
{
    int width = mulDiv(800, dpi, 96) + frame.left + frame.right;
    int height = mulDiv(510, dpi, 96) + frame.top + frame.bottom;
    int left = parent.left + (parent.width() - width) / 2;
    int top = parent.top + (parent.height() - height) / 2;
    if (workArea)
    {
        width = std::min(width, workArea->width());
        height = std::min(height, workArea->height());
        left = pullInto(left, width, workArea->left, workArea->right);
        top = pullInto(top, height, workArea->top, workArea->bottom);
    }
    return {left, top, left + width, top + height};
}

MessageDecision isAllowedFromSettingsPage(const std::u16string& message)
{
    const std::string text = Util::utf16ToUtf8(message);
    if (text.starts_with("ERR ") || text.starts_with("DBG "))
        return {true, std::nullopt};

    const StringVector tokens = StringVector::tokenize(text);
    if (tokens.size() >= 2 && tokens.tokenEquals(0, "MSG"))
    {
        if (tokens.tokenEquals(1, "SETTINGSCLOSED") || beginsWith(text, "MSG", "SETUIZOOM") ||
            beginsWith(text, "MSG", "UPLOADSETTINGS"))
            return {true, std::nullopt};
    }

    // A call: single blanks between its first three words.
    const bool isCall = tokens.size() >= 3 && tokens.tokenEquals(0, "CALL") &&
                        text.starts_with("CALL " + tokens[1] + ' ' + tokens[2]);
    if (isCall &&
        std::find(allowedCalls.begin(), allowedCalls.end(), tokens.view(2)) != allowedCalls.end())
        return {true, std::nullopt};

    LOG_WRN("The Options window refused a message: " << ZIRAProtocol::abbreviateMessage(text));
    if (isCall)
        return {false, std::atoi(tokens[1].c_str())};
    return {false, std::nullopt};
}

} // namespace SettingsWindow
