// The browser view of a tab; see DocumentView.hpp.

#include "windows/vado/DocumentView.hpp"

#include "common/Log.hpp"
#include "common/Uri.hpp"
#include "common/Util.hpp"
#include "windows/vado/DocumentTab.hpp"
#include "windows/vado/DocumentWindows.hpp"
#include "windows/vado/ShellValues.hpp"
#include "windows/vado/WebViewEnvironment.hpp"
#include "windows/vado/WindowLayout.hpp"
#include "wsd/ClientSession.hpp"

#include <Poco/URI.h>

namespace
{

/// The environment start-up gave the views.
WebViewEnvironment* viewEnvironment = nullptr;

} // namespace

std::u16string mediaHostFilter()
{
    return u"https://" + Util::utf8ToUtf16(ClientSession::MediaEndpointHost) + u"/*";
}

std::string editorPagePath()
{
    return ShellValues::get().programFolderUri + "../zira/zira.html";
}

std::string editorPageQuery(const DocumentTab& tab, bool dark)
{
    const ShellValues& values = ShellValues::get();
    std::string query;
    if (tab.mode == TabMode::StartPage)
        query = "starterMode=true";
    else
        // Encoded so that "&", "=", "+", "#" and "?" in a file name neither split the query
        // nor change what the page reads.
        query = "file_path=" + Uri::encode(tab.uri, "&=+#?") +
                "&permission=edit&appdocid=" + std::to_string(tab.appDocId) +
                "&userinterfacemode=notebookbar";
    query += "&lang=" + values.uiLanguage;
    query += isRightToLeftLanguage(values.uiLanguage) ? "&dir=rtl" : "&dir=";
    query += dark ? "&darkTheme=true" : "&darkTheme=false";
    if (tab.mode != TabMode::StartPage && tab.mode != TabMode::NewDocument)
        query += "&startreadonly=true";
    if (tab.mode == TabMode::Welcome)
        query += "&welcome=true";
    if (tab.primaryTab != 0)
        query += "&secondaryview=true";
    if (tab.readOnlyNoticeDismissed)
        query += "&readonlynoticedismissed=true";
    return query;
}

std::u16string editorPageAddress(const DocumentTab& tab, bool dark)
{
    return Util::utf8ToUtf16(editorPagePath() + '?' + editorPageQuery(tab, dark));
}

bool isEditorPageSource(const std::u16string& source)
{
    const auto normalised = [](const std::string& address) -> std::string
    {
        try
        {
            Poco::URI uri(address.substr(0, address.find_first_of("?#")));
            uri.normalize();
            return uri.toString();
        }
        catch (const Poco::Exception&)
        {
            return std::string();
        }
    };
    const std::string page = normalised(editorPagePath());
    return !page.empty() && normalised(Util::utf16ToUtf8(source)) == page;
}

void setDocumentViewEnvironment(WebViewEnvironment* environment)
{
    viewEnvironment = environment;
}

void createDocumentView([[maybe_unused]] DocumentWindows& windows, int tabId)
{
    LOG_WRN("createDocumentView is not built yet: tab " << tabId << " gets no view");
}

void showViewWhenLoaded([[maybe_unused]] DocumentWindows& windows, int tabId)
{
    LOG_WRN("showViewWhenLoaded is not built yet: tab " << tabId);
}

void installTabSwitchAccelerator([[maybe_unused]] DocumentWindows& windows,
                                 [[maybe_unused]] ui::ViewId view)
{
    LOG_WRN("installTabSwitchAccelerator is not built yet");
}

int webResourceRequestedHandler([[maybe_unused]] ui::WebView& web,
                                [[maybe_unused]] ui::EnvironmentId environment,
                                [[maybe_unused]] ui::ViewId view, ui::WebResourceRequest& request)
{
    LOG_DBG("Serving [" << Util::utf16ToUtf8(request.uri) << "] is not built yet");
    return 0;
}
