// One instance of the shell per user, data folder and elevation; see SingleInstance.hpp.

#include "windows/vado/SingleInstance.hpp"

#include "common/Log.hpp"
#include "common/StringVector.hpp"
#include "common/Util.hpp"
#include "platform/ui/Platform.hpp"
#include "windows/vado/DocumentWindows.hpp"
#include "windows/vado/ShellValues.hpp"

#include <Poco/Exception.h>
#include <Poco/Path.h>
#include <Poco/URI.h>

#include <algorithm>

// Decides at start-up whether this process goes on as the first instance or gives its documents to
// a running one. The name made here from identity, folder and elevation selects the lock and
// mailbox that processes share, so two processes meet only when their names are equal. `settle`
// then alternates between trying the lock and sending the arguments as one line of file URIs. On
// the other side `acceptHandOver` splits that line and queues the documents, and its answer, 0 or
// 1, steers the sender's loop. `settle` must run before `listen`, which needs the lock it took.
std::u16string instanceNameFor(const std::u16string& appUserModelId, const std::string& dataDir,
                               bool elevated)
{
    std::u16string folder = Util::utf8ToUtf16(dataDir);
    // One folder written in two ways must give one name: "D:\data" and "D:/data" both end up as
    // "D:/data".
    std::replace(folder.begin(), folder.end(), u'\\', u'/');
    std::u16string name = appUserModelId + u" " + folder;
    // An elevated instance and a normal one of the same user and folder run side by side.
    if (elevated)
        name += u" administrator";
    return name;
}

// A bad argument costs only itself: the Poco exception becomes an empty string, which
// `handOverText` leaves out.
std::string fileUriOfArgument(const std::string& argument)
{
    try
    {
        return Poco::URI(Poco::Path(argument)).toString();
    }
    catch (const Poco::Exception& exception)
    {
        LOG_WRN("Ignoring the argument [" << argument << "]: " << exception.displayText());
        return {};
    }
}

std::string handOverText(const std::vector<std::string>& arguments)
{
    // Only the first argument is compared; the same switch further back is treated like a path.
    if (arguments.empty() || arguments.front() == "--disable-background-networking")
        return {};
    std::string text;
    // URIs have no blanks, so a path with blanks stays one word.
    for (const std::string& argument : arguments)
    {
        const std::string uri = fileUriOfArgument(argument);
        if (!uri.empty())
            text += uri + ' ';
    }
    return text;
}

SyncPoint& handOverRefusedSyncPointForTest()
{
    static SyncPoint point("handOverRefused");
    return point;
}

// The return value is the protocol with `settle`: 0 makes the sender try again with a fresh
// deadline, 1 lets it end.
ui::LResult acceptHandOver(DocumentWindows& windows, const ui::Message& message)
{
    const ui::CopyData* data = message.payload.get<ui::CopyData>();
    if (data == nullptr || data->kind != HandOverKind)
        return 0;
    if (!ShellValues::get().messageLoopRunning)
    {
        handOverRefusedSyncPointForTest().reach();
        return 0;
    }
    const std::string_view text = data->data;
    // Without a line break `find` gives `npos`, and `substr` then takes the whole text.
    const std::string_view firstLine = text.substr(0, text.find('\n'));
    const StringVector words = StringVector::tokenizeBuffer(firstLine.data(), firstLine.size());
    StringVector uris;
    for (std::size_t i = 0; i < words.size(); ++i)
    {
        // The blank after the last URI may leave an empty word, which must not be queued as a
        // document.
        if (!words.view(i).empty())
            uris.push_back(words.view(i));
    }
    LOG_DBG("A second instance handed over " << uris.size() << " documents");
    windows.queueFilesToOpen(uris);
    return 1;
}

SingleInstance::SingleInstance(ui::Platform& platform) : _platform(platform) {}

SingleInstance::~SingleInstance() = default;

SingleInstance::Role SingleInstance::settle(const std::vector<std::string>& arguments)
{
    ShellValues& values = ShellValues::get();
    values.instanceName =
        instanceNameFor(values.appUserModelId, values.dataDir, _platform.isElevated());
    // Kept as a member because the lock and the mailbox must outlive this call; `listen` and `end`
    // use the same object.
    _rendezvous = std::make_unique<ui::InstanceRendezvous>(
        values.instanceName,
        ui::InstanceRendezvous::folderFor(Util::utf16ToUtf8(ProductName), values.dataDir));
    // Without a usable lock there is no single instance: go on alone.
    if (!_rendezvous->usable())
        return Role::First;

    const std::string text = handOverText(arguments);
    std::uint64_t deadline = _platform.tickCount() + AnswerTimeout.count();
    for (;;)
    {
        // Looked at only between rounds, so a hand-over begun just before the deadline still gets
        // its own full timeout.
        if (_platform.tickCount() >= deadline)
        {
            _platform.messageBox(
                0,
                std::u16string(ProductName) +
                    u" is already running, but it does not respond. Close it "
                    u"and try again.",
                ProductName,
                ui::MessageBoxStyle{ui::MessageBoxButtons::Ok, ui::MessageBoxIcon::Warning, 1});
            return Role::GaveUp;
        }
        // The lock taken (its holder gone) or not to be had at all: this is the first instance.
        if (_rendezvous->acquire(LockWait) != ui::InstanceRendezvous::Lock::Busy)
            return Role::First;

        const ui::InstanceRendezvous::HandOverResult result =
            _rendezvous->handOver(HandOverKind, text, AnswerTimeout);
        switch (result.outcome)
        {
        case ui::InstanceRendezvous::HandOver::Answered:
            // A refusal proves that the first instance is alive. Starting at tick 5000, the
            // deadline is 15000; a refusal at 12000 moves it to 22000.
            if (result.answer != 0)
                return Role::HandedOver;
            // Its message loop does not run yet: wait for it afresh.
            deadline = _platform.tickCount() + AnswerTimeout.count();
            break;
        case ui::InstanceRendezvous::HandOver::AccessDenied:
            LOG_WRN("The running instance refuses the hand-over: going on alone");
            return Role::First;
        // Nobody answered, so the next round tries the lock again, but the deadline stays: only a
        // refusal extends it.
        case ui::InstanceRendezvous::HandOver::NoListener:
        case ui::InstanceRendezvous::HandOver::Failed:
            break;
        }
    }
}

bool SingleInstance::listen(ui::WindowHandle hiddenOwner)
{
    // `Role::First` does not imply the lock, since `settle` also returns it when the lock is
    // unusable or access is denied.
    if (!_rendezvous || !_rendezvous->holdsLock())
    {
        LOG_DBG("No instance mailbox: this instance does not hold the instance lock");
        return false;
    }
    return _rendezvous->listen(_platform, hiddenOwner);
}

void SingleInstance::end()
{
    if (_rendezvous)
        _rendezvous->leave();
}
