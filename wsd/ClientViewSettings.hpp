// A client session's view settings: the browser settings of the load, the user's view settings
// file, and the page's "updateviewsettings", with the AI providers of the view and their rating,
// the signing certificate and the secrets the page marks as stored.
//
// What the load and the kit read of them (the providers, the secrets, the author's private
// information) the session keeps (common/Session.hpp); this class resolves them and hands them
// to it. Secrets are never logged and never sent back to the page.
//
// Threads: the broker's poll thread only, like the session that owns it.
#pragma once

#include <Poco/JSON/Object.h>

#include <string>
#include <utility>

class ClientSessionContext;

class ClientViewSettings
{
public:
    /// The view settings of `session`'s view (an empty browser settings object); the session
    /// owns them and outlives them.
    explicit ClientViewSettings(ClientSessionContext& session);

    /// The browser settings of the load request (an empty object until they come).
    const Poco::JSON::Object::Ptr& getBrowserSettings() const { return _browserSettings; }
    void setBrowserSettings(Poco::JSON::Object::Ptr settings)
    {
        _browserSettings = std::move(settings);
    }
    /// The user's view settings of the load (null until they come).
    const Poco::JSON::Object::Ptr& getViewSettings() const { return _viewSettings; }
    void setViewSettings(Poco::JSON::Object::Ptr settings) { _viewSettings = std::move(settings); }

    /// The page's "updateviewsettings <JSON>" (the whole text): keeps what the server needs and
    /// answers "viewsetting: " with the object, secrets blanked. True.
    bool handleUpdateViewSettings(const std::string& message);
    /// Puts back the secrets the page marked "<key>Stored".
    void restoreStoredSecrets(Poco::JSON::Object::Ptr settings);
    static void restoreStoredSecret(Poco::JSON::Object::Ptr settings,
                                    const Poco::JSON::Object::Ptr& stored, const std::string& key,
                                    const std::string& field);

    /// A user setting (unless the configuration forbids them) or the configuration's.
    std::string resolveAISetting(const Poco::JSON::Object::Ptr& userSettings,
                                 const std::string& userKey, const std::string& configKey) const;
    /// Resolves the chat provider; whether AI is configured, its model name and rating.
    bool resolveAIProviderSettings(const Poco::JSON::Object::Ptr& userSettings,
                                   std::string& modelName, std::string& ethicalRating);
    void resolveAIImageProviderSettings(const Poco::JSON::Object::Ptr& userSettings);

    /// The browser settings are never fetched here: the parsed options stay.
    void overrideDocOption();

    /// Keeps the user's view settings; a signing certificate in them goes into the author's
    /// private information of a local document (not once the broker is gone). Neither is
    /// logged.
    void readViewSettings();
    /// The text of the user's view settings file; empty when there is none or, with a WRN, when
    /// it cannot be read.
    std::string fetchViewSettingsText() const;

    /// The signing certificate, key and authority of the view settings (texts, else empty); any
    /// one of them goes into the author's private information. Nothing is logged.
    void setSignatureSettings(const Poco::JSON::Object::Ptr& settings);

private:
    ClientViewSettings(const ClientViewSettings&) = delete;
    ClientViewSettings& operator=(const ClientViewSettings&) = delete;

    ClientSessionContext& _session;
    Poco::JSON::Object::Ptr _browserSettings;
    Poco::JSON::Object::Ptr _viewSettings;
};
