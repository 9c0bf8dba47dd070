// One row of the kit session's command table: a word of the kit protocol, its handler and what
// the dispatcher (`ChildSession::handleCommand`) does around it. The table itself, with the
// meaning of each gate, is in kit/ChildSessionCommands.cpp.
//
// Constants only: the table is built once and read from the kit thread.
#pragma once

#include "common/StringVector.hpp"

#include <string_view>

class ChildSession;

/// A command's handler: the whole message (buffer and length) and its first line's tokens.
/// True when the command was handled, false after an error reply or a failure.
using SessionCommandHandler = bool (ChildSession::*)(const char* buffer, int length,
                                                     const StringVector& tokens);

/// What the dispatcher answers for a command: the handler's result, or a fixed one.
enum class SessionCommandResult
{
    Handler,
    AlwaysTrue,
    AlwaysFalse
};

/// One word of the kit protocol and everything the dispatcher does with it.
struct SessionCommandRow
{
    std::string_view word;
    /// Never null in the table.
    SessionCommandHandler handler = nullptr;
    /// The handler's name, for the log ("setClientPart").
    std::string_view handlerName;
    /// It works before the document is loaded; every other word is refused until then.
    bool preLoad = false;
    /// An inline command: it opens no profiling zone and leaves the input sequence alone.
    bool isInline = false;
    /// A long engine operation: the kit takes no input and its watchdog pauses meanwhile.
    bool guarded = false;
    SessionCommandResult result = SessionCommandResult::Handler;
    /// The kind of the refusal a read-only session gets ("error: cmd=<word> kind=<kind>");
    /// empty when read-only sessions may run it.
    std::string_view readOnlyKind;
    /// The handler checks the command's syntax first and then refuses through
    /// `refuseIfReadOnly`; otherwise the dispatcher refuses before calling it.
    bool readOnlyByHandler = false;
};
