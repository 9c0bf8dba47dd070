// Dialog events: "dialogevent <windowId> <arguments>" checked and passed to the engine, to the
// kit as a whole before the document is loaded and to the document's view after. Through the
// emulated sockets against a fake server peer, on the stand-in engine, whose dialogs open on a
// command and close on a button.

#include "KitSessionTestSupport.hpp"

#include "common/Uri.hpp"
#include "test/CaseNames.hpp"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kittest;

namespace
{

class DialogEventsTest : public KitSessionFixture
{
protected:
    /// The engine calls logged since the last clear that begin with `prefix`.
    std::vector<std::string> calls(const std::string& prefix)
    {
        std::vector<std::string> found;
        for (const std::string& entry : engine().callLog(_kit.get()))
            if (entry.rfind(prefix, 0) == 0)
                found.push_back(entry);
        return found;
    }
};

} // namespace

class DialogEventSyntaxTest : public DialogEventsTest,
                              public ::testing::WithParamInterface<const char*>
{
};

TEST_P(DialogEventSyntaxTest, IsRefusedAndReachesNoEngine)
{
    kit().openSession("1", Uri::encode(_file.url()));
    engine().clearCallLog(_kit.get());

    kit().send(std::string("child-1 ") + GetParam());
    EXPECT_TRUE(kit().waitForFrame("client-1 error: cmd=dialogevent kind=syntax"));
    EXPECT_TRUE(calls("kit.sendDialogEvent").empty());
    EXPECT_TRUE(calls("document.sendDialogEvent").empty());
}

INSTANTIATE_TEST_SUITE_P(Commands, DialogEventSyntaxTest,
                         ::testing::Values("dialogevent", "dialogevent 5",
                                           "dialogevent abc {\"id\":\"ok\"}",
                                           "dialogevent 99999999999999999999 {}"),
                         testsupport::byText([](const char* c) { return c; }));

TEST_F(DialogEventsTest, BeforeTheLoadTheEventGoesToTheKitWithItsArgumentsWhole)
{
    kit().openSession("1", Uri::encode(_file.url()));
    engine().clearCallLog(_kit.get());

    // "12x" reads as 12; the JSON keeps its blanks.
    kit().send("child-1 dialogevent 12x {\"id\": \"ok\", \"cmd\": \"click\"}");
    kit().pump();
    EXPECT_TRUE(kit().takeFrames().empty()) << "a dialog event has no reply";
    EXPECT_EQ((std::vector<std::string>{
                  "kit.sendDialogEvent(12, \"{\"id\": \"ok\", \"cmd\": \"click\"}\")"}),
              calls("kit.sendDialogEvent"));
    EXPECT_TRUE(calls("document.").empty());
}

TEST_F(DialogEventsTest, AfterTheLoadTheEventGoesToTheViewOfTheSession)
{
    kit().loadSession("1", _file.url());
    kit().loadSession("2", _file.url());
    engine().clearCallLog(_kit.get());

    kit().send("child-1 dialogevent 7 {\"id\":\"cancel\",\"cmd\":\"click\"}");
    kit().pump();
    const std::vector<std::string> log = calls("document.");
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ("document.setView(0)", log[0]);
    EXPECT_EQ("document.sendDialogEvent(7, \"{\"id\":\"cancel\",\"cmd\":\"click\"}\")", log[1]);
    EXPECT_TRUE(calls("kit.sendDialogEvent").empty());
}

TEST_F(DialogEventsTest, AButtonOfAnEngineDialogClosesIt)
{
    kit().loadSession("1", _file.url());
    const std::shared_ptr<Document> doc = kit().document();

    // The engine opens a dialog for its view and says so with a "jsdialog:" message.
    ovkit::setView(doc->getOVKitDocument().get(), 0);
    ovkit::postKemoCommand(doc->getOVKitDocument().get(), ".kemo:FontDialog", "", false);
    ASSERT_TRUE(engine().waitForWorker(_kit.get()));
    ASSERT_TRUE(kit().waitForFrame([](const std::string& f)
                                   { return f.rfind("client-1 jsdialog: ", 0) == 0; }));
    const std::vector<std::string> created = kit().framesStartingWith("client-1 jsdialog: ");
    ASSERT_EQ(1u, created.size());
    const Poco::JSON::Object::Ptr dialog =
        Poco::JSON::Parser()
            .parse(created[0].substr(std::string("client-1 jsdialog: ").size()))
            .extract<Poco::JSON::Object::Ptr>();
    EXPECT_EQ("create", dialog->getValue<std::string>("action"));
    const std::string windowId = dialog->get("id").toString();
    kit().takeFrames();

    // Another window id is not this dialog: nothing happens.
    kit().send("child-1 dialogevent 999 {\"id\":\"ok\",\"cmd\":\"click\"}");
    kit().pump();
    ASSERT_TRUE(engine().waitForWorker(_kit.get()));
    kit().pump();
    EXPECT_TRUE(kit().takeFrames().empty());

    kit().send("child-1 dialogevent " + windowId + " {\"id\":\"ok\",\"cmd\":\"click\"}");
    kit().pump();
    ASSERT_TRUE(engine().waitForWorker(_kit.get()));
    ASSERT_TRUE(kit().waitForFrame([](const std::string& f)
                                   { return f.rfind("client-1 jsdialog: ", 0) == 0; }));
    const std::vector<std::string> closed = kit().framesStartingWith("client-1 jsdialog: ");
    ASSERT_EQ(1u, closed.size());
    EXPECT_EQ(
        "client-1 jsdialog: {\"jsontype\":\"dialog\",\"action\":\"close\",\"id\":" + windowId + '}',
        closed[0]);
}
