// What an account window's view answers itself: the editor form it keeps (its size limit, its
// poster, the body left for the network), the shell's web files for the editor frames that got
// the shell's page, its close request and its paste keys.

#include "windows/vado/AccountRequests.hpp"

#include "common/DesktopPaths.hpp"
#include "common/DocumentData.hpp"
#include "common/Log.hpp"
#include "common/Util.hpp"
#include "platform/engine/TVKit.h"
#include "test/windows/vado/DocumentViewFixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

using vadotest::DocumentViewTest;

namespace
{

// Requests, keys and close requests are handed straight to the account window's handlers, as a
// browser view would deliver them. The fixture makes one account tab whose view shows the
// integrator's page; the handlers find the tab by its id, so an unknown id plays a closed tab.
// Results are read from the tab's fields, the request's response and the captured log. A response
// that stays null means the request goes on to the network.
constexpr char16_t Integrator[] = u"https://files.example/apps/office";
// Its origin differs from the integrator's, as the form is posted from one site into a frame of
// another. The end of the path, zira.html, is what marks an editor page for the handler.
constexpr char16_t EditorPage[] = u"https://office.example/browser/0b1c/zira.html?WOPISrc=x";

class AccountRequestsTest : public DocumentViewTest
{
protected:
    // The view is made while the tab is still a document tab, and only then is the tab turned into
    // an account tab. The navigation has to succeed, since a form is kept only while the view
    // shows a page of the origin in webAddress.
    AccountRequestsTest()
    {
        _tab = &openTab(TabMode::Document);
        _view = makeViewOf(*_tab);
        _tab->mode = TabMode::Account;
        _tab->webAddress = "https://files.example:443";
        EXPECT_TRUE(web().navigate(_view, Integrator));
    }
    // The folder override is global and outlives a test, so it is taken back here, even when an
    // ASSERT has left the test early.
    ~AccountRequestsTest() override { DesktopPaths::setInstallationFolderForTest(""); }

    /// The integrator page's POST of `body` into its editor frame, with `origin` (none when
    /// nullopt).
    ui::WebResourceRequest form(const std::string& body,
                                std::optional<std::u16string> origin = u"https://files.example",
                                std::u16string uri = EditorPage)
    {
        // Everything about this request lets its form be kept; a test changes one thing and sees
        // whether that alone prevents it. Without an origin the header is left out, which is not
        // the same input as a header with the text "null".
        ui::WebResourceRequest request;
        request.uri = std::move(uri);
        request.method = u"POST";
        request.context = ui::ResourceContext::Document;
        if (origin)
            request.headers.add(u"Origin", *origin);
        request.content = std::make_shared<ui::MemoryStream>(body);
        return request;
    }

    // The request goes in by reference because the answer comes back in it: the handler sets the
    // response there, and the content must still be readable afterwards.
    void handle(ui::WebResourceRequest& request)
    {
        handleAccountRequest(_windows, _environmentOfViews.environment(), _tab->id, request);
    }

    // The method stays at its default, which the handler serves as a GET.
    ui::WebResourceRequest get(const std::u16string& uri)
    {
        ui::WebResourceRequest request;
        request.uri = uri;
        request.context = ui::ResourceContext::Script;
        handle(request);
        return request;
    }

    // Not owned: the tab belongs to the fixture's windows and is gone once its window has closed.
    DocumentTab* _tab = nullptr;
    ui::ViewId _view = ui::ViewId::None;
};

TEST_F(AccountRequestsTest, AFormUpToTheLimitIsKeptAndTheBodyLeftForTheNetwork)
{
    // Exactly the limit, 2097152 bytes, which still counts as within it. The later body uses
    // another letter, so the two can be told apart.
    const std::string full(MaxEditorFormBytes, 'f');
    ui::WebResourceRequest kept = form(full);
    handle(kept);
    EXPECT_EQ(nullptr, kept.response) << "the POST goes on";
    EXPECT_EQ(full.size(), _tab->editorForm.size());
    EXPECT_EQ(Util::utf16ToUtf8(EditorPage), _tab->editorFormUrl);
    EXPECT_TRUE(_tab->editorFormHasPoster);
    // The handler has read the stream to copy the form; the network reads the same request next
    // and has to get the body whole, from its first byte.
    EXPECT_EQ(std::optional<std::string>(full), kept.content->readToEnd());

    Log::CaptureForTest log("warning");
    // One byte more: 2097152 + 1 = 2097153, the number in the log line.
    ui::WebResourceRequest over = form(std::string(MaxEditorFormBytes + 1, 'o'));
    handle(over);
    EXPECT_TRUE(log.contains("No form was kept: the form posted into an editor frame is at least "
                             "2097153 bytes, over the limit of 2097152 bytes"));
    EXPECT_EQ(full, _tab->editorForm) << "the earlier form stays";
    // A form too large to keep is still posted in full; only the tab's copy is missing.
    EXPECT_EQ(MaxEditorFormBytes + 1, over.content->readToEnd()->size());

    // An empty string would give a stream of no bytes; the null content is the separate case of a
    // request without a body.
    ui::WebResourceRequest noBody = form("");
    noBody.content = nullptr;
    handle(noBody);
    EXPECT_TRUE(log.contains("the form posted into an editor frame has no body"));
}

TEST_F(AccountRequestsTest, OnlyTheIntegratorsOwnPageHasItsFormKept)
{
    struct Row
    {
        const char* name;
        std::optional<std::u16string> origin;
        bool kept;
        /// The posting frame's origin as the browser tells it.
        std::optional<std::u16string> sender = std::nullopt;
    };
    // In the rows without a sender the header alone decides: it must be the integrator's origin,
    // with or without the default port, or be absent or "null". With a sender, the sender must be
    // the integrator's origin, so "null" is kept in one row and refused in another, and even a
    // matching header does not help a foreign frame.
    const Row rows[] = {
        {"Equal", u"https://files.example", true},
        {"EqualWithPort", u"https://files.example:443", true},
        // The page withholds its origin: the integrator's page is shown, its form is kept.
        {"Absent", std::nullopt, true},
        {"Null", u"null", true},
        {"Foreign", u"https://evil.example", false},
        {"OtherScheme", u"http://files.example", false},
        {"Unparsable", u"https://[", false},
        // The posting frame, where the browser tells it, decides whatever the header says.
        {"NullFromTheIntegratorsFrame", u"null", true, u"https://files.example"},
        {"NullFromAForeignFrame", u"null", false, u"https://evil.example"},
        {"AbsentFromAnOpaqueFrame", std::nullopt, false, u"null"},
        {"EqualHeaderFromAForeignFrame", u"https://files.example", false, u"https://evil.example"},
    };
    for (const Row& row : rows)
    {
        // Without this, a form kept by an earlier row would pass for this row's.
        _tab->editorForm.clear();
        Log::CaptureForTest log("warning");
        ui::WebResourceRequest request = form("access_token=t", row.origin);
        request.senderOrigin = row.sender;
        handle(request);
        EXPECT_EQ(row.kept ? "access_token=t" : "", _tab->editorForm) << row.name;
        if (row.kept)
        {
            // The flag follows the Origin header alone. In NullFromTheIntegratorsFrame the form is
            // kept thanks to the sender, yet the flag is false because the header names no origin.
            EXPECT_EQ(_tab->editorFormHasPoster, row.origin && *row.origin != u"null") << row.name;
        }
        EXPECT_EQ(!row.kept,
                  log.contains("No form was kept: a page other than the integrator's posted it"))
            << row.name;
    }

    // The view shows another site: nothing is kept, whoever posts.
    ASSERT_TRUE(web().navigate(_view, u"https://elsewhere.example/"));
    // The form posted next carries the integrator's Origin, so the page shown in the view is the
    // only thing against it.
    _tab->editorForm.clear();
    Log::CaptureForTest log("warning");
    ui::WebResourceRequest request = form("x");
    handle(request);
    EXPECT_TRUE(log.contains("the account window does not show the integrator's page"));
    EXPECT_EQ("", _tab->editorForm);
}

TEST_F(AccountRequestsTest, OnlyADocumentPostToTheEditorPageIsKept)
{
    // Each request would be kept but for one thing: the fragment #vado-server, a page that is not
    // zira.html, or a tab id that no tab has.
    const std::pair<const char*, ui::WebResourceRequest> others[] = {
        {"ServerEditorRePost", form("a", u"https://files.example",
                                    u"https://office.example/browser/0b1c/zira.html#vado-server")},
        {"OtherPage", form("a", u"https://files.example", u"https://office.example/b/other.html")},
        {"ClosedTab", form("a")},
    };
    // The pairs are copied, because the table is const and the handler writes into the request.
    for (auto [name, request] : others)
    {
        if (std::string(name) == "ClosedTab")
            handleAccountRequest(_windows, _environmentOfViews.environment(), 999, request);
        else
            handle(request);
        EXPECT_EQ("", _tab->editorForm) << name;
        EXPECT_EQ(nullptr, request.response) << name;
    }
    // The same address and body as a kept form, but asked for by a script and not by a frame
    // loading its document.
    ui::WebResourceRequest script = form("a");
    script.context = ui::ResourceContext::Script;
    handle(script);
    EXPECT_EQ("", _tab->editorForm);
}

TEST_F(AccountRequestsTest, WebFilesForTheEditorOriginsOnly)
{
    // The installation folder is program/, and the web files lie beside it in zira/. A request for
    // base + "images/logo.png" is thus answered from zira/images/logo.png.
    DesktopPaths::setInstallationFolderForTest(_data.path("program/"));
    std::filesystem::create_directories(_data.path("program"));
    std::filesystem::create_directories(_data.path("zira/images"));
    std::ofstream(_data.path("zira/zira.html")) << "<html>";
    // Where file names ignore case, this and the next line write one and the same file. Both write
    // the same text, and only the headers are compared later, so the test holds either way.
    std::ofstream(_data.path("zira/images/logo.PNG")) << "png";
    std::ofstream(_data.path("zira/images/logo.png")) << "png";
    const std::u16string base = u"https://office.example/ziralocal/bundled/";

    // No editor form went to that origin yet: no answer at all.
    EXPECT_EQ(nullptr, get(base + u"zira.html").response);
    // Origins are kept in the form that originOfUrl gives, with the port; an entry without ":443"
    // would not match.
    _tab->editorOrigins.insert("https://office.example:443");

    ui::WebResourceRequest page = get(base + u"zira.html");
    ASSERT_NE(nullptr, page.response);
    EXPECT_EQ(200, page.response->statusCode());
    EXPECT_EQ(u"Content-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n",
              page.response->headerLines());
    EXPECT_EQ(std::optional<std::string>("<html>"), page.response->content()->readToEnd());
    EXPECT_EQ(u"Content-Type: image/png\r\nCache-Control: no-store\r\n",
              get(base + u"images/logo.png").response->headerLines());
    // The type is looked up by the extension exactly as written: ".PNG" is not ".png", so the file
    // is served as plain bytes.
    EXPECT_EQ(u"Content-Type: application/octet-stream\r\nCache-Control: no-store\r\n",
              get(base + u"images/logo.PNG").response->headerLines());

    const std::u16string notFound = u"Access-Control-Allow-Origin: *\r\nContent-Length: 0\r\n";
    // Each name is refused before a file is looked for: a step up, a name that begins with a dot,
    // an encoded backslash, a drive letter, an empty name, and a step up written as %2E%2E. The
    // encoded ones show that the name is decoded before it is judged.
    for (const char16_t* refused : {u"../zira.html", u"images/.hidden", u"images%5Clogo.png",
                                    u"C:zira.html", u"", u"%2E%2E/zira.html"})
    {
        Log::CaptureForTest log("warning");
        const ui::WebResourceRequest request = get(base + refused);
        ASSERT_NE(nullptr, request.response) << Util::utf16ToUtf8(refused);
        EXPECT_EQ(404, request.response->statusCode());
        EXPECT_EQ(notFound, request.response->headerLines());
        EXPECT_TRUE(log.contains("A request for a bundled file was refused: it leads out of the "
                                 "folder"))
            << Util::utf16ToUtf8(refused);
    }
    // A well-formed name without a file gets a 404 too, but is logged at a lower level, hence the
    // capture from "debug" on.
    Log::CaptureForTest log("debug");
    const ui::WebResourceRequest missing = get(base + u"images/none.svg");
    EXPECT_EQ(404, missing.response->statusCode());
    EXPECT_TRUE(log.contains("'images/none.svg' was not found in VADO's bundled folder"));
    // Only GET is served.
    ui::WebResourceRequest post = form("a", u"https://files.example", base + u"zira.html");
    // form() makes a POST. The path and the origin would be served to a GET, so only the method
    // keeps the response null.
    handle(post);
    EXPECT_EQ(nullptr, post.response);
}

/// An engine document that counts the calls of its entry 84.
struct PastingDocument
{
    // Static because the engine's table holds a plain function pointer, which cannot carry an
    // object to count in.
    static int pastes;
    static void operation84(TVKitDocument*) { ++pastes; }
    PastingDocument()
    {
        table.documentOperation84 = &PastingDocument::operation84;
        document.pClass = &table;
        pastes = 0;
    }
    TVKitDocumentClass table{};
    // It points at the table in the same object, so a copy of PastingDocument would still refer to
    // the first one's table.
    TVKitDocument document{};
};
int PastingDocument::pastes = 0;

TEST_F(AccountRequestsTest, ThePasteKeysCallTheEnginesEntry84AndReachThePage)
{
    PastingDocument engine;
    // The tab names its document by this number, and the handler reaches the engine document
    // through the DocumentData entry under it. Both are needed before a key can paste.
    _tab->appDocId = 77;
    DocumentData::allocate(77)->ovKitDocument = &engine.document;
    using Key = ui::VirtualKey;
    struct Row
    {
        const char* name;
        ui::KeyEventKind kind;
        Key key;
        std::vector<Key> down;
        bool pastes;
    };
    // The rule behind the rows: V pastes with Control, whether or not Shift is down; Insert pastes
    // with Shift but without Control; Alt (Key::Menu) rules a paste out; and only a plain KeyDown
    // counts.
    const Row rows[] = {
        {"CtrlV", ui::KeyEventKind::KeyDown, Key::V, {Key::Control}, true},
        {"CtrlShiftV", ui::KeyEventKind::KeyDown, Key::V, {Key::Control, Key::Shift}, true},
        {"ShiftInsert", ui::KeyEventKind::KeyDown, Key::Insert, {Key::Shift}, true},
        {"CtrlShiftInsert",
         ui::KeyEventKind::KeyDown,
         Key::Insert,
         {Key::Control, Key::Shift},
         false},
        {"AltCtrlV", ui::KeyEventKind::KeyDown, Key::V, {Key::Menu, Key::Control}, false},
        {"KeyUp", ui::KeyEventKind::KeyUp, Key::V, {Key::Control}, false},
        {"SystemKeyDown", ui::KeyEventKind::SystemKeyDown, Key::V, {Key::Control}, false},
        {"V", ui::KeyEventKind::KeyDown, Key::V, {}, false},
        {"Insert", ui::KeyEventKind::KeyDown, Key::Insert, {}, false},
    };
    for (const Row& row : rows)
    {
        // The key event carries no modifiers, so the handler asks the desktop which keys are down;
        // they must be set before the call.
        for (const Key key : row.down)
            _platform.desktop().setKeyDown(key, true);
        PastingDocument::pastes = 0;
        ui::AcceleratorKey key{row.kind, row.key, false};
        accountAcceleratorKey(_windows, _tab->id, key);
        EXPECT_EQ(row.pastes ? 1 : 0, PastingDocument::pastes) << row.name;
        // Even a key that pasted stays unhandled, so that the page receives it too.
        EXPECT_FALSE(key.handled) << row.name;
        // Keys still down would count as modifiers in the next row.
        for (const Key down : row.down)
            _platform.desktop().setKeyDown(down, false);
    }
    // Without a loaded document, or for a closed tab, nothing is called.
    _platform.desktop().setKeyDown(Key::Control, true);
    ui::AcceleratorKey key{ui::KeyEventKind::KeyDown, Key::V, false};
    accountAcceleratorKey(_windows, 999, key);
    // The tab still names document 77, but its entry is gone, so Ctrl+V finds nothing to call.
    DocumentData::deallocate(77);
    accountAcceleratorKey(_windows, _tab->id, key);
    EXPECT_EQ(0, PastingDocument::pastes);
}

TEST_F(AccountRequestsTest, APagesCloseRequestClosesOnlyAWindowOpenedForIt)
{
    // Saved first, because the tab cannot be asked for its window after the window has closed.
    const ui::WindowHandle window = _tab->window.load();
    accountCloseRequested(_windows, _tab->id);
    _platform.pumpPending();
    EXPECT_TRUE(_platform.isWindow(window));
    _tab->newAccountWindow = true;
    accountCloseRequested(_windows, 999);
    // The close is only posted: the window still stands right after the call and goes when the
    // messages are pumped.
    accountCloseRequested(_windows, _tab->id);
    EXPECT_TRUE(_platform.isWindow(window));
    _platform.pumpPending();
    EXPECT_FALSE(_platform.isWindow(window));
}

TEST(OriginOfUrlTest, Origins)
{
    // The host is put in lower case, path, query and fragment are dropped, and the scheme's
    // default port is added. A blob address gives the origin of the address inside it, and one
    // that cannot be parsed gives an empty string.
    EXPECT_EQ("https://files.example:443", originOfUrl("https://Files.Example/a?b#c"));
    EXPECT_EQ("https://files.example:8443", originOfUrl("blob:https://files.example:8443/uuid"));
    EXPECT_EQ("http://files.example:80", originOfUrl("http://files.example"));
    EXPECT_EQ("", originOfUrl("https://["));
}

} // namespace
