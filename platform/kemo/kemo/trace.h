/*
 * The runtime's call tracing: what a tracing purpose environment saw of one call through its
 * proxies. The runtime writes nothing itself; a tracer installed for tests
 * (KemoTestControl.hpp) sees each trace on the calling thread. Everything is borrowed for the
 * call.
 */
#ifndef TARVELDESK_PLATFORM_KEMO_KEMO_TRACE_H
#define TARVELDESK_PLATFORM_KEMO_KEMO_TRACE_H

#include "platform/kemo/kemo/binary.h"

KVBOV_BEGIN_DECLS

typedef struct kemo_CallTrace
{
    kemo_Bool pre; /* before the call, or after it */
    void* proxy;
    const char* memberName; /* 8-bit */
    typelib_TypeDescriptionReference* returnType;
    const typelib_MethodParameter* parameters;
    int32_t count;
    const typelib_TypeDescription* member;
    void** arguments;                                /* before the call */
    void* returnValue;                               /* after it, without exception */
    typelib_TypeDescriptionReference* exceptionType; /* after it, with one */
} kemo_CallTrace;

KVBOV_API void kemo_traceCall(const kemo_CallTrace* trace) KVBOV_NOEXCEPT;

KVBOV_END_DECLS

#endif /* TARVELDESK_PLATFORM_KEMO_KEMO_TRACE_H */
