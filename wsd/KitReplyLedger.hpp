// The replies a view's kit still owes to the assistant's tool commands, in sending order: each
// with its first word, the awaited "commandName" ("commandvalues:" only), the launch of the
// conversation that sent it and when. A reply is tied to its command through it, so that one
// owed to an ended conversation is dropped and one of another's command is left alone.
//
// Threads: the assistant's, the broker's poll thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

class KitReplyLedger
{
public:
    using Clock = std::chrono::steady_clock;

    /// Whom the first matching entry is owed to.
    enum class Owed
    {
        Nobody,
        Ended,
        Running
    };

    /// A command of conversation `launch`, sent at `sent`, whose reply starts with `word` and,
    /// for "commandvalues:", names `commandName`.
    void owe(std::string word, std::string commandName, std::uint64_t launch,
             Clock::time_point sent);

    /// Whom a reply of `word` (named `commandName`, when `byName`) is owed to, with `running`
    /// the launch of the running conversation (none when there is none). What ended
    /// conversations owe since longer than `staleAfter` at `now` is forgotten first: a reply
    /// that late is not coming, and one of the same word is someone else's. An entry owed to an
    /// ended conversation is settled at once; one owed to the running one is left for `settle`.
    Owed lookUp(const std::string& word, bool byName, const std::string& commandName,
                std::optional<std::uint64_t> running, Clock::time_point now,
                Clock::duration staleAfter);

    /// Settles the entry that `lookUp` found owed to the running conversation.
    void settle(const std::string& word, bool byName, const std::string& commandName);

    /// Settles the first entry of `word` owed to conversation `launch`, if there is one.
    void settleFor(const std::string& word, std::uint64_t launch);

    std::size_t size() const { return _entries.size(); }

private:
    struct Entry
    {
        std::string word;
        std::string commandName;
        std::uint64_t launch;
        Clock::time_point sent;
    };

    std::deque<Entry>::iterator find(const std::string& word, bool byName,
                                     const std::string& commandName);

    std::deque<Entry> _entries;
};
