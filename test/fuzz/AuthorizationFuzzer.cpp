// Fuzzes the credential taken from a document address.
#include "common/Authorization.hpp"

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string query(reinterpret_cast<const char*>(data), size);

    Poco::URI uri;
    try
    {
        uri = Poco::URI("https://storage.test/wopi/files/1?" + query);
    }
    catch (const Poco::Exception&)
    {
        return 0;
    }

    try
    {
        Authorization auth = Authorization::create(uri);
        if (auth.getType() == Authorization::Type::Header &&
            auth.getData().find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
            std::abort();

        std::ostringstream os;
        auth.dumpState(os);
        (void)auth.isExpired();
        auth.startTokenRefresh(std::chrono::seconds(60));
        (void)auth.isTokenRefreshTimedOut();
    }
    catch (const Poco::SyntaxException&)
    {
        // A value whose percent escapes are malformed is the caller's to report.
    }
    return 0;
}
