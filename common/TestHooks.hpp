/*
 * Test-hook seams of the server and the document brokers. This system
 * installs no test-hook object: UnitBase::get() is always null, so every
 * hook call is skipped and the hooks change no behaviour.
 */

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

/// What the server application offers to a test-hook object.
class UnitWSDInterface
{
public:
    virtual ~UnitWSDInterface();

    /// The jail root of the document served by the broker of `pid`.
    virtual std::string getJailRoot(int pid) = 0;
};

/// A test-hook object told of server events.
class UnitBase
{
public:
    virtual ~UnitBase();

    /// The active test-hook object, or null (always null in this system).
    static UnitBase* get();

    /// Passes a message a document broker received from its kit to `hook`;
    /// returns its answer (true: the hook handled it). A null hook answers false.
    static bool invokeDocumentHook(UnitBase* hook, std::string_view message);

protected:
    /// The hook's document-message operation; the default does not handle it.
    virtual bool filterDocumentMessage(std::string_view message);

private:
    // The registry: no array and no active index for the whole run.
    static UnitBase** GlobalArray;
    static std::int64_t GlobalIndex;
};
