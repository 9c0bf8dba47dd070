// The files beside one document broker's document: the embedded media the kit reported, served
// to the desktop shell by id, and the insert-file directory where files to insert are staged
// for the kit.
//
// Life: a member of its `DocumentBroker`, made by the broker's constructor from the broker's
// context (BrokerContext.hpp), through which it reaches the document id and the kit jail.
//
// Threads: any thread; the media table has its own lock, since the desktop shell's thread reads
// it while the poll thread registers media.
#pragma once

#include "common/Mutex.hpp"

#include <cstddef>
#include <map>
#include <string>

class BrokerContext;

class BrokerMedia
{
public:
    /// No media until the kit reports some. The broker of `broker` owns this object.
    explicit BrokerMedia(const BrokerContext& broker) : _broker(broker) {}

    BrokerMedia(const BrokerMedia&) = delete;
    BrokerMedia& operator=(const BrokerMedia&) = delete;

    /// Registers (or replaces) the kit's JSON `description` of the embedded media `id`. Poll
    /// thread.
    void addEmbeddedMedia(const std::string& id, const std::string& description)
        EXCLUDES(_embeddedMediaMutex);

    /// The local file behind the media `id`: its description's `member` ("url" or "str"), a
    /// "file://" URL (any letter case) of a file that exists inside the kit's private documents
    /// folder, links resolved. Empty, with a log line, for anything else. Any thread.
    std::string getEmbeddedMediaPath(const std::string& id, const std::string& member) const
        EXCLUDES(_embeddedMediaMutex);

    /// The number of registered media. Any thread.
    std::size_t getEmbeddedMediaCount() const EXCLUDES(_embeddedMediaMutex);

    /// A fresh path (16 random name characters) in the insert-file directory, the folder
    /// "insertfile" of the kit's private documents folder, made when missing; the kit takes
    /// staged files from there. Throws when there is no such folder or it cannot be made.
    std::string makeInsertFilePath() const;

    /// Moves `sourcePath` into the insert-file directory as `name` (a plain file name). False,
    /// with an ERR line, when that fails.
    bool moveToInsertFile(const std::string& sourcePath, const std::string& name) const;

private:
    const BrokerContext& _broker;
    mutable Mutex _embeddedMediaMutex;
    std::map<std::string, std::string> _embeddedMedia GUARDED_BY(_embeddedMediaMutex);
};
