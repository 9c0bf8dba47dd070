// The logging purpose environment (log_kemo_kemo.so): one thread at a time inside, as in the
// unsafe environment, and every call through its mappings shown to a probe before and after it
// runs. The probe is where calls are traced; it hands what it saw to the runtime's tracer,
// which writes nothing (tests may install one).

#include "kemopp/source/UnsafeBridge/UnsafeBridge.hpp"
#include "kemopp/source/helper/purpenv/Purpenv.hpp"
#include "platform/kemo/kemo/trace.h"
#include "platform/kemo/kvt/textcvt.h"

#include <new>

namespace
{

class LogBridge : public UnsafeBridge
{
};

/// An 8-bit copy of the member's name; std::bad_alloc when there is no memory for it.
kvt::String memberName(const typelib_TypeDescription* member)
{
    kvt_String* name = nullptr;
    if (kvt_uString2String(&name, member->pTypeName->buffer, member->pTypeName->length,
                           KVT_TEXTENCODING_UTF8, KVT_FROMUNICODE_FLAGS_REPLACE) != 0)
        throw std::bad_alloc();
    return kvt::String::adopt(name);
}

void probe(bool pre, void* proxy, void*, typelib_TypeDescriptionReference* returnType,
           const typelib_MethodParameter* parameters, std::int32_t count,
           const typelib_TypeDescription* member, void* returnValue, void** arguments,
           kemo_Any** exception)
{
    const kvt::String name = memberName(member);
    kemo_CallTrace trace{pre,   proxy,  name.cStr(), returnType, parameters,
                         count, member, nullptr,     nullptr,    nullptr};
    if (pre)
        trace.arguments = arguments;
    else if (exception && *exception)
        trace.exceptionType = (*exception)->pType;
    else
        trace.returnValue = returnValue;
    kemo_traceCall(&trace);
}

} // namespace

KEMOPP_PURPOSE_ENVIRONMENT(new LogBridge, probe)
