// The session base; see Session.hpp.

#include "common/Session.hpp"

#include "common/Anonymizer.hpp"
#include "common/Exceptions.hpp"
#include "common/Log.hpp"
#include "common/Protocol.hpp"
#include "common/Util.hpp"

#include <Poco/Exception.h>

#include <cstdint>

// Every line of a session starts with its name.
#define LOG_SESSION(LEVEL_MACRO, X) LEVEL_MACRO(_name << ": " << X)

namespace
{

/// A message for a log line: its first line, cut at 500 bytes, with secrets hidden and control
/// bytes escaped.
std::string loggableMessage(const char* data, std::size_t length)
{
    // The cut comes first, so redaction and escaping work on a short piece even when the message
    // is very large. Escaping comes last, so it also covers whatever the redaction leaves in the
    // text.
    return Anonymizer::escapeForLog(
        Anonymizer::redactSecrets(ZIRAProtocol::abbreviateMessage(std::string_view(data, length))));
}

} // namespace

const char* Session::toString(UserPersistenceMode mode)
{
    switch (mode)
    {
    case UserPersistenceMode::True:
        return "true";
    case UserPersistenceMode::OtherUser:
        return "otheruser";
    case UserPersistenceMode::NoOwner:
        return "noowner";
    // None shares the final "false" with values outside the enumerators. As there is no default
    // label, a compiler can warn when a newly added mode has no case here.
    case UserPersistenceMode::None:
        break;
    }
    return "false";
}

// One argument seeds three flags: readonly = true gives no write permission, not writable and
// read-only. They can differ later, since the base setReadOnly changes _isReadOnly alone.
Session::Session(const std::shared_ptr<ProtocolHandlerInterface>& protocol, const std::string& name,
                 const std::string& id, bool readonly)
    : MessageHandlerInterface(protocol), _id(id), _name(name),
      _lastActivityTime(std::chrono::steady_clock::now()), _writePermission(!readonly),
      _isWritable(!readonly), _isReadOnly(readonly)
{
}

Session::~Session() = default;

void Session::writeLogPrefix(std::ostream& os) const
{
    os << _name << ": ";
}

void Session::handleMessage(const std::vector<char>& data)
{
    // Subclasses may read the first byte without a check because an empty message ends here.
    if (data.empty())
        return;

    // Poco::Exception derives from std::exception, so its handler must stay first; otherwise the
    // display text and the nested cause would be missing from the log.
    try
    {
        _handleInput(data.data(), static_cast<int>(data.size()));
    }
    catch (const Poco::Exception& exc)
    {
        LOG_SESSION(LOG_ERR, "Exception while handling ["
                                 << loggableMessage(data.data(), data.size()) << "] in " << _name
                                 << ": " << exc.displayText()
                                 << (exc.nested() ? " (" + exc.nested()->displayText() + ')'
                                                  : std::string()));
    }
    catch (const std::exception& exc)
    {
        LOG_SESSION(LOG_ERR, "Exception while handling ["
                                 << loggableMessage(data.data(), data.size())
                                 << "]: " << exc.what());
    }
}

bool Session::sendTextFrame(const char* buffer, int length)
{
    // A null buffer or a length of zero or less becomes an empty view. Without this, a length of
    // -1 would convert to a huge size.
    const std::size_t size =
        (buffer != nullptr && length > 0) ? static_cast<std::size_t>(length) : 0;
    if (!_protocol)
    {
        LOG_SESSION(LOG_TRC, "ERR - missing protocol " << _name << ": Send: ["
                                                       << loggableMessage(buffer, size) << ']');
        return false;
    }

    LOG_SESSION(LOG_TRC, "Send: [" << loggableMessage(buffer, size) << ']');
    // The result is compared with the length the caller gave, not with size: for a null buffer and
    // length 5 an empty message is passed on, and a result of 0 is reported as failure.
    return _protocol->sendTextMessage(std::string_view(buffer, size), false) >= length;
}

bool Session::sendBinaryFrame(const char* buffer, int length)
{
    const std::size_t size =
        (buffer != nullptr && length > 0) ? static_cast<std::size_t>(length) : 0;
    if (!_protocol)
    {
        LOG_SESSION(LOG_TRC,
                    "ERR - missing protocol " << _name << ": Send: " << length << " binary bytes");
        return false;
    }

    // Only the length is logged; the text helper for log lines is not meant for binary content.
    LOG_SESSION(LOG_TRC, "Send: " << length << " binary bytes");
    return _protocol->sendBinaryMessage(std::string_view(buffer, size), false) >= length;
}

bool Session::sendTextFrameAndLogError(std::string_view message,
                                       Log::SourceLocationGetter callerLocation)
{
    LOG_ERR_LOC(callerLocation, _name << ": " << message);
    // The size travels with the pointer, so the view needs no terminating zero. The call goes to
    // the virtual overload, so a subclass's own sending applies here too.
    return sendTextFrame(message.data(), static_cast<int>(message.size()));
}

void Session::shutdown(bool goingAway, std::string_view reason)
{
    LOG_SESSION(LOG_TRC, "Shutting down WS [" << _name << "] " << (goingAway ? "going" : "normal")
                                              << " and reason [" << reason << ']');

    // The local copy keeps the handler alive through the calls below, even if the member is reset
    // meanwhile. Without a handler, only the trace line above is written.
    if (std::shared_ptr<ProtocolHandlerInterface> protocol = _protocol)
    {
        // What is queued for the peer goes first: nothing it gets after the close is read.
        if (hasQueuedMessages())
            writeQueuedMessages(static_cast<std::size_t>(INT32_MAX));
        // This goes straight to the handler, not through the virtual sendTextFrame. It must come
        // before the handler's shutdown, and an empty reason still sends "close: ".
        protocol->sendTextMessage("close: " + std::string(reason), false);
        protocol->shutdown(goingAway, reason);
    }
}

void Session::disconnect()
{
    // exchange returns the previous value, so only the first call gets false and shuts down, even
    // if two threads arrive together. The flag is already set while shutdown runs. A direct
    // shutdown() leaves it untouched.
    if (!_disconnected.exchange(true))
        shutdown(false, std::string_view());
}

void Session::getIOStats(std::uint64_t& sent, std::uint64_t& recv)
{
    if (!_protocol)
    {
        LOG_SESSION(LOG_TRC, "ERR - missing protocol " << _name << ": Get IO stats.");
        sent = 0;
        recv = 0;
        return;
    }
    _protocol->getIOStats(sent, recv);
}

// Names are matched exactly, and a repeated option replaces the earlier value. False means the
// name is unknown here and nothing was changed. accessibilityState is on only for exactly "true";
// "1" or "True" switches it off.
bool Session::applyBrowserLoadOption(const std::string& name, std::string value, std::string& part)
{
    if (name == "url")
        _docURL = std::move(value);
    else if (name == "part")
    {
        // A malformed value leaves the caller's `part` as it was, yet the option still counts as
        // recognised and the method returns true.
        if (Util::isDigitsOrGuid(value))
            part = std::move(value);
        else
            LOG_SESSION(LOG_WRN, "Ignoring load option with a malformed part [" << value << ']');
    }
    else if (name == "lang")
        setLang(value);
    else if (name == "password")
    {
        _docPassword = std::move(value);
        // The flag is set for an empty password too, which keeps "given but empty" apart from "not
        // given".
        _haveDocPassword = true;
    }
    else if (name == "timezone")
        _timezone = std::move(value);
    else if (name == "deviceFormFactor")
        _deviceFormFactor = std::move(value);
    else if (name == "spellOnline")
        _spellOnline = std::move(value);
    else if (name == "formattingMarks")
        _formattingMarks = std::move(value);
    else if (name == "darkTheme")
        _darkTheme = std::move(value);
    else if (name == "focusRingColor")
        _focusRingColor = std::move(value);
    else if (name == "darkBackground")
        _darkBackground = std::move(value);
    else if (name == "batch")
        _batch = std::move(value);
    else if (name == "clientvisiblearea")
        _clientVisibleArea = std::move(value);
    else if (name == "accessibilityState")
        _accessibilityState = (value == "true");
    else
        return false;

    return true;
}

void Session::setLang(const std::string& lang)
{
    // Only the exact text "en" is mapped; "en-GB" and an empty string stay as they are.
    _lang = (lang == "en" ? "en-US" : lang);
}

void Session::disableSpellOnlineIfReadOnly()
{
    // Call this after the load options are applied, because a later "spellOnline" would overwrite
    // it. The plain "false" has no colon, so pickValueForDocType returns it for every document
    // type. Clearing read-only later does not bring the old value back.
    if (_isReadOnly)
        _spellOnline = "false";
}

std::string Session::pickValueForDocType(const std::string& setting, const std::string& docType)
{
    // An empty setting also has no colon and comes back empty.
    if (setting.find(':') == std::string::npos)
        return setting;

    for (const std::string& entry : Util::splitStringToVector(setting, ','))
    {
        const std::size_t colon = entry.find(':');
        if (entry.empty() || colon == std::string::npos)
            continue;
        // The whole key must match, and the first match wins. For "text:true,spreadsheet:false"
        // and "spreadsheet", the first entry's key "text" differs; the second has its colon at 11,
        // the length of the type, and yields "false". Only the first colon splits, so "text:a:b"
        // gives "a:b".
        if (entry.compare(0, colon, docType) == 0 && colon == docType.size())
            return entry.substr(colon + 1);
    }
    return std::string();
}

void Session::setSignToUserPrivateConfig(const std::string& component,
                                         const Poco::JSON::Object::Ptr& signatureData,
                                         Poco::JSON::Object::Ptr& userPrivateInfo)
{
    // An absent component is not treated as an error: it is traced and the user info stays
    // unchanged.
    if (!signatureData || !signatureData->has(component))
    {
        LOG_SESSION(LOG_TRC,
                    "signatureconfig: Component " << component << " not found in signature data");
        return;
    }

    try
    {
        const std::string text = signatureData->getValue<std::string>(component);
        LOG_SESSION(LOG_TRC, "signatureconfig: Processing component '"
                                 << component << "' with length " << text.size());
        // The object is not created here, so the caller has to supply it even though the pointer
        // is passed by reference.
        if (!userPrivateInfo)
            throw BadRequestException("no user private info");
        // The search text is two characters, a backslash and an n; each pair becomes one real line
        // break. This is the last step that can fail, so a failed conversion above leaves the user
        // info unchanged.
        userPrivateInfo->set(component, Util::replaceAll(text, "\\n", "\n"));
        LOG_SESSION(LOG_INF, "signatureconfig: Successfully added " << component);
    }
    catch (const std::exception& exc)
    {
        LOG_SESSION(LOG_ERR, "signatureconfig: Failed to process component '"
                                 << component << "': " << exc.what());
    }
}

bool Session::isEditable() const
{
    // The password lock is tested first because it overrides every permission below.
    if (_isLockedByPassword)
        return false;
    // This looks at _isReadOnly, not at _isWritable or _writePermission. A read-only view that may
    // change comments therefore counts as editable.
    if (!_isReadOnly || _isAllowChangeComments)
        return true;
    return _isAllowManageRedlines;
}

void Session::dumpState(std::ostream& os)
{
    // boolalpha stays set on a stream until changed, so the chain ends with noboolalpha; later
    // output to the same stream then prints flags as 1 and 0.
    os << std::boolalpha << "\n\t\tid: " << _id << "\n\t\tname: " << _name
       << "\n\t\tdisconnected: " << _disconnected.load() << "\n\t\tisActive: " << _isActive.load()
       << "\n\t\tisCloseFrame: " << _isCloseFrame.load()
       << "\n\t\twritePermission: " << _writePermission << "\n\t\tisWritable: " << _isWritable
       << "\n\t\tisReadOnly: " << _isReadOnly
       << "\n\t\tisAllowChangeComments: " << _isAllowChangeComments
       << "\n\t\tisAllowManageRedlines: " << _isAllowManageRedlines
       << "\n\t\tisLockedByPassword: " << _isLockedByPassword
       << "\n\t\tisEditable: " << isEditable()
       << "\n\t\tdocURL: " << Anonymizer::anonymizeUrl(_docURL)
       << "\n\t\tjailedFilePath: " << Anonymizer::anonymizeUrl(_jailedFilePath)
       << "\n\t\trecoveredFrom: " << Anonymizer::anonymizeUrl(_recoveredFrom)
       << "\n\t\thaveDocPwd: " << _haveDocPassword
       << "\n\t\tisDocPwdProtected: " << _isDocPasswordProtected
       << "\n\t\tuserId: " << Anonymizer::anonymizeIfEnabled(_userId)
       << "\n\t\tuserName: " << Anonymizer::anonymizeIfEnabled(_userName) << "\n\t\tlang: " << _lang
       << "\n\t\ttimezone: " << _timezone << '\n'
       << std::noboolalpha;
}
