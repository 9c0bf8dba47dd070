// Document windows whose tabs get real (headless) browser views: the shell's browser
// environment is made on the first view and given to `createDocumentView`, the program folder
// is a fixed file address, and the page's events are the test's to raise. The scripts posted to
// the windows are recorded, not run.
#pragma once

#include "test/windows/vado/ShellWindowsFixture.hpp"
#include "windows/vado/DocumentView.hpp"
#include "windows/vado/DocumentWindowMessages.hpp"
#include "windows/vado/WebViewEnvironment.hpp"

#include <string>
#include <utility>
#include <vector>

namespace vadotest
{

/// The program folder of the tests, and the editor page below it as the browser reports it.
inline constexpr char ProgramFolderUri[] = "file:///opt/tarveldesk/program/";
inline constexpr char16_t EditorPage[] = u"file:///opt/tarveldesk/zira/zira.html";

class DocumentViewTest : public ShellWindowsTest
{
protected:
    DocumentViewTest()
        : ShellWindowsTest(
              [this](ui::Message& message)
              {
                  if (const std::string* script = message.payload.get<std::string>();
                      script && message.id == WM_RUN_SCRIPT)
                      _scripts.emplace_back(static_cast<int>(message.lParam), *script);
                  return _platform.defaultProcedure(message);
              })
    {
        ShellValues& values = ShellValues::get();
        values.programFolderUri = ProgramFolderUri;
        values.dataDir = _data.path("Tarveldesk");
        setDocumentViewEnvironment(&_environmentOfViews);
    }

    ~DocumentViewTest() override { setDocumentViewEnvironment(nullptr); }

    ui::HeadlessWebView& web() { return _platform.headlessWebView(); }

    /// Runs the UI queue until it is empty (completions queue further completions).
    void pumpAll()
    {
        while (_platform.pumpPending() > 0)
        {
        }
    }

    /// Opens a tab (in the last active document window, else a new one) and returns it; its
    /// view is only requested.
    DocumentTab& openTab(TabMode mode, const std::string& uri = "file:///home/user/letter.odt")
    {
        _windows.openDocumentTab(mode == TabMode::StartPage ? std::string() : "letter.odt",
                                 mode == TabMode::StartPage ? std::string() : uri, mode);
        EXPECT_FALSE(_viewsRequested.empty());
        DocumentTab* tab = _windows.findTab(_viewsRequested.back());
        EXPECT_NE(nullptr, tab);
        return *tab;
    }

    /// Makes the tab's view and returns it.
    ui::ViewId makeViewOf(DocumentTab& tab)
    {
        createDocumentView(_windows, tab.id);
        pumpAll();
        return tab.webView;
    }

    WebViewEnvironment _environmentOfViews{_platform};
    /// The scripts posted to document windows (WM_APP+1): the tab id and the script.
    std::vector<std::pair<int, std::string>> _scripts;
};

} // namespace vadotest
