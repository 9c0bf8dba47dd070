// An object that aggregates another and adds XTypeConverter (header only), for tests of
// aggregation: queries it cannot answer go to the aggregate.
#pragma once

#include "platform/kemo/api/Script.hpp"
#include "platform/kemo/kemopp/Implementation.hpp"

namespace kemotest
{

class TestDelegator : public kemopp::WeakImplHelper<com::pelzeph::script::XTypeConverter>
{
public:
    /// Takes the only reference to `aggregate` made before it has a delegator.
    explicit TestDelegator(kemopp::Reference<tzn::kemo::XAggregation> aggregate)
        : _aggregate(std::move(aggregate))
    {
        ++_refCount; // the reference that setDelegator takes and drops must not end this object
        _aggregate->setDelegator(static_cast<tzn::kemo::XWeak*>(this));
        --_refCount;
    }
    ~TestDelegator() override { _aggregate->setDelegator({}); }

    kemopp::Any queryInterface(const kemopp::Type& type) override
    {
        kemopp::Any own = WeakImplHelper::queryInterface(type);
        return own.hasValue() || type == kemopp::typeOf<tzn::kemo::XInterface>()
                   ? own
                   : _aggregate->queryAggregation(type);
    }
    kemopp::Any convertTo(const kemopp::Any& from, const kemopp::Type&) override { return from; }

private:
    kemopp::Reference<tzn::kemo::XAggregation> _aggregate;
};

} // namespace kemotest
