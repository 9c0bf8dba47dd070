// What the runtime's own sources share: the process's two base environments and the mappings
// between them. Inside the library only.
#pragma once

#include "platform/kemo/kemo/environment.h"

namespace kvbov
{

/// "kemo" and "mscx" for the process, made on first use and kept to the end (not acquired).
_kemo_Environment* binaryEnvironment() noexcept;
_kemo_Environment* nativeEnvironment() noexcept;

/// The mappings between them (static: their counts do nothing).
_kemo_Mapping* nativeToBinary() noexcept;
_kemo_Mapping* binaryToNative() noexcept;

} // namespace kvbov
