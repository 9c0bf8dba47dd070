// The "file:" addresses that the page and the engine use, in the Windows path form that the
// shell shows and compares.
//
// `fileUriToWindowsPath` is a pure text function: its result is a Windows path (backslashes, a
// drive letter or a "\\server" share) for display and comparison, never for opening a file here.
// A file operation on this host takes its path from `FileUtil::localPathOf` (common/FileUtil.hpp).
//
// Threads: any thread; no state.
#pragma once

#include <string>

/// The Windows path of a "file:" address (UTF-8): its decoded path with "\" for "/", a host
/// making it "\\host\...", a drive letter losing the slash before it ("file:///C:/a" gives
/// "C:\a"). Text that does not start with "file:" (any letter case) comes back unchanged, and
/// so does an address that does not parse, after one ERR line. Never throws.
[[nodiscard]] std::string fileUriToWindowsPath(const std::string& uri);
