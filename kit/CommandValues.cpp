// The command values and vector rendering of a kit session (see kit/CommandValues.hpp).

#include "kit/CommandValues.hpp"

#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Protocol.hpp"
#include "common/Session.hpp"
#include "common/Util.hpp"
#include "kit/DocumentServices.hpp"
#include "kit/SessionContext.hpp"
#include "kit/TVKitWrapper.hpp"
#include "kit/ZstdFrame.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <cstddef>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace
{

/// The engine's answer, "{}" when it has none.
std::string valuesOrEmptyObject(std::string values)
{
    return values.empty() ? std::string("{}") : values;
}

/// The engine's command values as a JSON object; an empty object when they are none (empty or
/// not an object): they are never spliced into a JSON reply as text.
Poco::JSON::Object::Ptr valuesAsObject(const std::string& values)
{
    Poco::JSON::Object::Ptr object = JsonUtil::parseObject(values);
    return object ? object : Poco::JSON::Object::Ptr(new Poco::JSON::Object());
}

/// Gives every action of `list` ("Undo" or "Redo": {"actions":[...]}) whose view the Document
/// knows a user for that user's name.
void addUserNames(const Poco::JSON::Object::Ptr& root, const std::string& list,
                  const std::map<int, DocumentServices::UserInfo>& users)
{
    // The pointer leads to the object held inside root, so names set through it show up when the
    // caller writes root out as text.
    const Poco::JSON::Object::Ptr object = root->getObject(list);
    if (!object)
        return;
    // An engine answer that was no JSON object was put into root as {}, which has no "actions", so
    // that list ends here unchanged.
    const Poco::JSON::Array::Ptr actions = object->getArray("actions");
    if (!actions)
        return;
    for (std::size_t i = 0; i < actions->size(); ++i)
    {
        Poco::JSON::Object::Ptr action = actions->getObject(static_cast<unsigned>(i));
        if (!action || !action->has("viewId"))
            continue;
        int viewId = -1;
        // A viewId that does not convert to an int, such as a word, makes Poco throw. Only that
        // action goes without a name; the loop carries on with the rest.
        try
        {
            viewId = action->get("viewId").convert<int>();
        }
        catch (const Poco::Exception&)
        {
            continue;
        }
        // With users known for views 0 and 1, an action of view 7 finds nobody and keeps its
        // content as the engine gave it.
        const auto user = users.find(viewId);
        if (user != users.end())
            action->set("userName", user->second._userName);
    }
}

} // namespace

CommandValues::CommandValues(SessionContext& session) : _session(session) {}

Session& CommandValues::client()
{
    return _session.getClient();
}

bool CommandValues::getCommandValues(const StringVector& tokens)
{
    std::string command;
    // The count is tested first, so tokens[1] is read only when it exists. A third token makes the
    // command a syntax error.
    if (tokens.size() != 2 || !ZIRAProtocol::getTokenString(tokens[1], "command", command))
    {
        client().sendTextFrameAndLogError("error: cmd=commandvalues kind=syntax");
        return false;
    }
    // Passwords are verified by "editwithpassword", slide hashes have their own command.
    if (Util::startsWith(command, ".kemo:VerifyPasswordToModify") ||
        Util::startsWith(command, ".kemo:SlideContentHashes"))
    {
        // The names are matched by their beginning, so a form with a query after the name is
        // refused too, before the engine is asked.
        client().sendTextFrameAndLogError("error: cmd=commandvalues kind=syntax");
        return false;
    }
    // This must come before the document is fetched through the manager below. The client gets no
    // reply in this case, only the log gets a line.
    if (!_session.getDocManager())
    {
        LOG_ERR(client().getName() << ": No document to ask for the values of " << command);
        return false;
    }

    const std::shared_ptr<TVKitDocument> doc = _session.getDocManager()->getOVKitDocument();
    // The value queries below take the document but no view id, so the session's view has to be
    // selected before them.
    ovkit::setView(doc.get(), _session.getViewId());

    if (command == ".kemo:DocumentRepair")
    {
        Poco::JSON::Object::Ptr root = new Poco::JSON::Object();
        root->set("commandName", ".kemo:DocumentRepair");
        // Both lists must be in root before addUserNames runs, because it looks them up there by
        // name.
        root->set("Redo", valuesAsObject(ovkit::getCommandValues(doc.get(), ".kemo:Redo")));
        root->set("Undo", valuesAsObject(ovkit::getCommandValues(doc.get(), ".kemo:Undo")));
        addUserNames(root, "Undo", _session.getDocManager()->getSessionUserInfo());
        addUserNames(root, "Redo", _session.getDocManager()->getSessionUserInfo());
        std::ostringstream os;
        root->stringify(os, 0);
        return client().sendTextFrame("commandvalues: " + os.str());
    }

    // Only the flag changes here. The command then runs on to the general answer at the end, so
    // the client still gets a reply.
    if (command == ".kemo:DrawFromTiles")
        _isVectorRendering = false;

    const bool primitives = Util::startsWith(command, ".kemo:VectorPrimitives");
    const bool font = Util::startsWith(command, ".kemo:VectorRenderingFont");
    if (primitives || font)
    {
        if (primitives)
        {
            // The flag and the parts are set before the engine is asked, so they stay set even if
            // the reply cannot be sent.
            _isVectorRendering = true;
            const std::size_t query = command.find('?');
            if (query != std::string::npos)
            {
                // For "?partid=3&x=1&partid=5" the pieces are "partid=3", "x=1" and "partid=5":
                // parts 3 and 5 are added and "x=1" is passed over. Parts from earlier commands
                // stay, and a repeated one is kept once.
                for (const std::string& piece :
                     Util::splitStringToVector(std::string_view(command).substr(query + 1), '&'))
                {
                    std::string partId;
                    if (ZIRAProtocol::getTokenString(piece, "partid", partId))
                        _vectorParts.insert(partId);
                }
            }
        }

        const std::string values = valuesOrEmptyObject(ovkit::getCommandValues(doc.get(), command));
        // The suffix stays empty for the font, so its text fallback starts with plain
        // "commandvalues: ".
        const std::string suffix = primitives ? _session.getInputSequenceSuffix() : std::string();
        const std::string header =
            primitives ? "zstdvectorprimitives:" + suffix + '\n' : "zstdvectorrenderingfont:\n";
        const std::vector<char> frame = zstdFrame(header, values.data(), values.size());
        // An empty frame failed to compress.
        if (!frame.empty() && client().sendBinaryFrame(frame))
            return true;
        // Reached when compression or the binary send failed: the same values go out uncompressed.
        return client().sendTextFrame("commandvalues:" + suffix + ' ' + values);
    }

    return client().sendTextFrame("commandvalues: " +
                                  valuesOrEmptyObject(ovkit::getCommandValues(doc.get(), command)));
}

// ---------------------------------------------------------------------------------------------
// Vector primitives deltas

bool CommandValues::sendVectorDelta(const std::vector<char>& frame, const std::string& json)
{
    const std::string suffix = _session.getInputSequenceSuffix();
    bool sent = false;
    if (!frame.empty())
    {
        constexpr std::string_view Word = "zstdvectorprimitivesdelta:";
        std::vector<char> message;
        // The 1 is for the line feed. With an empty suffix and a frame of 100 bytes this reserves
        // 26 + 0 + 1 + 100 = 127 bytes, so the inserts below do not reallocate.
        message.reserve(Word.size() + suffix.size() + 1 + frame.size());
        message.insert(message.end(), Word.begin(), Word.end());
        message.insert(message.end(), suffix.begin(), suffix.end());
        // Compressed bytes can contain line feeds themselves, so it is the first one that
        // separates the text head from the frame.
        message.push_back('\n');
        message.insert(message.end(), frame.begin(), frame.end());
        sent = client().sendBinaryFrame(message);
    }
    else
        sent = client().sendTextFrame("commandvalues:" + suffix + ' ' + json);

    // A failed send is not repeated here; the caller learns of it from the result.
    if (!sent)
        LOG_WRN("Failed to send a vector primitives delta to session [" << client().getId() << ']');
    return sent;
}
