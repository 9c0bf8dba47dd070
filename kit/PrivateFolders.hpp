// A kit's private folders (files inserted, picked or staged for the engine): they go with the
// kit's document. Its Document declares them before the engine document that reads them, so
// they are removed after it.
//
// Threads: the kit thread only, like the Document that owns it.
#pragma once

#include <string>
#include <utility>

class PrivateFolders
{
public:
    explicit PrivateFolders(std::string jailId) : _jailId(std::move(jailId)) {}
    ~PrivateFolders();
    PrivateFolders(const PrivateFolders&) = delete;
    PrivateFolders& operator=(const PrivateFolders&) = delete;

private:
    const std::string _jailId;
};
