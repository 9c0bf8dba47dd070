// The bridge's command tables; see BridgeCommands.hpp.

#include "windows/vado/BridgeCommands.hpp"

namespace BridgeCommands
{

std::span<const MessageCommand> messageCommands()
{
    return {};
}

std::span<const CallCommand> callCommands()
{
    return {};
}

bool matches(std::u16string_view word, Match match, std::u16string_view text)
{
    return match == Match::Exact ? text == word : text.starts_with(word);
}

const MessageCommand* findMessageCommand(std::u16string_view text)
{
    for (const MessageCommand& command : messageCommands())
    {
        if (matches(command.word, command.match, text))
            return &command;
    }
    return nullptr;
}

const CallCommand* findCallCommand(std::u16string_view text)
{
    for (const CallCommand& command : callCommands())
    {
        if (matches(command.word, command.match, text))
            return &command;
    }
    return nullptr;
}

} // namespace BridgeCommands
