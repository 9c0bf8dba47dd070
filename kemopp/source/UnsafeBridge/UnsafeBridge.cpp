// The unsafe purpose environment (unsafe_kemo_kemo.so): its two entries for the runtime.

#include "kemopp/source/UnsafeBridge/UnsafeBridge.hpp"
#include "kemopp/source/helper/purpenv/Purpenv.hpp"

extern "C"
{

    PURPENV_API void kemo_initEnvironment(_kemo_Environment* env) noexcept
    {
        kemopp::helper::purpenv::Environment_initWithEnterable(env, new UnsafeBridge);
    }

    PURPENV_API void kemo_ext_getMapping(_kemo_Mapping** mapping, _kemo_Environment* from,
                                         _kemo_Environment* to) noexcept
    {
        kemopp::helper::purpenv::createMapping(mapping, from, to);
    }

} // extern "C"
