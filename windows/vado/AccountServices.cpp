// The account windows and the desktop services, most of them least forms yet; see
// AccountServices.hpp. The login dialog and its cover are LoginDialog.cpp's, the Options
// window SettingsWindow.cpp's, the editor frame's handlers EditorFrameWiring.cpp's.

#include "windows/vado/AccountServices.hpp"

#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Mutex.hpp"
#include "common/ProcUtil.hpp"
#include "common/Uri.hpp"
#include "common/Util.hpp"
#include "windows/vado/AccountWindows.hpp"
#include "windows/vado/PageDelivery.hpp"
#include "windows/vado/DocumentTab.hpp"
#include "windows/vado/DocumentWindows.hpp"
#include "windows/vado/DocumentWindowMessages.hpp"
#include "windows/vado/ShellValues.hpp"
#include "windows/vado/TextHelpers.hpp"
#include "windows/vado/WinHttpClient.hpp"

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/URI.h>

#include <atomic>
#include <thread>
#include <utility>

namespace
{

/// The AI providers' base addresses, and a replacement that tests put in.
class ProviderOrigins
{
public:
    std::map<std::string, std::string> get() const EXCLUDES(_mutex)
    {
        MutexLock lock(_mutex);
        return _replacement ? *_replacement : defaults();
    }

    void replace(std::optional<std::map<std::string, std::string>> origins) EXCLUDES(_mutex)
    {
        MutexLock lock(_mutex);
        _replacement = std::move(origins);
    }

private:
    static const std::map<std::string, std::string>& defaults()
    {
        static const std::map<std::string, std::string> origins{
            {"openai", "https://api.openai.com"},
            {"groq", "https://api.groq.com/openai"},
            {"together", "https://api.together.xyz"},
            {"mistral", "https://api.mistral.ai"}};
        return origins;
    }

    mutable Mutex _mutex;
    std::optional<std::map<std::string, std::string>> _replacement GUARDED_BY(_mutex);
};

ProviderOrigins& providerOrigins()
{
    // Never destroyed: a detached worker may still read it while the process exits.
    static ProviderOrigins* const instance = new ProviderOrigins();
    return *instance;
}

/// The whole sign-in provider lookup's time, both discovery requests together.
constexpr std::chrono::milliseconds SignInLookupDeadline = std::chrono::seconds(20);
std::atomic<std::chrono::milliseconds::rep> signInLookupDeadline{SignInLookupDeadline.count()};

/// Each discovery request's own time-out, cut to the time left.
constexpr int SignInLookupTimeoutSecs = 10;
/// A discovery reply is a small JSON document.
constexpr std::size_t SignInLookupMaxBytes = 65536;

constexpr int AIModelsTimeoutSecs = 30;

/// The member `key` of `object` as text; "" when absent or not a text. Logs nothing: the
/// payload holds a key.
std::string memberText(const Poco::JSON::Object::Ptr& object, const std::string& key)
{
    const Poco::Dynamic::Var value = object->get(key);
    return value.isString() ? value.extract<std::string>() : std::string();
}

/// The model list's answer to `payload`: the reply body, or a JSON error text.
std::string modelListReply(const std::string& payload)
{
    const Poco::JSON::Object::Ptr object = JsonUtil::parseObject(payload);
    if (object.isNull())
        return R"({"error":"Invalid payload"})";
    const std::string provider = memberText(object, "provider");
    const std::string apiKey = memberText(object, "apiKey");
    if (provider.empty() || apiKey.empty())
        return R"({"error":"Missing provider or apiKey"})";

    std::string base;
    if (provider == "custom")
    {
        base = memberText(object, "baseUrl");
        if (base.empty())
            return R"({"error":"Missing baseUrl for custom provider"})";
    }
    else
    {
        const std::map<std::string, std::string> origins = aiProviderOrigins();
        const auto found = origins.find(provider);
        if (found == origins.end())
            return R"({"error":"Unknown provider"})";
        base = found->second;
    }
    if (!base.empty() && base.back() == '/')
        base.pop_back();

    HttpLimits limits;
    limits.followRedirects = true;
    HttpResult result = winHttpRequest(u"GET", base + "/v1/models", "Bearer " + apiKey,
                                       std::string(), AIModelsTimeoutSecs, limits);
    LOG_DBG("The AI model list of the provider " << provider << " answered " << result.status
                                                 << " with " << result.body.size() << " bytes");
    // A refusal of the provider, such as a wrong key, reaches the page as the provider wrote it.
    if (result.status > 99 || !result.body.empty())
        return std::move(result.body);
    return R"({"error":"Failed to reach the AI provider"})";
}

} // namespace

AccountTabReady openAccountWindowCompletion(DocumentWindows& windows, std::u16string address)
{
    return [&windows, address = std::move(address)](DocumentTab* tab)
    {
        if (!tab)
            return;
        filterAccountRequests(windows, *tab);
        std::thread(askForSignInProvider, std::ref(windows.platform()),
                    AccountNavigation{tab->id, address, {}}, lookupSiteOf(tab->webAddress))
            .detach();
    };
}

void askForSignInProvider(ui::Platform& platform, AccountNavigation firstPage,
                          const std::string& site)
{
    ProcUtil::setThreadName("signinprovider");
    HttpLimits limits;
    limits.followRedirects = false;
    limits.maxBytes = SignInLookupMaxBytes;
    limits.deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(signInLookupDeadline.load());

    firstPage.providerOrigin.clear();
    for (const std::string& address : Uri::signInProviderLookups(site))
    {
        const HttpResult result =
            winHttpGetWithinSite(site, address, SignInLookupTimeoutSecs, limits);
        if (result.status != 200)
        {
            LOG_DBG("A sign-in provider lookup got no usable response");
            continue;
        }
        const std::string provider = Uri::signInProviderOrigin(result.body);
        if (provider.empty())
            continue;
        try
        {
            firstPage.providerOrigin = originOf(Poco::URI(provider));
        }
        catch (const Poco::Exception&)
        {
            LOG_WRN("A sign-in provider was ignored: it is not a valid URI");
            continue;
        }
        LOG_INF("The account names a sign-in provider");
        break;
    }

    if (!platform.post(ShellValues::get().hiddenOwnerWindow, WM_ACCOUNT_NAVIGATION, 0, 0,
                       ui::Payload::of(std::move(firstPage))))
        LOG_WRN("The account window's first page was not loaded: the app is closing");
}

std::chrono::milliseconds signInLookupDeadlineForTest(std::chrono::milliseconds deadline)
{
    return std::chrono::milliseconds(signInLookupDeadline.exchange(deadline.count()));
}

void fetchAIModels(ui::Platform& platform, const std::string& payload, const CallAddress& call)
{
    ProcUtil::setThreadName("aimodels");
    postCallReply(platform, call.window, call.tabId, call.callId, modelListReply(payload));
}

std::map<std::string, std::string> aiProviderOrigins()
{
    return providerOrigins().get();
}

void setAIProviderOriginsForTest(std::optional<std::map<std::string, std::string>> origins)
{
    providerOrigins().replace(std::move(origins));
}
