/* The byte order of rendered pixel buffers: what the engine's getTileMode answers (its kit header,
 * a C interface that includes nothing of ours, passes it as an int). */
#pragma once

typedef enum
{
    TVKIT_TILEMODE_RGBA = 0,
    TVKIT_TILEMODE_BGRA = 1
} TVKitTileMode;
