// The desktop document broker, made by the factory hook the shell installs: a document that was
// not recovered behaves as with the base broker; a recovered one is announced on load, is not
// saved over its original, and its save becomes a save-as to the original through the kit.

#include "windows/vado/TVDocumentBroker.hpp"

#include "common/Log.hpp"
#include "common/Message.hpp"
#include "common/RecoveredDocuments.hpp"
#include "common/StringVector.hpp"
#include "wsd/ClientSession.hpp"
#include "wsd/RequestDetails.hpp"

#include "test/WaitFor.hpp"
#include "test/kit/KitSessionTestSupport.hpp"
#include "test/wsd/WsdTestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>
#include <sstream>
#include <string>

namespace
{

using testsupport::waitFor;
using wsdtest::FakeKit;
using wsdtest::openView;
using wsdtest::runOnPoll;
using wsdtest::View;

/// Registers `file` as recovered, from an emergency copy beside it an hour newer than it: the
/// copy's path.
std::string recoverFromNewerCopy(const kittest::TempDocument& file)
{
    const std::string copy = file.path() + ".backup.odt";
    std::ofstream(copy) << "recovered";
    std::filesystem::last_write_time(file.path(), std::filesystem::last_write_time(copy) -
                                                      std::chrono::hours(1));
    RecoveredDocuments::Registry::add({file.url(), RecoveredDocuments::normalizePath(copy), ""});
    return copy;
}

class DesktopBrokerTest : public wsdtest::WsdServerFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(WsdServerFixture::SetUp());
        TVDocumentBroker::installFactory();
    }

    void TearDown() override
    {
        _broker.reset();
        _run.stop();
        DocumentBroker::FactoryHook = nullptr;
        RecoveredDocuments::Registry::clearForTest();
        WsdServerFixture::TearDown();
    }

    /// A started broker of `uri` with its kit, made as the server makes one.
    void start(const std::string& uri)
    {
        ASSERT_TRUE(_run.start(
            DocumentBroker::create(DocumentBroker::ChildType::Interactive, uri, Poco::URI(uri),
                                   RequestDetails::getDocKey(Poco::URI(uri)), "", 2)));
        _kit = _run.kit.get();
        _broker = _run.broker;
    }

    /// The broker's answer to the client command `command` of `view`.
    bool intercept(const View& view, const std::string& command)
    {
        bool consumed = false;
        EXPECT_TRUE(runOnPoll(*_broker->getPoll(),
                              [&] {
                                  consumed = _broker->interceptClientCommand(
                                      view.session, StringVector::tokenize(command));
                              }));
        return consumed;
    }

    std::string dump()
    {
        std::ostringstream os;
        runOnPoll(*_broker->getPoll(), [&] { _broker->dumpState(os); });
        return os.str();
    }

    kittest::TempDocument _file;
    wsdtest::BrokerOnFakeKit _run;
    FakeKit* _kit = nullptr;
    std::shared_ptr<DocumentBroker> _broker;
};

TEST_F(DesktopBrokerTest, DocumentNotRecoveredBehavesAsTheBase)
{
    ASSERT_NO_FATAL_FAILURE(start(_file.url()));
    ASSERT_TRUE(dynamic_cast<TVDocumentBroker*>(_broker.get()));
    const View view = openView(*_broker, "1");
    ASSERT_EQ("", view.error);

    EXPECT_FALSE(intercept(view, "load url=" + _file.url()));
    EXPECT_FALSE(intercept(view, "save"));
    EXPECT_TRUE(_broker->isSaveAllowed());
    EXPECT_EQ(_file.url(), _broker->mapUriToLoad(_file.url()));
    EXPECT_EQ("file://" + _file.path(), _broker->getJailedUri());
    for (const std::string& message : view.sent())
        EXPECT_NE(0u, message.rfind("recovered:", 0));

    // The recovered-document lines follow the base's own.
    const std::string text = dump();
    EXPECT_NE(std::string::npos, text.find(" Dump\n  recovered: false\n")) << text;
}

TEST_F(DesktopBrokerTest, RecoveredDocumentIsAnnouncedAndSavedOverItsOriginalOnlyByRequest)
{
    const std::string copy = recoverFromNewerCopy(_file);

    ASSERT_NO_FATAL_FAILURE(start(_file.url()));
    const View view = openView(*_broker, "1");
    ASSERT_EQ("", view.error);
    EXPECT_FALSE(_broker->isSaveAllowed());

    // The load goes on, announced; the view loads the copy's content.
    EXPECT_FALSE(intercept(view, "load url=" + _file.url()));
    EXPECT_TRUE(view.hasSent("recovered:"));
    EXPECT_EQ("file://" + RecoveredDocuments::normalizePath(copy),
              view.session->getRecoveredFrom());

    // The user's save is a save-as to the original, through the kit.
    EXPECT_TRUE(intercept(view, "save"));
    EXPECT_TRUE(
        _kit->waitFor("child-1 saveas url=" + _file.url() + " format=odt options=TakeOwnership"));

    // The kit's answer is the broker's: every view hears that the document was saved.
    bool handled = false;
    ASSERT_TRUE(runOnPoll(*_broker->getPoll(),
                          [&]
                          {
                              handled = _broker->handleInput(std::make_shared<Message>(
                                  "client-1 saveas: url=" + _file.url(), Message::Dir::Out));
                          }));
    EXPECT_TRUE(handled);
    EXPECT_TRUE(view.hasSent("recovered: saved"));
    EXPECT_FALSE(view.hasSent("saveas: url=" + _file.url()));
    EXPECT_TRUE(_broker->isSaveAllowed());
}

TEST_F(DesktopBrokerTest, RecoveredDocumentIsSavedByNoBrokerSaveBeforeOrAfterItIsDiscarded)
{
    const std::string copy = recoverFromNewerCopy(_file);
    ASSERT_NO_FATAL_FAILURE(start(_file.url()));
    const View view = openView(*_broker, "1");
    ASSERT_EQ("", view.error);
    ASSERT_TRUE(runOnPoll(*_broker->getPoll(),
                          [&]
                          {
                              view.session->setState(ClientSession::SessionState::LIVE);
                              _broker->setLoaded();
                          }));
    const std::size_t frames = _kit->received().size();
    const Log::CaptureForTest log(Log::Level::Debug);

    // Neither a timed save, nor the broker's own, nor the user's plain one reaches the kit.
    const auto saves = [&]
    {
        std::vector<bool> sent;
        EXPECT_TRUE(runOnPoll(
            *_broker->getPoll(),
            [&]
            {
                sent.push_back(_broker->getSaveUpload().autoSave(true, false, false));
                sent.push_back(_broker->getSaveUpload().sendKemoSave(view.session, true, false,
                                                                     false, false, ""));
                sent.push_back(_broker->getSaveUpload().manualSave(view.session, true, false, ""));
            }));
        return sent;
    };
    const std::vector<bool> none{false, false, false};
    EXPECT_EQ(none, saves());

    // The page discards the recovered content: the copy goes, and the document still closes
    // without a save.
    ASSERT_TRUE(runOnPoll(*_broker->getPoll(),
                          [&]
                          {
                              const std::string text = "discardrecovered";
                              view.session->handleMessage(
                                  std::vector<char>(text.begin(), text.end()));
                          }));
    EXPECT_FALSE(std::filesystem::exists(copy));
    EXPECT_EQ(0u, RecoveredDocuments::Registry::size());
    EXPECT_FALSE(_broker->isSaveAllowed());
    EXPECT_EQ(none, saves());
    for (std::size_t i = frames; i < _kit->received().size(); ++i)
        EXPECT_EQ(std::string::npos, _kit->received()[i].find("save")) << _kit->received()[i];
    EXPECT_NE(std::string::npos, dump().find("recoveredClosesUnsaved: true"));
    // Refused as recovered, not for want of a kit, a load or a view.
    EXPECT_FALSE(log.contains("Cannot save to disk"));
}

TEST_F(DesktopBrokerTest, NeverSavedRecoveredDocumentShowsItsTitle)
{
    const std::string copy = _file.path() + "_1.odt";
    std::ofstream(copy) << "recovered";
    RecoveredDocuments::Registry::add({"", RecoveredDocuments::normalizePath(copy), "Report"});
    ASSERT_NO_FATAL_FAILURE(start("file://" + copy));
    const View view = openView(*_broker, "1");
    ASSERT_EQ("", view.error);
    EXPECT_TRUE(view.hasSent("wopi: {\"BaseFileName\":\"Report.odt\",\"UserCanWrite\":true}"));
}

// ---- Through the whole server -----------------------------------------------------------------

class RecoveredTabTest : public wsdtest::WsdServerFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(WsdServerFixture::SetUp());
        TVDocumentBroker::installFactory();
    }

    void TearDown() override
    {
        _tab.reset();
        WsdServerFixture::TearDown();
        DocumentBroker::FactoryHook = nullptr;
        RecoveredDocuments::Registry::clearForTest();
    }

    /// Types `text` as the page's text input, and waits until the kit repainted it (a recovered
    /// document is modified from its load on: its state says nothing new).
    void type(const std::string& text)
    {
        _tab->clearReceived();
        _tab->send("textinput id=0 text=" + text);
        ASSERT_TRUE(_tab->waitForMessage("invalidatetiles:"));
    }

    std::string fileText() const
    {
        std::ifstream in(_file.path());
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    kittest::TempDocument _file;
    std::unique_ptr<wsdtest::FakeClient> _tab;
};

TEST_F(RecoveredTabTest, SaveInPlaceIsFollowedByOrdinarySavesOfTheSameFile)
{
    recoverFromNewerCopy(_file);

    _tab = std::make_unique<wsdtest::FakeClient>();
    ASSERT_TRUE(_tab->connected());
    _tab->handshake(_file.url(), 0x7e1);
    ASSERT_TRUE(_tab->waitFor("recovered:"));
    ASSERT_TRUE(_tab->waitForMessage("status:"));

    // The first save goes over the original as a save-as.
    ASSERT_NO_FATAL_FAILURE(type("ZZ"));
    _tab->send("save dontTerminateEdit=1 dontSaveIfUnmodified=0");
    ASSERT_TRUE(_tab->waitFor("recovered: saved"));
    EXPECT_NE(std::string::npos, fileText().find("ZZ"));

    // The next one is an ordinary save of the same file, not a change behind the document's back.
    ASSERT_NO_FATAL_FAILURE(type("YY"));
    _tab->send("save dontTerminateEdit=1 dontSaveIfUnmodified=0");
    const std::optional<std::string> result =
        _tab->waitForMessage("kemocommandresult: {\"commandName\":\".kemo:Save\"");
    ASSERT_TRUE(result);
    EXPECT_NE(std::string::npos, result->find("\"success\":true")) << *result;
    const std::string text = fileText();
    EXPECT_NE(std::string::npos, text.find("ZZ")) << text;
    EXPECT_NE(std::string::npos, text.find("YY")) << text;
    for (const std::string& message : _tab->received())
        EXPECT_EQ(std::string::npos, message.find("documentconflict")) << message;
}

} // namespace
