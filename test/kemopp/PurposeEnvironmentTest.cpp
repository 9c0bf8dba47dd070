// The purpose-environment helper (purpenvhelperov.so): the Base that takes over an environment
// record (its counts, the restored record, registry operations run inside, the Enterable
// forwarded) and the mapping with its purpose proxies (the registry finds the proxy again,
// values pass through or are mapped, exceptions, revival, the probe).

#include "kemopp/source/helper/purpenv/Purpenv.hpp"

#include "test/platform/kemo/BinaryTestObject.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace
{

using kemotest::BinaryTestObject;
using kemotest::interfaceNamed;
using kemotest::memberAt;
using kvt::UString;
namespace purpenv = kemopp::helper::purpenv;

// The objects here are registered and mapped under this interface type. memberAt() picks its
// methods by index, so a changed member order would send the calls below to other methods.
constexpr const char16_t* TestObject = u"com.pelzeph.test.XTestObject";

/// The purpose Enterable of the tests: counts what reaches it.
class CountingEnterable : public kemopp::Enterable
{
public:
    // Lives in the test and not in the Enterable, because the Base destroys the Enterable at its
    // last release and the tests read `destroyed` after that.
    struct Counts
    {
        int enter = 0, leave = 0, callInto = 0, callOut = 0, isValid = 0, destroyed = 0;
    };
    explicit CountingEnterable(Counts& counts) : _counts(counts) {}
    ~CountingEnterable() override { ++_counts.destroyed; }
    void enter() override { ++_counts.enter; }
    void leave() override { ++_counts.leave; }
    void callInto(kemo_EnvCallee* callee, va_list* arguments) override
    {
        // Counting alone would not do: the registry operation itself arrives as the callee, so it
        // has to be run here for the record to see it.
        ++_counts.callInto;
        callee(arguments);
    }
    void callOut(kemo_EnvCallee* callee, va_list* arguments) override
    {
        ++_counts.callOut;
        callee(arguments);
    }
    bool isValid(kvt_uString** reason) override
    {
        // The text is handed over with its reference, so whoever asked has to release it.
        ++_counts.isValid;
        *reason = UString(u"counted").detach();
        return true;
    }

private:
    Counts& _counts;
};

/// A record as the runtime would make it, with counting entries.
struct FakeRecord
{
    // Has to stay the first member: pExtEnv points to it, and of() casts that pointer straight
    // back to the whole FakeRecord.
    _kemo_ExtEnvironment ext{};
    int acquires = 0, releases = 0, hardens = 0, weak = 0, proxies = 0;
    kvt_uString* seenOid = nullptr;
    std::int32_t oidCountInCall = 0;

    static FakeRecord* of(_kemo_Environment* env)
    {
        return reinterpret_cast<FakeRecord*>(env->pExtEnv);
    }

    // The entries are plain C function pointers, so the lambdas capture nothing and reach their
    // counters through of(). The braces on `ext` leave the entries not set here null.
    FakeRecord()
    {
        _kemo_Environment& env = ext.aBase;
        env.pExtEnv = &ext;
        env.acquire = [](_kemo_Environment* e) { ++of(e)->acquires; };
        env.release = [](_kemo_Environment* e) { ++of(e)->releases; };
        env.harden = [](_kemo_Environment** hard, _kemo_Environment* e)
        {
            ++of(e)->hardens;
            *hard = e;
        };
        env.acquireWeak = [](_kemo_Environment* e) { ++of(e)->weak; };
        env.releaseWeak = [](_kemo_Environment* e) { --of(e)->weak; };
        ext.registerProxyInterface = [](_kemo_ExtEnvironment* r, void**, kemo_freeProxyFunc*,
                                        kvt_uString* oid, typelib_InterfaceTypeDescription*)
        {
            FakeRecord* self = of(&r->aBase);
            ++self->proxies;
            self->seenOid = oid;
            // Read during the call, because a reference held only for the call is gone again by
            // the time the test could look.
            self->oidCountInCall = static_cast<std::int32_t>(oid->refCount);
        };
    }
    _kemo_Environment* env() { return &ext.aBase; }
};

// With n = 3 the Base starts at 1, goes up to 4 and comes back to 1 in the loop, so the Enterable
// must still be alive; the fourth release ends it. The record sees 3 acquires but 4 releases,
// since the initial reference came with the record and was not acquired through it.
TEST(PurposeEnvironmentTest, BaseCountsTheRecordsReferencesAndRestoresItAtTheLast)
{
    FakeRecord record;
    // Copied before the Base takes over, as the comparisons at the end need the entries that it
    // replaces.
    const _kemo_Environment original = *record.env();
    CountingEnterable::Counts counts;
    purpenv::Environment_initWithEnterable(record.env(), new CountingEnterable(counts));
    _kemo_Environment* env = record.env();
    ASSERT_NE(nullptr, env->pReserved);
    EXPECT_NE(original.release, env->release);

    constexpr int n = 3;
    for (int i = 0; i < n; ++i)
        env->acquire(env);
    env->acquireWeak(env);
    env->releaseWeak(env); // weak references do not count
    for (int i = 0; i < n; ++i)
    {
        env->release(env);
        EXPECT_EQ(0, counts.destroyed);
    }
    EXPECT_EQ(n, record.acquires);
    EXPECT_EQ(n, record.releases);
    env->release(env); // the initial reference: the last
    EXPECT_EQ(1, counts.destroyed);
    EXPECT_EQ(n + 1, record.releases);
    EXPECT_EQ(nullptr, env->pReserved);
    EXPECT_EQ(original.acquire, env->acquire);
    EXPECT_EQ(original.release, env->release);
    EXPECT_EQ(original.harden, env->harden);
    EXPECT_EQ(original.acquireWeak, env->acquireWeak);
    EXPECT_EQ(original.releaseWeak, env->releaseWeak);
}

TEST(PurposeEnvironmentTest, HardenAddsAReference)
{
    FakeRecord record;
    CountingEnterable::Counts counts;
    purpenv::Environment_initWithEnterable(record.env(), new CountingEnterable(counts));
    _kemo_Environment* env = record.env();
    _kemo_Environment* hard = nullptr;
    // Takes the count from 1 to 2, so the first release below must leave the Enterable alive and
    // the second must destroy it. A harden that was only passed on to the record would end the
    // Base one release too early.
    env->harden(&hard, env);
    EXPECT_EQ(env, hard);
    EXPECT_EQ(1, record.hardens);
    env->release(env);
    EXPECT_EQ(0, counts.destroyed);
    env->release(env);
    EXPECT_EQ(1, counts.destroyed);
}

TEST(PurposeEnvironmentTest, RegistryOperationsRunInsideAndTheEnterableIsThePurposes)
{
    FakeRecord record;
    CountingEnterable::Counts counts;
    purpenv::Environment_initWithEnterable(record.env(), new CountingEnterable(counts));
    _kemo_Environment* env = record.env();

    UString oid(u"object");
    const std::int32_t before = static_cast<std::int32_t>(oid.get()->refCount);
    void* proxy = nullptr;
    // Goes through the entry that the Base put into the record. It takes a reference to the
    // identifier, runs the record's own entry by way of the Enterable's callInto, and then gives
    // the reference back, which is why the count is one higher inside the call only.
    env->pExtEnv->registerProxyInterface(env->pExtEnv, &proxy, nullptr,
                                         const_cast<kvt_uString*>(oid.get()),
                                         interfaceNamed(TestObject));
    EXPECT_EQ(1, record.proxies);
    EXPECT_EQ(oid.get(), record.seenOid);
    EXPECT_EQ(before + 1, record.oidCountInCall); // held for the call
    EXPECT_EQ(before, static_cast<std::int32_t>(oid.get()->refCount));
    EXPECT_EQ(1, counts.callInto);

    // The Base keeps the Enterable in pReserved. The C functions called on it must end in the
    // overrides of CountingEnterable, one count for each call.
    auto* enterable = static_cast<kemo_Enterable*>(env->pReserved);
    kemo_Enterable_enter(enterable);
    kemo_Enterable_leave(enterable);
    kvt_uString* reason = nullptr;
    EXPECT_TRUE(kemo_Enterable_isValid(enterable, &reason));
    EXPECT_EQ(u"counted", kemotest::viewOf(reason));
    kvt_uString_release(reason);
    EXPECT_EQ(1, counts.enter);
    EXPECT_EQ(1, counts.leave);
    EXPECT_EQ(1, counts.isValid);
    // Destroys the Enterable while `counts` still exists, which its destructor writes to.
    env->release(env);
}

/// What the probe of a mapping saw.
struct Probed
{
    // The three vectors grow together: the same index in each describes the same run of the probe,
    // and one traced call adds two entries, before and after.
    std::vector<bool> pre;
    std::vector<const typelib_TypeDescription*> members;
    std::vector<void**> arguments;

    static void probe(bool pre, void*, void* context, typelib_TypeDescriptionReference*,
                      const typelib_MethodParameter*, std::int32_t,
                      const typelib_TypeDescription* member, void*, void** arguments, kemo_Any**)
    {
        // The context is the pointer given to createMapping, here the fixture's own `probed`.
        auto* self = static_cast<Probed*>(context);
        self->pre.push_back(pre);
        self->members.push_back(member);
        self->arguments.push_back(arguments);
    }
};

/// An object of the unsafe purpose environment, mapped to the plain binary environment.
struct MappedFixture : testing::Test
{
    _kemo_Environment* purpose = nullptr;
    _kemo_Environment* plain = nullptr;
    _kemo_Mapping* mapping = nullptr;
    BinaryTestObject object;
    Probed probed;
    typelib_InterfaceTypeDescription* type = interfaceNamed(TestObject);

    void SetUp() override
    {
        kemo_getEnvironment(&purpose, UString(u"kemo:unsafe").get(), nullptr);
        kemo_getEnvironment(&plain, UString(u"kemo").get(), nullptr);
        ASSERT_NE(nullptr, purpose) << "unsafe_kemo_kemo.so did not load";
    }
    void TearDown() override
    {
        // The mapping goes before the two environments it connects, and the object's count is read
        // last, when nothing that could still hold a reference is left. A test that made no
        // mapping has null here.
        if (mapping)
            mapping->release(mapping);
        plain->release(plain);
        purpose->release(purpose);
        EXPECT_EQ(1, object.count.load()); // every reference the proxies took is back
    }
    void makeMapping(bool withProbe)
    {
        // The context is passed in both cases; without a probe nothing writes to it, so `probed`
        // stays empty.
        purpenv::createMapping(&mapping, purpose, plain, withProbe ? Probed::probe : nullptr,
                               &probed);
        ASSERT_NE(nullptr, mapping);
    }
    kemo_Interface* map()
    {
        // The slot starts out null, as mapInterface releases what it finds there. The proxy comes
        // back with a reference that the caller has to release.
        void* proxy = nullptr;
        mapping->mapInterface(mapping, &proxy, object.get(), type);
        return static_cast<kemo_Interface*>(proxy);
    }
};

using PurposeMappingTest = MappedFixture;

TEST_F(PurposeMappingTest, MappingNothingEmptiesTheSlotAndTheSameObjectGivesTheSameProxy)
{
    makeMapping(false);
    kemo_Interface* proxy = map();
    ASSERT_NE(nullptr, proxy);
    EXPECT_NE(object.get(), proxy);
    EXPECT_EQ(proxy, map());
    // Two references are open here, one from each map(). This gives back the first; the second is
    // given back by mapInterface when it empties the slot below. TearDown would notice a reference
    // left over.
    proxy->release(proxy);
    void* slot = proxy;
    mapping->mapInterface(mapping, &slot, nullptr, type);
    EXPECT_EQ(nullptr, slot);
    EXPECT_TRUE(probed.pre.empty()); // no probe unless given
}

TEST_F(PurposeMappingTest, PlainValuesPassStraightThroughAndInterfacesAreMapped)
{
    makeMapping(true);
    kemo_Interface* proxy = map();
    kemotest::CombineCall call;
    // Mapping the object may already have run the probe, so the record is emptied to hold just the
    // one call.
    probed = {};
    EXPECT_TRUE(call.run(proxy));
    EXPECT_EQ(3.5, call.result);
    EXPECT_EQ(3, call.inOut);
    EXPECT_EQ(u"out", kemotest::viewOf(call.out));
    EXPECT_EQ(1, call.count);
    EXPECT_EQ(&call.in, object.firstArgument.load()); // the caller's own slots
    EXPECT_EQ((std::vector<bool>{true, false}), probed.pre);
    EXPECT_EQ(probed.arguments[0], probed.arguments[1]);

    // An interface argument reaches the object as a mapped copy, and comes back as itself.
    BinaryTestObject other;
    // The object lives in the other environment, so an interface cannot be passed as it is: the
    // argument is mapped into a scratch slot, and the returned proxy is mapped back to the
    // interface it stands for.
    void* given = other.get();
    void* echoArguments[] = {&given};
    void* echoed = nullptr;
    kemo_Any thrown;
    kemo_Any* exception = &thrown;
    proxy->pDispatcher(proxy, memberAt(TestObject, 4), &echoed, echoArguments, &exception);
    EXPECT_EQ(nullptr, exception);
    EXPECT_NE(&given, object.firstArgument.load()); // a scratch slot
    EXPECT_NE(given, object.lastEchoed.load());     // a proxy of it in the object's environment
    EXPECT_EQ(other.get(), echoed);
    // The result carries a reference of its own. Once it is released `other` must be back at 1,
    // which shows that the proxy made for the argument is gone too.
    static_cast<kemo_Interface*>(echoed)->release(static_cast<kemo_Interface*>(echoed));
    proxy->release(proxy);
    EXPECT_EQ(1, other.count.load());
}

TEST_F(PurposeMappingTest, AnExceptionLeavesOutArgumentsAndTheResultUntouched)
{
    makeMapping(false);
    kemo_Interface* proxy = map();
    kemotest::CombineCall call;
    // The negative value makes the object throw. Count and result are preset to 4 and 9 because a
    // successful call gives 1 and 3.5, so a value written back despite the exception would show.
    call.in = -1;
    call.count = 4;
    call.result = 9;
    ASSERT_FALSE(call.run(proxy));
    EXPECT_EQ(u"tzn.kemo.RuntimeException", call.thrownType());
    EXPECT_EQ(u"negative", kemotest::viewOf(*static_cast<kvt_uString**>(call.thrown.pData)));
    EXPECT_EQ(9, call.result);
    EXPECT_EQ(1.5, call.inOut);
    EXPECT_EQ(nullptr, call.out);
    EXPECT_EQ(4, call.count);

    // An attribute write is one in argument and no result.
    UString name(u"written");
    void* nameArguments[] = {&name}; // a UString is laid out as its record pointer
    kemo_Any thrown;
    kemo_Any* exception = &thrown;
    proxy->pDispatcher(proxy, memberAt(TestObject, 6), nullptr, nameArguments, &exception);
    EXPECT_EQ(nullptr, exception);
    EXPECT_EQ(u"written", object.name.view());
    proxy->release(proxy);
}

TEST_F(PurposeMappingTest, AProxyRevivedBeforeItsRegistryFreedItIsRegisteredAgain)
{
    makeMapping(true);
    kemo_Interface* proxy = map();
    _kemo_ExtEnvironment* registry = plain->pExtEnv;
    kvt_uString* oid = nullptr;
    registry->getObjectIdentifier(registry, &oid, proxy);
    // A second registration stands for a finder that got the proxy just before its count fell.
    void* again = proxy;
    // From here the proxy is registered twice. The release takes that to one, the look-up brings
    // the proxy back and makes it two, and the next release leaves one again, so the second
    // look-up still succeeds. If the revived proxy did not register again, that release would use
    // up the test's own registration. The final revoke removes the last one.
    registry->registerProxyInterface(registry, &again, nullptr, oid, type);
    proxy->release(proxy); // count 0: revoked once; the other registration keeps it
    void* found = nullptr;
    registry->getRegisteredInterface(registry, &found, oid, type);
    EXPECT_EQ(proxy, found); // count 1 again: registered again
    proxy->release(proxy);
    found = nullptr;
    registry->getRegisteredInterface(registry, &found, oid, type);
    EXPECT_EQ(proxy, found);
    proxy->release(proxy);
    found = nullptr;
    registry->revokeInterface(registry, proxy); // the test's registration: frees it
    registry->getRegisteredInterface(registry, &found, oid, type);
    EXPECT_EQ(nullptr, found);
    kvt_uString_release(oid);
    // The probe saw the proxy's own acquires and releases, each before and after.
    EXPECT_EQ(memberAt(u"tzn.kemo.XInterface", 2), probed.members.back());
    // An odd number would mean a call seen before it ran but not after, or the other way round.
    EXPECT_EQ(0u, probed.pre.size() % 2);
}

} // namespace
