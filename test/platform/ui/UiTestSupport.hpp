// Shared pieces of the window-system tests: a class whose procedure records what it gets, and a
// payload that counts how often it is freed.
#pragma once

#include "platform/ui/headless/HeadlessPlatform.hpp"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace uitest
{

/// Counts its own destruction, so a test sees that a payload was freed exactly once.
class Tracked
{
public:
    explicit Tracked(std::atomic<int>& freed, int value = 0) : _freed(freed), _value(value) {}
    ~Tracked() { _freed.fetch_add(1); }
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;
    int value() const { return _value; }

private:
    std::atomic<int>& _freed;
    int _value;
};

inline ui::Payload trackedPayload(std::atomic<int>& freed, int value = 0)
{
    return ui::Payload::of(std::make_unique<Tracked>(freed, value));
}

/// A window class whose procedure records each message's id and runs the test's handler for
/// it, if any (else the default procedure). Used on one thread: the windows' owner.
class Recorder
{
public:
    using Handler = std::function<ui::LResult(ui::Message&)>;

    Recorder(ui::Platform& platform, std::u16string className = u"Recorder")
        : _platform(platform), _className(std::move(className))
    {
        _platform.registerClass(ui::WindowClass{
            _className, [this](ui::Message& message) { return handle(message); }, 0});
    }

    ui::WindowHandle create(ui::WindowHandle parent = 0, ui::WindowHandle owner = 0,
                            std::u16string text = u"")
    {
        ui::WindowCreation creation;
        creation.className = _className;
        creation.text = std::move(text);
        creation.parent = parent;
        creation.owner = owner;
        creation.style = parent != 0 ? ui::WS_CHILD : ui::WS_OVERLAPPEDWINDOW;
        return _platform.createWindow(creation);
    }

    void on(std::uint32_t id, Handler handler) { _handlers[id] = std::move(handler); }

    /// (window, message id) in arrival order.
    std::vector<std::pair<ui::WindowHandle, std::uint32_t>> log;

private:
    ui::LResult handle(ui::Message& message)
    {
        log.emplace_back(message.window, message.id);
        const auto it = _handlers.find(message.id);
        if (it != _handlers.end())
            return it->second(message);
        return _platform.defaultProcedure(message);
    }

    ui::Platform& _platform;
    std::u16string _className;
    std::map<std::uint32_t, Handler> _handlers;
};

} // namespace uitest
