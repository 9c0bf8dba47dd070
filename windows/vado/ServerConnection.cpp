// A tab's connection to the server; see ServerConnection.hpp.

#include "windows/vado/ServerConnection.hpp"

#include "common/DocumentData.hpp"
#include "common/Log.hpp"
#include "common/ProcUtil.hpp"
#include "net/FakeSocket.h"
#include "windows/vado/DocumentWindows.hpp"
#include "windows/vado/DocumentWindowMessages.hpp"
#include "windows/vado/PageDelivery.hpp"
#include "windows/vado/ShellValues.hpp"
#include "wsd/DesktopServer.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <system_error>

namespace
{

/// What a reader is started with; it owns the two descriptors from then on.
struct ReaderStart
{
    ui::Platform& platform;
    const DocumentTab& tab;
    int socket;
    int pipeEnd;
    int tabId;
    TabMode mode;
    int appDocId;
};

constexpr std::string_view DocUnloading = "error: cmd=load kind=docunloading";
constexpr std::string_view CommandValues = "commandvalues:";
/// The command values that the Options window of an account tab shows.
constexpr std::array<std::string_view, 3> OptionsCommandValues = {
    ".kemo:SentenceCheckingPackages", ".kemo:RemoteGrammarCheckers", ".kemo:TranslationProviders"};

/// Whether an account tab's Options window wants this server message.
bool isOptionsCommandValues(std::string_view message)
{
    return message.starts_with(CommandValues) &&
           std::ranges::any_of(OptionsCommandValues, [message](std::string_view word)
                               { return message.find(word) != std::string_view::npos; });
}

/// Hands the hidden owner window one message of the reader; false when the post failed.
bool postToOwner(ui::Platform& platform, std::uint32_t id, std::uintptr_t wParam,
                 ui::Payload payload = {})
{
    return platform.post(ShellValues::get().hiddenOwnerWindow, id, wParam, 0, std::move(payload));
}

/// Handles one whole server message; false when the reader is to end.
bool handleServerMessage(const ReaderStart& start, std::string_view message)
{
    if (message.starts_with(DocUnloading))
    {
        // The old copy of the document is still being unloaded: the hidden owner window
        // reloads the page once it has gone, with a new connection.
        LOG_DBG("The server is still unloading appDocId " << start.appDocId << ", tab "
                                                          << start.tabId << " reloads later");
        if (!postToOwner(start.platform, WM_RETRY_AFTER_UNLOADING,
                         static_cast<std::uintptr_t>(start.tabId)))
            LOG_ERR("The reload of tab " << start.tabId << " could not be posted");
        return false;
    }
    if (start.mode == TabMode::Account && isOptionsCommandValues(message))
    {
        // The payload is freed by the platform when the post fails.
        if (!postToOwner(start.platform, WM_COMMAND_VALUES, 0,
                         ui::Payload::of(CommandValuesReply{start.tabId, std::string(message)})))
            LOG_WRN("The command values of tab " << start.tabId << " were not kept");
    }
    send2JS(start.platform, start.tab, message.data(), static_cast<int>(message.size()));
    return true;
}

/// The reader thread's body.
int app2jsThread(ReaderStart* cell)
{
    const std::unique_ptr<ReaderStart> start(cell);
    ProcUtil::setThreadName("app2js " + std::to_string(start->appDocId));
    std::string buffer;
    for (;;)
    {
        std::array<pollfd, 2> fds{pollfd{start->socket, POLLIN, 0},
                                  pollfd{start->pipeEnd, POLLIN, 0}};
        if (fakeSocketPoll(fds.data(), static_cast<int>(fds.size()), -1) <= 0)
        {
            LOG_ERR("The reader of appDocId " << start->appDocId << " could not poll");
            break;
        }
        // The UI thread closed its end of the pipe; anything else there is a failure.
        if (fds[1].revents != 0)
        {
            if (fds[1].revents != POLLIN)
                LOG_ERR("The stop pipe of appDocId " << start->appDocId << " failed");
            break;
        }
        if ((fds[0].revents & POLLIN) == 0)
        {
            // No data, but something happened: the socket is gone or was shut down.
            LOG_DBG("The connection of appDocId " << start->appDocId << " ended");
            break;
        }
        const ssize_t length = fakeSocketAvailableDataLength(start->socket);
        if (length <= 0 || length > INT_MAX)
        {
            // 0 is the end of the stream: the server closed the connection.
            if (length != 0)
                LOG_ERR("The connection of appDocId " << start->appDocId
                                                      << " gave no message length");
            break;
        }
        buffer.assign(static_cast<std::size_t>(length), '\0');
        const ssize_t read = fakeSocketRead(start->socket, buffer.data(), buffer.size());
        if (read <= 0)
        {
            if (read < 0)
                LOG_SYS("The connection of appDocId " << start->appDocId << " could not be read");
            break;
        }
        if (!handleServerMessage(*start, std::string_view(buffer.data(), read)))
            break;
    }
    // However the reader ends, the descriptors it was started with are its to close.
    fakeSocketClose(start->pipeEnd);
    fakeSocketClose(start->socket);
    return 0;
}

} // namespace

std::string appHandshake(const DocumentTab& tab)
{
    return tab.uri + ' ' + std::to_string(tab.appDocId);
}

std::string traceableMessage(std::string_view message)
{
    // The command itself: after "MSG ", or after "CALL " and the call's id.
    std::size_t start = 0;
    if (message.starts_with("MSG "))
        start = 4;
    else if (message.starts_with("CALL "))
    {
        const std::size_t blank = message.find(' ', 5);
        start = blank == std::string_view::npos ? message.size() : blank + 1;
    }
    const std::string_view command = message.substr(start);
    for (const std::string_view word : SecretArgumentCommands)
    {
        // The length of the page's message: a call's whole text, a message's after "MSG ".
        if (command.starts_with(word))
            return std::string(message.substr(0, start + word.size() - 1)) + " (" +
                   std::to_string(message.size() - (message.starts_with("MSG ") ? 4 : 0)) +
                   " bytes)";
    }
    return std::string(message);
}

void startApp2JsThread(DocumentWindows& windows, DocumentTab& tab)
{
    int pipe[2] = {-1, -1};
    if (fakeSocketPipe2(pipe) != 0)
        throw std::system_error(errno, std::generic_category(), "fakeSocketPipe2");
    tab.stopPipe = {pipe[0], pipe[1]};
    auto start = std::make_unique<ReaderStart>(ReaderStart{
        windows.platform(), tab, tab.fakeSocket, pipe[1], tab.id, tab.mode, tab.appDocId});
    try
    {
        tab.app2jsThread = std::thread(app2jsThread, start.get());
        start.release();
    }
    catch (...)
    {
        fakeSocketClose(pipe[0]);
        fakeSocketClose(pipe[1]);
        tab.stopPipe = {-1, -1};
        throw;
    }
}

bool connectToServer(DocumentWindows& windows, DocumentTab& tab, const char* failureText)
{
    // Without an address there is no handshake to write, and the server would take the page's
    // first message for one.
    if (tab.uri.empty())
    {
        LOG_WRN("Tab " << tab.id << " has no document address to send to the server");
        return false;
    }
    if (fakeSocketConnect(tab.fakeSocket, DesktopServer::clientListenFd()) != 0)
    {
        LOG_ERR(failureText);
        return false;
    }
    startApp2JsThread(windows, tab);
    const std::string handshake = appHandshake(tab);
    if (fakeSocketWrite(tab.fakeSocket, handshake.data(), handshake.size()) < 0)
        LOG_SYS("The handshake of appDocId " << tab.appDocId << " could not be written");
    return true;
}

// NOLINTNEXTLINE(readability-identifier-naming)
void do_hullo_handling_things(DocumentWindows& windows, DocumentTab& tab)
{
    if (tab.mode == TabMode::StartPage)
        return;
    if (tab.fakeSocket == -1)
    {
        LOG_WRN("HULLO was ignored: no document is open yet");
        return;
    }
    if (tab.app2jsThread.joinable())
    {
        // A reload of a page whose document is still open: the broker keeps the document
        // loaded while the old connection's session goes.
        DesktopServer::detachDocument(static_cast<unsigned>(tab.appDocId));
        tab.endServerConnection();
        tab.fakeSocket = fakeSocketSocket();
        LOG_INF("HULLO: rejoining appDocId " << tab.appDocId << " after a reload");
    }
    connectToServer(windows, tab, "HULLO: failed to connect fakesocket");
}

void DocumentTab::forwardToServer(const char* message)
{
    LOG_TRC("Handling other message:'" << traceableMessage(message) << '\'');
    if (!app2jsThread.joinable())
        return;
    const std::size_t length = std::strlen(message);
    if (length == 0)
    {
        LOG_DBG("An empty message for the server was dropped");
        return;
    }
    if (fakeSocketWrite(fakeSocket, message, length) < 0)
        LOG_SYS("A message for appDocId " << appDocId << " could not be written");
}

void DocumentTab::disconnectFromServer()
{
    if (!endServerConnection())
        DocumentData::deallocate(static_cast<std::uint32_t>(appDocId));
}

void DocumentTab::closeServerConnection()
{
    LOG_TRC("Document window terminating on JavaScript side. Closing our end of the socket.");
    if (stopPipe[0] >= 0)
    {
        fakeSocketClose(stopPipe[0]);
        stopPipe[0] = -1;
    }
}

bool DocumentTab::endServerConnection()
{
    if (!app2jsThread.joinable())
    {
        // No reader: the socket is the UI thread's alone.
        if (fakeSocket != -1)
            fakeSocketClose(fakeSocket);
        fakeSocket = -1;
        return false;
    }
    closeServerConnection();
    app2jsThread.join();
    // The reader closed the socket and its pipe end.
    fakeSocket = -1;
    stopPipe = {-1, -1};
    return true;
}
