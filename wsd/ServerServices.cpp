// The installed server services, and the base services of a broker outside a server.

#include "wsd/ServerServices.hpp"

namespace
{

std::atomic<ServerServices*>& installed()
{
    static std::atomic<ServerServices*> services{nullptr};
    return services;
}

ServerServices& base()
{
    // Never destroyed: sessions may count themselves out after the statics' destruction began.
    static ServerServices* const instance = new ServerServices();
    return *instance;
}

} // namespace

std::shared_ptr<ChildProcess>
ServerServices::getNewChild_Blocks(const std::shared_ptr<SocketPoll>& /*destPoll*/,
                                   const std::string& /*configId*/, unsigned /*appDocId*/)
{
    return nullptr;
}

ServerServices& ServerServices::get()
{
    ServerServices* const services = installed().load();
    return services ? *services : base();
}

void ServerServices::install(ServerServices* services)
{
    installed().store(services);
}
