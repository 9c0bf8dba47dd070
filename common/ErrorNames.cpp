// Symbolic names of error codes for log and exception texts: the host's
// errno values, and the Windows error codes and HRESULTs that the shell's
// platform stand-ins report. The tables are plain data, searched in order.

#include <cerrno>
#include <cstdio>

#include "common/Util.hpp"

namespace Util
{

namespace
{

// The code type is a parameter because errno values are signed while the Windows codes are
// unsigned 32-bit numbers. `name` points at a string literal, so a pointer handed out by findName
// stays valid for the whole run.
template <typename T> struct NamedCode
{
    T code;
    const char* name;
};

// clang-format off
constexpr NamedCode<std::uint32_t> Win32ErrorNames[] = {
    { 0, "ERROR_SUCCESS" },
    { 1, "ERROR_INVALID_FUNCTION" },
    { 2, "ERROR_FILE_NOT_FOUND" },
    { 3, "ERROR_PATH_NOT_FOUND" },
    { 4, "ERROR_TOO_MANY_OPEN_FILES" },
    { 5, "ERROR_ACCESS_DENIED" },
    { 6, "ERROR_INVALID_HANDLE" },
    { 8, "ERROR_NOT_ENOUGH_MEMORY" },
    { 13, "ERROR_INVALID_DATA" },
    { 14, "ERROR_OUTOFMEMORY" },
    { 15, "ERROR_INVALID_DRIVE" },
    { 19, "ERROR_WRITE_PROTECT" },
    { 21, "ERROR_NOT_READY" },
    { 32, "ERROR_SHARING_VIOLATION" },
    { 33, "ERROR_LOCK_VIOLATION" },
    { 50, "ERROR_NOT_SUPPORTED" },
    { 53, "ERROR_BAD_NETPATH" },
    { 65, "ERROR_NETWORK_ACCESS_DENIED" },
    { 67, "ERROR_BAD_NET_NAME" },
    { 80, "ERROR_FILE_EXISTS" },
    { 87, "ERROR_INVALID_PARAMETER" },
    { 112, "ERROR_DISK_FULL" },
    { 122, "ERROR_INSUFFICIENT_BUFFER" },
    { 123, "ERROR_INVALID_NAME" },
    { 183, "ERROR_ALREADY_EXISTS" },
    { 193, "ERROR_BAD_EXE_FORMAT" },
    { 206, "ERROR_FILENAME_EXCED_RANGE" },
    { 234, "ERROR_MORE_DATA" },
    { 267, "ERROR_DIRECTORY" },
    { 740, "ERROR_ELEVATION_REQUIRED" },
    { 1326, "ERROR_LOGON_FAILURE" },
    { 1400, "ERROR_INVALID_WINDOW_HANDLE" },
    { 1401, "ERROR_INVALID_MENU_HANDLE" },
    { 1406, "ERROR_TLW_WITH_WSCHILD" },
    { 1407, "ERROR_CANNOT_FIND_WND_CLASS" },
    { 1411, "ERROR_CLASS_DOES_NOT_EXIST" },
    { 1418, "ERROR_CLIPBOARD_NOT_OPEN" },
    { 1450, "ERROR_NO_SYSTEM_RESOURCES" },
    { 1460, "ERROR_TIMEOUT" },
    { 1816, "ERROR_NOT_ENOUGH_QUOTA" },
    { 2002, "ERROR_INVALID_WINDOW_STYLE" },
    { 5023, "ERROR_INVALID_STATE" },
};

// The values are unsigned since failure codes have the top bit set. Entries of the form 0x8007xxxx
// are listed here so that they win over the Win32 rule in getHResultName: 0x80070005 is reported
// as "E_ACCESSDENIED", not as a wrapped "ERROR_ACCESS_DENIED".
constexpr NamedCode<std::uint32_t> HResultNames[] = {
    { 0x00000000, "S_OK" },
    { 0x00000001, "S_FALSE" },
    { 0x8000000A, "E_PENDING" },
    { 0x80004001, "E_NOTIMPL" },
    { 0x80004002, "E_NOINTERFACE" },
    { 0x80004003, "E_POINTER" },
    { 0x80004004, "E_ABORT" },
    { 0x80004005, "E_FAIL" },
    { 0x8000FFFF, "E_UNEXPECTED" },
    { 0x80010108, "RPC_E_DISCONNECTED" },
    { 0x8001010E, "RPC_E_WRONG_THREAD" },
    { 0x80040101, "DRAGDROP_E_ALREADYREGISTERED" },
    { 0x80040102, "DRAGDROP_E_INVALIDHWND" },
    { 0x800401F0, "CO_E_NOTINITIALIZED" },
    { 0x80070005, "E_ACCESSDENIED" },
    { 0x80070006, "E_HANDLE" },
    { 0x8007000E, "E_OUTOFMEMORY" },
    { 0x80070057, "E_INVALIDARG" },
};

// Where two names share a value on this platform (EWOULDBLOCK with EAGAIN,
// ENOTSUP with EOPNOTSUPP) only the first is listed, so it is the one given.
#define TV_ERRNO(NAME) { NAME, #NAME }
// The values come from the host's own headers, so the numbers may differ between platforms while
// the names stay right. The "#" operator takes the argument before macro expansion, which is why
// the text is "EPERM" and not its number.
constexpr NamedCode<int> ErrnoNames[] = {
    TV_ERRNO(EPERM),
    TV_ERRNO(ENOENT),
    TV_ERRNO(ESRCH),
    TV_ERRNO(EINTR),
    TV_ERRNO(EIO),
    TV_ERRNO(ENXIO),
    TV_ERRNO(E2BIG),
    TV_ERRNO(ENOEXEC),
    TV_ERRNO(EBADF),
    TV_ERRNO(ECHILD),
    TV_ERRNO(EAGAIN),
    TV_ERRNO(ENOMEM),
    TV_ERRNO(EACCES),
    TV_ERRNO(EFAULT),
    TV_ERRNO(EBUSY),
    TV_ERRNO(EEXIST),
    TV_ERRNO(EXDEV),
    TV_ERRNO(ENODEV),
    TV_ERRNO(ENOTDIR),
    TV_ERRNO(EISDIR),
    TV_ERRNO(EINVAL),
    TV_ERRNO(ENFILE),
    TV_ERRNO(EMFILE),
    TV_ERRNO(ENOTTY),
    TV_ERRNO(EFBIG),
    TV_ERRNO(ENOSPC),
    TV_ERRNO(ESPIPE),
    TV_ERRNO(EROFS),
    TV_ERRNO(EMLINK),
    TV_ERRNO(EPIPE),
    TV_ERRNO(EDOM),
    TV_ERRNO(ERANGE),
    TV_ERRNO(EDEADLK),
    TV_ERRNO(ENAMETOOLONG),
    TV_ERRNO(ENOLCK),
    TV_ERRNO(ENOSYS),
    TV_ERRNO(ENOTEMPTY),
    TV_ERRNO(EILSEQ),
    TV_ERRNO(EADDRINUSE),
    TV_ERRNO(EADDRNOTAVAIL),
    TV_ERRNO(EAFNOSUPPORT),
    TV_ERRNO(EALREADY),
    TV_ERRNO(EBADMSG),
    TV_ERRNO(ECANCELED),
    TV_ERRNO(ECONNABORTED),
    TV_ERRNO(ECONNREFUSED),
    TV_ERRNO(ECONNRESET),
    TV_ERRNO(EDESTADDRREQ),
    TV_ERRNO(EHOSTUNREACH),
    TV_ERRNO(EIDRM),
    TV_ERRNO(EINPROGRESS),
    TV_ERRNO(EISCONN),
    TV_ERRNO(ELOOP),
    TV_ERRNO(EMSGSIZE),
    TV_ERRNO(ENETDOWN),
    TV_ERRNO(ENETRESET),
    TV_ERRNO(ENETUNREACH),
    TV_ERRNO(ENOBUFS),
    TV_ERRNO(ENODATA),
    TV_ERRNO(ENOLINK),
    TV_ERRNO(ENOMSG),
    TV_ERRNO(ENOPROTOOPT),
    TV_ERRNO(ENOSR),
    TV_ERRNO(ENOSTR),
    TV_ERRNO(ENOTCONN),
    TV_ERRNO(ENOTRECOVERABLE),
    TV_ERRNO(ENOTSOCK),
    TV_ERRNO(EOPNOTSUPP),
    TV_ERRNO(EOVERFLOW),
    TV_ERRNO(EOWNERDEAD),
    TV_ERRNO(EPROTO),
    TV_ERRNO(EPROTONOSUPPORT),
    TV_ERRNO(EPROTOTYPE),
    TV_ERRNO(ETIME),
    TV_ERRNO(ETIMEDOUT),
    TV_ERRNO(ETXTBSY),
};
#undef TV_ERRNO
// clang-format on

template <typename T, std::size_t N> const char* findName(const NamedCode<T> (&table)[N], T code)
{
    // A linear search that returns the first match, so the order of a table decides between
    // entries of equal value. The table and `code` must agree on T exactly, or the template does
    // not deduce; hence the cast to unsigned in getHResultName.
    for (const NamedCode<T>& entry : table)
    {
        if (entry.code == code)
            return entry.name;
    }
    return nullptr;
}

} // namespace

// The result is never empty: an unlisted code comes back as decimal digits, so 7 gives "7" while 5
// gives "ERROR_ACCESS_DENIED".
std::string getWin32ErrorName(std::uint32_t code)
{
    const char* name = findName(Win32ErrorNames, code);
    return name ? std::string(name) : std::to_string(code);
}

// Tries the named values first, then the codes that wrap a Win32 error, and last falls back to
// hexadecimal. The order matters, because some named values also belong to the Win32 facility.
std::string getHResultName(std::int32_t hr)
{
    // The same bits read as unsigned, to match the table: -2147467259 becomes 0x80004005,
    // "E_FAIL".
    const std::uint32_t value = static_cast<std::uint32_t>(hr);
    if (const char* name = findName(HResultNames, value))
        return name;

    // The Win32 facility, whatever the severity bit.
    constexpr std::uint32_t FacilityMask = 0x1FFF0000;
    constexpr std::uint32_t FacilityWin32 = 0x00070000;
    // For 0x80070020 the mask leaves 0x00070000 and the low 16 bits are 32, giving
    // "HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)". A low part without a name appears as its
    // number, such as "HRESULT_FROM_WIN32(7)".
    if ((value & FacilityMask) == FacilityWin32)
        return "HRESULT_FROM_WIN32(" + getWin32ErrorName(value & 0xFFFF) + ')';

    // The text needs 11 bytes at most: "0x", eight digits and the terminating zero.
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "0x%08lX", static_cast<unsigned long>(value));
    return buffer;
}

// Takes the value as an argument instead of reading errno, so a caller can save errno before other
// calls change it. Zero is not in the table and gives "0".
std::string symbolicErrno(int err)
{
    const char* name = findName(ErrnoNames, err);
    return name ? std::string(name) : std::to_string(err);
}

} // namespace Util
