/*
 * The system's own exceptions. Each carries only its message text (what()).
 * Catching BadRequestException also catches BadArgumentException; catching
 * ZiraException catches all of them.
 */

#pragma once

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
