// The unsafe purpose environment (unsafe_kemo_kemo.so): its two entries for the runtime.

#include "kemopp/source/UnsafeBridge/UnsafeBridge.hpp"
#include "kemopp/source/helper/purpenv/Purpenv.hpp"

KEMOPP_PURPOSE_ENVIRONMENT(new UnsafeBridge, nullptr)
