/*
 * The runtime's OS layer for files: opening a file named by its URL, its size, read-only
 * mappings of it, and the listing of a folder.
 *
 * Files are named by file URLs of this machine: "file:///path" or "file://localhost/path",
 * percent-encoded, with an absolute path and no query or fragment. Any other URL (another
 * scheme, another host, a relative path, a NUL byte in the decoded path) is refused with EINVAL.
 *
 * A `kvs_File` handle belongs to whoever opened it, until `kvs_closeFile`. One thread at a time
 * uses a handle. A mapping lives until `kvs_unmapMappedFile`, also after the file is closed.
 * Folder and item handles follow the same rules, until `kvs_closeDirectory` and
 * `kvs_releaseDirectoryItem`; an item may outlive its folder.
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

typedef struct kvs_Directory kvs_Directory;
typedef struct kvs_DirectoryItem kvs_DirectoryItem;

/* The fields of a file status. */
#define KVS_FILESTATUS_MASK_FILENAME 0x100u
#define KVS_FILESTATUS_MASK_FILEURL 0x200u

/*
 * What kvs_getFileStatus tells of an item: `validFields` has the mask bit of each field it
 * filled. The strings are the caller's (null when not filled), to release with
 * kvt_uString_release; a call releases what the fields held before, so one status may be
 * reused. Zero it before its first use.
 */
typedef struct kvs_FileStatus
{
    uint32_t validFields;
    kvt_uString* fileName; /* the item's name in its folder */
    kvt_uString* fileURL;  /* the item's file URL */
} kvs_FileStatus;

/*
 * Opens the folder that `url` (borrowed) names and puts its handle in `*directory`. The folder
 * is read at once: its items come in the byte order of their names (UTF-8), without "." and
 * "..", so that a listing is the same on every run. EINVAL: directory null or a URL refused as
 * above; ENOTDIR for a file; else the error of opendir(3) (ENOENT, EACCES, ...); ENOMEM.
 */
KVBOV_API kvt_Result kvs_openDirectory(const kvt_uString* url,
                                       kvs_Directory** directory) KVBOV_NOEXCEPT;

/*
 * The folder's next item in `*item` (the caller's, until kvs_releaseDirectoryItem); `hint` is
 * not used. ENOENT after the last item; EINVAL: a null argument; ENOMEM.
 */
KVBOV_API kvt_Result kvs_getNextDirectoryItem(kvs_Directory* directory, kvs_DirectoryItem** item,
                                              uint32_t hint) KVBOV_NOEXCEPT;

/*
 * Fills the fields of `status` that `mask` asks for and that this runtime knows (the name and
 * the URL). EINVAL: a null argument; ENOMEM.
 */
KVBOV_API kvt_Result kvs_getFileStatus(kvs_DirectoryItem* item, kvs_FileStatus* status,
                                       uint32_t mask) KVBOV_NOEXCEPT;

/* Frees an item. EINVAL: item null. */
KVBOV_API kvt_Result kvs_releaseDirectoryItem(kvs_DirectoryItem* item) KVBOV_NOEXCEPT;

/* Frees a folder handle. EINVAL: directory null. */
KVBOV_API kvt_Result kvs_closeDirectory(kvs_Directory* directory) KVBOV_NOEXCEPT;

KVBOV_END_DECLS

#endif /* TARVELDESK_PLATFORM_KEMO_KVS_FILE_H */
