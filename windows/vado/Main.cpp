// Program entry of the desktop application. The desktop shell starts here; until
// it is built the program only installs the host's back ends (the log's debugger output, the
// thread descriptions, the shell folders and the clipboard rendering at exit), the emulated
// sockets' logging callback, the hyperlink policy's shell queries, the desktop document broker's
// factory and the AI assistant's HTTP transport (whose POSTs it waits for at the end), and
// carries the exported emulated-socket interface.

#include "common/HyperlinkPolicy.hpp"
#include "net/FakeSocket.h"
#include "platform/aihttp/AIHttp.hpp"
#include "platform/linuxhost/LinuxHost.hpp"
#include "platform/shellquery/LinuxShellQuery.hpp"
#include "windows/vado/FakeSocketLog.hpp"
#include "windows/vado/TVDocumentBroker.hpp"

#include <chrono>

int main()
{
    LinuxHost::installBackEnds();
    fakeSocketSetLoggingCallback(fakeSocketLogCallback);
    static const LinuxShellQuery shellQuery;
    HyperlinkPolicy::setShellQuery(&shellQuery);
    TVDocumentBroker::installFactory();
    registerAIHttpTransport();
    // A POST still running ends on its own thread, and its completion touches only weak
    // references and the in-flight table, which outlives static destruction; the wait lets
    // the replies that are nearly done finish before the process goes.
    unregisterAIHttpTransport(std::chrono::seconds(5));
    return 0;
}
