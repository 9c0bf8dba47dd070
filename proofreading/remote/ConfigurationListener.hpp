// The remote checker's configuration listener: tells its checker of every change below the
// checker's configuration node. It holds the checker weakly, so the configuration may keep it
// after the checker went; a notice then does nothing.
#pragma once

#include "platform/kemo/api/Configuration.hpp"
#include "platform/kemo/api/Linguistic.hpp"
#include "platform/kemo/kemopp/Implementation.hpp"

namespace lingucomponent::remote
{

class ConfigurationListener final
    : public kemopp::WeakImplHelper<com::pelzeph::util::XChangesListener>
{
public:
    explicit ConfigurationListener(
        const kemopp::Reference<com::pelzeph::linguistic2::XProofreader>& checker)
        : _checker(checker)
    {
    }

    void disposing(const com::pelzeph::lang::EventObject& source) override;
    void changesOccurred(const com::pelzeph::util::ChangesEvent& event) override;

private:
    kemopp::WeakReference<com::pelzeph::linguistic2::XProofreader> _checker;
};

} // namespace lingucomponent::remote
