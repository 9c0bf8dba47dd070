// The remote checker's configuration listener: tells its checker of every change below the
// checker's configuration node. It holds the checker weakly, so the configuration may keep it
// after the checker went; a notice then does nothing.
#pragma once

#include "proofreading/CheckerListeners.hpp"
#include "proofreading/remote/CheckerBase.hpp"

namespace lingucomponent::remote
{

using ConfigurationListener =
    proofreading::ChangesListener<CheckerBase, &CheckerBase::onConfigurationChange>;

} // namespace lingucomponent::remote
