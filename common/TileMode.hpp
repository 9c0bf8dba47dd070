/* The byte order of rendered pixel buffers. The engine's kit header (a C interface that includes
 * nothing of ours) defines the same type under the same guard. */
#pragma once

#ifndef TVKIT_TILEMODE_DEFINED
#define TVKIT_TILEMODE_DEFINED
typedef enum
{
    TVKIT_TILEMODE_RGBA = 0,
    TVKIT_TILEMODE_BGRA = 1
} TVKitTileMode;
#endif
