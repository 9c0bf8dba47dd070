/*
 * The runtime's OS layer for files: opening a file named by its URL, its size, and read-only
 * mappings of it.
 *
 * Files are named by file URLs of this machine: "file:///path" or "file://localhost/path",
 * percent-encoded, with an absolute path and no query or fragment. Any other URL (another
 * scheme, another host, a relative path, a NUL byte in the decoded path) is refused with EINVAL.
 *
 * A `kvs_File` handle belongs to whoever opened it, until `kvs_closeFile`. One thread at a time
 * uses a handle. A mapping lives until `kvs_unmapMappedFile`, also after the file is closed.
 */
#ifndef TARVELDESK_PLATFORM_KEMO_KVS_FILE_H
#define TARVELDESK_PLATFORM_KEMO_KVS_FILE_H

#include "platform/kemo/kvt/ustring.h"

KVBOV_BEGIN_DECLS

typedef struct kvs_File kvs_File;

/* Open for reading; the only open mode of this runtime. */
#define KVS_OPEN_READ 0x1u
/* A read-only mapping; the only mapping of this runtime. */
#define KVS_MAP_READONLY 0x1u

/*
 * Opens the regular file that `url` (borrowed) names and puts its handle in `*file`.
 * EINVAL: file null, flags other than KVS_OPEN_READ, or a URL refused as above; EISDIR for a
 * folder; else the error of open(2) (ENOENT, EACCES, ...).
 */
KVBOV_API kvt_Result kvs_openFile(const kvt_uString* url, kvs_File** file,
                                  uint32_t flags) KVBOV_NOEXCEPT;

/* The file's size in bytes, in `*size`. EINVAL: a null argument; else the error of fstat(2). */
KVBOV_API kvt_Result kvs_getFileSize(kvs_File* file, uint64_t* size) KVBOV_NOEXCEPT;

/*
 * Maps `size` bytes of the file from `offset` (a multiple of the page size) read-only and puts
 * their address in `*address`. EINVAL: a null argument, size 0, an offset that is not a
 * multiple of the page size, or flags other than KVS_MAP_READONLY; EOVERFLOW: size or offset
 * beyond the address space; else the error of mmap(2).
 */
KVBOV_API kvt_Result kvs_mapFile(kvs_File* file, void** address, uint64_t size, uint64_t offset,
                                 uint32_t flags) KVBOV_NOEXCEPT;

/*
 * Ends a mapping that kvs_mapFile made with this address and size. EINVAL: file or address
 * null, or size 0; else the error of munmap(2).
 */
KVBOV_API kvt_Result kvs_unmapMappedFile(kvs_File* file, void* address,
                                         uint64_t size) KVBOV_NOEXCEPT;

/* Closes the file and frees the handle. EINVAL: file null; else the error of close(2), after
 * which the handle is freed all the same. */
KVBOV_API kvt_Result kvs_closeFile(kvs_File* file) KVBOV_NOEXCEPT;

KVBOV_END_DECLS

#endif /* TARVELDESK_PLATFORM_KEMO_KVS_FILE_H */
