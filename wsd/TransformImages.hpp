// The images of the transform a conversation sent last. Its image commands become loading
// placeholders (the placeholder staged in the document's insert-file folder) and jobs; after
// the kit's reply to the transform the images are generated one at a time, each staged in the
// insert-file folder and put in place by an insertion transform of its own, and the transform's
// result, held meanwhile, goes to the conversation with the last insertion's reply, with a note
// on the images that failed. A failed image keeps its placeholder.
//
// Every reply is tied to the conversation it was asked for: an image service reply of an ended
// or replaced conversation writes nothing, and each insertion is owed in the kit-reply ledger
// like a tool command's reply, so that one arriving after a cancel is dropped.
//
// Threads: the document's poll thread, like the assistant that holds it.
#pragma once

#include <Poco/JSON/Object.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class AIChatHost;
class AIServiceClient;
class AIToolHost;
class KitReplyLedger;

/// One image a transform asks for: the slide and object of its placeholder, its prompt and alt
/// text, and the URL of its staged file once written.
struct TransformImageJob
{
    std::int32_t slideIndex = 0;
    std::int32_t objectIndex = 0;
    std::string prompt;
    std::string url;
    std::string alt;
};

/// Images generated for one transform at most; later image commands keep their placeholders.
inline constexpr std::size_t MaxTransformImages = 20;

class TransformImages
{
public:
    /// The images of the conversations of `loop`; all the references outlive it.
    TransformImages(AIChatHost& host, AIServiceClient& service, KitReplyLedger& owedReplies,
                    AIToolHost& loop);

    TransformImages(const TransformImages&) = delete;
    TransformImages& operator=(const TransformImages&) = delete;

    /// Forgets the images: the conversation ended, or another transform is about to be sent.
    void clear();
    /// Turns the image commands of `transform` (on a presentation of `slideCount` slides, its
    /// commands starting on slide `currentSlide`) into placeholders, in place, and keeps their
    /// jobs (`MaxTransformImages` at most); stages the placeholder when there is any.
    void take(const Poco::JSON::Object::Ptr& transform, std::int32_t slideCount,
              std::int32_t currentSlide);
    /// The transform is sent: its images are worked through once the kit answers it.
    void start() { _inProgress = !_jobs.empty(); }
    /// The transform failed: no image is generated for it.
    void stop() { _inProgress = false; }

    /// The kit's reply to the transform: held while the images are generated, or the
    /// conversation's tool result at once when there are none (or no document).
    void onTransformReply(const std::string& payload);
    /// The kit's answer to an insertion transform (`failure` set for a kit error).
    void onInsertionReply(const std::string& payload, bool failure);

    /// Whether the images of the transform are being worked through.
    bool inProgress() const { return _inProgress; }
    /// Insertion transforms the kit has not answered yet.
    std::int32_t pendingInsertions() const { return _pendingInsertions; }
    bool hasJobs() const { return !_jobs.empty(); }
    /// The kit's reply to the transform, once in.
    const std::string& transformResult() const { return _transformResult; }
    /// The prompts whose images failed so far; none are kept.
    std::vector<std::string> takeFailedPrompts();

    /// `text` with the note on the images of `failedPrompts`; unchanged when there are none.
    [[nodiscard]] static std::string
    appendFailedImagesNote(const std::string& text, const std::vector<std::string>& failedPrompts);

private:
    /// Copies the loading placeholder into the insert-file folder; a warning when it cannot.
    void stagePlaceholder();
    /// The transform's tool result: `text` with the note on the images that failed.
    [[nodiscard]] std::string composeTransformResult(const std::string& text) const;
    /// Starts the next image, or hands the transform's result on when none is left and every
    /// insertion is answered.
    void generateNextTransformImage();
    /// The image service's reply for job `index` of the conversation launched as `launch`, to
    /// a request that carried `apiKey`.
    void onImageDone(std::uint64_t launch, std::size_t index, int status, const std::string& body,
                     const std::string& apiKey);
    /// Stages the PNG `bytes` of job `index` and sends its insertion; false when staging failed.
    bool stage(std::size_t index, const std::string& bytes);

    AIChatHost& _host;
    AIServiceClient& _service;
    KitReplyLedger& _owedReplies;
    AIToolHost& _loop;

    std::vector<TransformImageJob> _jobs;
    /// The job to generate next.
    std::size_t _next = 0;
    bool _inProgress = false;
    std::int32_t _pendingInsertions = 0;
    std::string _transformResult;
    std::vector<std::string> _failedPrompts;
};
