/*
 * Handles what an account window's page does beyond navigating: its web requests, its wish to
 * close and its paste keys. `handleAccountRequest` is the entry for requests. A form posted to the
 * editor page is copied into the tab if the integrator's page posted it, and a GET below the
 * bundled prefix is answered from local files if the tab has that origin among its editor origins.
 * Whatever is not answered here goes on unchanged. Each handler looks its tab up by id, as the tab
 * may be gone by then.
 */
#include "windows/vado/AccountRequests.hpp"

#include "common/DocumentData.hpp"
#include "common/Log.hpp"
#include "common/Util.hpp"
#include "kit/TVKitWrapper.hpp"
#include "windows/vado/DocumentTab.hpp"
#include "windows/vado/DocumentWindows.hpp"
#include "windows/vado/NewDocuments.hpp"
#include "windows/vado/TextHelpers.hpp"
#include "windows/vado/WebResources.hpp"

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace
{

// Its two segments are the ones `serveBundledFile` strips, so a change to their number must be
// made there too.
constexpr std::string_view BundledPrefix = "/ziralocal/bundled/";

} // namespace

// A blob address carries its creator's address after the five characters of "blob:", so it yields
// the creator's origin. An address that does not parse gives an empty string, not an exception.
std::string originOfUrl(const std::string& url)
{
    std::string_view text = url;
    if (text.starts_with("blob:"))
        text.remove_prefix(5);
    try
    {
        return originOf(Poco::URI(std::string(text)));
    }
    catch (const Poco::Exception&)
    {
        return {};
    }
}

// An absent header, "null" and an origin that does not parse all give an empty string; a caller
// that must tell them apart has to read the header itself.
std::string posterOf(const ui::WebResourceRequest& request)
{
    const std::optional<std::u16string> origin = request.headers.get(u"Origin");
    if (!origin)
    {
        LOG_DBG("The form has no Origin header");
        return {};
    }
    if (*origin == u"null")
    {
        LOG_DBG("The form's Origin header is null");
        return {};
    }
    return originOfUrl(Util::utf16ToUtf8(*origin));
}

bool isPostedByIntegrator(const ui::WebView& web, const DocumentTab& tab,
                          const ui::WebResourceRequest& request)
{
    // A view without a source gives an empty origin, which is refused below unless it equals the
    // tab's `webAddress`.
    const std::string shown = originOfUrl(Util::utf16ToUtf8(web.source(tab.webView).value_or(u"")));
    if (shown != tab.webAddress)
    {
        LOG_WRN("No form was kept: the account window does not show the integrator's page");
        return false;
    }
    // The frame that posted, where the browser tells it, decides; else the Origin header,
    // which a browser leaves out or sends as "null" when the page withholds its origin (a
    // no-referrer policy): the integrator's page is shown, so its form is kept.
    std::string poster;
    // A sender origin that is present but does not parse leaves `poster` empty and the form is
    // refused; only a withheld Origin header is taken on the strength of the page shown.
    if (request.senderOrigin)
        poster = originOfUrl(Util::utf16ToUtf8(*request.senderOrigin));
    else
    {
        // Read here and not through `posterOf` alone, because its empty result would also cover a
        // malformed header, which must not be accepted like a missing one.
        const std::optional<std::u16string> origin = request.headers.get(u"Origin");
        if (!origin || *origin == u"null")
            return true;
        poster = posterOf(request);
    }
    if (!poster.empty() && poster == tab.webAddress)
        return true;
    LOG_WRN("No form was kept: a page other than the integrator's posted it");
    return false;
}

// Copies the body into the tab and then rewinds the stream, before the size check, so that a form
// too large to keep can also still be read from its start when the request goes on. The tab's
// fields change only after that check; a refused form leaves an earlier one in place.
void keepEditorForm(DocumentTab& tab, ui::WebResourceRequest& request, const std::string& url)
{
    const std::shared_ptr<ui::ContentStream> content = request.content;
    if (!content)
    {
        LOG_WRN("No form was kept: the form posted into an editor frame has no body");
        return;
    }
    std::string form;
    char chunk[4096];
    // Reading stops once the limit is passed, so at most one chunk (4096 bytes) beyond it is held
    // in memory, and the size logged below is a lower bound. A form of exactly the limit gets one
    // more read, which finds the end, and is kept.
    while (form.size() <= MaxEditorFormBytes)
    {
        const std::optional<std::size_t> count = content->read(chunk, sizeof chunk);
        if (!count || *count == 0)
            break;
        form.append(chunk, *count);
    }
    (void)content->seek(0, ui::ContentStream::Origin::Begin);
    if (form.size() > MaxEditorFormBytes)
    {
        LOG_WRN("No form was kept: the form posted into an editor frame is at least "
                << form.size() << " bytes, over the limit of " << MaxEditorFormBytes << " bytes");
        return;
    }
    tab.editorForm = std::move(form);
    tab.editorFormUrl = url;
    // This looks at the Origin header alone: it is false for a missing or "null" header even when
    // the browser named the sending frame.
    tab.editorFormHasPoster = !posterOf(request).empty();
    LOG_DBG("Kept the " << tab.editorForm.size() << "-byte form posted into an editor frame");
}

std::u16string bundledFileContentType(const std::string& fileName)
{
    static const std::map<std::string, std::u16string> types = {
        {"html", u"text/html; charset=utf-8"},
        {"css", u"text/css"},
        {"js", u"text/javascript"},
        {"json", u"application/json"},
        {"svg", u"image/svg+xml"},
        {"png", u"image/png"},
        {"gif", u"image/gif"},
        {"ttf", u"font/ttf"},
    };
    const std::size_t dot = fileName.rfind('.');
    // Only the text after the last dot counts, in its exact case: "a.min.js" is a script, while
    // "A.PNG", a name without a dot and one ending in a dot get the general binary type.
    if (dot != std::string::npos)
    {
        const auto it = types.find(fileName.substr(dot + 1));
        if (it != types.end())
            return it->second;
    }
    return u"application/octet-stream";
}

void serveBundledFile(ui::WebView& web, ui::EnvironmentId environment, const DocumentTab& tab,
                      ui::WebResourceRequest& request, const Poco::URI& uri)
{
    // Without this check, bundled files would be served to whatever origin a page in the window
    // asks under.
    if (!tab.editorOrigins.contains(originOf(uri)))
    {
        LOG_DBG("A request for a bundled file goes on unanswered: no editor form was posted to "
                "its origin");
        return;
    }
    std::vector<std::string> segments;
    uri.getPathSegments(segments);
    // Drops the prefix's segments: "/ziralocal/bundled/images/a.svg" leaves "images" and "a.svg".
    // The `min` keeps the erase within a shorter list.
    segments.erase(segments.begin(), segments.begin() + std::min<std::size_t>(2, segments.size()));
    const std::string path = bundledFileLocalPath(segments);
    if (path.empty())
    {
        LOG_WRN("A request for a bundled file was refused: it leads out of the folder");
        (void)respondWithoutBody(web, environment, request, 404, u"Not Found", u"");
        return;
    }
    int error = 0;
    std::shared_ptr<ui::FileStream> file = ui::FileStream::open(path, error);
    if (!file)
    {
        // `substr` throws when the path is shorter than the prefix; the caller's `starts_with`
        // check rules that out.
        LOG_DBG('\'' << uri.getPath().substr(BundledPrefix.size())
                     << "' was not found in VADO's bundled folder");
        (void)respondWithoutBody(web, environment, request, 404, u"Not Found", u"");
        return;
    }
    // The response takes over the open file. "no-store" keeps the browser from caching it, so a
    // later request comes here again.
    std::shared_ptr<ui::WebResourceResponse> response =
        web.createResponse(environment, std::move(file), 200, u"OK",
                           u"Content-Type: " + bundledFileContentType(segments.back()) +
                               u"\r\nCache-Control: no-store\r\n");
    if (!response)
    {
        LOG_ERR("CreateWebResourceResponse() failed");
        return;
    }
    request.response = std::move(response);
}

void handleAccountRequest(DocumentWindows& windows, ui::EnvironmentId environment, int tabId,
                          ui::WebResourceRequest& request)
{
    DocumentTab* tab = windows.findTab(tabId);
    const std::shared_ptr<ui::WebView> web = windows.platform().webView();
    if (!tab || !web)
    {
        LOG_DBG("A request of a closed account window goes on as it is");
        return;
    }
    const std::string address = Util::utf16ToUtf8(request.uri);
    Poco::URI uri;
    try
    {
        uri = Poco::URI(address);
    }
    catch (const Poco::Exception&)
    {
        // The browser hands over normalised addresses; one that does not parse is not ours.
        return;
    }
    const std::string& path = uri.getPath();
    // "/zira.html" has 10 characters and the bundled prefix has more, so a shorter path can match
    // neither case below.
    if (path.size() < 10)
        return;
    if (request.context == ui::ResourceContext::Document && request.method == u"POST" &&
        path.ends_with("/zira.html"))
    {
        // The shell's own re-post to the server's editor must reach the network as it is.
        if (uri.getFragment() == "vado-server")
            return;
        // Keeping the form only copies it: no response is set here, so the post itself goes on
        // either way.
        if (isPostedByIntegrator(*web, *tab, request))
            keepEditorForm(*tab, request, address);
        return;
    }
    if (request.method == u"GET" && path.starts_with(BundledPrefix))
        serveBundledFile(*web, environment, *tab, request, uri);
}

void accountCloseRequested(DocumentWindows& windows, int tabId)
{
    // Only a window that a page opened may be closed by a page; for the account's first window the
    // request is ignored.
    const DocumentTab* tab = windows.findTab(tabId);
    if (tab && tab->newAccountWindow)
        windows.platform().post(tab->window.load(), ui::WM_CLOSE);
}

void accountAcceleratorKey(DocumentWindows& windows, int tabId, const ui::AcceleratorKey& key)
{
    const ui::Platform& platform = windows.platform();
    // Menu is the Alt key. Ignoring it also leaves out AltGr, which Windows reports as Ctrl with
    // Alt, so a character typed with AltGr+V is not taken for a paste.
    if (key.kind != ui::KeyEventKind::KeyDown || platform.isKeyDown(ui::VirtualKey::Menu))
        return;
    const bool control = platform.isKeyDown(ui::VirtualKey::Control);
    // Ctrl+V counts with or without Shift; Insert needs Shift and no Ctrl, as Ctrl+Insert is the
    // copy key.
    const bool paste = (control && key.virtualKey == ui::VirtualKey::V) ||
                       (key.virtualKey == ui::VirtualKey::Insert &&
                        platform.isKeyDown(ui::VirtualKey::Shift) && !control);
    if (!paste)
        return;
    const DocumentTab* tab = windows.findTab(tabId);
    if (!tab)
        return;
    // The document is looked up by the tab's id at each key press, and nothing happens when there
    // is none.
    if (TVKitDocument* document =
            DocumentData::getOVKitDocument(static_cast<std::uint32_t>(tab->appDocId)))
        ovkit::documentOperation84(document);
}
