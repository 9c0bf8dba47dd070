// The view a detached document remembers, given back to the next view, and the session's
// small text helpers. See ClientSession.hpp (its view settings are `ClientViewSettings`').

#include "wsd/ClientSession.hpp"

#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Util.hpp"
#include "wsd/SessionBroker.hpp"

#include <Poco/URI.h>

#include <array>
#include <ostream>
#include <sstream>

namespace
{

/// The vertical middle of a rectangle of positive height, rounded down.
std::int64_t middleY(const Rectangle& rect)
{
    return rect.top + rect.height() / 2;
}

bool isUsableSelection(const Rectangle& rect)
{
    return rect.left <= rect.right && rect.top < rect.bottom;
}

} // namespace

bool parseSelectionRectangle(std::string_view text, Rectangle& target)
{
    const StringVector tokens = StringVector::tokenize(std::string(text), ',');
    if (tokens.size() < 4)
        return false;
    std::array<std::int32_t, 4> values{};
    for (std::size_t i = 0; i < 4; ++i)
    {
        std::size_t pos = 0;
        const Util::ParseResult<std::int32_t> result = Util::parseInt32(tokens.view(i), pos);
        if (!result.ok())
            return false;
        values[i] = result.value;
    }
    target = Rectangle::fromXYWH(values[0], values[1], values[2], values[3]);
    return true;
}

void appendEncodedToken(std::ostream& os, const std::string& key, const std::string& value)
{
    std::string encoded;
    Poco::URI::encode(value, "", encoded);
    os << ' ' << key << '=' << encoded;
}

std::string ClientSession::languageKey(const std::string& text) const
{
    return text + " lang=" + getLang();
}

// ---- The remembered view --------------------------------------------------------------------

void ClientSession::sendLastViewPosition(const std::shared_ptr<SessionBroker>& docBroker)
{
    const ViewPosition& last = docBroker->getLastViewPosition();
    const Rectangle& area = last.visibleArea;
    const bool hasArea = area.width() > 0 && area.height() > 0;
    if (last.zoom <= 0 && !hasArea && !last.editMode)
        return;

    std::ostringstream os;
    os << "viewposition:";
    if (last.editMode)
        os << " editmode=1";
    if (last.zoom > 0)
        os << " zoompercent=" << last.zoom;
    if (hasArea)
        os << " x=" << area.left << " y=" << area.top << " width=" << area.width()
           << " height=" << area.height();
    LOG_DBG(getName() << ": Restoring the last view position: " << os.str());
    sendTextFrame(os.str());
}

void ClientSession::restoreLastViewSelection(const std::shared_ptr<SessionBroker>& docBroker)
{
    const ViewPosition& last = docBroker->getLastViewPosition();
    const auto select = [&](const char* type, std::int64_t x, std::int64_t y)
    {
        forwardToChild(std::string("selecttext type=") + type + " x=" + std::to_string(x) +
                           " y=" + std::to_string(y),
                       docBroker);
    };

    if (!last.cell.empty())
    {
        Poco::JSON::Object::Ptr args = new Poco::JSON::Object();
        args->set("ToPoint", JsonUtil::makeTypedArgument("string", last.cell));
        forwardToChild("kemo .kemo:GoToCell " + JsonUtil::stringifyObject(args), docBroker);
        LOG_DBG(getName() << ": Restored the last cell");
    }
    else if (isUsableSelection(last.selectionStart) && isUsableSelection(last.selectionEnd))
    {
        select("start", last.selectionStart.left, middleY(last.selectionStart));
        select("end", last.selectionEnd.right, middleY(last.selectionEnd));
        LOG_DBG(getName() << ": Restored the last selection");
    }
    else if (isUsableSelection(last.cursor))
    {
        const std::int64_t y = middleY(last.cursor);
        select("start", last.cursor.left, y);
        select("end", last.cursor.left, y);
        LOG_DBG(getName() << ": Restored the last cursor");
    }
}
