/*
 * The runtime's bootstrap values and their macros in texts such as "$BRAND_BASE_DIR/share".
 *
 * This runtime knows one value, BRAND_BASE_DIR: the file URL of the installation folder (the
 * folder that holds the runtime library), without a final "/". Tests may set it and others
 * (KemoTestControl.hpp).
 */
#ifndef TARVELDESK_PLATFORM_KEMO_KVT_BOOTSTRAP_H
#define TARVELDESK_PLATFORM_KEMO_KVT_BOOTSTRAP_H

#include "platform/kemo/kvt/ustring.h"

KVBOV_BEGIN_DECLS

/*
 * A new record: `text` with each "$NAME" (letters, digits and '_') and "${NAME}" replaced by
 * the value of NAME, empty for a name without one; a backslash before a '$' or another
 * backslash keeps that character.
 * EINVAL: result null; ENOMEM.
 */
KVBOV_API kvt_Result kvt_bootstrap_expandMacros(kvt_uString** result,
                                                const kvt_uString* text) KVBOV_NOEXCEPT;

KVBOV_END_DECLS

#endif /* TARVELDESK_PLATFORM_KEMO_KVT_BOOTSTRAP_H */
