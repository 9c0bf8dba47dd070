/*
 * Keeps the replies still owed, oldest first, each tied to the launch it was recorded for. `owe`
 * appends an entry and `lookUp` finds the oldest one that fits a word. A match from an ended
 * launch is removed at once, while one from the running launch stays until `settle` or `settleFor`
 * removes it.
 */
#include "wsd/KitReplyLedger.hpp"

#include <algorithm>
#include <utility>

void KitReplyLedger::owe(std::string word, std::string commandName, std::uint64_t launch,
                         Clock::time_point sent)
{
    _entries.push_back({std::move(word), std::move(commandName), launch, sent});
}

std::deque<KitReplyLedger::Entry>::iterator
KitReplyLedger::find(const std::string& word, bool byName, const std::string& commandName)
{
    return std::find_if(_entries.begin(), _entries.end(),
                        [&](const Entry& entry) {
                            return entry.word == word &&
                                   (!byName || entry.commandName == commandName);
                        });
}

KitReplyLedger::Owed KitReplyLedger::lookUp(const std::string& word, bool byName,
                                            const std::string& commandName,
                                            std::optional<std::uint64_t> running,
                                            Clock::time_point now, Clock::duration staleAfter)
{
    // With no running launch, every entry counts as ended.
    const auto ended = [&](const Entry& entry) { return !running || entry.launch != *running; };
    // Purged before the search, so a stale entry cannot match. With `staleAfter` at 10 s, an ended
    // entry exactly 10 s old stays; running ones never age out.
    std::erase_if(_entries, [&](const Entry& entry)
                  { return ended(entry) && now - entry.sent > staleAfter; });

    const auto owed = find(word, byName, commandName);
    if (owed == _entries.end())
        return Owed::Nobody;
    if (ended(*owed))
    {
        _entries.erase(owed);
        return Owed::Ended;
    }
    return Owed::Running;
}

// Removes one entry per call, and does nothing without a match.
void KitReplyLedger::settle(const std::string& word, bool byName, const std::string& commandName)
{
    const auto owed = find(word, byName, commandName);
    if (owed != _entries.end())
        _entries.erase(owed);
}

void KitReplyLedger::settleFor(const std::string& word, std::uint64_t launch)
{
    // If launches 1 and 2 both owe this word, settling 2 leaves 1's entry in place.
    const auto owed = std::find_if(_entries.begin(), _entries.end(),
                                   [&](const Entry& entry)
                                   { return entry.word == word && entry.launch == launch; });
    if (owed != _entries.end())
        _entries.erase(owed);
}
