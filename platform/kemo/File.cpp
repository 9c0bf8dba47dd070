// Files named by URLs, their read-only mappings and folder listings (kvs/file.h), over POSIX.

#include "platform/kemo/kvs/file.h"
#include "platform/kemo/kvt/textcvt.h"

#include <Poco/Exception.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

// An open regular file, which owns its descriptor. kvs_openFile turns a URL into a path with
// localPath and makes this record; the size and mapping calls borrow fd, and kvs_closeFile ends
// both. Folders take another path: kvs_openDirectory reads the names at once,
// kvs_getNextDirectoryItem hands them out one by one, and kvs_getFileStatus turns an item into a
// name and a URL. The calls return 0 or an errno value. The records hold no lock, so threads that
// share one must order their calls.
struct kvs_File
{
    int fd;
};

struct kvs_Directory
{
    std::string path; // the folder's path, ending in "/"
    std::vector<std::string> names;
    // Index of the next name to hand out; it equals names.size() once the listing is exhausted.
    std::size_t next = 0;
};

// Holds copies of both strings, so an item stays usable after its folder has moved on or been
// closed.
struct kvs_DirectoryItem
{
    std::string path; // the folder's path, ending in "/"
    std::string name;
};

namespace
{

/// The local path that a file URL of this machine names, or none for any other URL.
std::optional<std::string> localPath(const kvt_uString* url)
{
    kvt_String* bytes = nullptr;
    // A null URL is converted as empty text, which has no "file" scheme and is therefore refused
    // below.
    if (kvt_uString2String(&bytes, url ? url->buffer : nullptr, url ? url->length : 0,
                           KVT_TEXTENCODING_UTF8, KVT_FROMUNICODE_FLAGS_REPLACE) != 0)
        return std::nullopt;
    const std::string text(bytes->buffer, static_cast<std::size_t>(bytes->length));
    kvt_string_release(bytes);

    try
    {
        const Poco::URI uri(text);
        // A file path has no use for a user, port, query or fragment, so a URL with one is refused
        // rather than opened with that part dropped.
        if (uri.getScheme() != "file" || !uri.getUserInfo().empty() || uri.getPort() != 0 ||
            !uri.getRawQuery().empty() || !uri.getFragment().empty())
            return std::nullopt;
        const std::string& host = uri.getHost();
        if (!host.empty() && Poco::icompare(host, "localhost") != 0)
            return std::nullopt;
        std::string path = uri.getPath();
        // Decoding can also produce a NUL: "/a%00b" would reach the system calls through c_str()
        // as "/a", a different file.
        if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos)
            return std::nullopt;
        return path;
    }
    catch (const Poco::Exception&)
    {
        return std::nullopt;
    }
}

/// A new UTF-16 record of UTF-8 `bytes`, or null when memory ran out.
kvt_uString* newText(const std::string& bytes)
{
    kvt_uString* text = nullptr;
    return kvt_string2UString(&text, bytes.data(), static_cast<std::int32_t>(bytes.size()),
                              KVT_TEXTENCODING_UTF8, KVT_TOUNICODE_FLAGS_REPLACE) == 0
               ? text
               : nullptr;
}

/// Puts `text` (null: memory ran out) into `field`, releasing what it held.
bool setField(kvt_uString*& field, kvt_uString* text)
{
    // The old record is released first, so the field must be initialised before its first use
    // here. On failure it is left null, not pointing at the released record.
    kvt_uString_release(field);
    field = text;
    return text != nullptr;
}

} // namespace

extern "C"
{

    KVBOV_API kvt_Result kvs_openFile(const kvt_uString* url, kvs_File** file,
                                      uint32_t flags) noexcept
    {
        if (!file || flags != KVS_OPEN_READ)
            return EINVAL;
        try
        {
            const std::optional<std::string> path = localPath(url);
            if (!path)
                return EINVAL;
            // The file's type is known only after opening, and opening a FIFO that has no writer
            // would block without O_NONBLOCK. O_CLOEXEC keeps the descriptor out of programs
            // started with exec.
            const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0)
                return errno;
            struct stat status
            {
            };
            int error = 0;
            // Asking the descriptor rather than the path checks the very file that was opened,
            // even if the path is replaced meanwhile. A folder needs its own test because a
            // read-only open of one succeeds.
            if (::fstat(fd, &status) != 0)
                error = errno;
            else if (S_ISDIR(status.st_mode))
                error = EISDIR;
            else if (!S_ISREG(status.st_mode))
                error = EINVAL;
            // The code was saved in `error` because close may overwrite errno.
            if (error != 0)
            {
                ::close(fd);
                return error;
            }
            *file = new kvs_File{fd};
            return 0;
        }
        catch (const std::bad_alloc&)
        {
            return ENOMEM;
        }
        catch (...)
        {
            return EINVAL;
        }
    }

    KVBOV_API kvt_Result kvs_getFileSize(kvs_File* file, uint64_t* size) noexcept
    {
        if (!file || !size)
            return EINVAL;
        struct stat status
        {
        };
        // The size is asked anew at each call, so it follows a file that grows or shrinks while
        // open.
        if (::fstat(file->fd, &status) != 0)
            return errno;
        *size = static_cast<uint64_t>(status.st_size);
        return 0;
    }

    KVBOV_API kvt_Result kvs_mapFile(kvs_File* file, void** address, uint64_t size, uint64_t offset,
                                     uint32_t flags) noexcept
    {
        if (!file || !address || size == 0 || flags != KVS_MAP_READONLY)
            return EINVAL;
        const long page = ::sysconf(_SC_PAGESIZE);
        // mmap takes only offsets that are multiples of the page size: with pages of 4096 bytes,
        // 8192 passes and 6000 is refused.
        if (page <= 0 || offset % static_cast<uint64_t>(page) != 0)
            return EINVAL;
        // Both values are narrowed for mmap, so those that size_t or a signed 64-bit offset cannot
        // hold are refused before the casts could change them.
        if (size > SIZE_MAX || offset > static_cast<uint64_t>(INT64_MAX))
            return EOVERFLOW;
        // The size is not compared with the file's length; callers keep to kvs_getFileSize, since
        // touching a page wholly past the end raises SIGBUS. The mapping does not depend on the
        // descriptor and lasts until it is unmapped, even after kvs_closeFile.
        void* mapped = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE,
                              file->fd, static_cast<off_t>(offset));
        // mmap reports failure with MAP_FAILED, which is not null. `*address` is written only on
        // success.
        if (mapped == MAP_FAILED)
            return errno;
        *address = mapped;
        return 0;
    }

    KVBOV_API kvt_Result kvs_unmapMappedFile(kvs_File* file, void* address, uint64_t size) noexcept
    {
        if (!file || !address || size == 0 || size > SIZE_MAX)
            return EINVAL;
        // The file keeps no list of its mappings, so the caller must pass back the address and
        // size it mapped.
        return ::munmap(address, static_cast<std::size_t>(size)) == 0 ? 0 : errno;
    }

    KVBOV_API kvt_Result kvs_closeFile(kvs_File* file) noexcept
    {
        if (!file)
            return EINVAL;
        // The result is taken before the delete, which could disturb errno. The record goes even
        // when close fails, so the handle must not be used or closed again.
        const int result = ::close(file->fd) == 0 ? 0 : errno;
        delete file;
        return result;
    }

    KVBOV_API kvt_Result kvs_openDirectory(const kvt_uString* url,
                                           kvs_Directory** directory) noexcept
    {
        if (!directory)
            return EINVAL;
        try
        {
            const std::optional<std::string> path = localPath(url);
            if (!path)
                return EINVAL;
            DIR* folder = ::opendir(path->c_str());
            if (!folder)
                return errno;
            // The closing slash lets an item's path be built by plain joining: "/tmp" becomes
            // "/tmp/", while "/" stays as it is.
            auto* opened = new kvs_Directory{path->ends_with('/') ? *path : *path + '/', {}, 0};
            while (const dirent* entry = ::readdir(folder))
            {
                const std::string name = entry->d_name;
                if (name != "." && name != "..")
                    opened->names.push_back(name);
            }
            ::closedir(folder);
            // readdir promises no order, so sorting makes listings repeatable. The order is by
            // bytes: "B" comes before "a".
            std::sort(opened->names.begin(), opened->names.end());
            *directory = opened;
            return 0;
        }
        catch (const std::bad_alloc&)
        {
            return ENOMEM;
        }
    }

    KVBOV_API kvt_Result kvs_getNextDirectoryItem(kvs_Directory* directory,
                                                  kvs_DirectoryItem** item, uint32_t) noexcept
    {
        if (!directory || !item)
            return EINVAL;
        // ENOENT marks the end of the listing; an empty folder gives it at the first call.
        if (directory->next >= directory->names.size())
            return ENOENT;
        try
        {
            *item = new kvs_DirectoryItem{directory->path, directory->names[directory->next]};
            // Advancing only after the item exists means that a call that ran out of memory can be
            // repeated without skipping a name.
            ++directory->next;
            return 0;
        }
        catch (const std::bad_alloc&)
        {
            return ENOMEM;
        }
    }

    KVBOV_API kvt_Result kvs_getFileStatus(kvs_DirectoryItem* item, kvs_FileStatus* status,
                                           uint32_t mask) noexcept
    {
        if (!item || !status)
            return EINVAL;
        // Cleared first so that, even after a failure, the bits name just the fields filled by
        // this call. Mask bits other than the two handled below are ignored and stay unset in the
        // answer.
        status->validFields = 0;
        try
        {
            if (mask & KVS_FILESTATUS_MASK_FILENAME)
            {
                if (!setField(status->fileName, newText(item->name)))
                    return ENOMEM;
                status->validFields |= KVS_FILESTATUS_MASK_FILENAME;
            }
            if (mask & KVS_FILESTATUS_MASK_FILEURL)
            {
                Poco::URI uri;
                uri.setScheme("file");
                uri.setPath(item->path + item->name);
                if (!setField(status->fileURL, newText(uri.toString())))
                    return ENOMEM;
                status->validFields |= KVS_FILESTATUS_MASK_FILEURL;
            }
            return 0;
        }
        catch (const std::bad_alloc&)
        {
            return ENOMEM;
        }
    }

    KVBOV_API kvt_Result kvs_releaseDirectoryItem(kvs_DirectoryItem* item) noexcept
    {
        if (!item)
            return EINVAL;
        delete item;
        return 0;
    }

    KVBOV_API kvt_Result kvs_closeDirectory(kvs_Directory* directory) noexcept
    {
        if (!directory)
            return EINVAL;
        delete directory;
        return 0;
    }

} // extern "C"
