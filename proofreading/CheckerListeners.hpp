// What every proofreading checker keeps of its listeners (header only: each plug-in compiles
// its own copy, so no two plug-ins share state): the engine's linguistic event listeners with
// the proofread-again broadcast, and the configuration's listener that holds its checker
// weakly.
//
// Threads: the listener list is guarded by the engine's linguistic mutex, which each
// operation takes itself (it is recursive); listeners are called without it.
#pragma once

#include "platform/kemo/api/Configuration.hpp"
#include "platform/kemo/api/Linguistic.hpp"
#include "platform/kemo/kemopp/Implementation.hpp"

#include <mutex>
#include <vector>

namespace proofreading
{

class EventListeners
{
public:
    using Listener = com::pelzeph::linguistic2::XLinguServiceEventListener;

    /// False for a null listener and for one already held.
    bool add(const kemopp::Reference<Listener>& listener)
    {
        const std::lock_guard<std::recursive_mutex> lock(linguistic::GetLinguMutex());
        if (!listener)
            return false;
        for (const auto& known : _listeners)
            if (same(known.get(), listener.get()))
                return false;
        _listeners.push_back(listener);
        return true;
    }

    /// False when the listener is not held; the others keep their order.
    bool remove(const kemopp::Reference<Listener>& listener)
    {
        kemopp::Reference<Listener> removed; // released after the lock
        const std::lock_guard<std::recursive_mutex> lock(linguistic::GetLinguMutex());
        for (auto it = _listeners.begin(); it != _listeners.end(); ++it)
            if (same(it->get(), listener.get()))
            {
                removed = std::move(*it);
                _listeners.erase(it);
                return true;
            }
        return false;
    }

    /// Sends the proofread-again event (flags 8) from `source` to a copy of the listeners,
    /// in order of addition, without the lock.
    void broadcastProofreadAgain(tzn::kemo::XInterface* source) const
    {
        com::pelzeph::linguistic2::LinguServiceEvent event;
        event.Source = source;
        event.Event = com::pelzeph::linguistic2::LinguServiceEventFlags::ProofreadAgain;
        std::vector<kemopp::Reference<Listener>> listeners;
        {
            const std::lock_guard<std::recursive_mutex> lock(linguistic::GetLinguMutex());
            listeners = _listeners;
        }
        for (const auto& listener : listeners)
        {
            try
            {
                listener->processLinguServiceEvent(event);
            }
            catch (const tzn::kemo::Exception&)
            {
                // One listener's failure does not keep the others from hearing of the change.
            }
        }
    }

private:
    /// The object behind `listener`; null when its query raises, so that such a listener is
    /// never the same as another.
    static tzn::kemo::XInterface* identity(tzn::kemo::XInterface* listener)
    {
        try
        {
            return kemopp::Reference<tzn::kemo::XInterface>::query(listener).get();
        }
        catch (const tzn::kemo::Exception&)
        {
            return nullptr;
        }
    }

    static bool same(tzn::kemo::XInterface* a, tzn::kemo::XInterface* b)
    {
        if (a == b)
            return true;
        const tzn::kemo::XInterface* first = identity(a);
        return first != nullptr && first == identity(b);
    }

    std::vector<kemopp::Reference<Listener>> _listeners;
};

/// The configuration's listener of a checker: runs `Changed` on the checker at every change
/// notice, while holding a reference to it. It holds the checker weakly, so the configuration
/// may keep it after the checker went; a notice then does nothing, as after a disposing notice.
template <typename Checker, void (Checker::*Changed)()>
class ChangesListener final : public kemopp::WeakImplHelper<com::pelzeph::util::XChangesListener>
{
public:
    explicit ChangesListener(
        const kemopp::Reference<com::pelzeph::linguistic2::XProofreader>& checker)
        : _checker(checker)
    {
    }

    void disposing(const com::pelzeph::lang::EventObject&) override { _checker.clear(); }

    void changesOccurred(const com::pelzeph::util::ChangesEvent&) override
    {
        const kemopp::Reference<com::pelzeph::linguistic2::XProofreader> checker = _checker.get();
        if (checker)
            (static_cast<Checker*>(checker.get())->*Changed)();
    }

private:
    kemopp::WeakReference<com::pelzeph::linguistic2::XProofreader> _checker;
};

/// Opens the configuration node `path` for `checker` into `access` and, when the node sends
/// change notices, registers a new `Listener` of the checker with it, kept in `listener`.
/// Raises the component model's exceptions (DeploymentException without a configuration
/// provider); what was assigned before stays.
template <typename Listener>
void watchConfigurationNode(const kvt::UString& path,
                            com::pelzeph::linguistic2::XProofreader* checker,
                            kemopp::Reference<com::pelzeph::container::XNameAccess>& access,
                            kemopp::Reference<com::pelzeph::util::XChangesListener>& listener)
{
    using namespace com::pelzeph;
    const auto provider =
        configuration::theDefaultProvider::get(comphelper::getProcessComponentContext());
    beans::NamedValue nodePath;
    nodePath.Name = u"nodepath";
    nodePath.Value = kemopp::Any(path);
    access = kemopp::Reference<container::XNameAccess>::query(provider->createInstanceWithArguments(
        u"com.pelzeph.configuration.ConfigurationAccess", {kemopp::Any(nodePath)}));
    if (const auto notifier = kemopp::Reference<util::XChangesNotifier>::query(access))
    {
        listener = new Listener(kemopp::Reference<linguistic2::XProofreader>(checker));
        notifier->addChangesListener(listener);
    }
}

/// Unregisters `listener` from the node `access`, if both are there; a configuration that is
/// gone already takes the listener with it.
inline void unwatchConfigurationNode(
    const kemopp::Reference<com::pelzeph::container::XNameAccess>& access,
    const kemopp::Reference<com::pelzeph::util::XChangesListener>& listener) noexcept
{
    if (!listener)
        return;
    try
    {
        if (const auto notifier =
                kemopp::Reference<com::pelzeph::util::XChangesNotifier>::query(access))
            notifier->removeChangesListener(listener);
    }
    catch (const tzn::kemo::Exception&)
    {
        // Gone with the configuration.
    }
}

} // namespace proofreading
