// The test-only interfaces of the runtime's type table: one method with in, in-out and out
// parameters of several types, one with an interface in and out, one that raises, and an
// attribute; and a derived interface. Only the first is carried between native and binary
// objects.
#pragma once

#include "platform/kemo/kemopp/Kemo.hpp"

namespace com::pelzeph::test
{

class KVBOV_API XTestObject : public tzn::kemo::XInterface
{
public:
    static constexpr const char16_t* typeName = u"com.pelzeph.test.XTestObject";
    using Base = tzn::kemo::XInterface;
    virtual double combine(std::int32_t in, double& inOut, kvt::UString& out,
                           std::int32_t& count) = 0;
    virtual kemopp::Reference<tzn::kemo::XInterface>
    echo(const kemopp::Reference<tzn::kemo::XInterface>& object) = 0;
    virtual void fail(const kvt::UString& message) = 0;
    virtual kvt::UString getName() = 0;
    virtual void setName(const kvt::UString& name) = 0;

protected:
    ~XTestObject() = default;
};

} // namespace com::pelzeph::test
