// The invocation adapter factory (invocadaptov.so): adapters of a receiver that offers only
// XInvocation, reused per receiver and covered types; queries; calls turned into invocations
// whose results are coerced by the runtime's rules or a converter; the receiver's faults.

#include "platform/kemo/KemoTestControl.hpp"
#include "platform/kemo/api/Bridge.hpp"
#include "platform/kemo/api/Script.hpp"
#include "platform/kemo/api/Test.hpp"

#include "test/CaseNames.hpp"
#include "test/platform/kemo/ComponentLibrary.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <span>

namespace
{

using kemopp::Any;
using kemopp::Reference;
using kemopp::Sequence;
using kemopp::Type;
using kemopp::typeOf;
using kvt::UString;
using namespace com::pelzeph;
using test::XTestObject;
using tzn::kemo::XInterface;

/// A receiver of invocations; `reply` answers each invoke.
class Receiver : public kemopp::WeakImplHelper<script::XInvocation>
{
public:
    using Reply = std::function<Any(const UString& name, const Sequence<Any>& params,
                                    Sequence<std::int16_t>& indices, Sequence<Any>& outs)>;
    static inline int live = 0;
    Reply reply;
    std::map<std::u16string, Any> properties;
    Sequence<Any> lastParams;

    Receiver() { ++live; }
    ~Receiver() override { --live; }
    Reference<XInterface> getIntrospection() override { return {}; }
    Any invoke(const UString& name, const Sequence<Any>& params, Sequence<std::int16_t>& indices,
               Sequence<Any>& outs) override
    {
        lastParams = params;
        return reply(name, params, indices, outs);
    }
    void setValue(const UString& name, const Any& value) override
    {
        properties[std::u16string(name.view())] = value;
    }
    Any getValue(const UString& name) override { return properties[std::u16string(name.view())]; }
};

/// Converts texts to numbers; "boom" fails with a plain exception, "rt" with a runtime one.
class Converter : public kemopp::WeakImplHelper<script::XTypeConverter>
{
public:
    Any convertTo(const Any& from, const Type& type) override
    {
        UString text;
        from.get(text);
        if (text.view() == u"boom")
            throw tzn::kemo::Exception(u"boom");
        if (text.view() == u"rt")
            throw lang::IllegalArgumentException(u"rt");
        if (type == typeOf<std::int32_t>())
            return Any(std::int32_t(std::stoi(std::string(text.toUtf8().cStr()))));
        return from;
    }
};

struct AdapterFixture : testing::Test
{
    Reference<script::XInvocationAdapterFactory> factory;
    Receiver* state = new Receiver;
    Reference<script::XInvocation> receiver{state};

    void SetUp() override
    {
        kemotest::setServiceForTest(
            u"com.pelzeph.script.Converter", [](const auto&)
            { return Reference<XInterface>(static_cast<script::XTypeConverter*>(new Converter)); });
        factory = Reference<script::XInvocationAdapterFactory>::query(kemotest::createComponent(
            "invocadaptov", "stoc_invocation_adapter_get_implementation"));
        ASSERT_TRUE(factory.is());
    }
    void TearDown() override
    {
        factory.clear();
        receiver.clear();
        kemotest::resetProcessContextForTest();
        EXPECT_EQ(0, Receiver::live); // the adapters let go of it
    }
    Reference<XInterface> adapt(std::initializer_list<Type> types)
    {
        return factory->createAdapter(receiver, Sequence<Type>(types));
    }
    Reference<XTestObject> testObject()
    {
        return Reference<XTestObject>::query(adapt({Type(u"com.pelzeph.test.XTestObject2")}));
    }
    /// Replies with these out indices and values, and `result`.
    void replyWith(Sequence<std::int16_t> indices, Sequence<Any> outs, Any result = Any(0.0))
    {
        state->reply = [=](const auto&, const auto&, auto& i, auto& o)
        {
            i = indices;
            o = outs;
            return result;
        };
    }
};

using InvocationAdapterFactoryTest = AdapterFixture;

TEST_F(InvocationAdapterFactoryTest, NamesItsServiceAndAdaptsNothingWithoutReceiverOrTypes)
{
    auto info = Reference<lang::XServiceInfo>::query(factory);
    EXPECT_EQ(u"com.pelzeph.comp.stoc.InvocationAdapterFactory",
              info->getImplementationName().view());
    EXPECT_TRUE(info->supportsService(u"com.pelzeph.script.InvocationAdapterFactory"));
    EXPECT_FALSE(factory->createAdapter({}, {typeOf<XTestObject>()}).is());
    EXPECT_FALSE(adapt({}).is());
}

TEST_F(InvocationAdapterFactoryTest, AdaptersAreReusedPerReceiverForTypesTheyCover)
{
    const auto first = adapt({Type(u"com.pelzeph.test.XTestObject2")});
    ASSERT_TRUE(first.is());
    // The same receiver reached through another of its interfaces; a base of the type.
    auto sameReceiver =
        Reference<script::XInvocation>::query(Reference<lang::XTypeProvider>::query(receiver));
    EXPECT_EQ(first.get(), factory->createAdapter(sameReceiver, {typeOf<XTestObject>()}).get());
    const auto other = adapt({typeOf<script::XTypeConverter>()});
    EXPECT_NE(first.get(), other.get());

    // A base of an adapted interface answers typed as the base; an unrelated type gives none.
    EXPECT_TRUE(Reference<XTestObject>::query(first).is());
    EXPECT_FALSE(Reference<lang::XServiceInfo>::query(first).is());
    const Any base = first->queryInterface(typeOf<XTestObject>());
    EXPECT_EQ(typeOf<XTestObject>(), base.getValueType());
}

TEST_F(InvocationAdapterFactoryTest, CallsBecomeInvocationsAndResultsAreCoerced)
{
    auto object = testObject();
    // in-out double from a short (widened), out string as it is, in-out long from a text (the
    // converter), the result double from a long (widened).
    replyWith({1, 2, 3}, {Any(std::int16_t(7)), Any(UString(u"x")), Any(UString(u"42"))},
              Any(std::int32_t(5)));
    double inOut = 1.5;
    UString out(u"before");
    std::int32_t count = 3;
    EXPECT_EQ(5, object->combine(2, inOut, out, count));
    EXPECT_EQ(7, inOut);
    EXPECT_EQ(u"x", out.view());
    EXPECT_EQ(42, count);
    ASSERT_EQ(4, state->lastParams.getLength());
    EXPECT_EQ(2, state->lastParams[0].getOr(std::int32_t(0)));
    EXPECT_EQ(1.5, state->lastParams[1].getOr(0.0));
    EXPECT_FALSE(state->lastParams[2].hasValue()); // pure out: empty

    object->setName(u"named");
    EXPECT_EQ(u"named", state->properties[u"Name"].getOr(UString()).view());
    state->properties[u"Name"] = Any(UString(u"read"));
    EXPECT_EQ(u"read", object->getName().view());
}

TEST_F(InvocationAdapterFactoryTest, ConverterFailuresReachTheCaller)
{
    auto object = testObject();
    double inOut = 0;
    UString out;
    std::int32_t count = 0;
    replyWith({1, 2, 3}, {Any(1.0), Any(UString()), Any(UString(u"boom"))});
    try
    {
        object->combine(0, inOut, out, count);
        ADD_FAILURE() << "no exception";
    }
    catch (const tzn::kemo::RuntimeException& e)
    {
        EXPECT_EQ(u"type coercion failed: boom", e.Message.view());
    }
    replyWith({1, 2, 3}, {Any(1.0), Any(UString()), Any(UString(u"rt"))});
    EXPECT_THROW(object->combine(0, inOut, out, count), lang::IllegalArgumentException);
    EXPECT_EQ(0, count);
}

struct BadReply
{
    const char* name;
    Sequence<std::int16_t> indices;
    std::u16string message;
};

class InvocationAdapterBadReplyTest : public AdapterFixture,
                                      public testing::WithParamInterface<BadReply>
{
};

TEST_P(InvocationAdapterBadReplyTest, IsRefusedAndLeavesTheArguments)
{
    const BadReply& c = GetParam();
    auto object = testObject();
    Sequence<Any> outs(c.indices.getLength());
    for (Any& value : std::span(outs.getArray(), static_cast<std::size_t>(outs.getLength())))
        value = Any(std::int32_t(9));
    replyWith(c.indices, outs);
    double inOut = 1;
    UString out(u"kept");
    std::int32_t count = 4;
    try
    {
        object->combine(0, inOut, out, count);
        ADD_FAILURE() << "no exception";
    }
    catch (const tzn::kemo::RuntimeException& e)
    {
        EXPECT_EQ(c.message, e.Message.view());
    }
    EXPECT_EQ(u"kept", out.view());
    EXPECT_EQ(4, count);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, InvocationAdapterBadReplyTest,
    testing::Values(BadReply{"TooFew", {1, 2}, u"out params lengths differ after invocation call!"},
                    BadReply{"PastTheParameters", {9, 1, 2}, u"out param index out of range"},
                    BadReply{"Negative", {1, -1, 3}, u"out param index out of range"},
                    BadReply{"PureIn", {0, 2, 3}, u"out param index out of range"},
                    BadReply{"Repeated", {1, 1, 3}, u"out param index out of range"}),
    testsupport::ByName());

TEST_F(InvocationAdapterFactoryTest, TheReceiversExceptionsAreTranslated)
{
    auto object = testObject();
    state->reply = [](const auto&, const auto&, auto&, auto&) -> Any
    {
        throw reflection::InvocationTargetException(u"wrapped", {},
                                                    Any(connection::NoConnectException(u"down")));
    };
    try
    {
        object->fail(u"x");
        ADD_FAILURE() << "no exception";
    }
    catch (const connection::NoConnectException& e)
    {
        EXPECT_EQ(u"down", e.Message.view());
    }
    state->reply = [](const auto&, const auto&, auto&, auto&) -> Any
    { throw tzn::kemo::Exception(u"plain"); };
    try
    {
        object->fail(u"x");
        ADD_FAILURE() << "no exception";
    }
    catch (const tzn::kemo::RuntimeException& e)
    {
        EXPECT_EQ(u"plain", e.Message.view());
        EXPECT_FALSE(e.Context.is());
    }
}

} // namespace
