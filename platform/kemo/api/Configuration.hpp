// The engine's configuration as components read it: named values, name access to a node of the
// configuration tree, change notices, and the default configuration provider of the process
// component context, which makes "com.pelzeph.configuration.ConfigurationAccess" views.
//
// The stand-in provider keeps the tree in memory; tests fill and change it
// (KemoTestControl.hpp). A view reads the tree when it is asked, so it sees every committed
// change. Change notices come from the runtime's configuration thread, after the change is in
// the tree, with no lock of the provider held, so a listener may take its own locks and read
// the configuration again.
#pragma once

#include "platform/kemo/api/Core.hpp"

namespace com::pelzeph::beans
{

struct KVBOV_API NamedValue
{
    static constexpr const char16_t* typeName = u"com.pelzeph.beans.NamedValue";
    kvt::UString Name;
    kemopp::Any Value;
};

} // namespace com::pelzeph::beans

namespace com::pelzeph::container
{

struct KVBOV_API NoSuchElementException : tzn::kemo::Exception
{
    static constexpr const char16_t* typeName = u"com.pelzeph.container.NoSuchElementException";
    using Exception::Exception;
};

class KVBOV_API XNameAccess : public tzn::kemo::XInterface
{
public:
    static constexpr const char16_t* typeName = u"com.pelzeph.container.XNameAccess";
    using Base = tzn::kemo::XInterface;
    /// The element: a value, or a group as an XNameAccess reference. Throws
    /// NoSuchElementException for a name it does not have.
    virtual kemopp::Any getByName(const kvt::UString& name) = 0;
    virtual kemopp::Sequence<kvt::UString> getElementNames() = 0;
    virtual bool hasByName(const kvt::UString& name) = 0;

protected:
    ~XNameAccess() = default;
};

} // namespace com::pelzeph::container

namespace com::pelzeph::util
{

/// A batch of committed changes; its source is the view that saw them.
struct KVBOV_API ChangesEvent : lang::EventObject
{
    static constexpr const char16_t* typeName = u"com.pelzeph.util.ChangesEvent";
};

class KVBOV_API XChangesListener : public lang::XEventListener
{
public:
    static constexpr const char16_t* typeName = u"com.pelzeph.util.XChangesListener";
    using Base = lang::XEventListener;
    virtual void changesOccurred(const ChangesEvent& event) = 0;

protected:
    ~XChangesListener() = default;
};

class KVBOV_API XChangesNotifier : public tzn::kemo::XInterface
{
public:
    static constexpr const char16_t* typeName = u"com.pelzeph.util.XChangesNotifier";
    using Base = tzn::kemo::XInterface;
    virtual void addChangesListener(const kemopp::Reference<XChangesListener>& listener) = 0;
    virtual void removeChangesListener(const kemopp::Reference<XChangesListener>& listener) = 0;

protected:
    ~XChangesNotifier() = default;
};

} // namespace com::pelzeph::util

namespace com::pelzeph::configuration
{

// NOLINTNEXTLINE(readability-identifier-naming): the singleton's own name
namespace theDefaultProvider
{
/// The singleton "/singletons/com.pelzeph.configuration.theDefaultProvider" of `context`.
/// Throws DeploymentException "component context fails to supply singleton
/// com.pelzeph.configuration.theDefaultProvider of type com.pelzeph.lang.XMultiServiceFactory"
/// when the context has none.
KVBOV_API kemopp::Reference<lang::XMultiServiceFactory>
get(const kemopp::Reference<tzn::kemo::XComponentContext>& context);
} // namespace theDefaultProvider

} // namespace com::pelzeph::configuration
