// Environments and mappings of the component runtime: environments by name, the object
// registry's rules, calls into a plain environment, the table of registered mappings, and the
// native glue in both directions (calls, values in and out, exceptions, identity, lifetimes).

#include "platform/kemo/api/Test.hpp"
#include "platform/kemo/kemopp/Implementation.hpp"

#include "test/platform/kemo/BinaryTestObject.hpp"

#include <gtest/gtest.h>

namespace
{

using com::pelzeph::test::XTestObject;
using kemopp::Any;
using kemopp::Reference;
using kemopp::typeOf;
using kemotest::BinaryTestObject;
using kemotest::memberAt;
using kvt::UString;
using tzn::kemo::XInterface;

constexpr const char16_t* TestObject = u"com.pelzeph.test.XTestObject";

/// An environment acquired for the test, released at its end.
struct Env
{
    _kemo_Environment* env = nullptr;
    explicit Env(std::u16string_view name, void* context = nullptr)
    {
        // The temporary string lives until the call returns, so its pointer is good for this call
        // only.
        kemo_getEnvironment(&env, UString(name).get(), context);
    }
    ~Env()
    {
        if (env)
            env->release(env);
    }
    _kemo_ExtEnvironment* registry() const { return env->pExtEnv; }
};

TEST(KemoEnvironmentTest, EnvironmentsAreFoundByNameAndContext)
{
    const Env kemo(u"kemo");
    const Env again(u"kemo");
    const Env native(u"mscx");
    // Only the address of this variable matters: it is the context that sets the environment apart
    // from the one with the same name and no context.
    int context = 0;
    const Env own(u"kemo", &context);
    ASSERT_NE(nullptr, kemo.env);
    EXPECT_EQ(kemo.env, again.env);
    EXPECT_NE(kemo.env, native.env);
    EXPECT_NE(kemo.env, own.env);
    EXPECT_EQ(u"mscx", kemotest::viewOf(native.env->pTypeName));
    // The message takes six characters of each name. That stays inside the shortest ones, "kemo:"
    // and "other", which have five characters and a terminator.
    for (const char16_t* bad : {u"kemo:Bad", u"kemo:../x", u"kemo:", u"other", u"kemo:nosuch"})
        EXPECT_EQ(nullptr, Env(bad).env) << std::string(bad, bad + 6);
}

TEST(KemoEnvironmentTest, LastReleaseEndsAnEnvironmentAndItsRegistrations)
{
    int context = 0;
    BinaryTestObject object;
    // A plain pointer instead of an Env, because the test itself gives up the last reference
    // halfway through.
    _kemo_Environment* env = nullptr;
    kemo_getEnvironment(&env, UString(u"kemo").get(), &context);
    void* registered = object.get();
    const UString oid(u"oid");
    env->pExtEnv->registerInterface(env->pExtEnv, &registered, const_cast<kvt_uString*>(oid.get()),
                                    kemotest::interfaceNamed(TestObject));
    // One reference is the test's own and the other belongs to the registry.
    EXPECT_EQ(2, object.count.load());
    // Taken while the environment is alive, so that its memory outlasts the last hard reference
    // and the pointer can still be handed to `harden`.
    env->acquireWeak(env);
    // The temporary Env gives its reference back at the end of the statement, so the release below
    // is still the last one.
    EXPECT_EQ(env, Env(u"kemo", &context).env);

    env->release(env);
    EXPECT_EQ(1, object.count.load()); // released with the registry
    // Starts as the environment's address, so that null afterwards can only come from `harden`
    // clearing it.
    _kemo_Environment* hard = env;
    env->harden(&hard, env);
    EXPECT_EQ(nullptr, hard); // ended, while the weak reference keeps its memory
    // The same name and context now give a new environment. Comparing addresses is meaningful
    // because the weak reference still holds the old memory, so it cannot have been reused.
    EXPECT_NE(env, Env(u"kemo", &context).env);
    env->releaseWeak(env);
}

// The registry takes a plain function pointer, so the count has to be static. It is not reset, and
// the totals expected below count from 0.
struct FreedProxies
{
    static inline int freed = 0;
    // Counts only and frees nothing, because the proxies of the test are objects on its stack.
    static void free(_kemo_ExtEnvironment*, void*) { ++freed; }
};

TEST(KemoEnvironmentTest, RegistryHoldsInterfacesCountsRegistrationsAndFreesProxies)
{
    int context = 0;
    const Env env(u"kemo", &context);
    _kemo_ExtEnvironment* registry = env.registry();
    auto* derived = kemotest::interfaceNamed(u"com.pelzeph.test.XTestObject2");
    auto* base = kemotest::interfaceNamed(u"tzn.kemo.XInterface");
    UString oid(u"object");
    auto* id = const_cast<kvt_uString*>(oid.get());

    BinaryTestObject object;
    // Registration takes the address of a pointer since it may put another interface there, as it
    // does for the second proxy below.
    void* slot = object.get();
    registry->registerInterface(registry, &slot, id, derived);
    registry->registerInterface(registry, &slot, id, derived);
    EXPECT_EQ(2, object.count.load()); // held once, registered twice

    // A lookup for a base type finds the derived registration.
    void* found = nullptr;
    registry->getRegisteredInterface(registry, &found, id, base);
    EXPECT_EQ(object.get(), found);
    // The lookup handed out a reference of its own. If it were kept, the counts expected after the
    // revocations would be one too high.
    registry->releaseInterface(registry, found);

    kvt_uString* known = nullptr;
    registry->getObjectIdentifier(registry, &known, object.get());
    EXPECT_EQ(u"object", kemotest::viewOf(known));
    // Two registrations need two revocations: after the first the registry still holds the object,
    // and only the second brings the count from 2 back to 1.
    registry->revokeInterface(registry, object.get());
    EXPECT_EQ(2, object.count.load());
    registry->revokeInterface(registry, object.get());
    EXPECT_EQ(1, object.count.load());
    // With no registration left, the name "object" is forgotten and an identifier is made for the
    // object, ending in the environment's name.
    registry->getObjectIdentifier(registry, &known, object.get()); // computed now
    EXPECT_NE(u"object", kemotest::viewOf(known));
    EXPECT_TRUE(kemotest::viewOf(known).ends_with(u";kemo"));
    kvt_uString_release(known);

    // A second proxy for a taken identifier and type is freed; the same proxy again counts.
    BinaryTestObject first;
    BinaryTestObject second;
    void* proxy = first.get();
    registry->registerProxyInterface(registry, &proxy, FreedProxies::free, id, derived);
    EXPECT_EQ(1, first.count.load()); // proxies are not held
    proxy = first.get();
    // The same proxy for the same identifier and type adds a registration but no reference, so the
    // count of `first` is still 1.
    registry->registerProxyInterface(registry, &proxy, FreedProxies::free, id, derived);
    void* other = second.get();
    // The identifier and type are taken by `first`, so `second` goes to the free function, and the
    // slot comes back with `first` and a new reference to it: its count goes from 1 to 2.
    registry->registerProxyInterface(registry, &other, FreedProxies::free, id, derived);
    EXPECT_EQ(first.get(), other);
    EXPECT_EQ(2, first.count.load());
    EXPECT_EQ(1, FreedProxies::freed);
    registry->releaseInterface(registry, other);
    // The refused attempt with `second` added no registration, so `first` has two. This revocation
    // frees nothing, and the next one calls the free function.
    registry->revokeInterface(registry, first.get());
    EXPECT_EQ(1, FreedProxies::freed);
    registry->revokeInterface(registry, first.get());
    EXPECT_EQ(2, FreedProxies::freed);
    // `found` still holds the pointer from the earlier lookup, so null here shows that a lookup
    // without a match overwrites the slot.
    registry->getRegisteredInterface(registry, &found, id, derived);
    EXPECT_EQ(nullptr, found);
}

TEST(KemoEnvironmentTest, InvokeInAPlainEnvironmentRunsTheCalleeAtOnce)
{
    const Env env(u"kemo");
    // Lives on the test's stack and is read right after the call, so the callee must have finished
    // by the time the call returns.
    int result = 0;
    kemo_Environment_invoke(
        env.env,
        [](va_list* arguments)
        {
            // Arguments come out in the order they were passed, so the pointer has to be taken
            // first. The two numbers may be read in either order, which C++ leaves open between
            // the operands of a sum.
            int* out = va_arg(*arguments, int*);
            *out = va_arg(*arguments, int) + va_arg(*arguments, int);
        },
        &result, 40, 2);
    EXPECT_EQ(42, result);
}

struct FakeMapping
{
    // Must stay the first member: `self` casts the address of the mapping back to the whole
    // object. The three functions count acquires, count releases, and map nothing.
    _kemo_Mapping mapping{[](_kemo_Mapping* m) { ++self(m)->count; },
                          [](_kemo_Mapping* m) { --self(m)->count; },
                          [](_kemo_Mapping*, void**, void*, typelib_InterfaceTypeDescription*) {}};
    // Begins with the reference that the test itself holds.
    int count = 1;
    bool freed = false;
    static FakeMapping* self(_kemo_Mapping* m) { return reinterpret_cast<FakeMapping*>(m); }
    // Only sets a flag, since the object lives on the stack, so the test can still look at it
    // after it was freed.
    static void free(_kemo_Mapping* m) { self(m)->freed = true; }
};

TEST(KemoEnvironmentTest, RegisteredMappingsAreSharedUntilTheirLastRevocation)
{
    int context = 0;
    const Env from(u"kemo", &context);
    const Env to(u"mscx", &context);
    const UString purpose(u"test");
    FakeMapping first;
    FakeMapping second;
    _kemo_Mapping* slot = &first.mapping;
    kemo_registerMapping(&slot, FakeMapping::free, from.env, to.env, purpose.get());
    slot = &second.mapping;
    kemo_registerMapping(&slot, FakeMapping::free, from.env, to.env, purpose.get());
    // The environments and the purpose are already taken, so the second mapping is freed at once
    // and the slot is turned to the first. The caller gets a reference with it, hence a count of
    // 2.
    EXPECT_EQ(&first.mapping, slot);
    EXPECT_TRUE(second.freed);
    EXPECT_EQ(2, first.count);
    slot = &first.mapping; // registered again (as a mapping revived from 0 is)
    kemo_registerMapping(&slot, FakeMapping::free, from.env, to.env, purpose.get());

    _kemo_Mapping* found = nullptr;
    kemo_getMapping(&found, from.env, to.env, purpose.get());
    EXPECT_EQ(&first.mapping, found);
    // The purpose is part of the key. Null does not match "test", and the slot that held the first
    // mapping is cleared.
    kemo_getMapping(&found, from.env, to.env, nullptr); // no mapping without the purpose
    EXPECT_EQ(nullptr, found);
    // Of the three registrations only the two with `first` count, so this revocation leaves one
    // and the mapping can still be found.
    kemo_revokeMapping(&first.mapping);
    EXPECT_FALSE(first.freed);
    kemo_getMapping(&found, from.env, to.env, purpose.get());
    EXPECT_EQ(&first.mapping, found);
    // Gives back the reference from the last lookup; the lookup itself does not add a
    // registration, so one more revocation is enough to free the mapping.
    found->release(found);
    kemo_revokeMapping(&first.mapping);
    EXPECT_TRUE(first.freed);
}

/// A native test object.
class NativeTestObject : public kemopp::WeakImplHelper<XTestObject>
{
public:
    // Each argument changes in its own way, so that swapped or lost values show. For 20, 1 and 5
    // the caller gets 40 back, with 1.5, "native" and 6 in the other arguments.
    double combine(std::int32_t in, double& inOut, UString& out, std::int32_t& count) override
    {
        out = UString(u"native");
        ++count;
        inOut += 0.5;
        return in * 2;
    }
    Reference<XInterface> echo(const Reference<XInterface>& object) override { return object; }
    void fail(const UString& message) override
    {
        // A declared exception type with the caller's message, so the test can check that the type
        // survives the crossing to the binary side.
        throw com::pelzeph::lang::IllegalArgumentException(message);
    }
    UString getName() override { return _name; }
    void setName(const UString& name) override { _name = name; }

private:
    UString _name;
};

// Holds a mapping for each direction between the native and the binary environment. The destructor
// calls through both pointers, so both lookups have to succeed.
struct Mappings
{
    _kemo_Mapping* toBinary = nullptr;
    _kemo_Mapping* toNative = nullptr;
    Mappings()
    {
        kemo_getMappingByName(&toBinary, UString(u"mscx").get(), UString(u"kemo").get(), nullptr);
        kemo_getMappingByName(&toNative, UString(u"kemo").get(), UString(u"mscx").get(), nullptr);
    }
    ~Mappings()
    {
        toBinary->release(toBinary);
        toNative->release(toNative);
    }
};

TEST(KemoEnvironmentTest, NativeObjectsCrossAsStubsAndComeBackAsThemselves)
{
    const Mappings mappings;
    ASSERT_NE(nullptr, mappings.toBinary);
    Reference<XTestObject> native(new NativeTestObject);
    auto* type = kemotest::interfaceNamed(TestObject);

    void* stub = nullptr;
    mappings.toBinary->mapInterface(mappings.toBinary, &stub, native.get(), type);
    ASSERT_NE(nullptr, stub);
    void* same = nullptr;
    mappings.toBinary->mapInterface(mappings.toBinary, &same, native.get(), type);
    // Mapping an object again gives its existing stub with one more reference, which is returned
    // at once. The first reference is kept in `stub` until the end of the test.
    EXPECT_EQ(stub, same);
    static_cast<kemo_Interface*>(same)->release(static_cast<kemo_Interface*>(same));

    // A call through the stub's dispatcher: in, in-out, out and in-out arguments.
    auto* binary = static_cast<kemo_Interface*>(stub);
    kemotest::CombineCall call;
    call.in = 20;
    call.inOut = 1;
    call.count = 5;
    ASSERT_TRUE(call.run(binary));
    EXPECT_EQ(40, call.result);
    EXPECT_EQ(1.5, call.inOut);
    EXPECT_EQ(u"native", kemotest::viewOf(call.out));
    EXPECT_EQ(6, call.count);

    // A native exception arrives in the exception slot with its type.
    UString message(u"no");
    // The dispatcher takes the address of each argument's value, not the value itself.
    void* failArguments[] = {&message};
    // Uninitialised until the callee builds the exception in it, so it may be read and destructed
    // only once the check below has shown that `exception` still points here.
    kemo_Any thrown;
    kemo_Any* exception = &thrown;
    // Member 5 is `fail`: the three methods of XInterface come first, then `combine` at 3 and
    // `echo` at 4. It returns nothing, so there is no address for a result.
    binary->pDispatcher(binary, memberAt(TestObject, 5), nullptr, failArguments, &exception);
    ASSERT_EQ(&thrown, exception);
    EXPECT_EQ(u"com.pelzeph.lang.IllegalArgumentException",
              kemotest::viewOf(thrown.pType->pTypeName));
    kemo_any_destruct(&thrown, nullptr);

    void* back = nullptr;
    // The way back finds the original object and does not wrap the stub in a proxy. The pointer
    // comes back as the object's XInterface, so the comparison needs that cast.
    mappings.toNative->mapInterface(mappings.toNative, &back, stub, type);
    EXPECT_EQ(static_cast<XInterface*>(native.get()), back);
    // The mapping handed out a reference to the native object, apart from the one that `native`
    // holds.
    kemopp_release(back);
    binary->release(binary);
}

TEST(KemoEnvironmentTest, BinaryObjectsCrossAsCppProxies)
{
    const Mappings mappings;
    BinaryTestObject object;
    auto* type = kemotest::interfaceNamed(TestObject);
    {
        void* mapped = nullptr;
        mappings.toNative->mapInterface(mappings.toNative, &mapped, object.get(), type);
        ASSERT_NE(nullptr, mapped);
        // The untyped pointer stands for an XInterface, so it must be cast to that type before
        // going down to XTestObject. `adopt` takes over the reference that the mapping gave;
        // acquiring another would leave the final count too high.
        auto proxy = Reference<XTestObject>::adopt(
            static_cast<XTestObject*>(static_cast<XInterface*>(mapped)));

        double inOut = 1.5;
        UString out(u"old");
        std::int32_t count = 1;
        // The binary object computes other values than NativeTestObject, which would return 4 and
        // leave 2 in `inOut`. Getting 3.5 and 3 shows that the call reached the binary side.
        EXPECT_EQ(3.5, proxy->combine(2, inOut, out, count));
        EXPECT_EQ(3, inOut);
        EXPECT_EQ(u"out", out.view());
        EXPECT_EQ(2, count);

        proxy->setName(u"named");
        EXPECT_EQ(u"named", proxy->getName().view());
        try
        {
            proxy->fail(u"broken");
            // Without this line the test would pass even if the call returned normally.
            ADD_FAILURE() << "no exception";
        }
        catch (const tzn::kemo::RuntimeException& e)
        {
            EXPECT_EQ(u"broken", e.Message.view());
        }

        // An interface argument crosses to the binary side and back as itself.
        Reference<XInterface> native(static_cast<XTestObject*>(new NativeTestObject));
        // The argument is mapped to the binary side and the result mapped back. Both mappings keep
        // identity, so the very same pointer returns and not a proxy around a stub.
        EXPECT_EQ(native.get(), proxy->echo(native).get());
        // Queries go to the binary object; its identity is one proxy.
        EXPECT_TRUE(Reference<XInterface>::query(proxy) == proxy);
        // The binary object does not offer this interface; the query then gives an empty reference
        // and no exception.
        EXPECT_FALSE(Reference<com::pelzeph::lang::XServiceInfo>::query(proxy).is());
    }
    // Checked outside the block, because the proxy and the references taken for it are released
    // only when the block ends.
    EXPECT_EQ(1, object.count.load()); // every reference the proxies took is back
}

} // namespace
