// The view settings the page sends (with the AI provider of the view and its rating), the
// document options of the load, and the view a detached document remembers, given back to the
// next view. See ClientSession.hpp.

#include "wsd/ClientSession.hpp"

#include "common/ConfigUtil.hpp"
#include "common/DocumentData.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/SettingsStorage.hpp"
#include "common/Util.hpp"
#include "wsd/DocumentBroker.hpp"

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <array>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <unordered_set>

namespace
{

/// The secrets the page may send as "<key>Stored": true, and the session field of each.
constexpr std::array<const char*, 4> SecretKeys{"aiProviderAPIKey", "aiImageProviderAPIKey",
                                                "zoteroAPIKey", "signatureKey"};

/// The secrets the page may send in plain: kept, never echoed.
constexpr std::array<const char*, 2> PlainSecretKeys{"zoteroAPIKey", "signatureKey"};

constexpr std::array<const char*, 6> AIProviderKeys{"aiProviderAPIKey",   "aiProviderURL",
                                                    "aiProviderModel",    "aiImageProviderAPIKey",
                                                    "aiImageProviderURL", "aiImageModel"};

constexpr const char* ViewSettingsFile = "settings/userconfig/viewsetting/viewsetting.json";

/// The API hosts of the hosted AI services.
const std::unordered_set<std::string>& hostedAIServices()
{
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
        return object->get(key).convert<std::string>();
    }
    catch (const Poco::Exception&)
    {
        return std::string();
    }
}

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

void ClientSession::overrideDocOption()
{
    LOG_DBG("Browser settings not fetched, skipping DocOption override.");
}

// ---- AI provider ----------------------------------------------------------------------------

std::string ClientSession::resolveAISetting(const Poco::JSON::Object::Ptr& userSettings,
                                            const std::string& userKey,
                                            const std::string& configKey) const
{
    std::string value;
    if (userSettings && ConfigUtil::getConfigValue<bool>("ai.allow_user_settings", true))
        value = textOf(userSettings, userKey);
    if (value.empty())
        value = configText(configKey);
    return value;
}

bool ClientSession::resolveAIProviderSettings(const Poco::JSON::Object::Ptr& userSettings,
                                              std::string& modelName, std::string& ethicalRating)
{
    _aiProviderAPIKey = resolveAISetting(userSettings, "aiProviderAPIKey", "ai.api_key");
    _aiProviderModel = resolveAISetting(userSettings, "aiProviderModel", "ai.model");
    _aiProviderURL = resolveAISetting(userSettings, "aiProviderURL", "ai.api_url");

    const bool configured =
        !_aiProviderAPIKey.empty() && !_aiProviderModel.empty() && !_aiProviderURL.empty();
    modelName = configured ? _aiProviderModel : std::string();

    const std::string& model = _aiProviderModel;
    if (!configured)
        ethicalRating = "U";
    else if ((model.starts_with("gpt-") && !model.starts_with("gpt-oss")) ||
             model.starts_with("o1") || model.starts_with("o3") || model.starts_with("o4") ||
             model.starts_with("claude-") || model.starts_with("gemini-"))
        ethicalRating = "C";
    else
    {
        ethicalRating = "A";
        try
        {
            if (hostedAIServices().contains(Util::toLower(Poco::URI(_aiProviderURL).getHost())))
                ethicalRating = "B";
        }
        catch (const Poco::Exception&)
        {
            // A URL the parser refuses names no hosted service.
        }
    }
    return configured;
}

void ClientSession::resolveAIImageProviderSettings(const Poco::JSON::Object::Ptr& userSettings)
{
    _aiImageProviderAPIKey =
        resolveAISetting(userSettings, "aiImageProviderAPIKey", "ai.image_api_key");
    _aiImageProviderURL = resolveAISetting(userSettings, "aiImageProviderURL", "ai.image_api_url");
    _aiImageModel = resolveAISetting(userSettings, "aiImageModel", "ai.image_model");
    _aiImageSize = resolveAISetting(userSettings, "aiImageSize", "ai.image_size");
}

// ---- View settings --------------------------------------------------------------------------

void ClientSession::restoreStoredSecret(Poco::JSON::Object::Ptr settings,
                                        const Poco::JSON::Object::Ptr& stored,
                                        const std::string& key, const std::string& field)
{
    const std::string flag = key + "Stored";
    bool isStored = false;
    if (!settings->has(flag))
        return;
    const bool present = flagOf(settings, flag, isStored);
    settings->remove(flag);
    if (!present || !isStored)
        return;
    std::string value = field;
    if (value.empty() && stored)
        value = textOf(stored, key);
    settings->set(key, value);
}

void ClientSession::restoreStoredSecrets(Poco::JSON::Object::Ptr settings)
{
    const Poco::JSON::Object::Ptr& stored = getViewSettings();
    restoreStoredSecret(settings, stored, "aiProviderAPIKey", _aiProviderAPIKey);
    restoreStoredSecret(settings, stored, "aiImageProviderAPIKey", _aiImageProviderAPIKey);
    restoreStoredSecret(settings, stored, "zoteroAPIKey", _zoteroAPIKey);
    restoreStoredSecret(settings, stored, "signatureKey", _signatureKey);
}

std::string ClientSession::fetchViewSettingsText() const
{
    try
    {
        return Desktop::fetchSettingsFile(ViewSettingsFile).content;
    }
    catch (const std::filesystem::filesystem_error& error)
    {
        LOG_WRN(getName() << ": The view settings cannot be read: " << error.what());
    }
    return std::string();
}

void ClientSession::setSignatureSettings(const Poco::JSON::Object::Ptr& settings)
{
    _signatureCert = textOf(settings, "signatureCert");
    _signatureKey = textOf(settings, "signatureKey");
    _signatureCa = textOf(settings, "signatureCa");

    if (!_signatureCert.empty() || !_signatureKey.empty() || !_signatureCa.empty())
    {
        Poco::JSON::Object::Ptr info = JsonUtil::parseObject(_userPrivateInfo);
        if (!info)
            info = new Poco::JSON::Object();
        info->set("SignatureCert", _signatureCert);
        info->set("SignatureKey", _signatureKey);
        info->set("SignatureCa", _signatureCa);
        _userPrivateInfo = JsonUtil::stringifyObject(info);
    }
}

bool ClientSession::handleUpdateViewSettings(const std::string& message)
{
    constexpr std::size_t JsonStart = sizeof("updateviewsettings ") - 1;
    Poco::JSON::Object::Ptr settings =
        message.size() > JsonStart ? JsonUtil::parseObject(message.substr(JsonStart)) : nullptr;
    if (!settings)
    {
        LOG_WRN("Failed to parse updateviewsettings JSON");
        return true;
    }

    std::vector<std::string> storedKeys;
    for (const char* key : SecretKeys)
    {
        bool stored = false;
        if (flagOf(settings, std::string(key) + "Stored", stored) && stored)
            storedKeys.emplace_back(key);
    }

    if (const std::shared_ptr<DocumentBroker> docBroker = getDocumentBroker())
    {
        const std::shared_ptr<DocumentData> data = DocumentData::tryGet(docBroker->getAppDocId());
        if (!data || data->isRemote)
        {
            // A document from elsewhere never chooses the user's AI provider itself.
            Poco::JSON::Object::Ptr stored = getViewSettings();
            const std::string text = fetchViewSettingsText();
            if (!text.empty())
            {
                if (const Poco::JSON::Object::Ptr fresh = JsonUtil::parseObject(text))
                    stored = fresh;
            }
            for (const char* key : AIProviderKeys)
            {
                if (stored && stored->has(key) && stored->get(key).isString())
                    settings->set(key, stored->get(key).extract<std::string>());
                else
                    settings->remove(key);
                settings->remove(std::string(key) + "Stored");
            }
            settings->remove("signatureKeyStored");
        }
    }

    restoreStoredSecrets(settings);

    std::string modelName;
    std::string rating;
    const bool configured = resolveAIProviderSettings(settings, modelName, rating);
    resolveAIImageProviderSettings(settings);

    _aiRequestTimeout = textOf(settings, "aiRequestTimeout");
    _zoteroAPIKey = textOf(settings, "zoteroAPIKey");
    setSignatureSettings(settings);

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
    settings->set("aiConfigured", configured);
    if (configured)
        settings->set("aiModelName", modelName);
    settings->set("aiEthicalRating", rating);

    sendTextFrame("viewsetting: " + JsonUtil::stringifyObject(settings));
    LOG_DBG("Updated view settings for session ["
            << getId() << "], aiConfigured=" << (configured ? "true" : "false"));
    return true;
}

// ---- The remembered view --------------------------------------------------------------------

void ClientSession::sendLastViewPosition(const std::shared_ptr<DocumentBroker>& docBroker)
{
    const ViewPosition& last = docBroker->getSessions().getLastViewPosition();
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

void ClientSession::restoreLastViewSelection(const std::shared_ptr<DocumentBroker>& docBroker)
{
    const ViewPosition& last = docBroker->getSessions().getLastViewPosition();
    const auto select = [&](const char* type, std::int64_t x, std::int64_t y)
    {
        docBroker->getKitMessages().forwardToChild(self(), std::string("selecttext type=") + type +
                                                               " x=" + std::to_string(x) +
                                                               " y=" + std::to_string(y));
    };

    if (!last.cell.empty())
    {
        Poco::JSON::Object::Ptr args = new Poco::JSON::Object();
        args->set("ToPoint", JsonUtil::makeTypedArgument("string", last.cell));
        docBroker->getKitMessages().forwardToChild(self(), "kemo .kemo:GoToCell " +
                                                               JsonUtil::stringifyObject(args));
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
