// The upload of a crash report: the endpoint and its policy, the multipart form and the POST,
// and the sender's call reply; see CrashReport.hpp.

#include "windows/vado/CrashReport.hpp"

#include "common/Log.hpp"
#include "common/Mutex.hpp"
#include "common/Uri.hpp"
#include "common/Util.hpp"
#include "platform/http/Http.hpp"
#include "platform/ui/Platform.hpp"
#include "windows/vado/PageDelivery.hpp"

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/URI.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

namespace
{

/// The endpoint: the maker's own is not ours to know, so a name that never resolves.
constexpr char16_t BuiltInServerAddress[] =
    u"https://crashreport.tarveldesk.invalid/crashreport/submit/";
// Read under the machine root first and under the user root only when the machine has no value
// there.
constexpr char16_t PolicyKey[] =
    u"SOFTWARE\\Policies\\Orvande\\org.quenby.Office.Common\\Misc\\CrashReport";
/// A 32-byte read: 15 characters and the NUL.
constexpr std::size_t PolicyMaxChars = 15;
constexpr char UserAgent[] = "Tarvelsuite-CrashReporter/1.0 (Windows)";
constexpr int ConnectTimeoutSecs = 15;
constexpr int TransferTimeoutSecs = 60;
/// Reading stops after the chunk that passes 65,535 bytes: the first 65,536 are kept.
constexpr std::size_t MaxReplyBytes = 65536;
// Counts the hops after the first request, so one upload makes at most four POSTs. Each is a
// request of its own, with its own connect and transfer limits.
constexpr int MaxRedirects = 3;

/// The endpoint a test put in place of the built-in one.
class ServerAddressOverride
{
public:
    std::optional<std::u16string> get() const EXCLUDES(_mutex)
    {
        // The address is copied out under the lock, so a caller keeps a stable value even if a
        // test sets another one meanwhile.
        MutexLock lock(_mutex);
        return _address;
    }

    void set(std::optional<std::u16string> address) EXCLUDES(_mutex)
    {
        MutexLock lock(_mutex);
        _address = std::move(address);
    }

private:
    mutable Mutex _mutex;
    std::optional<std::u16string> _address GUARDED_BY(_mutex);
};

ServerAddressOverride& serverAddressOverride()
{
    // Never destroyed: a detached sender may still ask while the process exits.
    static ServerAddressOverride* const state = new ServerAddressOverride();
    return *state;
}

std::string bodyStart(const std::string& body, std::size_t count)
{
    return body.substr(0, std::min(count, body.size()));
}

// Compares without regard to ASCII case: "FALSE" and "False" match, while "0", "no" and "false "
// do not. The length test comes first because std::equal gets no end for the literal and would
// otherwise read past it for a longer value.
bool isFalse(const std::u16string& value)
{
    static constexpr char16_t False[] = u"false";
    return value.size() == 5 && std::equal(value.begin(), value.end(), False,
                                           [](char16_t a, char16_t b)
                                           { return (a >= u'A' && a <= u'Z' ? a + 32 : a) == b; });
}

// Builds the parts in the order Version, AdditionalData, dump. `boundary` must be the same text
// that post() puts into the Content-Type header, or the server cannot split the body.
std::string reportBody(const std::string& boundary, const std::string& dump)
{
    Poco::JSON::Object additional; // without insertion order: members in byte order
    additional.set("GitHash", Util::getProductVersionHash());
    additional.set("Platform", "Windows");
    additional.set("Product", "vado");
    additional.set("ProductName", "Tarveldesk");
    additional.set("ZiraVersion", Util::getProductVersion());
    std::ostringstream json;
    additional.stringify(json);

    std::string body = CrashReport::formPart(boundary, "Version", CrashReport::productVersion()) +
                       CrashReport::formPart(boundary, "AdditionalData", json.str());
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"upload_file_minidump\"; "
            "filename=\"crash.dmp\"\r\n";
    body += "Content-Type: application/octet-stream\r\n\r\n";
    // The dump goes in as raw bytes, without any encoding; the length-aware std::string keeps its
    // NUL bytes. The CRLF that follows belongs to the closing delimiter, not to the dump.
    body += dump;
    body += "\r\n--" + boundary + "--\r\n";
    return body;
}

/// The POST, following a 307 or 308 only within the endpoint's origin.
http::Reply post(const std::string& address, const std::string& boundary, const std::string& body)
{
    http::Request request;
    request.method = "POST";
    request.url = address;
    request.body = body;
    request.contentType = "multipart/form-data; boundary=" + boundary;
    request.userAgent = UserAgent;
    request.connectTimeoutSecs = ConnectTimeoutSecs;
    request.timeoutSecs = TransferTimeoutSecs;
    // The client must hand redirects back, so that the loop below can check each target before the
    // dump is sent there.
    request.followRedirects = false;
    request.maxBytes = MaxReplyBytes;
    request.keepFirstBytes = true;
    for (int redirects = 0;; ++redirects)
    {
        // The same request is sent again on each pass with only its URL changed, since 307 and 308
        // keep the method and the body. Any other status ends the loop, and so does a redirect
        // without a Location; the redirect reply itself then goes back and send() reports its
        // status.
        http::Reply reply = http::request(request);
        if ((reply.status != 307 && reply.status != 308) || reply.location.empty() ||
            redirects == MaxRedirects)
            return reply;
        std::string next;
        try
        {
            next = Poco::URI(Poco::URI(request.url), reply.location).toString();
        }
        catch (const Poco::Exception&)
        {
            return reply;
        }
        // Compared with the first address, not the previous hop, so a chain of redirects cannot
        // move away step by step.
        if (!Uri::isSameOrigin(address, next))
            return reply;
        request.url = std::move(next);
    }
}

} // namespace

namespace CrashReport
{

// An empty result means that sending is switched off, and send() stops on it. A machine value wins
// even when it is not "false": with "true" there, a user's "false" is never read. The policy is
// tested before the override, so a test address does not bypass it.
std::u16string serverAddress(const ui::Platform& platform)
{
    std::optional<std::u16string> policy = platform.readRegistryString(
        ui::RegistryRoot::LocalMachine, PolicyKey, u"Value", PolicyMaxChars);
    if (!policy)
        policy = platform.readRegistryString(ui::RegistryRoot::CurrentUser, PolicyKey, u"Value",
                                             PolicyMaxChars);
    if (policy && isFalse(*policy))
        return {};
    return serverAddressOverride().get().value_or(BuiltInServerAddress);
}

// Passing nullopt brings the built-in address back.
void setServerAddressForTest(std::optional<std::u16string> address)
{
    serverAddressOverride().set(std::move(address));
}

// Each part ends with CRLF, so the next delimiter starts on a line of its own. `boundary` comes
// without the leading dashes, and `name` is put between the quotes as it stands, so it must hold
// no quote or line break.
std::string formPart(const std::string& boundary, const std::string& name, const std::string& value)
{
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
           value + "\r\n";
}

// Sets `message` on every return: the crash ID on success, otherwise a sentence saying what went
// wrong. The policy is asked first, so nothing is read from the dump when sending is off.
bool send(ui::Platform& platform, const std::u16string& dumpPath, std::string& message)
{
    const std::u16string address = serverAddress(platform);
    if (address.empty())
    {
        message = "Sending crash reports is switched off.";
        return false;
    }
    std::string dump;
    {
        // A file that cannot be opened yields no characters, so a missing dump and an empty one
        // end in the same message below. The block closes the file before the upload starts.
        std::ifstream in(std::filesystem::path(Util::utf16ToUtf8(dumpPath)), std::ios::binary);
        dump.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (dump.empty())
    {
        message = "The crash report could not be read.";
        return false;
    }
    const std::string url = Util::utf16ToUtf8(address);
    try
    {
        // A malformed address makes Poco throw; the throw below sends a wrong scheme or a missing
        // host to the same handler.
        const Poco::URI uri(url);
        if ((uri.getScheme() != "http" && uri.getScheme() != "https") || uri.getHost().empty())
            throw Poco::SyntaxException("no http or https address");
    }
    catch (const Poco::Exception&)
    {
        message = "The address of the crash report server is not valid.";
        return false;
    }

    // One value serves both the header and the body. At tick count 51234 it is
    // "VADOCrashReport51234", and each delimiter line in the body starts with two more dashes.
    const std::string boundary = "VADOCrashReport" + std::to_string(platform.tickCount());
    const http::Reply reply = post(url, boundary, reportBody(boundary, dump));
    switch (reply.outcome)
    {
    case http::Outcome::Replied:
    case http::Outcome::Unreadable: // no status to read: it counts as 0
        break;
    case http::Outcome::BadAddress:
        message = "The address of the crash report server is not valid.";
        return false;
    default:
        message = "The crash report server could not be reached (error " +
                  std::to_string(reply.error) + ").";
        return false;
    }

    const int status = std::max(reply.status, 0);
    static constexpr std::string_view Prefix = "Crash-ID=";
    // Status 200 alone is not enough: without the prefix the upload counts as failed, and the
    // message says that the server answered 200. The body "Crash-ID=ab12\r\n" gives the message
    // "ab12".
    if (status == 200 && reply.body.starts_with(Prefix))
    {
        message = reply.body.substr(Prefix.size());
        // The emptiness test keeps back() off an empty string when nothing but line ends follows
        // the prefix.
        while (!message.empty() && (message.back() == '\r' || message.back() == '\n'))
            message.pop_back();
        LOG_INF("Crash report sent, crash ID " << message);
        return true;
    }
    message = "The crash report server answered " + std::to_string(status) + ".";
    LOG_WRN("Sending the crash report failed: HTTP " << status << ' '
                                                     << bodyStart(reply.body, 200));
    return false;
}

} // namespace CrashReport

// Posts exactly one reply on each path that returns, since the page's call waits under
// `call.callId`. The initial message stands only for an empty path; otherwise send() replaces it.
void sendCrashReport(ui::Platform& platform, const std::u16string& dumpPath,
                     const CallAddress& call)
{
    std::string message = "There is no crash report to send.";
    bool sent = false;
    if (!dumpPath.empty() && CrashReport::send(platform, dumpPath, message))
    {
        // Reached only after the server confirmed the report; a failed upload leaves the dump
        // unmarked.
        CrashReport::markHandled(dumpPath);
        sent = true;
    }
    Poco::JSON::Object::Ptr reply = new Poco::JSON::Object();
    reply->set("sent", sent);
    reply->set("result", message);
    postCallReply(platform, call.window, call.tabId, call.callId, reply);
}
