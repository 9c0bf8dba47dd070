// The session base: one end of one document view's conversation.
//
// The client session (server side, "ToClient-<id>") and the kit session (in the document kit,
// "ToMaster-<id>") derive from `Session`. It holds the session's identity, the view's load
// options and user data (filled by the subclasses from the load request), the flags that
// describe the view's state and permissions, and the send, close and dispatch paths both share.
// Every incoming message enters through `handleMessage`, which hands it to the subclass's
// `_handleInput` and contains whatever it throws. The name prefixes every log line.
//
// Threads: used on the poll thread that owns the connection (the broker's for a client session,
// the kit's for a kit session). The disconnected, active and close-frame flags are atomic; all
// other members belong to that thread.
#pragma once

#include "net/Socket.hpp"

#include <Poco/JSON/Object.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

class Session : public MessageHandlerInterface
{
public:
    /// How the kit keeps the user's view data ("userpersistence").
    enum class UserPersistenceMode : std::int32_t
    {
        None = 0,
        True = 1,
        OtherUser = 2,
        NoOwner = 3
    };

    /// The mode's word for the kit and the engine: "true", "otheruser", "noowner" or "false".
    static const char* toString(UserPersistenceMode mode);

    Session(const std::shared_ptr<ProtocolHandlerInterface>& protocol, const std::string& name,
            const std::string& id, bool readonly);
    ~Session() override;

    // MessageHandlerInterface
    bool hasQueuedMessages() const override { return false; }
    void writeQueuedMessages(std::size_t /*capacity*/) override {}

    /// Hands a non-empty message to `_handleInput`; logs (ERR) and swallows what it throws.
    void handleMessage(const std::vector<char>& data) override;

    /// The session's state, one labelled line each; never the document password.
    void dumpState(std::ostream& os) override;

    virtual void setReadOnly(bool readonly) { _isReadOnly = readonly; }

    /// Sends through the protocol handler; true when the whole message was buffered.
    virtual bool sendBinaryFrame(const char* buffer, int length);
    virtual bool sendTextFrame(const char* buffer, int length);

    /// Sets disconnected (once) and closes with "close: " and the normal status.
    virtual void disconnect();

    bool sendTextFrame(std::string_view text)
    {
        return sendTextFrame(text.data(), static_cast<int>(text.size()));
    }
    bool sendBinaryFrame(std::string_view data)
    {
        return sendBinaryFrame(data.data(), static_cast<int>(data.size()));
    }
    bool sendBinaryFrame(const std::vector<char>& data)
    {
        return sendBinaryFrame(data.data(), static_cast<int>(data.size()));
    }

    /// Logs `message` at ERR with the caller's location, then sends it as text.
    bool sendTextFrameAndLogError(
        std::string_view message,
        Log::SourceLocationGetter callerLocation = std::source_location::current());

    /// "<name>: ", the start of every log line of the session.
    void writeLogPrefix(std::ostream& os) const;

    /// Sends "close: <reason>" and closes the connection (status 1001 when going away).
    void shutdown(bool goingAway = false, std::string_view reason = {});

    /// The protocol handler's byte counters; 0 and 0 without one.
    void getIOStats(std::uint64_t& sent, std::uint64_t& recv);

    /// Applies a browser load option; true when `name` is one (the value is then taken).
    /// A malformed "part" is ignored with a warning; a valid one is moved into `part`.
    bool applyBrowserLoadOption(const std::string& name, std::string value, std::string& part);

    /// "en" becomes "en-US"; anything else is kept.
    void setLang(const std::string& lang);

    /// Read-only views get no online spell checking.
    void disableSpellOnlineIfReadOnly();

    /// The value of a per-document-type setting ("text:true,spreadsheet:false") for `docType`
    /// ("text", "spreadsheet", "presentation", "drawing"); a setting without ":" applies to all.
    static std::string pickValueForDocType(const std::string& setting, const std::string& docType);

    /// Copies one signing component ("SignatureCert", "SignatureKey", "SignatureCa") from the
    /// signature data into the user private info, with escaped line breaks restored. The text
    /// itself is never logged.
    void setSignToUserPrivateConfig(const std::string& component,
                                    const Poco::JSON::Object::Ptr& signatureData,
                                    Poco::JSON::Object::Ptr& userPrivateInfo);

    /// The document's password, which a save as passed on with the file: the session holds it
    /// from now on.
    void setDocPassword(const std::string& password)
    {
        _haveDocPassword = true;
        _docPassword = password;
    }

    /// The last activity time becomes now.
    void stampLastActivity() { _lastActivityTime = std::chrono::steady_clock::now(); }

    // Identity and state.
    const std::string& getId() const { return _id; }
    const std::string& getName() const { return _name; }
    bool isDisconnected() const { return _disconnected.load(); }
    bool isActive() const { return _isActive.load(); }
    bool isCloseFrame() const { return _isCloseFrame.load(); }
    bool isReadOnly() const { return _isReadOnly; }
    bool hasWritePermission() const { return _writePermission; }
    bool isWritable() const { return _isWritable; }
    bool isAllowChangeComments() const { return _isAllowChangeComments; }
    bool isAllowManageRedlines() const { return _isAllowManageRedlines; }
    bool isLockedByPassword() const { return _isLockedByPassword; }
    bool haveDocPassword() const { return _haveDocPassword; }
    bool isDocPasswordProtected() const { return _isDocPasswordProtected; }
    bool getAccessibilityState() const { return _accessibilityState; }
    bool getDisableVerifyHost() const { return _disableVerifyHost; }
    /// False when locked by password; else true when writable or comments may change; else
    /// whether tracked changes may be managed.
    bool isEditable() const;
    std::chrono::steady_clock::time_point getLastActivityTime() const { return _lastActivityTime; }
    UserPersistenceMode getUserPersistenceMode() const { return _userPersistenceMode; }

    // Load options and user data.
    const std::string& getDocURL() const { return _docURL; }
    const std::string& getJailedFilePath() const { return _jailedFilePath; }
    const std::string& getJailedFilePathAnonym() const { return _jailedFilePathAnonym; }
    const std::string& getDocPassword() const { return _docPassword; }
    const std::string& getUserId() const { return _userId; }
    const std::string& getUserIdAnonym() const { return _userIdAnonym; }
    const std::string& getUserName() const { return _userName; }
    const std::string& getUserNameAnonym() const { return _userNameAnonym; }
    const std::string& getUserExtraInfo() const { return _userExtraInfo; }
    const std::string& getUserPrivateInfo() const { return _userPrivateInfo; }
    const std::string& getServerPrivateInfo() const { return _serverPrivateInfo; }
    const std::string& getWatermarkText() const { return _watermarkText; }
    double getWatermarkOpacity() const { return _watermarkOpacity; }
    const std::string& getLang() const { return _lang; }
    const std::string& getTimezone() const { return _timezone; }
    const std::string& getDeviceFormFactor() const { return _deviceFormFactor; }
    const std::string& getSpellOnline() const { return _spellOnline; }
    const std::string& getFormattingMarks() const { return _formattingMarks; }
    const std::string& getDarkTheme() const { return _darkTheme; }
    const std::string& getFocusRingColor() const { return _focusRingColor; }
    const std::string& getDarkBackground() const { return _darkBackground; }
    const std::string& getBatchMode() const { return _batch; }
    const std::string& getEnableMacrosExecution() const { return _enableMacrosExecution; }
    const std::string& getMacroSecurityLevel() const { return _macroSecurityLevel; }
    const std::string& getClientVisibleArea() const { return _clientVisibleArea; }
    const std::string& getOriginalDocumentURL() const { return _originalDocumentURL; }
    const std::string& getRecoveredFrom() const { return _recoveredFrom; }
    const std::string& getDocTemplate() const { return _docTemplate; }
    const std::string& getInFilterOption() const { return _inFilterOption; }

    // Per-view settings.
    const std::string& getZoteroAPIKey() const { return _zoteroAPIKey; }
    const std::string& getAIProviderAPIKey() const { return _aiProviderAPIKey; }
    const std::string& getAIProviderModel() const { return _aiProviderModel; }
    const std::string& getAIProviderURL() const { return _aiProviderURL; }
    const std::string& getAIImageModel() const { return _aiImageModel; }
    const std::string& getAIImageProviderAPIKey() const { return _aiImageProviderAPIKey; }
    const std::string& getAIImageProviderURL() const { return _aiImageProviderURL; }
    const std::string& getAIImageSize() const { return _aiImageSize; }
    const std::string& getAIRequestTimeout() const { return _aiRequestTimeout; }
    /// Sets the chat provider's settings as the view settings would.
    void setAIProviderForTest(const std::string& apiKey, const std::string& model,
                              const std::string& url, const std::string& requestTimeout = "")
    {
        _aiProviderAPIKey = apiKey;
        _aiProviderModel = model;
        _aiProviderURL = url;
        _aiRequestTimeout = requestTimeout;
    }
    /// Sets the image provider's settings as the view settings would.
    void setAIImageProviderForTest(const std::string& apiKey, const std::string& url,
                                   const std::string& model, const std::string& size = "")
    {
        _aiImageProviderAPIKey = apiKey;
        _aiImageProviderURL = url;
        _aiImageModel = model;
        _aiImageSize = size;
    }
    const std::string& getSignatureCert() const { return _signatureCert; }
    const std::string& getSignatureKey() const { return _signatureKey; }
    const std::string& getSignatureCa() const { return _signatureCa; }

protected:
    /// Every incoming message (never empty); each subclass implements it.
    // NOLINTNEXTLINE(readability-identifier-naming)
    virtual void _handleInput(const char* buffer, int length) = 0;

    const std::string _id;
    const std::string _name;
    std::string _docURL;
    std::string _jailedFilePath;
    std::string _jailedFilePathAnonym;
    std::string _docPassword;
    std::string _userId;
    std::string _userIdAnonym;
    std::string _userName;
    std::string _userNameAnonym;
    std::string _userExtraInfo;
    std::string _userPrivateInfo;
    std::string _serverPrivateInfo;
    std::string _watermarkText;
    std::string _lang;
    std::string _timezone;
    std::string _deviceFormFactor;
    std::string _spellOnline;
    std::string _formattingMarks;
    std::string _darkTheme;
    std::string _focusRingColor;
    std::string _darkBackground;
    std::string _batch;
    std::string _enableMacrosExecution;
    std::string _macroSecurityLevel;
    std::string _clientVisibleArea;
    std::string _originalDocumentURL;
    std::string _recoveredFrom;
    std::string _docTemplate;
    double _watermarkOpacity = 0.2;
    std::chrono::steady_clock::time_point _lastActivityTime;
    UserPersistenceMode _userPersistenceMode = UserPersistenceMode::None;
    std::atomic<bool> _disconnected{false};
    std::atomic<bool> _isActive{true};
    std::atomic<bool> _isCloseFrame{false};
    bool _writePermission;
    bool _isWritable;
    bool _isReadOnly;
    bool _isAllowChangeComments = false;
    bool _isAllowManageRedlines = false;
    bool _isLockedByPassword = false;
    bool _haveDocPassword = false;
    bool _isDocPasswordProtected = false;
    bool _accessibilityState = false;
    bool _disableVerifyHost = false;
    std::string _inFilterOption;
    std::string _zoteroAPIKey;
    std::string _aiProviderAPIKey;
    std::string _aiProviderModel;
    std::string _aiProviderURL;
    std::string _aiImageModel;
    std::string _aiImageProviderAPIKey;
    std::string _aiImageProviderURL;
    std::string _aiImageSize;
    std::string _aiRequestTimeout;
    std::string _signatureCert;
    std::string _signatureKey;
    std::string _signatureCa;
};
