// The component URL resolver (kuresolverov.so) over the recording connection doubles, and the
// naming service (namingserviceov.so).

#include "platform/kemo/KemoTestControl.hpp"
#include "platform/kemo/api/Bridge.hpp"

#include "test/platform/kemo/ComponentLibrary.hpp"

#include <gtest/gtest.h>

namespace
{

using kemopp::Reference;
using kvt::UString;
using namespace com::pelzeph;
using tzn::kemo::XInterface;

/// A plain object of the tests.
class Remote : public kemopp::WeakImplHelper<connection::XConnection>
{
public:
    static inline int live = 0;
    Remote() { ++live; }
    ~Remote() override { --live; }
    UString getDescription() override { return u"remote"; }
};

struct ResolverFixture : testing::Test
{
    Reference<bridge::XKemoUrlResolver> resolver;
    Reference<XInterface> remote{static_cast<connection::XConnection*>(new Remote)};

    void SetUp() override
    {
        kemotest::installRemoteDoublesForTest(
            {kemotest::RemoteBehaviour::Connect::Succeed, remote});
        resolver = Reference<bridge::XKemoUrlResolver>::query(kemotest::createComponent(
            "kuresolverov", "remotebridges_ResolverImpl_get_implementation"));
        ASSERT_TRUE(resolver.is());
    }
    void TearDown() override
    {
        resolver.clear();
        kemotest::resetProcessContextForTest();
        kemotest::installRemoteDoublesForTest({}); // lets go of the remote object
        kemotest::resetProcessContextForTest();
    }
};

using KemoUrlResolverTest = ResolverFixture;

TEST_F(KemoUrlResolverTest, ResolvesOverANamelessBridgeWithoutInstanceProvider)
{
    auto info = Reference<lang::XServiceInfo>::query(resolver);
    EXPECT_EQ(u"com.pelzeph.comp.bridge.KemoUrlResolver", info->getImplementationName().view());
    EXPECT_TRUE(info->supportsService(u"com.pelzeph.bridge.KemoUrlResolver"));

    const auto object =
        resolver->resolve(u"kemo:socket,host=localhost,port=2002;urp;Office.Context");
    EXPECT_TRUE(object == remote);
    const kemotest::RemoteRecord record = kemotest::remoteRecordForTest();
    EXPECT_EQ((std::vector<std::u16string>{u"socket,host=localhost,port=2002"}), record.connects);
    ASSERT_EQ(1u, record.bridges.size());
    EXPECT_EQ(u"", record.bridges[0].name);
    EXPECT_EQ(u"urp", record.bridges[0].protocol);
    EXPECT_EQ(u"socket,host=localhost,port=2002", record.bridges[0].connection);
    EXPECT_FALSE(record.bridges[0].instanceProvider);
    EXPECT_EQ((std::vector<std::u16string>{u"Office.Context"}), record.bridges[0].instances);
}

TEST_F(KemoUrlResolverTest, AMalformedUrlIsAConnectionSetupFailureWithTheParsersMessage)
{
    try
    {
        resolver->resolve(u"kemo:socket;urp");
        ADD_FAILURE() << "no exception";
    }
    catch (const connection::ConnectionSetupException& e)
    {
        EXPECT_EQ(u"KEMO URL does not have three parts separated by \";\"", e.Message.view());
        EXPECT_FALSE(e.Context.is());
    }
    EXPECT_TRUE(kemotest::remoteRecordForTest().connects.empty());
}

TEST_F(KemoUrlResolverTest, TheConnectorsFailuresPassUnchanged)
{
    kemotest::installRemoteDoublesForTest({kemotest::RemoteBehaviour::Connect::NoConnect, remote});
    EXPECT_THROW(resolver->resolve(u"kemo:pipe,name=x;urp;obj"), connection::NoConnectException);
    kemotest::installRemoteDoublesForTest({kemotest::RemoteBehaviour::Connect::SetupFails, remote});
    EXPECT_THROW(resolver->resolve(u"kemo:pipe,name=x;urp;obj"),
                 connection::ConnectionSetupException);
    EXPECT_TRUE(kemotest::remoteRecordForTest().bridges.empty());
}

TEST_F(KemoUrlResolverTest, AMissingOrFailingBridgeFactoryIsADeploymentFailure)
{
    const std::u16string missing = u"component context fails to supply service "
                                   u"com.pelzeph.bridge.BridgeFactory of type "
                                   u"com.pelzeph.bridge.XBridgeFactory2";
    kemotest::setServiceForTest(u"com.pelzeph.bridge.BridgeFactory", {});
    try
    {
        resolver->resolve(u"kemo:pipe,name=x;urp;obj");
        ADD_FAILURE() << "no exception";
    }
    catch (const tzn::kemo::DeploymentException& e)
    {
        EXPECT_EQ(missing, e.Message.view());
        EXPECT_TRUE(e.Context == comphelper::getProcessComponentContext());
    }
    kemotest::setServiceForTest(u"com.pelzeph.bridge.BridgeFactory",
                                [](const auto&) -> Reference<XInterface>
                                { throw tzn::kemo::Exception(u"broken"); });
    try
    {
        resolver->resolve(u"kemo:pipe,name=x;urp;obj");
        ADD_FAILURE() << "no exception";
    }
    catch (const tzn::kemo::DeploymentException& e)
    {
        EXPECT_EQ(missing + u": broken", e.Message.view());
    }
    kemotest::setServiceForTest(u"com.pelzeph.bridge.BridgeFactory",
                                [](const auto&) -> Reference<XInterface>
                                { throw lang::IllegalArgumentException(u"runtime"); });
    EXPECT_THROW(resolver->resolve(u"kemo:pipe,name=x;urp;obj"), lang::IllegalArgumentException);
}

struct NamingFixture : testing::Test
{
    Reference<tzn::kemo::XNamingService> make()
    {
        return Reference<tzn::kemo::XNamingService>::query(kemotest::createComponent(
            "namingserviceov", "stoc_NamingService_Impl_get_implementation"));
    }
};

using NamingServiceTest = NamingFixture;

TEST_F(NamingServiceTest, RegistersLooksUpReplacesAndRevokesByExactName)
{
    auto names = make();
    ASSERT_TRUE(names.is());
    EXPECT_EQ(u"tzn.comp.stoc.NamingService",
              Reference<lang::XServiceInfo>::query(names)->getImplementationName().view());
    EXPECT_FALSE(names->getRegisteredObject(u"never").is());

    Reference<XInterface> first(static_cast<connection::XConnection*>(new Remote));
    Reference<XInterface> second(static_cast<connection::XConnection*>(new Remote));
    names->registerObject(u"Desktop", first);
    EXPECT_EQ(first.get(), names->getRegisteredObject(u"Desktop").get());
    EXPECT_FALSE(names->getRegisteredObject(u"desktop").is()); // case matters
    names->registerObject(u"Desktop", second);
    first.clear();
    EXPECT_EQ(1, Remote::live); // the first was released when the second replaced it
    EXPECT_EQ(second.get(), names->getRegisteredObject(u"Desktop").get());
    names->revokeObject(u"unknown");
    names->revokeObject(u"Desktop");
    EXPECT_FALSE(names->getRegisteredObject(u"Desktop").is());
    names->registerObject(u"Empty", {});
    EXPECT_FALSE(names->getRegisteredObject(u"Empty").is());

    names->registerObject(u"Kept", second);
    second.clear();
    EXPECT_EQ(1, Remote::live);
    names.clear(); // releases what it holds
    EXPECT_EQ(0, Remote::live);
}

TEST_F(NamingServiceTest, EveryInstanceHasItsOwnDirectory)
{
    auto one = make();
    auto two = make();
    Reference<XInterface> object(static_cast<connection::XConnection*>(new Remote));
    one->registerObject(u"x", object);
    EXPECT_FALSE(two->getRegisteredObject(u"x").is());
}

} // namespace
