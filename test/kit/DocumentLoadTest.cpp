// Document loading: the load-options text of first and later loads, the render parameters, the
// per-view settings, password-protected documents (to open and to modify), files the engine
// cannot read, document templates and the certificate path. On the stand-in engine, whose call
// log shows exactly what the kit asked of it, through the emulated sockets against a fake server
// peer.

#include "KitSessionTestSupport.hpp"

#include "common/DocumentData.hpp"
#include "common/FileUtil.hpp"
#include "common/Protocol.hpp"
#include "common/Uri.hpp"
#include "kit/Kit.hpp"
#include "test/CaseNames.hpp"
#include "test/EnvironmentArray.hpp"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace kittest;

namespace
{

/// A load token with its value percent-encoded, as the server sends it.
std::string token(const std::string& name, const std::string& value)
{
    // The load message parts its tokens by spaces, so a value with a space or comma must be
    // encoded to stay one token. For example "0,0,100,100" goes out as 0%2C0%2C100%2C100. The name
    // is sent as it is.
    return name + '=' + Uri::encode(value, " ,/?:@&=+$#%\"{}[]");
}

/// The arguments of the call-log entries "<operation>(...)", without the parentheses.
std::vector<std::string> argumentsOf(const std::vector<std::string>& log,
                                     const std::string& operation)
{
    std::vector<std::string> found;
    // The opening parenthesis belongs to the prefix, so an operation whose name merely begins with
    // this one does not match.
    const std::string prefix = operation + '(';
    // A matched entry is at least as long as the prefix, so back() is never called on an empty
    // string. The final "- 1" drops the closing parenthesis. Matches keep the order of the log,
    // which lets callers take back() as the latest call.
    for (const std::string& entry : log)
        if (entry.rfind(prefix, 0) == 0 && entry.back() == ')')
            found.push_back(entry.substr(prefix.size(), entry.size() - prefix.size() - 1));
    return found;
}

/// The text of a quoted call-log argument.
std::string unquote(const std::string& argument)
{
    // Anything not in quotes comes back as marked text, so a comparison fails with the odd
    // argument in its message. The size check also refuses a lone quote, for which size() - 2
    // would wrap around.
    if (argument.size() < 2 || argument.front() != '"' || argument.back() != '"')
        return "<not quoted: " + argument + '>';
    return argument.substr(1, argument.size() - 2);
}

/// A document file in the stand-in's plain format.
class PlainFile
{
public:
    PlainFile(const std::string& name, const std::string& content) : _file(name)
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete before the constructor returns. Truncating leaves exactly the given
        // content in it.
        std::ofstream(_file.path(), std::ios::trunc) << content;
    }
    const std::string& path() const { return _file.path(); }
    std::string url() const { return _file.url(); }

private:
    TempDocument _file;
};

// Gives each test its own kit, one default document and a harness that plays the server. Tests
// send a load through load() and then judge the reply, the kit's call log and the settings the
// engine holds for each view.
class DocumentLoadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The load options depend on whether a record exists under this id, so one left behind
        // would change what an unregistered load produces. A test that wants a record allocates it
        // before its first load.
        DocumentData::deallocate(AppDocId);
        _kit = engine().makeKit();
        _harness = std::make_unique<KitHarness>(_kit, AppDocId);
    }
    void TearDown() override
    {
        // The harness goes before the record, so the record is still there while the harness and
        // what it drives are torn down.
        _harness.reset();
        DocumentData::deallocate(AppDocId);
    }

    KitHarness& kit() { return *_harness; }
    std::shared_ptr<Document> doc() { return kit().document(); }
    std::shared_ptr<ChildSession> session(const std::string& id) { return doc()->findSession(id); }
    // The pointer is borrowed: the smart pointer it comes from is a temporary, so the Document has
    // to go on holding the engine document. Call it only after a successful load.
    TVKitDocument* engineDocument() { return doc()->getOVKitDocument().get(); }
    // Returns a copy, so a log fetched before a later call does not show that call.
    std::vector<std::string> callLog() { return engine().callLog(_kit.get()); }

    /// Opens session `id` and sends its "load"; waits for its first reply.
    std::string load(const std::string& id, const std::string& url, const std::string& tokens = {})
    {
        kit().openSession(id, url);
        // Drops frames from before this load, so that an older reply to the same session cannot be
        // taken for the new one.
        kit().takeFrames();
        // The tokens follow the fixed part after one space, and the space is left out when there
        // are none.
        kit().send("child-" + id + " load url=" + url + " jail=" + url + " xjail=anonymous-path" +
                   (tokens.empty() ? std::string() : ' ' + tokens));
        const std::string prefix = "client-" + id + ' ';
        const auto reply = [&](const std::string& f)
        { return f.rfind(prefix + "loaded:", 0) == 0 || f.rfind(prefix + "error:", 0) == 0; };
        // An EXPECT is used because a fatal assertion cannot stand in a function that returns a
        // value. When no reply comes, the function goes on and returns an empty string, which
        // fails the callers' checks as well.
        EXPECT_TRUE(kit().waitForFrame(reply)) << "no reply to the load of " << id;
        // The first matching frame wins, and its client prefix is cut off: "client-1 loaded:
        // viewid=0 views=1 isfirst=true" is returned as "loaded: viewid=0 views=1 isfirst=true".
        for (const std::string& frame : kit().takeFrames())
            if (reply(frame))
                return frame.substr(prefix.size());
        return {};
    }

    /// The options text of the one documentLoad call.
    std::string loadOptions()
    {
        // Counts calls since the log was last cleared. Any number but one gives a text such as "<0
        // loads>", which matches no expected options.
        const std::vector<std::string> calls = argumentsOf(callLog(), "kit.documentLoad");
        if (calls.size() != 1)
            return "<" + std::to_string(calls.size()) + " loads>";
        // Finds the four characters between two quoted arguments: quote, comma, space, quote.
        // Adding 3 lands on the opening quote of the second argument. In "u", "x" the match is at
        // 2, so the substring from 5 is "x" with its quotes, which unquote() then strips.
        const std::size_t comma = calls[0].find("\", \"");
        return unquote(calls[0].substr(comma + 3));
    }

    /// The render parameters of the last initializeForRendering call.
    Poco::JSON::Object::Ptr renderParams()
    {
        // Rendering is initialized for each loaded view, so after a second load this gives the
        // second view's parameters. Without such a call the result is a null pointer, which
        // callers must check before use.
        const std::vector<std::string> calls =
            argumentsOf(callLog(), "document.initializeForRendering");
        if (calls.empty())
            return nullptr;
        return Poco::JSON::Parser().parse(unquote(calls.back())).extract<Poco::JSON::Object::Ptr>();
    }

    // A setting that was not made reads as an empty string, which the tests tell apart from an
    // explicit "false".
    std::string viewSetting(int viewId, const std::string& name)
    {
        return engine().getViewSetting(engineDocument(), viewId, name);
    }

    // The harness and the DocumentData record must share this id, since the load looks up its
    // registration by it.
    static constexpr unsigned AppDocId = 41;

    std::shared_ptr<TVKit> _kit;
    // The default document. It is a text document holding "Hello\n", on which the recovery and
    // spelling tests rely.
    TempDocument _file;
    std::unique_ptr<KitHarness> _harness;
};

/// How the desktop shell registered the document.
enum class Registered
{
    // No record is allocated at all. The load is then treated as remote, but without an origin to
    // name.
    No,
    Local,
    Remote
};

// One case of the options text: how the document is registered, what the load message adds and the
// exact text the engine must get.
struct OptionsRow
{
    const char* name;
    Registered registered;
    // Sent after the fixed part of the load message, so values with special characters must
    // already be encoded here, by hand or with token().
    std::string tokens;
    // Compared whole, including order and the leading comma. Each option of the kit is appended as
    // ",Name=value" behind the filter options, so the text begins with a comma when there are no
    // filter options, and is empty when there is nothing to pass.
    std::string options;
};

class LoadOptionsTest : public DocumentLoadTest, public ::testing::WithParamInterface<OptionsRow>
{
};

} // namespace

// Registers the document as the row says, loads it once and compares the options in the call log.
// Registration has to come before the load, which reads it.
TEST_P(LoadOptionsTest, FirstLoadGetsExactlyTheseOptions)
{
    const OptionsRow& row = GetParam();
    if (row.registered != Registered::No)
    {
        const std::shared_ptr<DocumentData> data = DocumentData::allocate(AppDocId);
        // A local document still gets a record, with the flag false. That is what sets it apart
        // from an unregistered one.
        data->isRemote = row.registered == Registered::Remote;
        if (data->isRemote)
            data->remoteOrigin = "https://sites.example.com";
    }
    Log::CaptureForTest log(Log::Level::Warning);
    // rfind(text, 0) looks at position 0 alone, so a result of 0 means "starts with". The same
    // idiom is used throughout these tests.
    ASSERT_EQ(0u, load("1", _file.url(), row.tokens).rfind("loaded:", 0));
    EXPECT_EQ(row.options, loadOptions());
    // Checks both directions: the row whose area holds encoded commas must log the warning, and
    // the others must not. The row with 0;0;10;10 shows that semicolons are accepted.
    EXPECT_EQ(
        row.tokens.find("clientvisiblearea=0%2C") != std::string::npos,
        log.contains("Ignoring the [ClientVisibleArea] load option, its value holds a comma"));
}

// Commas part the options, so URLs are passed with %2C for a comma, while a visible area with
// commas is dropped. A filter piece named like an option of the kit gives way: "Language=fr,Foo=1"
// with lang=de becomes "Foo=1,Language=de". "LanguageX=1" and a bare "Language" stay, as neither
// is "Language=" with a value. A read-only session turns macros off even where its token asks for
// them. The last row gives its tokens in a mixed order, so the order of the output cannot come
// from the input.
INSTANTIATE_TEST_SUITE_P(
    Rows, LoadOptionsTest,
    ::testing::Values(
        OptionsRow{"UnregisteredIsRemote", Registered::No, "lang=de-DE",
                   ",Language=de-DE,RemoteDocument=true"},
        OptionsRow{"Local", Registered::Local, "lang=de-DE", ",Language=de-DE"},
        OptionsRow{"RemoteWithItsOrigin", Registered::Remote, "lang=de-DE",
                   ",Language=de-DE,RemoteDocument=true,RemoteOrigin=https://sites.example.com"},
        OptionsRow{"NothingAtAll", Registered::Local, "", ""},
        OptionsRow{"FilterOptionsLoseTheKitsOwn", Registered::Local,
                   token("infilterOptions", "Language=fr,Foo=1") + " lang=de", "Foo=1,Language=de"},
        OptionsRow{"FilterPiecesThatOnlyLookLikeOptionsStay", Registered::Local,
                   token("infilterOptions", "LanguageX=1,Language,Timezone=UTC") +
                       " timezone=Europe/Berlin",
                   "LanguageX=1,Language,Timezone=Europe/Berlin"},
        OptionsRow{"ReadOnlyNeverRunsMacros", Registered::Local,
                   "readonly=1 enableMacrosExecution=true macroSecurityLevel=1",
                   ",EnableMacrosExecution=false,MacroSecurityLevel=1"},
        OptionsRow{"EnglishIsAmerican", Registered::Local, "lang=en enableMacrosExecution=true",
                   ",Language=en-US,EnableMacrosExecution=true"},
        OptionsRow{
            "UrlsAreEncodedAndCommasDropAnOption", Registered::Local,
            token("originaldocumenturl", "https://h/a,b 100%.odt") + ' ' +
                token("recoveredfrom", "file:///r/x,y.odt") + ' ' +
                token("clientvisiblearea", "0,0,100,100"),
            ",OriginalDocumentUrl=https://h/a%2Cb%20100%25.odt,RecoveredFrom=file:///r/x%2Cy.odt"},
        OptionsRow{
            "AllInTableOrder", Registered::Remote,
            "timezone=UTC macroSecurityLevel=0 batch=true deviceFormFactor=mobile lang=pt-BR "
            "enableMacrosExecution=false clientvisiblearea=0;0;10;10 " +
                token("recoveredfrom", "file:///r.odt") + ' ' +
                token("originaldocumenturl", "https://h/o.odt"),
            ",Language=pt-BR,DeviceFormFactor=mobile,Batch=true,EnableMacrosExecution=false,"
            "MacroSecurityLevel=0,ClientVisibleArea=0;0;10;10,OriginalDocumentUrl=https://h/o.odt,"
            "RecoveredFrom=file:///r.odt,Timezone=UTC,RemoteDocument=true,"
            "RemoteOrigin=https://sites.example.com"}),
    testsupport::ByName());

// Loads the recovered copy under the original's URL and follows the original on disk: unchanged
// after the load, replaced after the next save.
TEST_F(DocumentLoadTest, ARecoveredCopyReachesTheOriginalWithTheNextSave)
{
    DocumentData::allocate(AppDocId);
    // The comma and space in the name take the URL through the encoding of both the message and
    // the load options.
    const TempDocument recovered("letter, recovered.odt", "Recovered text\n");
    const auto text = [this]
    {
        // Reads the file anew at each call, so the same lambda shows the state before and after
        // the save. A negative result means that reading failed.
        std::string bytes;
        return FileUtil::readFile(_file.path(), bytes) < 0 ? std::string("<missing>") : bytes;
    };
    ASSERT_EQ(0u,
              load("1", _file.url(), token("recoveredfrom", recovered.url())).rfind("loaded:", 0));
    EXPECT_EQ("Hello\n", text()) << "nothing is written at the load";

    // Even a save that skips an unmodified document writes the recovered text into the file.
    kit().takeFrames();
    kit().send("child-1 save background= "
               R"({"DontSaveIfUnmodified":{"type":"boolean","value":true}})");
    // The frames were emptied before the save, so this result belongs to it. The file is read
    // after the result has arrived, not while the save may still be running.
    ASSERT_TRUE(kit().waitForFrame([](const std::string& f)
                                   { return f.rfind("client-1 kemocommandresult: ", 0) == 0; }));
    EXPECT_EQ("Recovered text\n", text());
}

TEST_F(DocumentLoadTest, ALaterLoadMakesAViewWithItsOwnOptions)
{
    DocumentData::allocate(AppDocId);
    ASSERT_EQ(0u, load("1", _file.url(), "lang=de-DE").rfind("loaded:", 0));
    // With the first load's calls gone, whatever the log shows next was caused by the second
    // session.
    engine().clearCallLog(_kit.get());

    ASSERT_EQ("loaded: viewid=1 views=2 isfirst=false",
              load("2", _file.url(), "lang=fr-FR timezone=Europe/Paris"));
    const std::vector<std::string> log = callLog();
    EXPECT_TRUE(argumentsOf(log, "kit.documentLoad").empty()) << "the document is loaded once";
    // The view gets the second session's tokens alone; nothing of the first session's de-DE is
    // carried over.
    EXPECT_EQ(std::vector<std::string>{"\",Language=fr-FR,Timezone=Europe/Paris\""},
              argumentsOf(log, "document.createView"));
    EXPECT_EQ("fr-FR", viewSetting(1, "language"));
    // Guards against a language that is set for the whole document: the first view must keep its
    // own after the second one loads.
    EXPECT_EQ("de-DE", viewSetting(0, "language"));
    EXPECT_EQ("Europe/Paris", viewSetting(1, "timezone"));
}

TEST_F(DocumentLoadTest, EachViewGetsItsSettings)
{
    kit().openSession("1", _file.url());
    // Sent before the load, when there is no view yet. The session has to keep the value and apply
    // it once its view exists.
    kit().send("child-1 userpersistence otheruser");
    kit().pump();
    ASSERT_EQ(0u, load("1", _file.url(),
                       "lang=it timezone=Europe/Rome accessibilityState=true readonly=1 "
                       "isAllowChangeComments=true isAllowManageRedlines=true")
                      .rfind("loaded:", 0));
    EXPECT_EQ("it", viewSetting(0, "language"));
    EXPECT_EQ("Europe/Rome", viewSetting(0, "timezone"));
    EXPECT_EQ("true", viewSetting(0, "accessibility"));
    EXPECT_EQ("true", viewSetting(0, "readonly"));
    EXPECT_EQ("true", viewSetting(0, "allowchangecomments"));
    EXPECT_EQ("true", viewSetting(0, "allowmanageredlines"));
    EXPECT_EQ("otheruser", viewSetting(0, "userpersistence"));

    ASSERT_EQ(0u, load("2", _file.url()).rfind("loaded:", 0));
    // The second session sends no tokens. Language and readonly are then not set at all and read
    // as empty, whereas accessibility and userpersistence are set to "false" explicitly.
    EXPECT_EQ("", viewSetting(1, "language")) << "no language is set when none is given";
    EXPECT_EQ("false", viewSetting(1, "accessibility"));
    EXPECT_EQ("", viewSetting(1, "readonly"));
    EXPECT_EQ("false", viewSetting(1, "userpersistence"));

    const Document::UserInfo& user = doc()->getSessionUserInfo().at(0);
    EXPECT_TRUE(user._readOnly);
    EXPECT_TRUE(user._connected);
}

// Follows the session's tokens into the JSON given to the engine and checks that the log shows
// less than the engine gets. The capture starts before the load because the rendering line is
// logged during it.
TEST_F(DocumentLoadTest, RenderParametersCarryTheViewsSettingsAndThePrivateInfo)
{
    Log::CaptureForTest log(Log::Level::Information);
    ASSERT_EQ(0u,
              load("1", _file.url(),
                   token("author", "Ann Smith") +
                       " xauthor=Anonymous1 spellOnline=false "
                       "formattingMarks=true darkTheme=true focusRingColor=%23ff0000 " +
                       token("authorprivateinfo", "{\"SignatureCa\":\"MyCA\",\"Zotero\":\"k3y\"}"))
                  .rfind("loaded:", 0));
    const Poco::JSON::Object::Ptr params = renderParams();
    ASSERT_TRUE(params);
    // A missing member gives a null Poco pointer, and using that throws, so a parameter that is
    // absent fails the test instead of passing unseen.
    const auto member = [&](const std::string& name) { return params->getObject(name); };
    EXPECT_EQ("Ann Smith", member(".kemo:Author")->getValue<std::string>("value"));
    EXPECT_EQ("string", member(".kemo:Author")->getValue<std::string>("type"));
    // The token was sent as %23ff0000; the engine must get the decoded colour.
    EXPECT_EQ("#ff0000", member(".kemo:FocusRingColor")->getValue<std::string>("value"));
    // Taken from the private info and wrapped with a type like the other settings, while the
    // "Zotero" entry below is passed on as a plain string.
    EXPECT_EQ("MyCA", member(".kemo:SignatureCa")->getValue<std::string>("value"));
    EXPECT_EQ("boolean", member(".kemo:SpellOnline")->getValue<std::string>("type"));
    EXPECT_FALSE(member(".kemo:SpellOnline")->getValue<bool>("value"));
    EXPECT_TRUE(member(".kemo:ControlCodes")->getValue<bool>("value"));
    EXPECT_EQ("Dark", member(".kemo:ChangeTheme")->getValue<std::string>("value"));
    EXPECT_EQ("Light", member(".kemo:InvertBackground")->getValue<std::string>("value"));
    EXPECT_FALSE(member(".kemo:ShowBorderShadow")->getValue<bool>("value"));
    EXPECT_EQ("k3y", params->getValue<std::string>("Zotero"))
        << "the private info reaches the engine";

    // The log shows the anonymized name and none of the private info.
    ASSERT_TRUE(log.contains("Initializing for rendering session [1]"));
    // The assertion before this loop matters: had the rendering line not been logged, finding no
    // private text in the log would prove nothing.
    for (const std::string& line : log.lines())
    {
        EXPECT_EQ(std::string::npos, line.find("Ann Smith")) << line;
        EXPECT_EQ(std::string::npos, line.find("k3y")) << line;
    }
    EXPECT_EQ(1u, log.count("\"value\":\"Anonymous1\""));

    // So does the view's summary line.
    const std::string summary = doc()->findSession("1")->getViewSummary();
    EXPECT_NE(std::string::npos, summary.find(", user: 'Anonymous1', loaded, ")) << summary;
}

TEST_F(DocumentLoadTest, RenderParametersWithoutSettingsAndWithPrivateInfoThatIsNoObject)
{
    // The private info is valid JSON but an array, so it adds no parameters, and the load still
    // succeeds.
    ASSERT_EQ(0u, load("1", _file.url(), token("authorprivateinfo", "[1,2]")).rfind("loaded:", 0));
    Poco::JSON::Object::Ptr params = renderParams();
    ASSERT_TRUE(params);
    // These three are present even when the session gives no settings. A Poco object keeps its
    // members sorted by name unless told otherwise, which gives the order expected here.
    EXPECT_EQ((std::vector<std::string>{".kemo:ChangeTheme", ".kemo:InvertBackground",
                                        ".kemo:ShowBorderShadow"}),
              params->getNames());

    // The private info's own border shadow wins.
    ASSERT_EQ(0u, load("2", _file.url(),
                       token("authorprivateinfo",
                             "{\".kemo:ShowBorderShadow\":{\"type\":\"boolean\",\"value\":true}}"))
                      .rfind("loaded:", 0));
    // Fetched again because the earlier object describes the first view; renderParams() now picks
    // the call made for the second.
    params = renderParams();
    EXPECT_TRUE(params->getObject(".kemo:ShowBorderShadow")->getValue<bool>("value"));
}

TEST_F(DocumentLoadTest, SpellCheckingFollowsTheSettingForTheDocumentType)
{
    // The token can hold one value for each document type. The default file is a text document, so
    // text:false applies and spreadsheet:true is ignored.
    ASSERT_EQ(0u, load("1", _file.url(), token("spellOnline", "text:false,spreadsheet:true"))
                      .rfind("loaded:", 0));
    EXPECT_FALSE(renderParams()->getObject(".kemo:SpellOnline")->getValue<bool>("value"));

    // A text document's later view keeps its own setting.
    ASSERT_EQ(0u, load("2", _file.url(), "spellOnline=true").rfind("loaded:", 0));
    EXPECT_TRUE(renderParams()->getObject(".kemo:SpellOnline")->getValue<bool>("value"));
}

TEST_F(DocumentLoadTest, APresentationsLaterViewsSpellAsItsFirstDoes)
{
    const PlainFile slides("deck.tvp", "@slide Intro\nHello\n@slide End\nBye\n");
    ASSERT_EQ(0u, load("1", slides.url(), "spellOnline=true").rfind("loaded:", 0));
    EXPECT_EQ('S', session("1")->getViewRenderedState().front());

    // Asks for the opposite of the first view on purpose: if the session's own token counted, the
    // value below would be false.
    ASSERT_EQ(0u, load("2", slides.url(), "spellOnline=false").rfind("loaded:", 0));
    EXPECT_TRUE(renderParams()->getObject(".kemo:SpellOnline")->getValue<bool>("value"));
    EXPECT_EQ("presentation", session("2")->getDocType());
}

namespace
{

// One attempt to open the locked document, with the tokens to send and the reply it must bring.
struct PasswordRow
{
    const char* name;
    const char* tokens;
    const char* reply; ///< the first reply's beginning
};

class PasswordTest : public DocumentLoadTest, public ::testing::WithParamInterface<PasswordRow>
{
protected:
    // The password contains a space, so the tokens send it as open%20sesame. The "Wrong" row sends
    // just "open", which shows that the part before the space is not enough.
    PlainFile _locked{"locked.tvt", "@password open sesame\nThe secret text.\n"};
};

} // namespace

TEST_P(PasswordTest, FirstLoad)
{
    const PasswordRow& row = GetParam();
    // Captures at Trace so that even the most detailed lines are searched for the password.
    Log::CaptureForTest log(Log::Level::Trace);
    EXPECT_EQ(0u, load("1", _locked.url(), row.tokens).rfind(row.reply, 0)) << row.tokens;
    // The engine asked once, on the loading thread, and got its answer before the load ended.
    EXPECT_LE(1u, engine().countCalls(_kit.get(), "kit.setDocumentPassword("));
    for (const std::string& line : log.lines())
        EXPECT_EQ(std::string::npos, line.find("sesame")) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PasswordTest,
    ::testing::Values(PasswordRow{"Right", "password=open%20sesame",
                                  "loaded: viewid=0 views=1 isfirst=true"},
                      PasswordRow{"Wrong", "password=open", "error: cmd=load kind=wrongpassword"},
                      PasswordRow{"Missing", "", "error: cmd=load kind=passwordrequired:to-view"}),
    testsupport::ByName());

TEST_F(DocumentLoadTest, AFailedPasswordLoadIsRetriedByTheNextSession)
{
    const PlainFile locked("locked.tvt", "@password pw\nText\n");
    EXPECT_EQ("error: cmd=load kind=passwordrequired:to-view", load("1", locked.url()));
    // The failed load leaves the Document without an engine document. The next session therefore
    // makes a full first load and gets view 0 with isfirst=true, although it is the second to try.
    EXPECT_FALSE(doc()->hasOVKitDocument());
    EXPECT_EQ("loaded: viewid=0 views=1 isfirst=true", load("2", locked.url(), "password=pw"));
}

TEST_F(DocumentLoadTest, LaterSessionsOfAProtectedDocumentNeedItsPassword)
{
    const PlainFile locked("locked.tvt", "@password pw\nText\n");
    ASSERT_EQ(0u, load("1", locked.url(), "password=pw").rfind("loaded:", 0));
    // Cleared so that the view count below covers the two refused sessions and not the first load.
    engine().clearCallLog(_kit.get());

    EXPECT_EQ("error: cmd=load kind=passwordrequired:to-view", load("2", locked.url()));
    // Differs from the right password in case alone, so the comparison must be case-sensitive.
    EXPECT_EQ("error: cmd=load kind=wrongpassword", load("3", locked.url(), "password=pW"));
    EXPECT_EQ(0u, engine().countCalls(_kit.get(), "document.createView("))
        << "no view for a refused session";
    // The refused sessions used up no view number: the fourth session gets view 1 and is the
    // second view.
    EXPECT_EQ("loaded: viewid=1 views=2 isfirst=false", load("4", locked.url(), "password=pw"));
}

// Unlike a password to open, a missing password to modify does not stop the load; it turns the
// view read-only.
TEST_F(DocumentLoadTest, WithoutThePasswordToModifyEveryViewIsReadOnly)
{
    const PlainFile guarded("guarded.tvs", "@modify-password edit me\na\tb\n");
    ASSERT_EQ(0u, load("1", guarded.url()).rfind("loaded:", 0));
    EXPECT_TRUE(doc()->hasPasswordToModify());
    EXPECT_EQ("true", viewSetting(0, "readonly")) << "read-only although the session is not";
    EXPECT_EQ(1, doc()->getPasswordStateForTest().docPasswordType);
}

TEST_F(DocumentLoadTest, WithThePasswordToModifyTheViewIsEditable)
{
    const PlainFile guarded("guarded.tvs", "@modify-password edit me\na\tb\n");
    ASSERT_EQ(0u, load("1", guarded.url(), "password=edit%20me").rfind("loaded:", 0));
    // False although the file does have such a password. The flag says that the password to modify
    // is still lacking, not that the document has one.
    EXPECT_FALSE(doc()->hasPasswordToModify());
    EXPECT_EQ("", viewSetting(0, "readonly"));
}

TEST_F(DocumentLoadTest, AWrongPasswordToModifyOpensReadOnly)
{
    const PlainFile guarded("guarded.tvs", "@modify-password edit me\na\tb\n");
    ASSERT_EQ(0u, load("1", guarded.url(), "password=guess").rfind("loaded:", 0));
    EXPECT_TRUE(doc()->hasPasswordToModify());
    // The call log below shows the word password where one was given and null where none was, so
    // the guess itself does not appear in it.
    EXPECT_EQ("true", viewSetting(0, "readonly"));
    // The engine asked again after the wrong one and was told there is no other.
    EXPECT_EQ((std::vector<std::string>{"\"" + guarded.url() + "\", password",
                                        "\"" + guarded.url() + "\", null"}),
              argumentsOf(callLog(), "kit.setDocumentPassword"));
}

namespace
{

// A file the engine refuses, with the reason it gives.
struct UnreadableRow
{
    const char* name;
    // The extension counts: it decides the document type, and the error texts quote the name.
    const char* fileName;
    std::string content; ///< empty: the file is not made
    // May contain "<path>", which stands for the temporary file's full path, known only when the
    // test runs.
    const char* engineError;
};

class UnreadableTest : public DocumentLoadTest, public ::testing::WithParamInterface<UnreadableRow>
{
};

} // namespace

TEST_P(UnreadableTest, FailsWithTheEnginesReason)
{
    const UnreadableRow& row = GetParam();
    TempDocument file(row.fileName);
    // TempDocument has made the file already, so the row about a missing file has to remove it
    // again.
    if (row.content.empty())
        std::filesystem::remove(file.path());
    else
        std::ofstream(file.path(), std::ios::binary | std::ios::trunc) << row.content;

    std::string error = row.engineError;
    // The 6 is the length of "<path>". Rows without the marker are compared as written.
    if (error.find("<path>") != std::string::npos)
        error.replace(error.find("<path>"), 6, file.path());
    // The expected reply is built with the kit's own protocol function, so this checks the
    // command, the kind and the reason rather than how a message is written.
    EXPECT_EQ(ZIRAProtocol::buildErrorMessage("load", "faileddocloading", error),
              load("1", file.url()));
    EXPECT_FALSE(doc()->hasOVKitDocument());
}

// The binary row gives its length, 8, because the content holds zero bytes at which a plain
// literal would end. The bad directive stands on the second line, after a valid slide, so the
// reported line number is tested too.
INSTANTIATE_TEST_SUITE_P(
    Rows, UnreadableTest,
    ::testing::Values(
        UnreadableRow{"Missing", "gone.odt", "", "File not found: <path>"},
        UnreadableRow{
            "Binary", "real.odt", std::string("PK\x03\x04\x14\0\0\0", 8),
            "Cannot read 'real.odt': it is a binary file, not a document of the plain format"},
        UnreadableRow{"UnknownType", "scan.pdf", "%PDF-1.4",
                      "Cannot read 'scan.pdf': unknown document type '.pdf'"},
        UnreadableRow{"BadDirective", "deck.tvp", "@slide A\n@frame\n",
                      "Cannot read 'deck.tvp' line 2: unknown directive @frame"}),
    testsupport::ByName());

TEST_F(DocumentLoadTest, EveryDocumentTypeLoads)
{
    const PlainFile sheet("book.tvs", "@sheet Costs\n1\t2\n@sheet Sums\n3\n");
    ASSERT_EQ(0u, load("1", sheet.url()).rfind("loaded:", 0));
    EXPECT_EQ("spreadsheet", session("1")->getDocType());
    // Two sheets have the indexes 0 and 1, so part "1" is found and part "2" gives -1.
    EXPECT_EQ(1, ovkit::getPartIndex(engineDocument(), "1", 0));
    EXPECT_EQ(-1, ovkit::getPartIndex(engineDocument(), "2", 0));
}

TEST_F(DocumentLoadTest, ADrawingLoads)
{
    const PlainFile drawing("plan.tvd", "@page Ground floor\nKitchen\n");
    ASSERT_EQ(0u, load("1", drawing.url()).rfind("loaded:", 0));
    EXPECT_EQ("drawing", session("1")->getDocType());
}

TEST_F(DocumentLoadTest, ATemplateGivesTheDocumentItsExtension)
{
    const PlainFile copy("new-letter.odt", "Dear reader,\n");
    // Replaces the last three characters, so new-letter.odt becomes new-letter.ott. This is the
    // name the kit must choose from the template's extension.
    const std::string renamed = copy.path().substr(0, copy.path().size() - 3) + "ott";
    ASSERT_EQ(0u, load("1", copy.url(), token("template", "https://host/templates/letter.ott"))
                      .rfind("loaded:", 0));
    EXPECT_TRUE(std::filesystem::exists(renamed));
    const std::vector<std::string> loads = argumentsOf(callLog(), "kit.documentLoad");
    ASSERT_EQ(1u, loads.size());
    // The closing quote is part of the expected text, so the whole URL has to match and not just
    // its beginning.
    EXPECT_EQ(0u, loads[0].rfind("\"file://" + renamed + "\"", 0)) << loads[0];
    // The new document made from the template is saved to its own place, and is that file now.
    EXPECT_EQ(
        std::vector<std::string>{"\"" + copy.url() + "\", null, \"TakeOwnership,FromTemplate\""},
        argumentsOf(callLog(), "document.saveAs"));
    std::ifstream saved(copy.path());
    std::string text;
    std::getline(saved, text);
    EXPECT_EQ("Dear reader,", text);
    // The fixture's file object knows the .odt path alone, so the test removes the renamed file
    // itself.
    std::filesystem::remove(renamed);
}

TEST_F(DocumentLoadTest, ATemplateNeverReplacesAnotherFile)
{
    const PlainFile copy("new-letter.odt", "Dear reader,\n");
    const std::string other = copy.path().substr(0, copy.path().size() - 3) + "ott";
    // Occupies the name the document would be renamed to. A plain POSIX rename would silently
    // replace this file, so the kit has to refuse with EEXIST.
    std::ofstream(other) << "Someone else's file\n";

    Log::CaptureForTest log(Log::Level::Error);
    ASSERT_EQ(
        0u,
        load("1", copy.url(), token("template", "https://host/t/letter.ott")).rfind("loaded:", 0));
    EXPECT_TRUE(log.contains("Failed to rename ["));
    EXPECT_TRUE(log.contains("(EEXIST: "));
    std::ifstream in(other);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ("Someone else's file", text);
    EXPECT_TRUE(std::filesystem::exists(copy.path()));
    // After the refused rename the document is loaded under its own name, so the load succeeds in
    // spite of the logged error.
    EXPECT_EQ(0u,
              argumentsOf(callLog(), "kit.documentLoad").at(0).rfind("\"" + copy.url() + "\"", 0));
    std::filesystem::remove(other);
}

class TemplateExtensionTest : public DocumentLoadTest,
                              public ::testing::WithParamInterface<const char*>
{
};

TEST_P(TemplateExtensionTest, ThatIsNoPlainExtensionRenamesNothing)
{
    const PlainFile copy("new-letter.odt", "Dear reader,\n");
    Log::CaptureForTest log(Log::Level::Error);
    ASSERT_EQ(0u, load("1", copy.url(), token("template", GetParam())).rfind("loaded:", 0));
    EXPECT_TRUE(std::filesystem::exists(copy.path()));
    EXPECT_TRUE(log.contains("it is not a plain file extension")) << GetParam();
    // The document is the one entry in its directory, so nothing was renamed or created beside it
    // under another name.
    EXPECT_EQ(1u, std::distance(std::filesystem::directory_iterator(
                                    std::filesystem::path(copy.path()).parent_path()),
                                std::filesystem::directory_iterator()));
}

// Four endings that must not be taken as an extension: none at all, one with a hyphen, one of nine
// letters and an encoded space.
INSTANTIATE_TEST_SUITE_P(Templates, TemplateExtensionTest,
                         ::testing::Values("https://host/t/letter", "https://host/t/letter.o-t",
                                           "https://host/t/letter.abcdefghi",
                                           "https://host/t/letter.%20"),
                         testsupport::byText([](const char* c) { return c; }));

TEST_F(DocumentLoadTest, CertificatesBesideTheDocumentAreGivenToTheEngine)
{
    // Named or emptied on the engine thread while other threads read the environment: its
    // array neither moves nor shrinks, from the engine's start through every load.
    const testsupport::EnvironmentArray environment = testsupport::environmentArray();
    ASSERT_EQ(0u, load("1", _file.url()).rfind("loaded:", 0));
    // The variable must be set and empty. Had it been unset, getenv would return null and this
    // check would fail.
    EXPECT_STREQ("", std::getenv("OV_CERTIFICATE_AUTHORITY_PATH")) << "no certificates, none named";
    EXPECT_EQ(environment, testsupport::environmentArray());
    // Ends the first document before the same kit serves the next one under the same id.
    kit().send("exit");
    kit().pump();

    const PlainFile signedDoc("signed.odt", "Text\n");
    // The certificates are looked for in a directory named after the document with ".certs" added.
    // An empty one is enough for its path to be named.
    std::filesystem::create_directory(signedDoc.path() + ".certs");
    // The new harness is built before the assignment destroys the old one, so both exist for a
    // moment. The exit above has to be handled first.
    _harness = std::make_unique<KitHarness>(_kit, AppDocId);
    ASSERT_EQ(0u, load("2", signedDoc.url()).rfind("loaded:", 0));
    const char* path = std::getenv("OV_CERTIFICATE_AUTHORITY_PATH");
    // Fatal, because comparing a string with a null pointer on the next line would be undefined
    // behaviour.
    ASSERT_NE(nullptr, path);
    EXPECT_EQ(signedDoc.path() + ".certs", path);
    EXPECT_EQ(environment, testsupport::environmentArray());
    kit().send("exit");
    kit().pump();

    // The next document without certificates names none again, not the last one's.
    _harness = std::make_unique<KitHarness>(_kit, AppDocId);
    ASSERT_EQ(0u, load("3", _file.url()).rfind("loaded:", 0));
    EXPECT_STREQ("", std::getenv("OV_CERTIFICATE_AUTHORITY_PATH"));
    EXPECT_EQ(environment, testsupport::environmentArray());
}

struct TranslateRow
{
    std::string name;
    // The rows use 0 for a translated document, 2 for one that is read-only and -1 for a failure.
    // In all three cases the document must still load.
    int result;       ///< what the engine's translateDocument answers
    std::string line; ///< the line logged about it, empty for none
};

class TranslateTest : public DocumentLoadTest, public ::testing::WithParamInterface<TranslateRow>
{
protected:
    // The document is translated through the kit of the main loop, which these tests do not run.
    void SetUp() override
    {
        // The base SetUp makes _kit, so it has to run before the kit is handed on.
        DocumentLoadTest::SetUp();
        setMainLoopKitForTest(_kit.get());
    }
    void TearDown() override
    {
        // Takes the raw pointer back while the kit still exists, so that no later test finds a
        // stale one.
        setMainLoopKitForTest(nullptr);
        DocumentLoadTest::TearDown();
    }
};

TEST_P(TranslateTest, TheDocumentIsTranslatedIntoTheViewsLanguageAndOpenedWhateverTheOutcome)
{
    const TranslateRow& row = GetParam();
    // Set before the load, because the translation takes place during it.
    ASSERT_TRUE(engine().setTranslateResult(_kit.get(), row.result));
    Log::CaptureForTest log(Log::Level::Debug);

    EXPECT_EQ(0u, load("1", _file.url(), "lang=de-DE").rfind("loaded:", 0));
    const std::string url = '"' + _file.url() + '"';
    // Source and target are the same URL: the document is translated in place, into the language
    // of the first view.
    EXPECT_EQ(std::vector<std::string>{url + ", " + url + ", \"de-DE\""},
              argumentsOf(callLog(), "kit.translateDocument"));
    if (row.line.empty())
        EXPECT_FALSE(log.contains("opening as-is"));
    else
        EXPECT_EQ(1u, log.count(row.line)) << row.line;

    // A later view is not translated again.
    engine().clearCallLog(_kit.get());
    EXPECT_EQ(0u, load("2", _file.url(), "lang=fr-FR").rfind("loaded:", 0));
    EXPECT_TRUE(argumentsOf(callLog(), "kit.translateDocument").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TranslateTest,
    ::testing::Values(TranslateRow{"Translated", 0, ""},
                      TranslateRow{"ReadOnly", 2, " is read-only; opening as-is"},
                      TranslateRow{"Failed", -1, "translateDocument failed for "}),
    testsupport::ByName());

TEST_F(DocumentLoadTest, AViewThatFailsToOpenIsLoggedAndNotLoaded)
{
    ASSERT_EQ("loaded: viewid=0 views=1 isfirst=true", load("1", _file.url()));
    // Needs the engine document, so the first load must have succeeded. It makes one view fail,
    // and the third session below gets its view again.
    ASSERT_TRUE(engine().failNextView(engineDocument()));
    Log::CaptureForTest log(Log::Level::Error);

    // The message is sent by hand because load() would report a failure if neither a "loaded" nor
    // an "error" reply came.
    kit().openSession("2", _file.url());
    kit().takeFrames();
    kit().send("child-2 load url=" + _file.url() + " jail=" + _file.url() +
               " xjail=anonymous-path");
    kit().pump();
    EXPECT_TRUE(kit().framesStartingWith("client-2 loaded:").empty());
    EXPECT_EQ(1u, log.count("Failed to load view into document url ["));
    // A session without a view has the id -1. The failed attempt uses up no number, so the next
    // session gets view 1.
    EXPECT_EQ(-1, session("2")->getViewId());

    // The next view opens as usual, and the first one was never touched.
    ASSERT_EQ("loaded: viewid=1 views=2 isfirst=false", load("3", _file.url()));
    EXPECT_EQ(0, session("1")->getViewId());
}

TEST_F(DocumentLoadTest, TheDesktopRecordGetsTheEngineDocument)
{
    // Allocated before the load so that there is a record to fill in. The test holds on to the
    // same record and reads the pointer from it afterwards.
    const std::shared_ptr<DocumentData> data = DocumentData::allocate(AppDocId);
    ASSERT_EQ(0u, load("1", _file.url()).rfind("loaded:", 0));
    EXPECT_EQ(engineDocument(), data->ovKitDocument.load());
}
