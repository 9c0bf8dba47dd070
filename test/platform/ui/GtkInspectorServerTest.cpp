// The pages' inspector of the WebKitGTK back end, on the debugging port the environment's
// arguments name. A program of its own: the engine starts its inspector server with the first
// web context of the process.
#include "test/platform/ui/GtkWebViewTestSupport.hpp"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/StreamCopier.h>

#include <chrono>
#include <sstream>
#include <thread>

namespace
{

/// A loopback port free now.
unsigned freePort()
{
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    return socket.address().port();
}

TEST(GtkInspectorServerTest, TheDebuggingPortServesThePagesInspectorOnLoopback)
{
    std::string error;
    std::unique_ptr<ui::GtkPlatform> platform = ui::GtkPlatform::open(error);
    ASSERT_TRUE(platform) << error;
    if (const std::optional<std::string> problem = ui::webSandboxProblem())
        GTEST_SKIP() << "the web process sandbox cannot start here: " << *problem;
    const unsigned port = freePort();
    ui::EnvironmentOptions options;
    options.additionalBrowserArguments =
        u"--allow-file-access-from-files --remote-debugging-port=" +
        Util::utf8ToUtf16(std::to_string(port));
    ui::GtkWebView& web = platform->gtkWebView();
    ui::EnvironmentId environment = ui::EnvironmentId::None;
    ASSERT_EQ(0, web.createEnvironment(options,
                                       [&](int, ui::EnvironmentId made) { environment = made; }));
    const auto runUntil = [&](const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const guint tick = g_timeout_add(
            20, [](gpointer) -> gboolean { return TRUE; }, nullptr);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            g_main_context_iteration(nullptr, TRUE);
        g_source_remove(tick);
        return done();
    };
    ASSERT_TRUE(runUntil([&] { return environment != ui::EnvironmentId::None; }));
    uitest::Recorder recorder(*platform);
    const ui::WindowHandle window = recorder.create();
    ui::ViewId view = ui::ViewId::None;
    ASSERT_EQ(0, web.createView(environment, window, [&](int, ui::ViewId made) { view = made; }));
    ASSERT_TRUE(runUntil([&] { return view != ui::ViewId::None; }));
    bool loaded = false;
    web.onNavigationCompleted(view, [&](const ui::NavigationResult&) { loaded = true; });
    web.navigate(view, u"data:text/html,<title>Inspected</title>");
    ASSERT_TRUE(runUntil([&] { return loaded; }));

    // The server answers on the UI thread's loop: asked from another thread. The web process
    // tells the server its page's address and title a moment after the load, so the list is
    // asked for again until it names the page.
    std::atomic<bool> answered = false;
    int status = 0;
    std::string body;
    std::thread client(
        [&]
        {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            do
            {
                try
                {
                    Poco::Net::HTTPClientSession session("127.0.0.1",
                                                         static_cast<Poco::UInt16>(port));
                    session.setTimeout(Poco::Timespan(10, 0));
                    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/");
                    session.sendRequest(request);
                    Poco::Net::HTTPResponse response;
                    std::istream& in = session.receiveResponse(response);
                    std::ostringstream text;
                    Poco::StreamCopier::copyStream(in, text);
                    status = response.getStatus();
                    body = text.str();
                }
                catch (const Poco::Exception& exception)
                {
                    status = 0;
                    body = exception.displayText();
                }
                if (status == 200 && body.find("Inspected") != std::string::npos)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            } while (std::chrono::steady_clock::now() < deadline);
            answered = true;
        });
    const bool done = runUntil([&] { return answered.load(); });
    client.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(200, status) << body;
    // The inspectable page is listed.
    EXPECT_NE(std::string::npos, body.find("Inspected")) << body;
    web.closeView(view);
}

} // namespace
