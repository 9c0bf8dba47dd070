// Test support for a kit session's feature classes built alone (FileInsertion, SlideOperations):
// the stand-in engine's document loaded without a kit poll or its thread, a session double over
// it, and a client that records what the features send. A feature's command runs as the
// dispatcher hands it one: its first line cut into tokens, its handler called with them.
//
// Threads: the test's only.
#pragma once

#include "InsertionTestSupport.hpp"

#include "common/Util.hpp"
#include "kit/DocumentServices.hpp"
#include "kit/FileInsertion.hpp"
#include "kit/SessionContext.hpp"
#include "kit/SlideOperations.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kittest
{

/// The client of a session: records every frame it is sent, text and binary alike, in order.
class RecordingClient final : public Session
{
public:
    explicit RecordingClient(const std::string& id = "1")
        : Session(nullptr, "ToMaster-" + id, id, false)
    {
    }

    using Session::sendBinaryFrame;
    using Session::sendTextFrame;
    bool sendTextFrame(const char* buffer, int length) override { return record(buffer, length); }
    bool sendBinaryFrame(const char* buffer, int length) override { return record(buffer, length); }
    void dumpState(std::ostream& /*os*/) override {}

    /// The frames sent since the last call.
    std::vector<std::string> take()
    {
        std::vector<std::string> taken;
        taken.swap(_frames);
        return taken;
    }

protected:
    void _handleInput(const char* /*buffer*/, int /*length*/) override {}

private:
    bool record(const char* buffer, int length)
    {
        _frames.emplace_back(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
        return true;
    }

    std::vector<std::string> _frames;
};

/// The document of a session double: the engine document, the file picks it was asked to
/// complete, and each slide export run at once, as a document runs one that no other waits
/// before. Everything else answers as a document of one view with nothing to tell.
class FakeDocument final : public DocumentServices
{
public:
    /// One completeFilePick call.
    struct CompletedPick
    {
        unsigned pickId;
        int viewId;
        std::string path;
    };

    FakeDocument(std::shared_ptr<TVKit> kit, std::shared_ptr<TVKitDocument> document)
        : _kit(std::move(kit)), _document(std::move(document))
    {
    }

    const std::shared_ptr<TVKit>& getOVKit() const override { return _kit; }
    std::shared_ptr<TVKitDocument> getOVKitDocument() const override { return _document; }
    bool hasOVKitDocument() const override { return _document != nullptr; }
    int getEngineViewsCount() const override { return 1; }

    bool sendFrame(std::string_view /*message*/, WSOpCode /*code*/) const override { return true; }
    bool sendToAllClients(const std::string& message) override
    {
        toAllClients.push_back(message);
        return true;
    }

    bool onLoad(const std::string& /*sessionId*/, const std::string& /*uri*/) override
    {
        return true;
    }
    void onUnload(const ChildSession& /*session*/) override {}
    void notifyViewInfo() override {}
    void notifyViewPart(int /*viewId*/, const std::string& /*part*/) override {}
    void setViewParked(int /*viewId*/, bool /*parked*/) override {}
    void updateEditorView(int /*viewId*/, int /*recentEditCount*/) override {}
    int getEditorId() const override { return -1; }
    const std::map<int, UserInfo>& getSessionUserInfo() const override { return _users; }

    bool isDocPasswordProtected() const override { return false; }
    bool haveDocPassword() const override { return false; }
    const std::string& getDocPassword() const override { return _password; }
    bool isDocPasswordToModify() const override { return false; }
    bool hasPasswordToModify() const override { return false; }
    void setDocPasswordToModify(const std::string& /*password*/) override {}

    void trimIfInactive() override {}
    bool trackDocModifiedState(const std::string& /*stateChange*/) override { return false; }
    std::string handleSaveMessage(const std::string& message) override { return message; }

    void completeFilePick(unsigned pickId, int viewId, const std::string& path) override
    {
        completedPicks.push_back({pickId, viewId, path});
    }
    void addWaitingSlideExport(const std::weak_ptr<SlideOperations>& slides,
                               const std::string& path) override
    {
        if (const std::shared_ptr<SlideOperations> operations = slides.lock())
            operations->completeSlideExport(path);
    }

    /// What went to every client, in order.
    std::vector<std::string> toAllClients;
    std::vector<CompletedPick> completedPicks;

private:
    const std::shared_ptr<TVKit> _kit;
    const std::shared_ptr<TVKitDocument> _document;
    const std::map<int, UserInfo> _users;
    const std::string _password;
};

/// A session of view 0 of a loaded document, sending to its recording client. Its read-only
/// refusals are those of the session's command table for the words the test names.
class SessionDouble final : public SessionContext
{
public:
    SessionDouble(FakeDocument& document, std::shared_ptr<RecordingClient> client)
        : _document(&document), _client(std::move(client))
    {
    }

    DocumentServices* getDocManager() const override { return _document; }
    int getViewId() const override { return 0; }
    bool isDocLoaded() const override { return true; }
    const std::shared_ptr<Watermark>& getWatermark() const override { return _watermark; }
    Session& getClient() override { return *_client; }
    bool refuseIfReadOnly(std::string_view word) override
    {
        const auto kind = readOnlyKinds.find(word);
        if (!_client->isReadOnly() || kind == readOnlyKinds.end())
            return false;
        _client->sendTextFrameAndLogError("error: cmd=" + std::string(word) +
                                          " kind=" + kind->second);
        return true;
    }
    /// Progress by its phase only ("progress: <phase>").
    bool sendProgress(const std::string& phase, const std::string& /*extra*/,
                      const std::string& /*forcedId*/) override
    {
        return _client->sendTextFrame("progress: " + phase);
    }
    std::string getInputSequenceSuffix() const override { return {}; }

    /// The command table's read-only refusal kind by command word.
    std::map<std::string, std::string, std::less<>> readOnlyKinds;

private:
    FakeDocument* _document;
    const std::shared_ptr<RecordingClient> _client;
    const std::shared_ptr<Watermark> _watermark;
};

/// The frames of `frames` that begin with `prefix`, without what stands before it (the
/// server's "client-<id> " when it is given as `before`).
inline std::vector<std::string> framesWith(const std::vector<std::string>& frames,
                                           const std::string& prefix,
                                           const std::string& before = {})
{
    std::vector<std::string> found;
    for (const std::string& frame : frames)
        if (frame.rfind(before + prefix, 0) == 0)
            found.push_back(frame.substr(before.size()));
    return found;
}

// ---- files ----

/// The local path of the "file:" URL in a posted argument text ("\/" for "/").
inline std::string postedPath(const std::string& post)
{
    const std::size_t start = post.find("file:\\/\\/");
    if (start == std::string::npos)
        return {};
    const std::string url = post.substr(start, post.find('"', start) - start);
    return FileInsertion::fileUrlToLocalPath(Util::replaceAll(url, "\\/", "/"));
}

// ---- presentations ----

inline const std::string Deck = "@slide Intro\nWelcome\n@section Body\n@slide One\nfirst\n"
                                "@slide Two\nsecond\n";
inline const std::string SourceDeck = "@slide S1\nalpha\n@section Extra\n@slide S2\nbeta\n";

/// The presentation info of the engine document as it stands.
inline Poco::JSON::Object::Ptr presentationInfo(TVKitDocument* document)
{
    return JsonUtil::parseObject(ovkit::getPresentationInfo(document));
}

/// The slide names, in order.
inline std::vector<std::string> slideNames(TVKitDocument* document)
{
    std::vector<std::string> names;
    const Poco::JSON::Array::Ptr slides = presentationInfo(document)->getArray("slides");
    for (std::size_t i = 0; i < slides->size(); ++i)
        names.push_back(slides->getObject(static_cast<unsigned>(i))->getValue<std::string>("name"));
    return names;
}

/// Member `member` of slide `index` in the presentation info.
inline std::string slideMember(TVKitDocument* document, std::size_t index,
                               const std::string& member)
{
    return presentationInfo(document)
        ->getArray("slides")
        ->getObject(static_cast<unsigned>(index))
        ->getValue<std::string>(member);
}

/// A session's file and presentation features over a document file of the test, with no kit
/// poll: the jail documents folder lies in a folder of the test, as in InsertionFixture.
class FeatureFixture : public ::testing::Test
{
protected:
    explicit FeatureFixture(const std::string& name = "test.odt",
                            const std::string& content = "Hello\n")
        : _file(name, content)
    {
    }

    void SetUp() override
    {
        DesktopPaths::setAppDataDirForTest(_appData.path());
        _kit = engine().makeKit();
        _engineDocument = ovkit::documentLoad(_kit.get(), _file.url(), "{}");
        ASSERT_TRUE(_engineDocument) << ovkit::getError(_kit.get());
        _document = std::make_unique<FakeDocument>(_kit, _engineDocument);
        _session = std::make_unique<SessionDouble>(*_document, _client);
        // The rows of the session's command table that refuse read-only sessions.
        _session->readOnlyKinds = {{"slideimport", "failure"}, {"videoposter", "failure"}};
        _insertion = std::make_unique<FileInsertion>(*_session, "jailid");
        _slides = std::make_unique<SlideOperations>(*_session, *_insertion);
    }

    void TearDown() override
    {
        _slides.reset();
        _insertion.reset();
        _session.reset();
        _document.reset();
        _engineDocument.reset();
        _kit.reset();
        DesktopPaths::setAppDataDirForTest("");
    }

    /// Runs `line` with the feature's `handler` as the dispatcher does: its result, with the
    /// engine commands it posted and the frames it sent.
    template <typename Feature>
    bool run(Feature& feature, bool (Feature::*handler)(const StringVector&),
             const std::string& line)
    {
        engine().clearCallLog(_kit.get());
        _client->take();
        const std::string_view firstLine = std::string_view(line).substr(0, line.find('\n'));
        const bool result =
            (feature.*handler)(StringVector::tokenizeBuffer(firstLine.data(), firstLine.size()));
        _posts = postedCommands(engine().callLog(_kit.get()));
        _frames = _client->take();
        return result;
    }

    TVKitDocument* engineDocument() { return _engineDocument.get(); }
    std::string docs() { return _insertion->getJailDocsPath(); }
    std::string staging() { return _insertion->getStagingPath(); }
    std::string stage(const std::string& name, const std::string& content)
    {
        return stageFile(staging(), name, content);
    }

    /// The texts of part `part` of the stand-in's document as it holds them now.
    std::vector<std::string> texts(int part = 0) { return partTexts(engineDocument(), part); }
    /// The frames of the last command that begin with `prefix`.
    std::vector<std::string> sent(const std::string& prefix) { return framesWith(_frames, prefix); }

    testsupport::TempFolder _appData{"kit-insertion"};
    TempDocument _file;
    std::shared_ptr<TVKit> _kit;
    std::shared_ptr<TVKitDocument> _engineDocument;
    std::unique_ptr<FakeDocument> _document;
    const std::shared_ptr<RecordingClient> _client = std::make_shared<RecordingClient>();
    std::unique_ptr<SessionDouble> _session;
    std::unique_ptr<FileInsertion> _insertion;
    std::unique_ptr<SlideOperations> _slides;
    std::vector<std::string> _posts;
    std::vector<std::string> _frames;
};

/// A test of file commands over `Fixture` (InsertionFixture or FeatureFixture, which give the
/// documents and staging folders): the private folders the commands made, and links planted in
/// the staging folder.
template <typename Fixture> class FileFixture : public Fixture
{
protected:
    /// The private folders ("zira-...") of the documents folder.
    std::vector<std::string> privateFolders()
    {
        std::vector<std::string> folders;
        for (const auto& entry : std::filesystem::directory_iterator(this->docs()))
            if (entry.path().filename().string().rfind("zira-", 0) == 0)
                folders.push_back(entry.path().string());
        return folders;
    }

    /// A link in the staging folder to a picture outside the documents folder.
    std::string plantLink(const std::string& name)
    {
        _outside.write("secret.png", pngHeader(1, 1));
        std::filesystem::create_symlink(_outside.path("secret.png"), this->staging() + name);
        return this->staging() + name;
    }

    testsupport::TempFolder _outside{"kit-outside"};
};

} // namespace kittest
