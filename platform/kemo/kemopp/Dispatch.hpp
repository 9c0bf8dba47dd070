// The shape of a dispatched call (header only): what a binary dispatcher's member description
// asks of the return slot and the arguments. A method: its return type and parameters; an
// attribute read (a return slot is given): the attribute's type and no parameter; an attribute
// write (no return slot): no return type and one in parameter of the attribute's type.
#pragma once

#include "platform/kemo/kemo/binary.h"

#include <cstdint>

namespace kemopp
{

struct CallShape
{
    typelib_TypeDescriptionReference* returnType = nullptr; // null: none
    std::int32_t count = 0;
    const typelib_MethodParameter* parameters = nullptr;
    typelib_MethodParameter written{}; // an attribute write's parameter
    bool valid = false;                // a method or an attribute

    CallShape(const typelib_TypeDescription* member, bool hasReturnSlot)
    {
        if (member->eTypeClass == KEMO_TYPE_CLASS_INTERFACE_METHOD)
        {
            auto* method = reinterpret_cast<const typelib_InterfaceMethodTypeDescription*>(member);
            returnType = method->pReturnTypeRef;
            count = method->nParams;
            parameters = method->pParams;
            valid = true;
        }
        else if (member->eTypeClass == KEMO_TYPE_CLASS_INTERFACE_ATTRIBUTE)
        {
            auto* attribute =
                reinterpret_cast<const typelib_InterfaceAttributeTypeDescription*>(member);
            if (hasReturnSlot)
                returnType = attribute->pAttributeTypeRef;
            else
            {
                written = {attribute->aBase.pMemberName, attribute->pAttributeTypeRef, 1, 0};
                parameters = &written;
                count = 1;
            }
            valid = true;
        }
        if (returnType && returnType->eTypeClass == KEMO_TYPE_CLASS_VOID)
            returnType = nullptr;
    }
    CallShape(const CallShape&) = delete;
    CallShape& operator=(const CallShape&) = delete;
};

/// A member's position among all members of its interface.
inline std::int32_t positionOf(const typelib_TypeDescription* member)
{
    return reinterpret_cast<const typelib_InterfaceMemberTypeDescription*>(member)->nPosition;
}

} // namespace kemopp
