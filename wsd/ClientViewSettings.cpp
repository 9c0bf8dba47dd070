// A client session's view settings; see ClientViewSettings.hpp.

#include "wsd/ClientViewSettings.hpp"

#include "common/ConfigUtil.hpp"
#include "common/DocumentData.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Session.hpp"
#include "common/SettingsStorage.hpp"
#include "common/Util.hpp"
#include "wsd/ClientSessionContext.hpp"
#include "wsd/SessionBroker.hpp"

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <array>
#include <filesystem>
#include <unordered_set>
#include <vector>

namespace
{

/// The secrets the page may send as "<key>Stored": true, and the session field of each.
constexpr std::array<const char*, 4> SecretKeys{"aiProviderAPIKey", "aiImageProviderAPIKey",
                                                "zoteroAPIKey", "signatureKey"};

/// The secrets the page may send in plain: kept, never echoed.
constexpr std::array<const char*, 2> PlainSecretKeys{"zoteroAPIKey", "signatureKey"};

// For a document from elsewhere, `handleUpdateViewSettings` takes these from the user's settings
// file and overwrites or drops what the page sent under them.
constexpr std::array<const char*, 6> AIProviderKeys{"aiProviderAPIKey",   "aiProviderURL",
                                                    "aiProviderModel",    "aiImageProviderAPIKey",
                                                    "aiImageProviderURL", "aiImageModel"};

// Read anew at each `fetchViewSettingsText` call; nothing in this class writes it.
constexpr const char* ViewSettingsFile = "settings/userconfig/viewsetting/viewsetting.json";

/// The API hosts of the hosted AI services.
const std::unordered_set<std::string>& hostedAIServices()
{
    // Keep new entries in lower case and without scheme, port or path: the lookup lowers the URL's
    // host and compares it whole.
    static const std::unordered_set<std::string> hosts{
        "api.openai.com",   "api.anthropic.com", "generativelanguage.googleapis.com",
        "api.mistral.ai",   "openrouter.ai",     "api.deepseek.com",
        "api.together.xyz", "api.fireworks.ai"};
    return hosts;
}

/// A text of the configuration; empty when absent or when no configuration is loaded.
std::string configText(const std::string& key)
{
    try
    {
        // The empty default and the catch below give callers one result for "not set", so
        // `resolveAISetting` needs no error path of its own.
        return ConfigUtil::getConfigValue<std::string>(key, std::string());
    }
    catch (const Poco::Exception&)
    {
        return std::string();
    }
}

/// The object's text under `key`; empty when absent or not a text. Logs nothing: the values may
/// be secrets.
std::string textOf(const Poco::JSON::Object::Ptr& object, const std::string& key)
{
    if (!object || !object->has(key))
        return std::string();
    try
    {
        // `convert` rather than `extract`, so a JSON number is accepted too: an `aiRequestTimeout`
        // of 30 comes out as "30". A JSON null throws and ends as empty.
        return object->get(key).convert<std::string>();
    }
    catch (const Poco::Exception&)
    {
        return std::string();
    }
}

// Tells whether `key` holds something that converts to a flag, and puts it in `value`; on false
// `value` keeps what the caller set. Unlike `textOf`, this needs a non-null `object`.
bool flagOf(const Poco::JSON::Object::Ptr& object, const std::string& key, bool& value)
{
    if (!object->has(key))
        return false;
    try
    {
        value = object->get(key).convert<bool>();
        return true;
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
}

} // namespace

// The browser settings start as an empty object, so they can be read before the load brings any,
// while `_viewSettings` starts null and its users have to check it.
ClientViewSettings::ClientViewSettings(ClientSessionContext& session)
    : _session(session), _browserSettings(new Poco::JSON::Object())
{
}

void ClientViewSettings::overrideDocOption()
{
    LOG_DBG("Browser settings not fetched, skipping DocOption override.");
}

// ---- AI provider ----------------------------------------------------------------------------

std::string ClientViewSettings::resolveAISetting(const Poco::JSON::Object::Ptr& userSettings,
                                                 const std::string& userKey,
                                                 const std::string& configKey) const
{
    std::string value;
    // An empty user value counts as not set, so a page that clears a field gets the
    // configuration's value again.
    if (userSettings && ConfigUtil::getConfigValue<bool>("ai.allow_user_settings", true))
        value = textOf(userSettings, userKey);
    if (value.empty())
        value = configText(configKey);
    return value;
}

// Hands the session the resolved key, model and URL even when some are empty. AI counts as
// configured only with all three; otherwise `modelName` is emptied and the rating is "U".
bool ClientViewSettings::resolveAIProviderSettings(const Poco::JSON::Object::Ptr& userSettings,
                                                   std::string& modelName,
                                                   std::string& ethicalRating)
{
    const std::string apiKey = resolveAISetting(userSettings, "aiProviderAPIKey", "ai.api_key");
    const std::string model = resolveAISetting(userSettings, "aiProviderModel", "ai.model");
    const std::string url = resolveAISetting(userSettings, "aiProviderURL", "ai.api_url");
    _session.setAIProvider(apiKey, model, url);

    const bool configured = !apiKey.empty() && !model.empty() && !url.empty();
    modelName = configured ? model : std::string();

    // The model's name is tested before the host, so "gpt-4o" rates "C" whatever the URL.
    // "gpt-oss-20b" is exempt from the "gpt-" prefix and is rated by where it runs: "B" on a host
    // of `hostedAIServices`, "A" on another one.
    if (!configured)
        ethicalRating = "U";
    else if ((model.starts_with("gpt-") && !model.starts_with("gpt-oss")) ||
             model.starts_with("o1") || model.starts_with("o3") || model.starts_with("o4") ||
             model.starts_with("claude-") || model.starts_with("gemini-"))
        ethicalRating = "C";
    else
    {
        ethicalRating = "A";
        // Parsing the URL may throw; "A" is set beforehand, so it stands in that case.
        try
        {
            if (hostedAIServices().contains(Util::toLower(Poco::URI(url).getHost())))
                ethicalRating = "B";
        }
        catch (const Poco::Exception&)
        {
            // A URL the parser refuses names no hosted service.
        }
    }
    return configured;
}

// Each value falls back to the configuration on its own. There is no rating and no configured
// state here: "aiConfigured" in the answer speaks of the chat provider only.
void ClientViewSettings::resolveAIImageProviderSettings(const Poco::JSON::Object::Ptr& userSettings)
{
    _session.setAIImageProvider(
        resolveAISetting(userSettings, "aiImageProviderAPIKey", "ai.image_api_key"),
        resolveAISetting(userSettings, "aiImageProviderURL", "ai.image_api_url"),
        resolveAISetting(userSettings, "aiImageModel", "ai.image_model"),
        resolveAISetting(userSettings, "aiImageSize", "ai.image_size"));
}

// ---- View settings --------------------------------------------------------------------------

void ClientViewSettings::restoreStoredSecret(Poco::JSON::Object::Ptr settings,
                                             const Poco::JSON::Object::Ptr& stored,
                                             const std::string& key, const std::string& field)
{
    const std::string flag = key + "Stored";
    bool isStored = false;
    if (!settings->has(flag))
        return;
    const bool present = flagOf(settings, flag, isStored);
    // The flag goes whatever it holds, even false or something that is no flag. `settings` is
    // passed as a pointer to a shared object, so the caller sees the change.
    settings->remove(flag);
    if (!present || !isStored)
        return;
    // The session's current value wins over the file's, which may be older: `stored` is what the
    // load read and is not renewed by updates.
    std::string value = field;
    if (value.empty() && stored)
        value = textOf(stored, key);
    // Replaces anything the page sent under the key itself. When neither source has a value the
    // text is empty, and for the provider keys `resolveAISetting` then turns to the configuration.
    settings->set(key, value);
}

void ClientViewSettings::restoreStoredSecrets(Poco::JSON::Object::Ptr settings)
{
    const Session& client = _session.getClient();
    const Poco::JSON::Object::Ptr& stored = _viewSettings;
    restoreStoredSecret(settings, stored, "aiProviderAPIKey", client.getAIProviderAPIKey());
    restoreStoredSecret(settings, stored, "aiImageProviderAPIKey",
                        client.getAIImageProviderAPIKey());
    restoreStoredSecret(settings, stored, "zoteroAPIKey", client.getZoteroAPIKey());
    restoreStoredSecret(settings, stored, "signatureKey", client.getSignatureKey());
}

std::string ClientViewSettings::fetchViewSettingsText() const
{
    // Only file system errors are caught here; any other exception reaches the caller.
    try
    {
        return Desktop::fetchSettingsFile(ViewSettingsFile).content;
    }
    catch (const std::filesystem::filesystem_error& error)
    {
        LOG_WRN(_session.getName() << ": The view settings cannot be read: " << error.what());
    }
    return std::string();
}

void ClientViewSettings::setSignatureSettings(const Poco::JSON::Object::Ptr& settings)
{
    const std::string cert = textOf(settings, "signatureCert");
    const std::string key = textOf(settings, "signatureKey");
    const std::string ca = textOf(settings, "signatureCa");
    _session.setSignature(cert, key, ca);

    if (!cert.empty() || !key.empty() || !ca.empty())
    {
        // Parses the private information already there and sets three entries in it, so the
        // author's other entries survive; a new object is used only when there is none to parse.
        Poco::JSON::Object::Ptr info =
            JsonUtil::parseObject(_session.getClient().getUserPrivateInfo());
        if (!info)
            info = new Poco::JSON::Object();
        info->set("SignatureCert", cert);
        info->set("SignatureKey", key);
        info->set("SignatureCa", ca);
        _session.setUserPrivateInfo(JsonUtil::stringifyObject(info));
    }
}

bool ClientViewSettings::handleUpdateViewSettings(const std::string& message)
{
    // `sizeof` counts the terminating null, hence the minus one: the JSON starts at offset 19. The
    // command word itself is not checked here, so the caller must have matched it.
    constexpr std::size_t JsonStart = sizeof("updateviewsettings ") - 1;
    Poco::JSON::Object::Ptr settings =
        message.size() > JsonStart ? JsonUtil::parseObject(message.substr(JsonStart)) : nullptr;
    if (!settings)
    {
        LOG_WRN("Failed to parse updateviewsettings JSON");
        // A malformed update is dropped whole: the session keeps its settings and the page gets no
        // answer.
        return true;
    }

    std::vector<std::string> storedKeys;
    for (const char* key : SecretKeys)
    {
        bool stored = false;
        if (flagOf(settings, std::string(key) + "Stored", stored) && stored)
            storedKeys.emplace_back(key);
    }

    if (const std::shared_ptr<SessionBroker> docBroker = _session.getBroker())
    {
        const std::shared_ptr<DocumentData> data = DocumentData::tryGet(docBroker->getAppDocId());
        // A document without data is treated like a remote one, the stricter of the two cases.
        if (!data || data->isRemote)
        {
            // A document from elsewhere never chooses the user's AI provider itself.
            Poco::JSON::Object::Ptr stored = _viewSettings;
            // Reads the file again so that changes saved since the load count; the settings of the
            // load serve when it is empty or does not parse.
            const std::string text = fetchViewSettingsText();
            if (!text.empty())
            {
                if (const Poco::JSON::Object::Ptr fresh = JsonUtil::parseObject(text))
                    stored = fresh;
            }
            for (const char* key : AIProviderKeys)
            {
                // `extract` throws unless the type matches exactly, hence the `isString` test. A
                // key the file lacks is removed, so that the configuration decides and not the
                // page.
                if (stored && stored->has(key) && stored->get(key).isString())
                    settings->set(key, stored->get(key).extract<std::string>());
                else
                    settings->remove(key);
                // Without its flag, `restoreStoredSecrets` leaves the key alone; otherwise the
                // session's value would replace the one just taken from the file.
                settings->remove(std::string(key) + "Stored");
            }
            // The signing key is thus not put back for such a document; only one sent in the
            // message itself is used.
            settings->remove("signatureKeyStored");
        }
    }

    // Has to come before the setters below: they read the secrets out of `settings`, and a secret
    // the page only marked as stored would otherwise reach the session as empty.
    restoreStoredSecrets(settings);

    std::string modelName;
    std::string rating;
    const bool configured = resolveAIProviderSettings(settings, modelName, rating);
    resolveAIImageProviderSettings(settings);

    _session.setAIRequestTimeout(textOf(settings, "aiRequestTimeout"));
    _session.setZoteroAPIKey(textOf(settings, "zoteroAPIKey"));
    setSignatureSettings(settings);

    // Only now may these go, since both resolvers above read them. The page learns of the provider
    // through "aiConfigured", "aiModelName" and "aiEthicalRating" instead.
    for (const char* key : {"aiProviderAPIKey", "aiProviderModel", "aiProviderURL",
                            "aiImageProviderAPIKey", "aiImageProviderURL", "aiImageModel"})
        settings->remove(key);
    // A secret goes back blank, flagged as stored, whether the page marked it or sent it.
    for (const char* key : PlainSecretKeys)
    {
        if (settings->has(key))
        {
            settings->set(key, std::string());
            settings->set(std::string(key) + "Stored", true);
        }
    }
    // Set after the resolving, so these three replace any values the page sent under the same
    // names.
    settings->set("aiConfigured", configured);
    if (configured)
        settings->set("aiModelName", modelName);
    settings->set("aiEthicalRating", rating);

    _session.getClient().sendTextFrame("viewsetting: " + JsonUtil::stringifyObject(settings));
    LOG_DBG("Updated view settings for session ["
            << _session.getId() << "], aiConfigured=" << (configured ? "true" : "false"));
    return true;
}

// The file's settings replace those of the load only when they parse; otherwise `_viewSettings`
// stays as it was.
void ClientViewSettings::readViewSettings()
{
    const std::string text = fetchViewSettingsText();
    const Poco::JSON::Object::Ptr settings = JsonUtil::parseObject(text);
    if (!settings)
    {
        if (!text.empty())
            LOG_WRN(_session.getName() << ": Ignoring view settings that are no JSON object");
        return;
    }
    // Kept before the broker and the document are looked at, because `restoreStoredSecret` falls
    // back on these settings for remote documents too.
    _viewSettings = settings;

    const std::shared_ptr<SessionBroker> docBroker = _session.getBroker();
    if (!docBroker)
        return;
    const std::shared_ptr<DocumentData> data = DocumentData::tryGet(docBroker->getAppDocId());
    // For a remote document, or one without data, the certificate stays out of both the session
    // and the author's private information at this point.
    if (!data || data->isRemote)
        return;
    setSignatureSettings(settings);
}
