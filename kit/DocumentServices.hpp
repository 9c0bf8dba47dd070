// What a kit session and its features ask of their document.
//
// A session (`ChildSession`) and the feature objects it owns reach their `Document` only
// through this interface, so that none of them needs the Document's own header and the kit
// session's sources include no `kit/Document.hpp`. `Document` implements it; a session holds it
// by a plain pointer that the Document clears when it goes.
//
// Threads: the kit thread only, like the Document behind it.
#pragma once

#include <memory>
#include <string>

class SlideOperations;
struct TVKit;
struct TVKitDocument;

class DocumentServices
{
public:
    /// The process-wide engine kit; null only in tests that build a document without one.
    virtual const std::shared_ptr<TVKit>& getOVKit() const = 0;
    /// The engine document; throws std::runtime_error when it is not loaded.
    virtual std::shared_ptr<TVKitDocument> getOVKitDocument() const = 0;
    virtual bool hasOVKitDocument() const = 0;
    /// The document asked for a password when it was loaded.
    virtual bool isDocPasswordProtected() const = 0;

    /// Completes the open file pick `pickId` of `viewId` with the file URL `path` (empty: no
    /// file); nothing for a pick that is not open or belongs to another view.
    virtual void completeFilePick(unsigned pickId, int viewId, const std::string& path) = 0;

    /// "client-all <message>" as text; false when it could not be sent.
    virtual bool sendToAllClients(const std::string& message) = 0;
    /// Queues a slide export of a session's `slides` (`path`, the export's list); it runs at
    /// once unless exports wait before it. One of a session that went is dropped.
    virtual void addWaitingSlideExport(const std::weak_ptr<SlideOperations>& slides,
                                       const std::string& path) = 0;

protected:
    DocumentServices() = default;
    ~DocumentServices() = default;
    DocumentServices(const DocumentServices&) = default;
    DocumentServices& operator=(const DocumentServices&) = default;
};
