// Watching the checker's configuration node: opening it at first use, the listener, the reset
// on change with its proofread-again broadcast, and the unregistration at the checker's end.

#include "proofreading/remote/ConfigurationListener.hpp"

#include "proofreading/remote/CheckerBase.hpp"

#include <mutex>

using kemopp::Any;
using kemopp::Reference;
using namespace com::pelzeph;

namespace lingucomponent::remote
{

void ConfigurationListener::disposing(const lang::EventObject&)
{
    _checker.clear();
}

void ConfigurationListener::changesOccurred(const util::ChangesEvent&)
{
    // Held only for this call; a checker that is gone ends it.
    const Reference<linguistic2::XProofreader> checker = _checker.get();
    if (checker)
        static_cast<CheckerBase*>(checker.get())->onConfigurationChange();
}

void CheckerBase::ensureListener()
{
    if (_listening)
        return;
    // One attempt per checker, whatever its outcome.
    _listening = true;
    try
    {
        const auto provider =
            configuration::theDefaultProvider::get(comphelper::getProcessComponentContext());
        beans::NamedValue nodePath;
        nodePath.Name = u"nodepath";
        nodePath.Value = Any(_configNodePath);
        _configAccess =
            Reference<container::XNameAccess>::query(provider->createInstanceWithArguments(
                u"com.pelzeph.configuration.ConfigurationAccess", {Any(nodePath)}));
        if (const auto notifier = Reference<util::XChangesNotifier>::query(_configAccess))
        {
            _changesListener = new ConfigurationListener(Reference<linguistic2::XProofreader>(
                static_cast<linguistic2::XProofreader*>(this)));
            notifier->addChangesListener(_changesListener);
        }
    }
    catch (const tzn::kemo::Exception&)
    {
        // No configuration to watch: proofreading goes on without it.
    }
}

CheckerBase::~CheckerBase()
{
    if (!_changesListener)
        return;
    try
    {
        if (const auto notifier = Reference<util::XChangesNotifier>::query(_configAccess))
            notifier->removeChangesListener(_changesListener);
    }
    catch (const tzn::kemo::Exception&)
    {
        // The configuration may be gone already; the listener then goes with it.
    }
}

void CheckerBase::onConfigurationChange()
{
    {
        const std::lock_guard<std::recursive_mutex> lock(linguistic::GetLinguMutex());
        _localeCache.clear();
        _quietUntil = 0;
        onConfigurationReset();
    }
    {
        const std::lock_guard<std::recursive_mutex> lock(linguistic::GetLinguMutex());
        _resultCache.clear();
    }
    broadcastProofreadAgain();
}

void CheckerBase::broadcastProofreadAgain()
{
    linguistic2::LinguServiceEvent event;
    event.Source = static_cast<linguistic2::XProofreader*>(this);
    event.Event = linguistic2::LinguServiceEventFlags::ProofreadAgain;
    std::vector<Reference<linguistic2::XLinguServiceEventListener>> listeners;
    {
        const std::lock_guard<std::recursive_mutex> lock(linguistic::GetLinguMutex());
        listeners = _eventListeners;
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

} // namespace lingucomponent::remote
