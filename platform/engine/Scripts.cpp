// The stand-in engine's scripts (see Scripts.hpp).

#include "platform/engine/Scripts.hpp"

#include "platform/engine/Engine.hpp"

#include <Poco/JSON/Object.h>

#include <sstream>
#include <utility>

namespace tvengine
{

namespace
{

/// A statement: its word and the rest of its line after one blank.
std::pair<std::string_view, std::string_view> splitStatement(std::string_view line)
{
    // Only the first blank splits: "proxy save a b" gives "proxy" and "save a b", and splitting
    // that rest gives "save" and "a b". Both views point into the caller's text.
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos)
        return {line, {}};
    return {line.substr(0, blank), line.substr(blank + 1)};
}

std::string proxyMessage(const std::string& callId, std::string_view name,
                         std::string_view arguments)
{
    Poco::JSON::Object message(Poco::JSON_PRESERVE_KEY_ORDER);
    // The id travels as a JSON number, while `calls` is keyed by its decimal text.
    message.set("callId", std::stoull(callId));
    message.set("name", std::string(name));
    message.set("arguments", std::string(arguments));
    std::ostringstream text;
    message.stringify(text);
    return text.str();
}

void callConsole(const ScriptHost::Callbacks& callbacks, const std::string& first,
                 const std::string& second)
{
    // The strings go out as pointer and length; a host that set no console function gets nothing.
    if (callbacks.console != nullptr)
        callbacks.console(callbacks.consoleData, first.data(), first.size(), second.data(),
                          second.size());
}

void callProxy(const ScriptHost::Callbacks& callbacks, const std::string& message)
{
    if (callbacks.proxy != nullptr)
        callbacks.proxy(callbacks.proxyData, message.data(), message.size());
}

} // namespace

// Posted tasks capture this shared state instead of the host, so a task that runs after the host
// is gone still has the mutex and the owners to check.
ScriptHost::ScriptHost(Worker& worker) : _state(std::make_shared<State>()), _worker(worker) {}

// Runs the lines in order on the calling thread until "return", "error" or an unknown word.
// Console and proxy callbacks are posted to the worker and may come after the result. A script
// that reaches its end sets neither `hasOk` nor `hasErr`.
ScriptHost::Result ScriptHost::run(std::string_view script, const Callbacks& callbacks)
{
    {
        MutexLock lock(_state->mutex);
        // `proxyData` identifies the owner; the posted callbacks go out only while it is
        // registered here.
        _state->owners.insert(callbacks.proxyData);
        _state->haveLast = true;
        _state->last = callbacks;
    }

    Result result;
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    // `<=` lets the last line end the loop: for "a\nb", of size 3, `start` goes 0, 2, 4. An empty
    // script makes one pass over an empty line.
    while (start <= script.size())
    {
        std::size_t end = script.find('\n', start);
        if (end == std::string_view::npos)
            end = script.size();
        std::string_view line = script.substr(start, end - start);
        start = end + 1;
        // Blank lines count too, so the number in an error matches the script as written.
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            continue;

        const auto [word, rest] = splitStatement(line);
        if (word == "console")
            postConsole(callbacks, "log", std::string(rest));
        else if (word == "proxy")
        {
            const auto [name, arguments] = splitStatement(rest);
            std::string callId;
            {
                // The call is recorded before its message is posted, so that an answer given from
                // within the callback already finds it.
                MutexLock lock(_state->mutex);
                callId = std::to_string(_state->nextCallId++);
                _state->calls[callId] = Call{callbacks};
            }
            // The call leaves from the engine's own thread, as a real engine's would.
            _worker.post(
                [state = _state, callbacks, message = proxyMessage(callId, name, arguments)]
                {
                    {
                        MutexLock lock(state->mutex);
                        // Checked when the task runs, not when it is posted, so a release in
                        // between drops the message. The lock is let go before the callback, which
                        // may call back into the host.
                        if (state->owners.count(callbacks.proxyData) == 0)
                            return;
                    }
                    callProxy(callbacks, message);
                });
        }
        else if (word == "legacy")
            result.legacyKemoApi = true;
        else if (word == "return")
        {
            result.hasOk = true;
            result.ok = rest;
            // Later lines are not run, but callbacks posted by earlier ones still go out.
            break;
        }
        else if (word == "error")
        {
            result.hasErr = true;
            result.err = rest;
            break;
        }
        else
        {
            result.hasErr = true;
            result.err = "Unknown statement on line " + std::to_string(lineNumber) + ": " +
                         std::string(word);
            break;
        }
    }
    return result;
}

void ScriptHost::postConsole(const Callbacks& callbacks, std::string first, std::string second)
{
    // The strings are moved into the task, which owns them until the callback has returned.
    _worker.post(
        [state = _state, callbacks, first = std::move(first), second = std::move(second)]
        {
            {
                MutexLock lock(state->mutex);
                if (state->owners.count(callbacks.proxyData) == 0)
                    return;
            }
            callConsole(callbacks, first, second);
        });
}

void ScriptHost::returnProxyCall(const std::string& callId, std::string_view result)
{
    Callbacks callbacks;
    {
        MutexLock lock(_state->mutex);
        const auto it = _state->calls.find(callId);
        if (it == _state->calls.end())
            return;
        // Copied before the erase invalidates `it`. With the entry gone, a second answer to the
        // same id does nothing.
        callbacks = it->second.callbacks;
        _state->calls.erase(it);
    }
    postConsole(callbacks, "log", "returned " + callId + ' ' + std::string(result));
}

void ScriptHost::cancelCall(const std::string& callId)
{
    // A later answer to this id is then ignored. The task that sends the call checks its owner,
    // not this entry, so a message already queued still goes out.
    MutexLock lock(_state->mutex);
    _state->calls.erase(callId);
}

void ScriptHost::releaseOwner(const void* owner)
{
    MutexLock lock(_state->mutex);
    // Makes queued tasks of this owner drop their callbacks; the loop then forgets its unanswered
    // calls, so late answers find nothing.
    _state->owners.erase(owner);
    for (auto it = _state->calls.begin(); it != _state->calls.end();)
    {
        if (it->second.callbacks.proxyData == owner)
            it = _state->calls.erase(it);
        else
            ++it;
    }
}

bool ScriptHost::fireForTest(bool proxy, const std::string& first, const std::string& second)
{
    Callbacks callbacks;
    {
        MutexLock lock(_state->mutex);
        if (!_state->haveLast)
            return false;
        // Copied so that the callback runs without the mutex, directly on the calling thread and
        // not through the worker.
        callbacks = _state->last;
    }
    if (proxy)
        callProxy(callbacks, first);
    else
        callConsole(callbacks, first, second);
    return true;
}

} // namespace tvengine
