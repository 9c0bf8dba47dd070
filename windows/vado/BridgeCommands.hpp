// The bridge's command tables: the "MSG " commands that the shell handles itself (fire and
// forget; text that matches none goes to the server) and the "CALL " commands (each answered
// exactly once). Bridge.hpp classifies a page's message and dispatches here.
//
// Each table is tested in its order and the first match wins. A word matches either as the
// exact whole text or as a prefix (such words end in a blank, and the command's argument is
// the text after it). Matching is on the UTF-16 text; arguments are converted to UTF-8, and
// arguments of the form name=value are blank-separated tokens, so their values hold no blank.
//
// Threads: the UI thread; commands that answer later hand their work to a worker thread that
// answers with `postCallReply`.
#pragma once

#include <Poco/Dynamic/Var.h>

#include <optional>
#include <span>
#include <string_view>

class DocumentWindows;
struct DocumentTab;

namespace BridgeCommands
{

enum class Match
{
    /// The whole text equals the word.
    Exact,
    /// The text begins with the word (which ends in a blank).
    Prefix,
};

/// What a "MSG " command is given.
struct MessageContext
{
    DocumentWindows& windows;
    DocumentTab& tab;
    /// The whole text after "MSG ".
    std::u16string_view text;
    /// The text after the command word; empty for an exact word.
    std::u16string_view argument;
};

/// What a "CALL " command is given.
struct CallContext
{
    DocumentWindows& windows;
    DocumentTab& tab;
    int callId = 0;
    /// The call text (after the call id and its blank).
    std::u16string_view text;
    /// The text after the command word; empty for an exact word.
    std::u16string_view argument;
};

struct MessageCommand
{
    std::u16string_view word;
    Match match;
    void (*run)(const MessageContext& context);
};

struct CallCommand
{
    std::u16string_view word;
    Match match;
    /// The answer, which the bridge posts; none when the command has handed the call to a
    /// worker thread that answers it later. A command that throws is answered with the empty
    /// text.
    std::optional<Poco::Dynamic::Var> (*run)(const CallContext& context);
};

/// The tables, in the order they are tested.
std::span<const MessageCommand> messageCommands();
std::span<const CallCommand> callCommands();

/// Whether `text` matches `word` as `match` says.
[[nodiscard]] bool matches(std::u16string_view word, Match match, std::u16string_view text);

/// The first command that matches, or null (for a message: it goes to the server; for a call:
/// it is logged as unhandled and answered with the empty text).
[[nodiscard]] const MessageCommand* findMessageCommand(std::u16string_view text);
[[nodiscard]] const CallCommand* findCallCommand(std::u16string_view text);

/// The worker threads of calls that still run ("crashReportSend", "FETCHAIMODELS "). Any
/// thread.
[[nodiscard]] int runningWorkersForTest();

} // namespace BridgeCommands
