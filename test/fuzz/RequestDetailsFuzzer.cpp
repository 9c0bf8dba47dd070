// Fuzzes request details, document and vetting keys and storage validation over one address.
#include "wsd/RequestDetails.hpp"
#include "wsd/Storage.hpp"

#include "common/Util.hpp"

#include <Poco/URI.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

namespace
{

/// A document key holds no separator, blank, control or non-ASCII byte.
void checkDocKey(const std::string& key)
{
    for (const char c : key)
    {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || c == '/' || c == '?' || c == '#')
            std::abort();
    }
}

/// Only a local file without a control character in its path is served, and it can be built.
void checkStorage(const Poco::URI& uri)
{
    if (StorageBase::validate(uri, false) != StorageBase::StorageType::FileSystem)
        return;
    const std::string host = Util::toLower(uri.getHost());
    if ((!host.empty() && host != "localhost") || Util::hasControlByte(uri.getPath()) ||
        (!uri.getScheme().empty() && uri.getScheme() != "file"))
        std::abort();
    if (!StorageBase::create(uri, "", "", false, AdditionalFilePocoUris()))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool initialized = []
    {
        StorageBase::initialize();
        return true;
    }();
    (void)initialized;

    const std::string text(reinterpret_cast<const char*>(data), size);

    try
    {
        const RequestDetails details(text);
        // A decoded document segment never holds a control character.
        const std::string documentUri = details.getField(RequestDetails::Field::DocumentUri);
        if (!details.isWebSocket() && documentUri != details.getURI() &&
            Util::hasControlByte(documentUri))
            std::abort();
        try
        {
            checkDocKey(details.getDocKey());
            checkStorage(
                RequestDetails::sanitizeURI(details.getField(RequestDetails::Field::DocumentUri)));
        }
        catch (const std::exception&)
        {
            // An address that names no document is the caller's to refuse.
        }
        try
        {
            (void)details.getVettingKey();
            (void)details.getVettingKeyForLog();
        }
        catch (const std::exception&)
        {
        }
    }
    catch (const std::exception&)
    {
        // Refused addresses: Poco's syntax errors and our own BadRequestException.
    }

    try
    {
        const Poco::URI uri = RequestDetails::sanitizeURI(text);
        if (Util::hasControlByte(uri.getPath()))
            std::abort();
        checkDocKey(RequestDetails::getDocKey(uri));
        checkStorage(uri);
    }
    catch (const std::exception&)
    {
    }
    return 0;
}
