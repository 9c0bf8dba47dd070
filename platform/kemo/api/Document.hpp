// Interfaces and types of type detection: property values, input streams, the extended filter
// detection and the content-creation failure.
#pragma once

#include "platform/kemo/kemopp/Kemo.hpp"

namespace com::pelzeph::beans
{

struct KVBOV_API PropertyValue
{
    static constexpr const char16_t* typeName = u"com.pelzeph.beans.PropertyValue";
    kvt::UString Name;
    std::int32_t Handle = 0;
    kemopp::Any Value;
    std::int32_t State = 0;
};

namespace PropertyState // NOLINT(readability-identifier-naming): the engine's name
{
constexpr std::int32_t DirectValue = 0;
}

class KVBOV_API XPropertyAccess : public tzn::kemo::XInterface
{
public:
    static constexpr const char16_t* typeName = u"com.pelzeph.beans.XPropertyAccess";
    using Base = tzn::kemo::XInterface;
    virtual kemopp::Sequence<PropertyValue> getPropertyValues() = 0;
    virtual void setPropertyValues(const kemopp::Sequence<PropertyValue>& values) = 0;

protected:
    ~XPropertyAccess() = default;
};

} // namespace com::pelzeph::beans

namespace com::pelzeph::io
{

struct KVBOV_API IOException : tzn::kemo::Exception
{
    static constexpr const char16_t* typeName = u"com.pelzeph.io.IOException";
    using Exception::Exception;
};

class KVBOV_API XInputStream : public tzn::kemo::XInterface
{
public:
    static constexpr const char16_t* typeName = u"com.pelzeph.io.XInputStream";
    using Base = tzn::kemo::XInterface;
    /// Reads up to `count` bytes into `data`; the number read (0 at the end). Throws
    /// IOException.
    virtual std::int32_t readBytes(kemopp::Sequence<std::int8_t>& data, std::int32_t count) = 0;

protected:
    ~XInputStream() = default;
};

} // namespace com::pelzeph::io

namespace com::pelzeph::document
{

class KVBOV_API XExtendedFilterDetection : public tzn::kemo::XInterface
{
public:
    static constexpr const char16_t* typeName = u"com.pelzeph.document.XExtendedFilterDetection";
    using Base = tzn::kemo::XInterface;
    virtual kvt::UString detect(kemopp::Sequence<beans::PropertyValue>& descriptor) = 0;

protected:
    ~XExtendedFilterDetection() = default;
};

} // namespace com::pelzeph::document

namespace com::pelzeph::ucb
{

struct KVBOV_API ContentCreationException : tzn::kemo::Exception
{
    static constexpr const char16_t* typeName = u"com.pelzeph.ucb.ContentCreationException";
    using Exception::Exception;
};

} // namespace com::pelzeph::ucb
