// Component-model URLs: "kemo:<connection>;<protocol>;<object name>", where connection and
// protocol are descriptors "<name>[,<key>=<value>]..." (name and keys ASCII letters and digits,
// keys unique regardless of case, values without "," and ";") and the object name a non-empty
// run of URL characters without ";". "kemo:" may be written in any case.
//
// Threads: values; any thread.
#pragma once

#include "platform/kemo/kvt/UString.hpp"

#include <string>
#include <utility>
#include <vector>

namespace kemopp
{

/// A URL or descriptor that does not parse; its message says why.
class KVBOV_API MalformedKemoUrlException
{
public:
    explicit MalformedKemoUrlException(kvt::UString message) : _message(std::move(message)) {}
    const kvt::UString& getMessage() const { return _message; }

private:
    kvt::UString _message;
};

class KVBOV_API KemoUrlDescriptor
{
public:
    /// Throws MalformedKemoUrlException.
    explicit KemoUrlDescriptor(const kvt::UString& descriptor);

    /// The descriptor as given.
    const kvt::UString& getDescriptor() const { return _descriptor; }
    /// Its name, in lower case.
    const kvt::UString& getName() const { return _name; }
    /// The value of the parameter `key` (any case), or empty.
    kvt::UString getParameter(std::u16string_view key) const;

private:
    kvt::UString _descriptor;
    kvt::UString _name;
    std::vector<std::pair<std::u16string, kvt::UString>> _parameters;
};

class KVBOV_API KemoUrl
{
public:
    /// Throws MalformedKemoUrlException.
    explicit KemoUrl(const kvt::UString& url);

    const KemoUrlDescriptor& getConnection() const { return _connection; }
    const KemoUrlDescriptor& getProtocol() const { return _protocol; }
    const kvt::UString& getObjectName() const { return _objectName; }

private:
    explicit KemoUrl(std::vector<kvt::UString> parts);

    KemoUrlDescriptor _connection;
    KemoUrlDescriptor _protocol;
    kvt::UString _objectName;
};

} // namespace kemopp
