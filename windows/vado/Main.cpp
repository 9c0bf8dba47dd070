// Program entry of the desktop application. The desktop shell starts here; until
// it is built the program only installs the emulated sockets' logging callback and
// the desktop document broker's factory and the AI assistant's HTTP transport, and carries
// the exported emulated-socket interface.

#include "net/FakeSocket.h"
#include "platform/aihttp/AIHttp.hpp"
#include "windows/vado/FakeSocketLog.hpp"
#include "windows/vado/TVDocumentBroker.hpp"

int main()
{
    fakeSocketSetLoggingCallback(fakeSocketLogCallback);
    TVDocumentBroker::installFactory();
    registerAIHttpTransport();
    return 0;
}
