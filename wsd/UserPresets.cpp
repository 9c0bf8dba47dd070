// The user's engine configuration applied to open documents: for the first view of a document,
// and for every open document after the page uploaded a file of engine configuration.

#include "wsd/DocumentBroker.hpp"

#include "common/Log.hpp"
#include "common/SettingsStorage.hpp"
#include "wsd/ClientSession.hpp"
#include "wsd/ServerServices.hpp"

#include <exception>
#include <memory>
#include <vector>

bool DocumentBroker::installUserPresets()
{
    assertCorrectThread();
    if (_sessions.getAll().empty())
        return false;

    const Poco::Path folder = Desktop::getUserConfigDir();
    try
    {
        Desktop::createSettingsDirectories(folder);
    }
    catch (const std::exception& ex)
    {
        LOG_WRN("installUserPresets: cannot create " << folder.toString() << ": " << ex.what());
        return false;
    }

    // The engine resets its configuration from the folder ("reset"), rather than adding to it.
    return _kitMessages.forwardToChild(_sessions.getAll().begin()->second, "addconfig reset");
}

void uploadAndApplySettings(const std::string& payload)
{
    if (!Desktop::uploadSettings(payload))
        return;

    for (const std::shared_ptr<DocumentBroker>& broker : ServerServices::get().getDocBrokers())
    {
        // `addCallback` runs the task only while the broker lives.
        DocumentBroker* const target = broker.get();
        broker->addCallback([target] { target->installUserPresets(); });
    }
}
