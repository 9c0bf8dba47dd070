// The shell's browser environment and its fatal-error box; see WebViewEnvironment.hpp.

#include "windows/vado/WebViewEnvironment.hpp"

#include "windows/vado/ShellValues.hpp"

#include "common/Log.hpp"
#include "common/Util.hpp"

#include <algorithm>
#include <cstdlib>

// Takes one of three paths: with an environment it runs `callback` before returning; while one is
// being made it only queues; on the first request it queues and starts the creation. Callers must
// therefore cope with a callback that runs inside this call as well as with one that comes later.
void WebViewEnvironment::withWebView2Environment(Callback callback)
{
    if (_environment != ui::EnvironmentId::None)
    {
        callback(_environment);
        return;
    }
    // Queued before the creation starts, so the request that triggers it is already in the list
    // that `creationCompleted` empties.
    _pending.push_back(std::move(callback));
    if (_creationStarted)
        return;
    startCreation();
}

WebViewEnvironment::State WebViewEnvironment::state() const
{
    if (_environment != ui::EnvironmentId::None)
        return State::Ready;
    return _creationStarted ? State::Creating : State::NotStarted;
}

void WebViewEnvironment::startCreation()
{
    // Set before anything can fail and not reset by a failure, which is what keeps
    // `withWebView2Environment` from starting a second creation.
    _creationStarted = true;
    const ShellValues& values = ShellValues::get();
    const ui::EnvironmentOptions options =
        webViewEnvironmentOptions(values.dataDir, values.remoteDebuggingPort);
    const std::shared_ptr<ui::WebView> webView = _platform.webView();
    if (!webView)
    {
        LOG_ERR("The browser environment cannot be made: the platform has no web view");
        return;
    }
    // A failure at once leaves the requests queued for good: the web view logs it, and the
    // creation is not tried again.
    const int error = webView->createEnvironment(options, [this](int, ui::EnvironmentId environment)
                                                 { creationCompleted(environment); });
    (void)error;
}

void WebViewEnvironment::creationCompleted(ui::EnvironmentId environment)
{
    if (environment == ui::EnvironmentId::None)
    {
        // What the machine lacks, where the back end knows: the box is all a user sees.
        const std::shared_ptr<ui::WebView> webView = _platform.webView();
        const std::optional<std::string> problem =
            webView ? webView->environmentProblem() : std::nullopt;
        fatalError(_platform, "CreateCoreWebView2EnvironmentWithOptions() gave us no environment" +
                                  (problem ? ": " + *problem : std::string()));
        // Reached when a test's exit function returns: `_environment` stays None and the queued
        // callbacks stay unrun.
        return;
    }
    _environment = environment;
    // Taken out as a whole; a callback that asks again finds the environment and runs at once.
    std::vector<Callback> pending;
    // The swap leaves the loop a local vector, which no callback can grow or reallocate under it.
    pending.swap(_pending);
    for (Callback& callback : pending)
        callback(_environment);
}

std::u16string webViewBrowserArguments(const std::u16string& remoteDebuggingPort)
{
    std::u16string arguments = u"--allow-file-access-from-files";
    // The test for emptiness is needed because `all_of` is true for an empty range. "9222" adds
    // the second argument; "92 22" would bring a blank into the argument line and is left out
    // whole.
    const bool digits = !remoteDebuggingPort.empty() &&
                        std::all_of(remoteDebuggingPort.begin(), remoteDebuggingPort.end(),
                                    [](char16_t c) { return c >= u'0' && c <= u'9'; });
    if (digits)
        arguments += u" --remote-debugging-port=" + remoteDebuggingPort;
    return arguments;
}

ui::EnvironmentOptions webViewEnvironmentOptions(const std::string& dataDir,
                                                 const std::u16string& remoteDebuggingPort)
{
    ui::EnvironmentOptions options;
    options.userDataFolder = Util::utf8ToUtf16(dataDir + "/UDF");
    options.additionalBrowserArguments = webViewBrowserArguments(remoteDebuggingPort);
    ui::CustomSchemeRegistration zira;
    // The authority component gives the scheme's addresses a host part before the path, and the
    // secure treatment lets https pages load them without being blocked as mixed content.
    zira.scheme = u"zira";
    zira.treatAsSecure = true;
    zira.hasAuthorityComponent = true;
    zira.allowedOrigins = {u"*"};
    options.customSchemeRegistrations.push_back(std::move(zira));
    return options;
}

void fatalError(ui::Platform& platform, const std::string& text)
{
    // Logged before the box and the exit, so the failure is on record whatever follows.
    LOG_FTL("Fatal error: " << text);
    ui::MessageBoxStyle style;
    style.buttons = ui::MessageBoxButtons::Ok;
    platform.messageBox(ShellValues::get().hiddenOwnerWindow, Util::utf8ToUtf16(text), u"ERROR",
                        style);
    Util::exitProcess(EXIT_FAILURE);
}
