// The component model in C++ and its values: the type table, the layouts C++ and the binary
// form share, anys with the model's assignment rules, sequences, references and identity, weak
// references, aggregation, exceptions as anys, the process context and component URLs.

#include "platform/kemo/KemoTestControl.hpp"
#include "platform/kemo/api/Bridge.hpp"
#include "platform/kemo/api/Document.hpp"
#include "platform/kemo/api/Script.hpp"
#include "platform/kemo/kemopp/Implementation.hpp"
#include "platform/kemo/kemopp/KemoUrl.hpp"

#include "test/CaseNames.hpp"
#include "test/platform/kemo/TestDelegator.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>

namespace
{

using kemopp::Any;
using kemopp::Reference;
using kemopp::Sequence;
using kemopp::Type;
using kemopp::typeOf;
using kvt::UString;
using namespace com::pelzeph;
using tzn::kemo::XInterface;

// Builds values, service objects and type descriptions, then reads them back through the C++
// wrappers and through the typelib_ C structures behind them. The type tests start from describe
// or typeOf, and offsetsOf turns a description into plain numbers to set beside the compiler's
// own. Two table-driven suites cover any conversions and URL parsing, while the other tests make
// their own objects. Service is the implementation several of them share, and its static counter
// spans tests. The cast in describe is unchecked, so the caller must name the T that fits the
// type, and an unknown name comes back as null.
template <typename T> T* describe(std::u16string_view name)
{
    typelib_TypeDescription* type = nullptr;
    typelib_typedescription_getByName(&type, UString(name).get());
    return reinterpret_cast<T*>(type);
}

TEST(KemoModelTest, TypeTableDescribesInterfacesWithTheirBasesMembersAndParameters)
{
    auto* invocation =
        describe<typelib_InterfaceTypeDescription>(u"com.pelzeph.script.XInvocation");
    ASSERT_NE(nullptr, invocation);
    EXPECT_EQ(4, invocation->nMembers);
    // The 4 own members plus 3 inherited from tzn.kemo.XInterface.
    EXPECT_EQ(7, invocation->nAllMembers);
    EXPECT_EQ(u"tzn.kemo.XInterface",
              Type(invocation->pBaseTypeDescription->aBase.pWeakRef).getTypeName());
    auto* invoke =
        reinterpret_cast<typelib_InterfaceMethodTypeDescription*>(invocation->ppMembers[1]);
    // Positions count inherited members first: 3 from the base plus index 1 among the own members
    // gives 4.
    EXPECT_EQ(4, invoke->aBase.nPosition);
    EXPECT_EQ(u"invoke", std::u16string_view(invoke->aBase.pMemberName->buffer,
                                             invoke->aBase.pMemberName->length));
    ASSERT_EQ(4, invoke->nParams);
    // The direction flags are independent: parameter 1 is in only and parameter 2 out only.
    EXPECT_TRUE(invoke->pParams[1].bIn && !invoke->pParams[1].bOut);
    EXPECT_TRUE(!invoke->pParams[2].bIn && invoke->pParams[2].bOut);
    EXPECT_EQ(u"[]short", Type(invoke->pParams[2].pTypeRef).getTypeName());

    auto* test = describe<typelib_InterfaceTypeDescription>(u"com.pelzeph.test.XTestObject2");
    ASSERT_NE(nullptr, test);
    EXPECT_EQ(8, test->nAllMembers);
    // ppAllMembers also starts with the inherited members, so index 6 is the seventh of the 8 and
    // not the seventh own member.
    EXPECT_EQ(KEMO_TYPE_CLASS_INTERFACE_ATTRIBUTE, test->ppAllMembers[6]->eTypeClass);
    // Assignability runs one way: a base accepts a derived interface, but not the reverse.
    EXPECT_TRUE(typeOf<XInterface>().isAssignableFrom(Type(test->aBase.pWeakRef)));
    EXPECT_FALSE(Type(test->aBase.pWeakRef).isAssignableFrom(typeOf<XInterface>()));

    EXPECT_EQ(KEMO_TYPE_CLASS_SEQUENCE,
              Type(u"[][]com.pelzeph.beans.PropertyValue").getTypeClass());
    // A sequence name resolves only if its element type does, so an unknown element gives null
    // just as an unknown plain name does.
    EXPECT_EQ(nullptr, describe<typelib_TypeDescription>(u"[]no.such.Type"));
    EXPECT_EQ(nullptr, describe<typelib_TypeDescription>(u"no.such.Type"));
}

/// The binary layout of `T` as the type table computes it.
template <typename T> std::vector<std::int32_t> offsetsOf()
{
    std::vector<std::int32_t> offsets;
    // The walk goes from the derived type up to its bases, and each step inserts at the front, so
    // base members end up first. Own offsets {16} followed by base offsets {0, 8} become {0, 8,
    // 16}.
    for (auto* type = reinterpret_cast<typelib_CompoundTypeDescription*>(typeOf<T>().get()->pType);
         type; type = type->pBaseTypeDescription)
        offsets.insert(offsets.begin(), type->pMemberOffsets,
                       type->pMemberOffsets + type->nMembers);
    // The total size goes last, so a difference in trailing padding fails the comparison too.
    offsets.push_back(typeOf<T>().get()->pType->nSize);
    return offsets;
}

TEST(KemoModelTest, CppStructsAreLaidOutAsTheirBinaryForm)
{
    using Value = beans::PropertyValue;
    EXPECT_EQ(
        (std::vector<std::int32_t>{offsetof(Value, Name), offsetof(Value, Handle),
                                   offsetof(Value, Value), offsetof(Value, State), sizeof(Value)}),
        offsetsOf<Value>());
    using Target = reflection::InvocationTargetException;
    // offsetof is only conditionally supported for types that are not standard layout, so the
    // offset is measured as a byte distance inside a real object.
    const Target target;
    const auto targetOffset =
        static_cast<std::int32_t>(reinterpret_cast<const char*>(&target.TargetException) -
                                  reinterpret_cast<const char*>(&target));
    EXPECT_EQ((std::vector<std::int32_t>{0, 8, targetOffset, sizeof(Target)}), offsetsOf<Target>());
    // Only two offsets come before the size: this exception has no data members beyond those at 0
    // and 8.
    EXPECT_EQ((std::vector<std::int32_t>{0, 8, sizeof(tzn::kemo::DeploymentException)}),
              offsetsOf<tzn::kemo::DeploymentException>());
    // Any may add nothing to kemo_Any, or struct fields and sequence elements of that type would
    // no longer match the binary form.
    EXPECT_EQ(sizeof(kemo_Any), sizeof(Any));
}

// One row: a value, and which of the three target types must accept it.
struct Assignment
{
    const char* name;
    Any value;
    bool toLong;
    bool toDouble;
    bool toShort;
};

class KemoAssignmentTest : public testing::TestWithParam<Assignment>
{
};

TEST_P(KemoAssignmentTest, WidensOnlyWhereNoValueChanges)
{
    const Assignment& c = GetParam();
    // The start value differs from the 42 the numeric rows hold, so a refused get that still wrote
    // to its target would show.
    std::int32_t asLong = -7;
    double asDouble = -7;
    std::int16_t asShort = -7;
    EXPECT_EQ(c.toLong, c.value.get(asLong));
    EXPECT_EQ(c.toDouble, c.value.get(asDouble));
    EXPECT_EQ(c.toShort, c.value.get(asShort));
    // The value, or unchanged on refusal.
    EXPECT_EQ(c.toLong ? 42 : -7, asLong);
    EXPECT_EQ(c.toDouble ? 42 : -7, asDouble);
    EXPECT_EQ(c.toShort ? 42 : -7, asShort);
}

// The numeric rows all hold 42, which would fit every target, so the outcome depends on the type
// held and not on the number. An unsigned short is refused as a short although 42 fits. An
// unsigned long is refused as a long but accepted as a double, which holds any 32-bit integer
// exactly; a hyper may need more bits than a double has and is refused.
INSTANTIATE_TEST_SUITE_P(
    Values, KemoAssignmentTest,
    testing::Values(Assignment{"Byte", Any(std::int8_t(42)), true, true, true},
                    Assignment{"Short", Any(std::int16_t(42)), true, true, true},
                    Assignment{"UnsignedShort", Any(std::uint16_t(42)), true, true, false},
                    Assignment{"Long", Any(std::int32_t(42)), true, true, false},
                    Assignment{"UnsignedLong", Any(std::uint32_t(42)), false, true, false},
                    Assignment{"Hyper", Any(std::int64_t(42)), false, false, false},
                    Assignment{"Double", Any(42.0), false, true, false},
                    Assignment{"String", Any(UString(u"42")), false, false, false},
                    Assignment{"Void", Any(), false, false, false}),
    testsupport::ByName());

TEST(KemoModelTest, AnysKeepTheirValuesThroughCopiesAndMoves)
{
    beans::PropertyValue property{UString(u"URL"), 3, Any(UString(u"file:///x")), 1};
    Any big(property);
    Any small(std::int32_t(5));
    Any copy(big);
    Any moved(std::move(big));
    // What a move leaves behind is part of the model: an empty any.
    // NOLINTNEXTLINE(bugprone-use-after-move)
    EXPECT_FALSE(big.hasValue());
    // The target held a long until now; assignment replaces both its type and its value.
    small = moved;
    beans::PropertyValue out;
    ASSERT_TRUE(small.get(out));
    EXPECT_EQ(u"URL", out.Name.view());
    // The any nested inside the struct must survive the copy and the move as well. getOr would
    // give the empty fallback if it no longer held a string.
    EXPECT_EQ(u"file:///x", out.Value.getOr(UString()).view());
    EXPECT_TRUE(copy.get(out));
    // A copy on purpose: an any of an any is flattened.
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
    Any inner(copy);
    EXPECT_EQ(typeOf<beans::PropertyValue>(), Any(Any(inner)).getValueType());

    tzn::kemo::RuntimeException runtime;
    EXPECT_TRUE(Any(tzn::kemo::DeploymentException(u"deep")).get(runtime)); // a base from a derived
    EXPECT_EQ(u"deep", runtime.Message.view());
    tzn::kemo::DeploymentException deployment;
    // The reverse is refused: a base value cannot stand in for the derived type.
    EXPECT_FALSE(Any(tzn::kemo::RuntimeException(u"x")).get(deployment));
}

TEST(KemoModelTest, SequencesShareTheirElementsUntilOneChanges)
{
    Sequence<UString> first{UString(u"a"), UString(u"b")};
    Sequence<UString> second = first;
    // Equal element addresses show that copying a sequence copies no elements.
    EXPECT_EQ(first.begin(), second.begin());
    // getArray is the access for writing. It gives second its own elements before the assignment,
    // so first keeps "b".
    second.getArray()[1] = UString(u"c");
    EXPECT_NE(first.begin(), second.begin());
    EXPECT_EQ(u"b", first[1].view());
    EXPECT_EQ(u"c", second[1].view());
    EXPECT_EQ(0, Sequence<Any>().getLength());
    EXPECT_EQ(3, Sequence<std::int16_t>(3).getLength());
    // Elements made by length alone start at zero.
    EXPECT_EQ(0, Sequence<std::int16_t>(3)[2]);
}

// Implements two unrelated interfaces, so tests can query from one to the other. Reference
// counting, weak references and type information come from the helper base.
class Service : public kemopp::WeakImplHelper<lang::XServiceInfo, script::XTypeConverter>
{
public:
    // Counts the instances alive across the whole test program, so a Service left over from one
    // test would upset a check for zero in another.
    static inline int live = 0;
    Service() { ++live; }
    ~Service() override { --live; }
    UString getImplementationName() override { return u"test.Service"; }
    bool supportsService(const UString& name) override
    {
        // The qualification is needed: the member of the same name would otherwise hide the free
        // function. The names it accepts are those of getSupportedServiceNames.
        return kemopp::supportsService(this, name);
    }
    Sequence<UString> getSupportedServiceNames() override
    {
        return {UString(u"test.One"), UString(u"test.Two")};
    }
    Any convertTo(const Any& from, const Type&) override { return from; }
};

TEST(KemoModelTest, ImplementationHelperAnswersItsInterfacesAndTheirBases)
{
    Reference<lang::XServiceInfo> info(new Service);
    auto converter = Reference<script::XTypeConverter>::query(info);
    ASSERT_TRUE(converter.is());
    // Equality compares the objects and not the interface pointers, which have different types
    // here.
    EXPECT_TRUE(converter == info);
    // A query for an interface the object lacks gives an empty reference and does not throw.
    EXPECT_FALSE(Reference<script::XInvocation>::query(info).is());
    EXPECT_TRUE(Reference<tzn::kemo::XWeak>::query(converter).is());
    EXPECT_TRUE(info->supportsService(u"test.Two"));
    EXPECT_FALSE(info->supportsService(u"test.three"));

    auto provider = Reference<lang::XTypeProvider>::query(info);
    const Sequence<Type> types = provider->getTypes();
    // The two interfaces named as template arguments come first, in that order; the helper adds
    // the other two.
    ASSERT_EQ(4, types.getLength());
    EXPECT_EQ(typeOf<lang::XServiceInfo>(), types[0]);
    EXPECT_EQ(typeOf<script::XTypeConverter>(), types[1]);
    EXPECT_EQ(0, provider->getImplementationId().getLength());
}

TEST(KemoModelTest, WeakReferenceGivesTheObjectOnlyWhileItLives)
{
    Reference<lang::XServiceInfo> info(new Service);
    kemopp::WeakReference<lang::XServiceInfo> weak(info);
    // The reference made by weak.get() is a temporary that ends with this statement. Kept in a
    // variable, it would hold the object alive past the clear below.
    EXPECT_EQ(info.get(), weak.get().get());
    info.clear();
    EXPECT_EQ(0, Service::live);
    EXPECT_FALSE(weak.get().is());
}

TEST(KemoModelTest, AggregateSendsQueriesAndCountsToItsDelegator)
{
    // The raw pointer is kept only for the comparison below; the object's lifetime is tied to the
    // delegator that receives it.
    auto* inner = new kemopp::OWeakAggObject;
    Reference<script::XTypeConverter> outer(new kemotest::TestDelegator(inner));
    auto aggregate = Reference<tzn::kemo::XAggregation>::query(outer);
    EXPECT_EQ(static_cast<tzn::kemo::XAggregation*>(inner), aggregate.get());
    // Asked of the aggregate, the delegator's interface and identity are the delegator's.
    EXPECT_EQ(outer.get(), Reference<script::XTypeConverter>::query(aggregate).get());
    EXPECT_TRUE(aggregate == outer);
    // This reference is counted on the delegator, so the delegator would outlive the next line if
    // it were still held.
    aggregate.clear();
    outer.clear(); // the delegator and, with it, the aggregate go (ASan sees a leak otherwise)
}

TEST(KemoModelTest, ExceptionsCrossAsAnysWithTheirTypes)
{
    try
    {
        // The any's type decides which C++ exception is thrown, so a handler for the concrete type
        // catches it.
        kemopp::throwException(Any(connection::NoConnectException(u"refused")));
    }
    catch (const connection::NoConnectException& e)
    {
        EXPECT_EQ(u"refused", e.Message.view());
    }
    try
    {
        throw std::runtime_error("plain");
    }
    catch (...)
    {
        // currentException looks at the exception being handled, so it must be called inside the
        // handler. A standard exception arrives as a RuntimeException carrying its what() text.
        tzn::kemo::RuntimeException runtime;
        EXPECT_TRUE(kemopp::currentException().get(runtime));
        EXPECT_EQ(u"plain", runtime.Message.view());
    }
    // An any that holds no exception cannot be thrown as itself; a RuntimeException is thrown in
    // its place.
    EXPECT_THROW(kemopp::throwException(Any(std::int32_t(1))), tzn::kemo::RuntimeException);
    EXPECT_EQ(
        u"unsatisfied query for interface of type com.pelzeph.io.XInputStream!",
        UString::adopt(kemopp_unsatisfied_iquery_msg(typeOf<io::XInputStream>().get())).view());
}

TEST(KemoModelTest, ProcessContextMakesTheServicesRegisteredForTests)
{
    auto context = comphelper::getProcessComponentContext();
    // The factory runs when the service is asked for. Its cast picks the interface base through
    // which the object is handed over as XInterface.
    kemotest::setServiceForTest(
        u"test.Service", [](const auto&)
        { return Reference<XInterface>(static_cast<lang::XServiceInfo*>(new Service)); });
    kemotest::setContextValueForTest(u"/singletons/test", Any(std::int32_t(7)));
    auto made = context->getServiceManager()->createInstanceWithContext(u"test.Service", context);
    EXPECT_TRUE(Reference<lang::XServiceInfo>::query(made).is());
    // An unregistered name gives an empty reference, not an exception.
    EXPECT_FALSE(
        context->getServiceManager()->createInstanceWithContext(u"test.None", context).is());
    EXPECT_EQ(7, context->getValueByName(u"/singletons/test").getOr(std::int32_t(0)));
    // The context belongs to the whole process, so entries left in it would reach later tests. The
    // reference taken before the reset stays usable and sees both entries gone.
    kemotest::resetProcessContextForTest();
    EXPECT_FALSE(
        context->getServiceManager()->createInstanceWithContext(u"test.Service", context).is());
    EXPECT_FALSE(context->getValueByName(u"/singletons/test").hasValue());
}

struct UrlCase
{
    const char* name;
    std::u16string url;
    std::u16string connection; // empty: malformed
    std::u16string protocol;
    std::u16string object;
};

class KemoUrlTest : public testing::TestWithParam<UrlCase>
{
};

TEST_P(KemoUrlTest, ParsesOrNamesTheFault)
{
    const UrlCase& c = GetParam();
    // An empty connection can mark the malformed rows because no valid URL has one, as the
    // EmptyConnection row itself checks.
    if (c.connection.empty())
    {
        EXPECT_THROW(kemopp::KemoUrl(UString(c.url)), kemopp::MalformedKemoUrlException);
        return;
    }
    const kemopp::KemoUrl url{UString(c.url)};
    // A descriptor is the whole part with its parameters, such as
    // "socket,host=localhost,port=2002".
    EXPECT_EQ(c.connection, url.getConnection().getDescriptor().view());
    EXPECT_EQ(c.protocol, url.getProtocol().getDescriptor().view());
    EXPECT_EQ(c.object, url.getObjectName().view());
}

// A valid URL is the prefix, in any case, followed by exactly three parts separated by semicolons.
// Parameters need a value, and their keys are compared without regard to case, so host=a,HOST=b
// counts as a repeated key.
INSTANTIATE_TEST_SUITE_P(
    Urls, KemoUrlTest,
    testing::Values(UrlCase{"Plain", u"kemo:socket,host=localhost,port=2002;urp;Office.Context",
                            u"socket,host=localhost,port=2002", u"urp", u"Office.Context"},
                    UrlCase{"AnyCasePrefix", u"KEMO:pipe,name=x;urp,Negotiate=0;obj",
                            u"pipe,name=x", u"urp,Negotiate=0", u"obj"},
                    UrlCase{"OtherScheme", u"http:socket;urp;obj", u"", u"", u""},
                    UrlCase{"TwoParts", u"kemo:socket;urp", u"", u"", u""},
                    UrlCase{"FourParts", u"kemo:socket;urp;obj;more", u"", u"", u""},
                    UrlCase{"EmptyObject", u"kemo:socket;urp;", u"", u"", u""},
                    UrlCase{"BlankInObject", u"kemo:socket;urp;an obj", u"", u"", u""},
                    UrlCase{"EmptyConnection", u"kemo:;urp;obj", u"", u"", u""},
                    UrlCase{"ParameterWithoutValue", u"kemo:socket,host;urp;obj", u"", u"", u""},
                    UrlCase{"RepeatedKey", u"kemo:socket,host=a,HOST=b;urp;obj", u"", u"", u""}),
    testsupport::ByName());

} // namespace
