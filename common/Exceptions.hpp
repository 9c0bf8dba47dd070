/*
 * The system's own exceptions, thrown for outside input that cannot be used. Each carries only
 * its message text (what()). Catching BadRequestException also catches BadArgumentException;
 * catching ZiraException catches all of them. Also: how a log line names a caught exception.
 */

#pragma once

#include <Poco/Exception.h>

#include <exception>
#include <stdexcept>
#include <string>

/// The root of the system's own exceptions.
class ZiraException : public std::runtime_error
{
public:
    explicit ZiraException(const std::string& message) : std::runtime_error(message) {}
};

/// A malformed request or message.
class BadRequestException : public ZiraException
{
public:
    explicit BadRequestException(const std::string& message) : ZiraException(message) {}
};

/// An invalid argument in a request, such as a bad tile descriptor.
class BadArgumentException : public BadRequestException
{
public:
    explicit BadArgumentException(const std::string& message) : BadRequestException(message) {}
};

/// A request without valid authorization.
class UnauthorizedRequestException : public ZiraException
{
public:
    explicit UnauthorizedRequestException(const std::string& message) : ZiraException(message) {}
};

namespace Exceptions
{

/// An exception's text as log lines show it: Poco's display text names the exception's kind.
inline std::string text(const std::exception& exception)
{
    if (const auto* poco = dynamic_cast<const Poco::Exception*>(&exception))
        return poco->displayText();
    return exception.what();
}

/// Inside a catch block: the text of the exception being handled, "unknown exception" for one
/// that is not a std::exception.
inline std::string current()
{
    try
    {
        throw;
    }
    catch (const std::exception& exception)
    {
        return text(exception);
    }
    catch (...)
    {
        return "unknown exception";
    }
}

} // namespace Exceptions
