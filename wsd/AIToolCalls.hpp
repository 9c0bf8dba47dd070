// The tools the model calls in a conversation, and the user's approvals of what they propose.
// The tools read and change the open document through kit commands sent on behalf of the view:
// reads of the structure, transforms (but navigation alone), cell formulas and deck outlines
// wait for the user's approval ("aichatapproval:", "aichatoutline:", answered by
// "aichatapprove:"); a transform the model writes passes `AIUtil::checkTransformSafety` before
// it is offered or sent, and cells, ranges and filters are checked before they are spliced into
// a command. Every call ends with its tool result, or waits for the kit or for the approval.
//
// Keeps no state: the call that waits is the conversation's (`AIToolLoopState`).
//
// Threads: the document's poll thread, like the assistant that holds it.
#pragma once

#include <Poco/JSON/Object.h>

#include <functional>
#include <string>

class AIChatHost;
class AIToolHost;
class DeckExpansion;

class AIToolCalls
{
public:
    /// Asks the kit for the design list of template `name` and parks `outline` until it is in.
    using FetchOutlineDesigns =
        std::function<void(const std::string& name, const Poco::JSON::Object::Ptr& outline)>;

    /// The tools of the conversations of `loop`; all the references outlive it.
    AIToolCalls(AIChatHost& host, AIToolHost& loop, DeckExpansion& deck,
                FetchOutlineDesigns fetchOutlineDesigns);

    AIToolCalls(const AIToolCalls&) = delete;
    AIToolCalls& operator=(const AIToolCalls&) = delete;

    /// Runs one tool call of the model; false when no conversation runs. The call ends with its
    /// tool result, or waits for the kit (`awaitingKitReply`) or for the user's approval
    /// (`awaitingApproval`).
    bool executeToolCall(const std::string& id, const std::string& name,
                         const std::string& arguments);
    /// The page's "aichatapprove:", given its first line. Always true (handled).
    bool handleApprove(const std::string& firstLine);

    /// "aichatapproval:" for the waiting call, with its summary; nothing without a conversation.
    void sendApprovalRequest(const std::string& toolName, const std::string& transformJson);
    /// Splices the slide commands of `transform`, stores it as the pending change of call `id`
    /// and asks the user's approval.
    void proposeTransform(const std::string& id, const std::string& toolName,
                          const Poco::JSON::Object::Ptr& transform, const std::string& summary);

private:
    void runEvaluateFormula(const std::string& id, const Poco::JSON::Object::Ptr& args);
    void runExtractDocumentStructure(const std::string& id, const Poco::JSON::Object::Ptr& args);
    void runTransform(const std::string& id, const std::string& name,
                      const Poco::JSON::Object::Ptr& args);
    void runSetCellFormula(const std::string& id, const Poco::JSON::Object::Ptr& args);
    void runProposeOutline(const std::string& id, const std::string& arguments);
    /// Applies the approved formulas and answers the call.
    void applyFormulas();
    /// With a design template named in the approval of a presentation's outline: asks the kit
    /// for its design list and parks the outline (true). False when no fetch is needed.
    bool requestOutlineDesigns(const Poco::JSON::Object::Ptr& approval,
                               const Poco::JSON::Object::Ptr& outline);

    AIChatHost& _host;
    AIToolHost& _loop;
    DeckExpansion& _deck;
    FetchOutlineDesigns _fetchOutlineDesigns;
};
