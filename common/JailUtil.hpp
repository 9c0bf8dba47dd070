// Jail paths.
//
// A jail is a directory that holds the working files of one document (its copy, inserted
// pictures, exports, picked files). The kit names its files by paths as seen from inside the
// jail ("/tmp/user/docs/a.odt"); these operations map such a path to a real path under the jail
// root, and never hand out a path that lies outside it: ".." is resolved lexically, and symbolic
// links are resolved before the inside-the-jail test. A path that holds a control character is
// refused: the system would act on a name cut at a NUL.
//
// Threads: no state, no lock; any thread may call any operation.
#pragma once

#include <string>
#include <utility>

namespace FileUtil
{

/// (jailRoot, mapped path): the jail root as a directory with a closing separator, followed by
/// the jail path with "." and ".." resolved (and its closing "/" kept). Both are empty, with a
/// WRN, when the path leads above the jail root or holds a control character (a NUL among them).
/// Purely lexical: links are not looked at.
std::pair<std::string, std::string> localPathToJail(const std::string& jailRoot,
                                                    const std::string& jailPath);

/// The mapped path, created as a directory with its missing parents unless something already
/// stands there. "" when the path leads above the jail root or, through a symbolic link, out of
/// it (WRN). A failure to create the directory throws Poco's exception.
std::string buildLocalPathToJail(const std::string& jailRoot, const std::string& jailPath);

/// The mapped path of something that exists inside the jail (links resolved), or "". Nothing is
/// logged for a path that does not exist; a WRN for one that leads out of the jail or does not
/// resolve.
std::string findFileInJail(const std::string& jailRoot, const std::string& jailPath);

} // namespace FileUtil
