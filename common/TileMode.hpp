/* The byte order of rendered pixel buffers (the engine's kit header takes it from here). */
#pragma once

typedef enum
{
    TVKIT_TILEMODE_RGBA = 0,
    TVKIT_TILEMODE_BGRA = 1
} TVKitTileMode;
