// A remote document on the real server of the process: the local copy that the page wrote is
// what the page's HULLO loads, and the page reads the saved edits back from it.

#include "windows/vado/RemoteDocuments.hpp"

#include "common/DocumentData.hpp"
#include "common/Util.hpp"
#include "net/FakeSocket.h"
#include "test/WaitFor.hpp"
#include "test/windows/vado/ShellOnServerFixture.hpp"
#include "test/windows/vado/ShellTestSupport.hpp"
#include "test/wsd/WsdTestSupport.hpp"
#include "windows/vado/DocumentWindowProc.hpp"
#include "windows/vado/ServerConnection.hpp"
#include "wsd/ZIRAWSD.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace
{

using shelltest::Delivery;
using shelltest::FakeEditorPage;

// Takes a remote document through its whole round on the server that runs in the test process:
// write the copy, connect, load, type, save and read back. The order matters, because writing the
// copy gives the tab the address and document id that the connection and the load command then
// use. TMPDIR points into the test's data folder meanwhile, so the copy is made there.
class RemoteDocumentsOnServerTest : public vadotest::ShellOnServerTest
{
protected:
    RemoteDocumentsOnServerTest()
    {
        // The text is copied at once, because the pointer from getenv may not survive the setenv
        // below. No value means that the variable was not set, and the destructor then unsets it.
        if (const char* previous = std::getenv("TMPDIR"))
            _previousTmpDir = previous;
        // Naming a folder in TMPDIR does not create it, so it is made first.
        std::filesystem::create_directories(_data.path("tmp"));
        ::setenv("TMPDIR", _data.path("tmp").c_str(), 1);
    }

    ~RemoteDocumentsOnServerTest() override
    {
        if (_previousTmpDir)
            ::setenv("TMPDIR", _previousTmpDir->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    std::optional<std::string> _previousTmpDir;
    // Handed to each waitForText call, and searched for errors once the document has loaded.
    std::vector<Delivery> _got;
};

TEST_F(RemoteDocumentsOnServerTest, ThePageLoadsTheCopyAndReadsTheSavedEditsBack)
{
    // The tab starts with no address and no name; the write below supplies them.
    DocumentTab& tab = _windows.addTab(*_state, "", "", TabMode::Account);
    tab.window = _state->hwnd;
    tab.webView = makeView(_state->hwnd);
    tab.editorFrameOrigin = "https://cloud.example:443";
    FakeEditorPage page(_platform.headlessWebView(), tab.webView);

    // The argument is a JSON array of two strings, the file name and the bytes in base64.
    const std::string path = RemoteDocuments::writeRemoteDocFile(
        _windows, tab, R"(["memo.odt",")" + Util::base64Encode("Hello\n") + R"("])");
    ASSERT_NE("", path);
    // Comes after the write, which replaces the tab's document id; connecting earlier would use
    // the old one.
    do_hullo_handling_things(_windows, tab);
    tab.forwardToServer("ziraclient 0.1");
    // The url is the tab's address as the write left it, so the server opens the local copy.
    tab.forwardToServer(("load url=" + tab.uri).c_str());
    ASSERT_TRUE(waitForText(page, _got, "status:"));
    for (const Delivery& delivery : _got)
        EXPECT_FALSE(delivery.bytes.starts_with("error:")) << delivery.bytes;
    // The server's document is the copy, under the tab's new remote id.
    const std::shared_ptr<DocumentBroker> broker =
        findDocBrokerByAppDocId(static_cast<unsigned>(tab.appDocId));
    // Asserted before use: a null broker would crash the next line.
    ASSERT_TRUE(broker);
    EXPECT_EQ(tab.uri, broker->getPublicUri().toString());
    const std::shared_ptr<DocumentData> data =
        DocumentData::tryGet(static_cast<std::uint32_t>(tab.appDocId));
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->isRemote);

    tab.forwardToServer("textinput id=0 text=ZZ");
    // The server works on its own threads. Waiting for the repaint shows that the typed text is in
    // the document before the save is sent.
    ASSERT_TRUE(waitForText(page, _got, "invalidatetiles:"));
    tab.forwardToServer("save dontTerminateEdit=1 dontSaveIfUnmodified=0");
    // The copy is read only after the save has reported its result; read sooner, it could still
    // hold the old bytes.
    ASSERT_TRUE(waitForText(page, _got, "kemocommandresult: {\"commandName\":\".kemo:Save\""));
    const std::string saved = Util::base64Decode(RemoteDocuments::readLocalDocBytes(tab));
    EXPECT_NE(std::string::npos, saved.find("ZZ")) << saved;
}

} // namespace
