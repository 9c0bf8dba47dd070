// The images of a conversation's transform; see TransformImages.hpp.

#include "wsd/TransformImages.hpp"

#include "common/FileUtil.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Uri.hpp"
#include "common/Util.hpp"
#include "wsd/AIChatHost.hpp"
#include "wsd/AIChatText.hpp"
#include "wsd/AIChatTypes.hpp"
#include "wsd/AIServiceClient.hpp"
#include "wsd/AIToolHost.hpp"
#include "wsd/AIUtil.hpp"
#include "wsd/DeckSpec.hpp"
#include "wsd/KitReplyLedger.hpp"

#include <Poco/JSON/Array.h>

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <utility>

using AIChatText::TransformedWord;

namespace
{

/// How transforms name a file of the document's insert-file folder: this and the file name.
const std::string InsertFileUrlPrefix(AIUtil::InsertFileUrlPrefix);
const std::string PlaceholderName(AIUtil::PlaceholderImageName);
const std::string PlaceholderSource = "/browser/dist/images/ai-loading-placeholder.png";
// The length is spelled out so that the view covers exactly the eight signature bytes; onImageDone
// compares the start of the decoded data with it.
constexpr std::string_view PngSignature{"\x89PNG\r\n\x1a\n", 8};

} // namespace

TransformImages::TransformImages(AIChatHost& host, AIServiceClient& service,
                                 KitReplyLedger& owedReplies, AIToolHost& loop)
    : _host(host), _service(service), _owedReplies(owedReplies), _loop(loop)
{
}

// Also turns away an image answer still under way: with _inProgress false, onImageDone returns
// before it touches the emptied job list.
void TransformImages::clear()
{
    _jobs.clear();
    _next = 0;
    _inProgress = false;
    _pendingInsertions = 0;
    _transformResult.clear();
    _failedPrompts.clear();
}

// Collects one job per image the transform asks for and stages the placeholder that the slides
// show until their image arrives. Nothing is generated here; that starts in onTransformReply.
void TransformImages::take(const Poco::JSON::Object::Ptr& transform, std::int32_t slideCount,
                           std::int32_t currentSlide)
{
    const std::vector<DeckSpec::ImageInsertion> insertions = DeckSpec::rewriteGenerateImageCommands(
        transform, slideCount, InsertFileUrlPrefix + PlaceholderName, currentSlide);
    if (insertions.size() > MaxTransformImages)
        LOG_WRN("TransformImageGen: capping image generations from " << insertions.size() << " to "
                                                                     << MaxTransformImages);
    // Insertions past the cap get no job, so they are neither generated nor listed among the
    // failed prompts. The empty string is the job's url, which stage fills in once the image file
    // is in place.
    for (std::size_t i = 0; i < insertions.size() && i < MaxTransformImages; ++i)
        _jobs.push_back({insertions[i].slideIndex, insertions[i].objectIndex, insertions[i].prompt,
                         std::string(), insertions[i].alt});
    if (!_jobs.empty())
        stagePlaceholder();
}

// Needs a live loop state, which it dereferences unchecked. Without images in progress the payload
// is the tool result at once; otherwise it is held back until the last image is dealt with.
void TransformImages::onTransformReply(const std::string& payload)
{
    AIToolLoopState& loop = *_loop.state();
    if (!_inProgress)
    {
        _loop.appendToolResult(loop.pendingToolCallId, payload);
        return;
    }
    _transformResult = payload;
    if (_host.hasDocument())
        generateNextTransformImage();
    else
    {
        // Without a document no image can be inserted, so the run ends here with the plain
        // payload.
        _inProgress = false;
        _loop.appendToolResult(loop.pendingToolCallId, payload);
    }
}

std::vector<std::string> TransformImages::takeFailedPrompts()
{
    std::vector<std::string> failed = std::move(_failedPrompts);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    _failedPrompts.clear();
    return failed;
}

std::string TransformImages::appendFailedImagesNote(const std::string& text,
                                                    const std::vector<std::string>& failedPrompts)
{
    if (failedPrompts.empty())
        return text;
    std::string note = text + "\n\nNote: " + std::to_string(failedPrompts.size()) +
                       " image(s) failed to generate and still show a loading placeholder. "
                       "Failed prompts: ";
    // The separator goes before every prompt but the first: prompts a and b give "a", "b", each in
    // its own quotes.
    for (std::size_t i = 0; i < failedPrompts.size(); ++i)
        note += (i ? ", \"" : "\"") + failedPrompts[i] + '"';
    return note;
}

// Leaves _failedPrompts as it is, so takeFailedPrompts can still collect the list afterwards.
std::string TransformImages::composeTransformResult(const std::string& text) const
{
    return appendFailedImagesNote(text, _failedPrompts);
}

// Best effort: a failure is logged and the transform goes on without the placeholder file.
void TransformImages::stagePlaceholder()
{
    const std::string source = _host.fileServerRoot() + PlaceholderSource;
    struct stat sb;
    // Only a missing source ends the attempt here; after any other stat error the copy below is
    // still tried and decides.
    if (FileUtil::stat(source, sb) != 0 && (errno == ENOENT || errno == ENOTDIR))
    {
        LOG_WRN("TransformImageGen: placeholder not found at " << source);
        return;
    }
    std::string destination;
    try
    {
        destination = _host.makeInsertFilePath();
    }
    catch (const std::exception& ex)
    {
        LOG_WRN("TransformImageGen: failed to copy placeholder: " << ex.what());
        return;
    }
    // When the copy fails the move is not attempted. Either way the destination is removed, so no
    // partial or unmoved file stays behind.
    if (!FileUtil::copy(source, destination, false, false) ||
        !_host.moveToInsertFile(destination, PlaceholderName))
    {
        LOG_WRN("TransformImageGen: failed to copy placeholder");
        FileUtil::removeFile(destination);
    }
}

// Posts the request for the next job and returns; onImageDone calls it again, so one image is
// requested at a time. The loop itself repeats only for jobs whose request could not be built.
// With three jobs and a bad second one, job 0 is posted, its answer moves _next to 1, job 1 is
// recorded as failed, and job 2 is posted in the same call.
void TransformImages::generateNextTransformImage()
{
    const AIToolLoopState* const state = _loop.state();
    if (!state)
        return;
    const AIToolLoopState& loop = *state;
    for (;;)
    {
        const std::size_t n = _next;
        const std::size_t m = _jobs.size();
        if (n >= m)
        {
            // The last insertion reply finishes the transform.
            if (_pendingInsertions > 0)
                return;
            _inProgress = false;
            _loop.appendToolResult(loop.pendingToolCallId,
                                   composeTransformResult(_transformResult));
            return;
        }
        const std::string i = std::to_string(n + 1);
        const std::string total = std::to_string(m);
        _loop.sendProgress(loop.pendingToolName, "Generating image " + i + " of " + total + "...",
                           "generatingImage", {i, total});
        const TransformImageJob& job = _jobs[n];
        const ImageGenRequest request = _service.createImageGenRequest(job.prompt);
        if (!request.errorMessage.empty())
        {
            LOG_WRN("TransformImageGen: " << request.errorMessage);
            _failedPrompts.push_back(job.prompt);
            // No answer will come for this job, so _next moves on here. For a posted job it stays
            // at n until onImageDone, which uses it to recognise the awaited answer.
            _next = n + 1;
            continue;
        }
        LOG_DBG("TransformImageGen: generating image " << i << " of " << total
                                                       << ", prompt: " << job.prompt);
        // The callback holds a raw this, so it first locks the session's lifetime and does nothing
        // once that is gone. The launch number is copied because the loop state may have been
        // replaced by then.
        const std::weak_ptr<const void> weakSession = _host.lifetime();
        const std::uint64_t launch = loop.launch;
        _service.postViaTransport(
            request.url, "Bearer " + request.apiKey, request.body,
            [this, weakSession, launch, n, apiKey = request.apiKey](int status, std::string body)
            {
                if (const std::shared_ptr<const void> alive = weakSession.lock())
                    onImageDone(launch, n, status, body, apiKey);
            });
        return;
    }
}

// Handles the answer for one job. A failure at any stage only adds the prompt to the failed ones,
// and the run continues with the next job.
void TransformImages::onImageDone(std::uint64_t launch, std::size_t index, int status,
                                  const std::string& body, const std::string& apiKey)
{
    // Cancelled, ended or replaced meanwhile: nothing is written.
    const AIToolLoopState* const loop = _loop.state();
    if (!loop || loop->launch != launch || !_inProgress || _next != index || index >= _jobs.size())
        return;
    if (!_host.hasDocument())
        return;
    const ImageGenResult result = AIServiceClient::parseImageGenResponse(status, body, apiKey);
    bool staged = false;
    if (!result.errorMessage.empty())
        LOG_WRN("TransformImageGen: " << result.errorMessage);
    else
    {
        std::string bytes;
        const std::string error =
            Util::base64DecodeInto(result.imageData.data(), result.imageData.size(), bytes);
        // Anything but a PNG is refused: the slide keeps its placeholder, never an empty picture.
        if (!error.empty() || !bytes.starts_with(PngSignature))
            LOG_WRN("TransformImageGen: image " << index + 1 << " is no PNG data"
                                                << (error.empty() ? "" : ": ") << error);
        else
            staged = stage(index, bytes);
    }
    if (!staged)
        _failedPrompts.push_back(_jobs[index].prompt);
    _next = index + 1;
    generateNextTransformImage();
}

// Writes the image to a fresh path, moves it into the insert-file folder under its final name, and
// only then asks the kit to insert it. On false no command was sent and the written file was
// removed. The caller must have checked the loop state and the index.
bool TransformImages::stage(std::size_t index, const std::string& bytes)
{
    AIToolLoopState& loop = *_loop.state();
    TransformImageJob& job = _jobs[index];
    const std::string name = AIUtil::assistantImageName(Util::getRandomHexString(8), index);
    std::string path;
    try
    {
        path = _host.makeInsertFilePath();
    }
    catch (const std::exception& ex)
    {
        LOG_WRN("TransformImageGen: failed to stage image " << name << ": " << ex.what());
        return false;
    }
    if (!FileUtil::writeFileAtomic(path, bytes) || !_host.moveToInsertFile(path, name))
    {
        LOG_WRN("TransformImageGen: failed to stage image " << name);
        FileUtil::removeFile(path);
        return false;
    }
    job.url = InsertFileUrlPrefix + name;
    LOG_DBG("TransformImageGen: wrote image " << index + 1 << " as " << name);

    Poco::JSON::Object::Ptr command = new Poco::JSON::Object();
    // Slide index 2 and object index 1 give "InsertImageAt.2.1". The value is the bare URL, or an
    // object with url and alt when there is alternative text.
    const std::string key =
        "InsertImageAt." + std::to_string(job.slideIndex) + '.' + std::to_string(job.objectIndex);
    if (job.alt.empty())
        command->set(key, job.url);
    else
    {
        Poco::JSON::Object::Ptr value = new Poco::JSON::Object();
        value->set("url", job.url);
        value->set("alt", job.alt);
        command->set(key, value);
    }
    Poco::JSON::Array::Ptr commands = new Poco::JSON::Array();
    commands->add(command);
    // Counted before sending, so that generateNextTransformImage, called right after the last
    // image, waits for this reply instead of finishing the tool call.
    ++_pendingInsertions;
    loop.awaitedCommand = "transformdocumentstructure";
    // Each insertion renews the deadline, so it runs from the latest command sent.
    loop.kitReplyDeadline = _host.now() + AIKitReplyTimeout;
    // Owed like every tool command's reply, so that one arriving after a cancel is dropped.
    _owedReplies.owe(TransformedWord, std::string(), loop.launch, _host.now());
    _host.sendToKit("transformdocumentstructure url=interactive transform=" +
                    Uri::encode(DeckSpec::wrapSlideCommands(commands), std::string()));
    return true;
}

// Counts down the outstanding insertions and finishes the tool call if this was the last one and
// no job is left. A reply that arrives while another image is being generated finishes nothing;
// generateNextTransformImage does so later if no insertion is outstanding then.
void TransformImages::onInsertionReply(const std::string& payload, bool failure)
{
    AIToolLoopState& loop = *_loop.state();
    // The owed entry of this insertion is settled.
    _owedReplies.settleFor(TransformedWord, loop.launch);
    if (_pendingInsertions > 0)
    {
        --_pendingInsertions;
        Poco::JSON::Object::Ptr reply;
        const bool parsed = !failure && JsonUtil::parseJSON(payload, reply) && reply;
        // The type is checked before the value is read, so a "success" holding the text "true"
        // does not count as success.
        const bool succeeded = parsed && reply->has("success") &&
                               reply->get("success").isBoolean() &&
                               reply->getValue<bool>("success");
        // A failed insertion is logged and still counted as answered, so the run can end; it does
        // not enter the failed prompts.
        if (failure || (parsed && !succeeded))
            LOG_WRN("Image insertion transform failed: " << payload);
        if (_pendingInsertions > 0)
            return;
    }
    if (_next >= _jobs.size())
    {
        _inProgress = false;
        _loop.appendToolResult(loop.pendingToolCallId, composeTransformResult(_transformResult));
    }
}
