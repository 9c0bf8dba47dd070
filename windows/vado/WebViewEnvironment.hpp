// The one browser environment that every view of the shell shares, and the shell's way out
// when it cannot go on.
//
// `WebViewEnvironment::withWebView2Environment` is the only way to the environment: it runs a
// callback with it, making the environment on the first request and holding later requests
// back, in their order, until it exists. The environment carries what every view depends on:
// the browser arguments, the user data folder ("UDF" in the data folder) and the custom scheme
// "zira", under which the shell serves media to its pages. Its state only moves forward: not
// started, creating (requests queue), ready (requests run at once, inside the call). A creation
// that fails at once is not retried: its requests, and every later one, stay queued. A creation
// that completes without an environment is fatal.
//
// `fatalError` shows a failure that the shell cannot go on from, in a box captioned "ERROR"
// owned by the hidden owner window, and ends the process with a non-zero code.
//
// Threads: the UI thread only. The callbacks run inside the call or inside the creation's
// completion, which arrives through the UI thread's queue; nothing is locked.
#pragma once

#include "platform/ui/WebView.hpp"

#include <functional>
#include <string>
#include <vector>

class WebViewEnvironment
{
public:
    /// A request: receives the environment, which lives as long as the process.
    using Callback = std::function<void(ui::EnvironmentId environment)>;

    enum class State : std::uint8_t
    {
        NotStarted,
        Creating,
        Ready,
    };

    /// Makes its environment with `platform`'s web view; the data folder and the debugging
    /// port are read from ShellValues at the first request.
    explicit WebViewEnvironment(ui::Platform& platform) : _platform(platform) {}
    WebViewEnvironment(const WebViewEnvironment&) = delete;
    WebViewEnvironment& operator=(const WebViewEnvironment&) = delete;

    /// Runs `callback` with the environment: at once when it exists, else once it has been made
    /// (after the requests made before). The first request starts the creation.
    void withWebView2Environment(Callback callback);

    State state() const;
    /// The environment, None before it arrived.
    ui::EnvironmentId environment() const { return _environment; }
    /// Requests waiting for the environment.
    std::size_t pendingRequests() const { return _pending.size(); }

private:
    void startCreation();
    void creationCompleted(ui::EnvironmentId environment);

    ui::Platform& _platform;
    ui::EnvironmentId _environment = ui::EnvironmentId::None;
    std::vector<Callback> _pending;
    bool _creationStarted = false;
};

/// The browser arguments: "--allow-file-access-from-files", and " --remote-debugging-port="
/// with the port when `remoteDebuggingPort` is not empty and holds the digits 0 to 9 alone.
std::u16string webViewBrowserArguments(const std::u16string& remoteDebuggingPort);

/// The environment's options for the data folder `dataDir` (UTF-8) and the debugging port.
ui::EnvironmentOptions webViewEnvironmentOptions(const std::string& dataDir,
                                                 const std::u16string& remoteDebuggingPort);

/// Shows `text` (UTF-8) in a box captioned "ERROR" with an OK button, owned by
/// ShellValues::hiddenOwnerWindow, and then ends the process through `Util::exitProcess` with
/// EXIT_FAILURE. Returns only when a test's exit function returns: the caller then gives up
/// what it was doing.
void fatalError(ui::Platform& platform, const std::string& text);
