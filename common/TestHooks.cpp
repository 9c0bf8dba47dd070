/*
 * Keeps an unset hook registry, so get() returns null, and supplies defaults: invokeDocumentHook()
 * answers false for a null hook and otherwise passes on the hook's own answer.
 */
#include "common/TestHooks.hpp"

UnitWSDInterface::~UnitWSDInterface() = default;

UnitBase** UnitBase::GlobalArray = nullptr;
std::int64_t UnitBase::GlobalIndex = -1;

UnitBase::~UnitBase() = default;

UnitBase* UnitBase::get()
{
    if (GlobalArray == nullptr || GlobalIndex < 0)
        return nullptr;
    return GlobalArray[GlobalIndex];
}

bool UnitBase::invokeDocumentHook(UnitBase* hook, std::string_view message)
{
    return hook != nullptr && hook->filterDocumentMessage(message);
}

bool UnitBase::filterDocumentMessage(std::string_view /*message*/)
{
    return false;
}
