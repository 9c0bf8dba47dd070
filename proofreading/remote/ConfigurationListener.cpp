// Watching the checker's configuration node: opening it at first use, the listener, the reset
// on change with its proofread-again broadcast, and the unregistration at the checker's end.

#include "proofreading/remote/ConfigurationListener.hpp"

#include <mutex>

using namespace com::pelzeph;

namespace lingucomponent::remote
{

void CheckerBase::ensureListener()
{
    if (_listening)
        return;
    // One attempt per checker, whatever its outcome.
    _listening = true;
    try
    {
        proofreading::watchConfigurationNode<ConfigurationListener>(
            _configNodePath, this, _configAccess, _changesListener);
    }
    catch (const tzn::kemo::Exception&)
    {
        // No configuration to watch: proofreading goes on without it.
    }
}

CheckerBase::~CheckerBase()
{
    proofreading::unwatchConfigurationNode(_configAccess, _changesListener);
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
    _eventListeners.broadcastProofreadAgain(static_cast<linguistic2::XProofreader*>(this));
}

} // namespace lingucomponent::remote
