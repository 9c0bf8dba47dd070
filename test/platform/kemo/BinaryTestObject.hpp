// A binary object of the test interfaces, written against the binary form alone (header only),
// for tests of mappings and environments: XTestObject2 with its base, counting its references
// and calls.
//
//   combine(in, inout, out, inout count): returns in + inout; inout doubles; out = "out";
//     count + 1; a negative `in` raises tzn.kemo.RuntimeException "negative" instead
//   echo(object): returns object
//   fail(message): raises tzn.kemo.RuntimeException with that message
//   Name: an attribute; extra(): 7
//
// Threads: calls from any thread; the counts are atomic.
#pragma once

#include "platform/kemo/kemo/environment.h"
#include "platform/kemo/kemopp/Dispatch.hpp"
#include "platform/kemo/kvt/UString.hpp"

#include <atomic>
#include <cstring>
#include <functional>

namespace kemotest
{

inline std::u16string_view viewOf(const kvt_uString* text)
{
    return text ? std::u16string_view(text->buffer, static_cast<std::size_t>(text->length))
                : std::u16string_view();
}

inline typelib_TypeDescriptionReference* typeNamed(std::u16string_view name)
{
    typelib_TypeDescriptionReference* type = nullptr;
    typelib_typedescriptionreference_getByName(&type, kvt::UString(name).get());
    return type;
}

inline typelib_InterfaceTypeDescription* interfaceNamed(std::u16string_view name)
{
    return reinterpret_cast<typelib_InterfaceTypeDescription*>(typeNamed(name)->pType);
}

/// The member of `interface` at position `position` among all its members.
inline const typelib_TypeDescription* memberAt(std::u16string_view interface, int position)
{
    return interfaceNamed(interface)->ppAllMembers[position];
}

struct BinaryTestObject
{
    kemo_Interface binary{acquireEntry, releaseEntry, dispatchEntry};
    std::atomic<int> count{1};
    std::atomic<int> calls{0};
    std::atomic<void*> firstArgument{nullptr}; // the slot of the last call's first argument
    std::atomic<void*> lastEchoed{nullptr};
    std::atomic<bool> destroyed{false};
    kvt::UString name;
    /// Runs inside each call of combine, when set (on the calling thread).
    std::function<void()> duringCombine;

    kemo_Interface* get() { return &binary; }

    static BinaryTestObject* self(kemo_Interface* interface)
    {
        return reinterpret_cast<BinaryTestObject*>(interface);
    }
    static void acquireEntry(kemo_Interface* interface) { ++self(interface)->count; }
    static void releaseEntry(kemo_Interface* interface)
    {
        if (--self(interface)->count == 0)
            self(interface)->destroyed = true; // the test owns the memory
    }

    static void raise(kemo_Any* exception, std::u16string_view message)
    {
        // tzn.kemo.RuntimeException: Message, Context.
        struct
        {
            kvt_uString* message;
            void* context;
        } value{kvt::UString(message).detach(), nullptr};
        kemo_type_any_construct(exception, &value, typeNamed(u"tzn.kemo.RuntimeException"),
                                nullptr);
        kvt_uString_release(value.message);
    }

    static void dispatchEntry(kemo_Interface* interface, const typelib_TypeDescription* member,
                              void* result, void** arguments, kemo_Any** exception)
    {
        BinaryTestObject* object = self(interface);
        ++object->calls;
        object->firstArgument = arguments[0];
        kemo_Any* raised = *exception;
        *exception = nullptr;
        switch (kemopp::positionOf(member))
        {
        case 0:
        {
            auto* type = *static_cast<typelib_TypeDescriptionReference**>(arguments[0]);
            const bool mine = typelib_typedescriptionreference_isAssignableFrom(
                type, typeNamed(u"com.pelzeph.test.XTestObject2"));
            if (mine)
                acquireEntry(interface);
            kemo_Interface* answer = mine ? interface : nullptr;
            kemo_type_any_construct(static_cast<kemo_Any*>(result), mine ? &answer : nullptr,
                                    mine ? type : typeNamed(u"void"), nullptr);
            kemo_type_destructData(&answer, typeNamed(u"tzn.kemo.XInterface"), nullptr);
            break;
        }
        case 1:
            acquireEntry(interface);
            break;
        case 2:
            releaseEntry(interface);
            break;
        case 3:
        {
            if (object->duringCombine)
                object->duringCombine();
            const std::int32_t in = *static_cast<std::int32_t*>(arguments[0]);
            if (in < 0)
            {
                raise(raised, u"negative");
                *exception = raised;
                break;
            }
            double& inOut = *static_cast<double*>(arguments[1]);
            *static_cast<double*>(result) = in + inOut;
            inOut *= 2;
            *static_cast<kvt_uString**>(arguments[2]) = kvt::UString(u"out").detach();
            *static_cast<std::int32_t*>(arguments[3]) += 1;
            break;
        }
        case 4:
        {
            void* echoed = *static_cast<void**>(arguments[0]);
            object->lastEchoed = echoed;
            if (echoed)
                static_cast<kemo_Interface*>(echoed)->acquire(static_cast<kemo_Interface*>(echoed));
            *static_cast<void**>(result) = echoed;
            break;
        }
        case 5:
            raise(raised, viewOf(*static_cast<kvt_uString**>(arguments[0])));
            *exception = raised;
            break;
        case 6:
            if (result)
                *static_cast<kvt_uString**>(result) = kvt::UString(object->name).detach();
            else
                object->name = kvt::UString(viewOf(*static_cast<kvt_uString**>(arguments[0])));
            break;
        default:
            *static_cast<std::int32_t*>(result) = 7;
        }
    }
};

/// One call of the test interface's combine through a binary dispatcher, with argument slots
/// of its own: in 2, in-out 1.5, count 0 unless the test sets others.
struct CombineCall
{
    std::int32_t in = 2;
    double inOut = 1.5;
    kvt_uString* out = nullptr;
    std::int32_t count = 0;
    double result = 0;
    void* arguments[4] = {&in, &inOut, &out, &count};
    kemo_Any thrown{};
    kemo_Any* exception = nullptr; // &thrown after a call that raised

    CombineCall() = default;
    CombineCall(const CombineCall&) = delete;
    CombineCall& operator=(const CombineCall&) = delete;
    ~CombineCall() { clear(); }

    /// Calls combine; true when it raised nothing.
    bool run(kemo_Interface* interface)
    {
        clear();
        exception = &thrown;
        interface->pDispatcher(interface, memberAt(u"com.pelzeph.test.XTestObject", 3), &result,
                               arguments, &exception);
        return exception == nullptr;
    }
    std::u16string_view thrownType() const { return viewOf(thrown.pType->pTypeName); }

private:
    void clear()
    {
        kvt_uString_release(out);
        out = nullptr;
        if (exception)
            kemo_any_destruct(&thrown, nullptr);
        exception = nullptr;
    }
};

} // namespace kemotest
