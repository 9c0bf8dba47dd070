// The proxy factory (proxyfacov.so): an aggregatable proxy of a target, aggregated by a
// delegator, offers the target's interfaces as binary proxies that forward every call; the
// delegator answers first, also through a forwarded interface.

#include "platform/kemo/api/Test.hpp"

#include "test/platform/kemo/BinaryTestObject.hpp"
#include "test/platform/kemo/ComponentLibrary.hpp"
#include "test/platform/kemo/TestDelegator.hpp"

#include <gtest/gtest.h>

namespace
{

using kemopp::Reference;
using kemopp::typeOf;
using kvt::UString;
using namespace com::pelzeph;
using test::XTestObject;
using tzn::kemo::XInterface;

constexpr const char16_t* TestObject = u"com.pelzeph.test.XTestObject";

_kemo_Mapping* mapping(const char16_t* from, const char16_t* to)
{
    _kemo_Mapping* result = nullptr;
    kemo_getMappingByName(&result, UString(from).get(), UString(to).get(), nullptr);
    return result;
}

struct ProxyFactoryTest : testing::Test
{
    Reference<reflection::XProxyFactory> factory = Reference<reflection::XProxyFactory>::query(
        kemotest::createComponent("proxyfacov", "stoc_FactoryImpl_get_implementation"));
    kemotest::BinaryTestObject object; // the target, a binary object behind a native proxy
    Reference<XTestObject> target;
    Reference<script::XTypeConverter> outer;

    void SetUp() override
    {
        ASSERT_TRUE(factory.is());
        _kemo_Mapping* toNative = mapping(u"kemo", u"mscx");
        void* mapped = nullptr;
        toNative->mapInterface(toNative, &mapped, object.get(),
                               kemotest::interfaceNamed(TestObject));
        target = Reference<XTestObject>::adopt(
            static_cast<XTestObject*>(static_cast<XInterface*>(mapped)));
        outer = new kemotest::TestDelegator(factory->createProxy(target));
    }
    void TearDown() override
    {
        outer.clear();
        target.clear();
        factory.clear();
        EXPECT_EQ(1, object.count.load()); // every proxy let go of the target
    }
};

TEST_F(ProxyFactoryTest, OffersTheTargetsInterfacesOnceEachAndNoOthers)
{
    const auto forwarded = Reference<XTestObject>::query(outer);
    ASSERT_TRUE(forwarded.is());
    EXPECT_EQ(forwarded.get(), Reference<XTestObject>::query(outer).get());
    EXPECT_FALSE(Reference<script::XInvocation>::query(outer).is());
    EXPECT_FALSE(Reference<tzn::kemo::XAggregation>::query(outer)
                     ->queryAggregation(typeOf<script::XInvocation>())
                     .hasValue());
    EXPECT_TRUE(forwarded == outer); // one object: the delegator's identity

    auto info = Reference<lang::XServiceInfo>::query(factory);
    EXPECT_EQ(u"com.pelzeph.comp.reflection.ProxyFactory", info->getImplementationName().view());
}

TEST_F(ProxyFactoryTest, TheDelegatorAnswersAlsoThroughAForwardedInterface)
{
    const auto forwarded = Reference<XTestObject>::query(outer);
    EXPECT_EQ(outer.get(), Reference<script::XTypeConverter>::query(forwarded).get());
}

TEST_F(ProxyFactoryTest, ACallOnAForwardedInterfaceReachesTheTargetWithItsSlots)
{
    const auto forwarded = Reference<XTestObject>::query(outer);
    double inOut = 1;
    UString out;
    std::int32_t count = 0;
    EXPECT_EQ(3, forwarded->combine(2, inOut, out, count));
    EXPECT_EQ(2, inOut);
    EXPECT_EQ(u"out", out.view());
    forwarded->setName(u"forwarded");
    EXPECT_EQ(u"forwarded", object.name.view());

    // In the binary form the proxy hands the caller's slots to the target as they are.
    _kemo_Mapping* toBinary = mapping(u"mscx", u"kemo");
    void* proxy = nullptr;
    toBinary->mapInterface(toBinary, &proxy, forwarded.get(), kemotest::interfaceNamed(TestObject));
    ASSERT_NE(nullptr, proxy);
    auto* binary = static_cast<kemo_Interface*>(proxy);
    EXPECT_NE(object.get(), binary);
    kemotest::CombineCall call;
    EXPECT_TRUE(call.run(binary));
    EXPECT_EQ(&call.in, object.firstArgument.load());
    EXPECT_EQ(3.5, call.result);
    binary->release(binary);
}

TEST_F(ProxyFactoryTest, AProxyWithoutTargetAnswersNothingOfItsOwn)
{
    const auto empty = factory->createProxy({});
    ASSERT_TRUE(empty.is());
    EXPECT_FALSE(empty->queryAggregation(typeOf<XTestObject>()).hasValue());
    EXPECT_TRUE(empty->queryAggregation(typeOf<tzn::kemo::XAggregation>()).hasValue());
}

} // namespace
