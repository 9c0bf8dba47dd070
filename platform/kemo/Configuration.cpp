// The stand-in configuration provider (api/Configuration.hpp): one in-memory tree of values by
// path, views of its nodes, and change notices delivered on a configuration thread.

#include "platform/kemo/KemoTestControl.hpp"
#include "platform/kemo/api/Configuration.hpp"
#include "platform/kemo/api/Document.hpp"
#include "platform/kemo/engine/Configuration.hpp"
#include "platform/kemo/kemopp/Implementation.hpp"

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using kemopp::Any;
using kemopp::Reference;
using kvt::UString;
using tzn::kemo::XInterface;
using namespace com::pelzeph;

namespace
{

// Keeps one tree of configuration values in memory and serves it in two ways: through views, which
// the provider in the component context hands out, and through direct lookups by full path. A view
// stores just its path and asks the shared tree again on each call, so it sees later changes at
// once. A change made with the test functions first updates the tree under its mutex, then calls
// the listeners on a separate thread with the mutex free. The provider must be installed in the
// context before theDefaultProvider::get can find it.
constexpr const char16_t* SingletonName =
    u"/singletons/com.pelzeph.configuration.theDefaultProvider";
constexpr const char16_t* AccessService = u"com.pelzeph.configuration.ConfigurationAccess";

std::u16string text(const UString& value)
{
    return std::u16string(value.view());
}

/// Whether `path` is `node` or lies below it.
bool isWithin(const std::u16string& path, const std::u16string& node)
{
    // The character after the node must be a slash, or a sibling with a longer name would match:
    // "/a/b/c" is within "/a/b", but "/a/bc" is not, since its character at index 4 is 'c'.
    return path == node ||
           (path.starts_with(node) && path.size() > node.size() && path[node.size()] == u'/');
}

/// The process's configuration: values by their full path ("/node/group/name"), and the
/// listeners registered with views. Its lock is never held while a listener runs.
struct Tree
{
    struct Registration
    {
        std::u16string node;
        // Keeps the view alive while it is registered, and becomes the Source of the notices sent
        // for this registration.
        Reference<XInterface> view;
        Reference<util::XChangesListener> listener;
    };

    std::mutex mutex;
    std::map<std::u16string, Any> values;
    std::set<std::u16string> nodes; // made empty by tests; others exist while they hold values
    std::vector<Registration> registrations;

    /// Whether the node `path` exists: made, or with a value below it.
    bool hasNodeLocked(const std::u16string& path) const
    {
        // Keys that share a prefix are adjacent in the map, so the first key at or after "path/"
        // decides for all of them. Searching from `path` alone could stop at a sibling such as
        // "/a/b-c", which sorts before "/a/b/x". A value stored at `path` itself does not make it
        // a node.
        const auto value = values.lower_bound(path + u'/');
        if (value != values.end() && value->first.starts_with(path + u'/'))
            return true;
        const auto node = nodes.lower_bound(path);
        return node != nodes.end() && isWithin(*node, path);
    }
};

Tree& tree()
{
    // Never destroyed: views and listeners may be released at exit.
    static Tree* const instance = new Tree();
    return *instance;
}

/// A read-only view of one node: its values, its groups as views, and change notices for
/// everything below it.
class View : public kemopp::WeakImplHelper<container::XNameAccess, util::XChangesNotifier>
{
public:
    explicit View(std::u16string path) : _path(std::move(path)) {}

    Any getByName(const UString& name) override
    {
        const std::u16string path = _path + u'/' + text(name);
        {
            Tree& config = tree();
            std::lock_guard<std::mutex> lock(config.mutex);
            // A value is preferred to a group at the same path, and the Any is copied while the
            // lock still protects the map entry.
            if (const auto it = config.values.find(path); it != config.values.end())
                return it->second;
            if (!config.hasNodeLocked(path))
                throw container::NoSuchElementException(UString(u"no element " + path));
        }
        // The new view holds a path and no pointer into the tree, so it outlives the node: once
        // the node is gone, its lookups throw and its list of names is empty.
        const Reference<container::XNameAccess> group(new View(path));
        return Any(group);
    }

    kemopp::Sequence<UString> getElementNames() override
    {
        std::set<std::u16string> names;
        {
            Tree& config = tree();
            std::lock_guard<std::mutex> lock(config.mutex);
            const std::u16string prefix = _path + u'/';
            // Walks the adjacent keys below this node and keeps the first path segment of each;
            // the set drops repeats. With "/n/a/x", "/n/a/y" and "/n/b", a view of "/n" gives "a"
            // and "b". Where no slash follows, find returns npos and substr takes the whole rest.
            for (auto it = config.values.lower_bound(prefix);
                 it != config.values.end() && it->first.starts_with(prefix); ++it)
            {
                const std::u16string rest = it->first.substr(prefix.size());
                names.insert(rest.substr(0, rest.find(u'/')));
            }
        }
        std::vector<UString> out(names.begin(), names.end());
        return {out.data(), static_cast<std::int32_t>(out.size())};
    }

    bool hasByName(const UString& name) override
    {
        const std::u16string path = _path + u'/' + text(name);
        Tree& config = tree();
        std::lock_guard<std::mutex> lock(config.mutex);
        return config.values.contains(path) || config.hasNodeLocked(path);
    }

    void addChangesListener(const Reference<util::XChangesListener>& listener) override
    {
        if (!listener)
            return;
        Tree& config = tree();
        std::lock_guard<std::mutex> lock(config.mutex);
        // Adding the same listener twice makes two registrations and so two notices per change.
        // The cast picks one of the view's two interface bases, since a direct conversion to
        // XInterface would be ambiguous.
        config.registrations.push_back(
            {_path, static_cast<container::XNameAccess*>(this), listener});
    }

    void removeChangesListener(const Reference<util::XChangesListener>& listener) override
    {
        // Dropping the last reference can run a destructor that calls back into this tree, and
        // std::mutex is not recursive, so that must wait until the lock is gone.
        Tree::Registration removed;
        Tree& config = tree();
        std::lock_guard<std::mutex> lock(config.mutex);
        for (auto it = config.registrations.begin(); it != config.registrations.end(); ++it)
            if (it->node == _path && it->listener == listener)
            {
                removed = std::move(*it); // released after the lock (declared first)
                config.registrations.erase(it);
                break;
            }
    }

private:
    std::u16string _path;
};

/// The default provider: makes views of existing nodes.
class Provider : public kemopp::WeakImplHelper<lang::XMultiServiceFactory>
{
public:
    Reference<XInterface>
    createInstanceWithArguments(const UString& service,
                                const kemopp::Sequence<Any>& arguments) override
    {
        // An unknown service gives a null reference, not an exception.
        if (service.view() != AccessService)
            return {};
        UString nodePath;
        // The path may come as a NamedValue or as a PropertyValue; other arguments are skipped,
        // and a later "nodepath" is read over an earlier one.
        for (const Any& argument : arguments)
        {
            beans::NamedValue named;
            beans::PropertyValue property;
            if (argument.get(named) && named.Name.view() == u"nodepath")
                named.Value.get(nodePath);
            else if (argument.get(property) && property.Name.view() == u"nodepath")
                property.Value.get(nodePath);
        }
        std::u16string path = text(nodePath);
        // The configuration's paths have no final "/".
        while (path.size() > 1 && path.back() == u'/')
            path.pop_back();
        // A missing "nodepath" leaves the path empty and ends here too. The loop above turns
        // "/a/b//" into "/a/b" but keeps a lone "/".
        if (path.empty() || path[0] != u'/')
            throw lang::IllegalArgumentException(
                UString(u"ConfigurationAccess needs an absolute \"nodepath\""));
        {
            Tree& config = tree();
            std::lock_guard<std::mutex> lock(config.mutex);
            // A path that names a value is refused unless it is a node as well.
            if (!config.hasNodeLocked(path))
                throw container::NoSuchElementException(UString(u"no configuration node " + path));
        }
        return static_cast<container::XNameAccess*>(new View(path));
    }
};

} // namespace

// NOLINTBEGIN(readability-identifier-naming): the engine's own names

namespace comphelper::detail
{

const ConfigurationWrapper&
ConfigurationWrapper::get(const Reference<tzn::kemo::XComponentContext>&)
{
    static const ConfigurationWrapper wrapper;
    return wrapper;
}

Any ConfigurationWrapper::getPropertyValue(const UString& path) const
{
    Tree& config = tree();
    std::lock_guard<std::mutex> lock(config.mutex);
    // Matches full keys exactly, so a group's path gives an empty Any just as an unknown path
    // does; nothing is thrown.
    const auto it = config.values.find(text(path));
    return it != config.values.end() ? it->second : Any();
}

} // namespace comphelper::detail

bool QvtLinguConfig::GetLocaleListFor(const UString& kind, const UString& implementation,
                                      std::vector<UString>& locales) const
{
    // Cleared first, so a false return leaves the list empty.
    locales.clear();
    const Any value = comphelper::detail::ConfigurationWrapper::get({}).getPropertyValue(
        UString(u"/org.quenby.Office.Linguistic/ServiceManager/" + text(kind) + u'/' +
                text(implementation)));
    kemopp::Sequence<UString> tags;
    // A missing value and one of another type both give false, while a stored empty sequence gives
    // true with no locales.
    if (!value.get(tags))
        return false;
    locales.assign(tags.begin(), tags.end());
    return true;
}

// NOLINTEND(readability-identifier-naming)

namespace com::pelzeph::configuration::theDefaultProvider
{

Reference<lang::XMultiServiceFactory> get(const Reference<tzn::kemo::XComponentContext>& context)
{
    Reference<lang::XMultiServiceFactory> provider;
    if (context)
        context->getValueByName(UString(SingletonName)).get(provider);
    // Reached with a null context as well as with a context that has no provider, so callers never
    // receive a null reference.
    if (!provider)
        throw tzn::kemo::DeploymentException(
            UString(u"component context fails to supply singleton "
                    u"com.pelzeph.configuration.theDefaultProvider of type "
                    u"com.pelzeph.lang.XMultiServiceFactory"),
            Reference<XInterface>(context.get()));
    return provider;
}

} // namespace com::pelzeph::configuration::theDefaultProvider

namespace kemotest
{

void installConfigurationProviderForTest(bool installed)
{
    // Providers hold no state of their own, so a newly installed one serves the same tree as the
    // one before.
    const Reference<lang::XMultiServiceFactory> provider =
        installed ? Reference<lang::XMultiServiceFactory>(new Provider) : nullptr;
    setContextValueForTest(SingletonName, installed ? Any(provider) : Any());
}

void addConfigurationNodeForTest(const std::u16string& node)
{
    Tree& config = tree();
    std::lock_guard<std::mutex> lock(config.mutex);
    // Lets a node be opened before it has values; adding it twice changes nothing.
    config.nodes.insert(node);
}

// Sets the value, or erases it when the Any is empty, then notifies. Notices go out even if the
// new value equals the old one.
void setConfigurationValueForTest(const std::u16string& node, const std::u16string& name,
                                  const Any& value)
{
    const std::u16string path = node + u'/' + name;
    // Copied under the lock and used after it, so listeners may add or remove registrations while
    // notices are delivered. The copies also hold references: a listener removed during delivery
    // is still called for this change.
    std::vector<Tree::Registration> notified;
    {
        Tree& config = tree();
        std::lock_guard<std::mutex> lock(config.mutex);
        if (value.hasValue())
            config.values[path] = value;
        else
            config.values.erase(path);
        for (const Tree::Registration& registration : config.registrations)
            if (isWithin(path, registration.node))
                notified.push_back(registration);
    }
    if (notified.empty())
        return;
    // The notices come from the configuration's own thread, as the engine's do, and are all
    // delivered before the change returns.
    std::thread configuration(
        [&notified]
        {
            for (const Tree::Registration& registration : notified)
            {
                // Carries the view alone; a listener has to read the values again to learn what
                // changed.
                util::ChangesEvent event;
                event.Source = registration.view;
                try
                {
                    registration.listener->changesOccurred(event);
                }
                catch (const tzn::kemo::Exception&)
                {
                    // A listener's failure is its own; the others still hear of the change.
                }
            }
        });
    // The thread uses `notified` by reference, so it must finish before this function returns. A
    // caller that holds a lock a listener needs would deadlock here.
    configuration.join();
}

std::size_t configurationListenersForTest()
{
    Tree& config = tree();
    std::lock_guard<std::mutex> lock(config.mutex);
    // Counts registrations on all nodes, with repeats of one listener counted separately.
    return config.registrations.size();
}

void resetConfigurationForTest()
{
    // The contents are swapped into locals so that listeners, views and values are released after
    // the mutex is unlocked. No notices are sent for the values that vanish.
    std::vector<Tree::Registration> registrations;
    std::map<std::u16string, Any> values;
    {
        Tree& config = tree();
        std::lock_guard<std::mutex> lock(config.mutex);
        registrations.swap(config.registrations);
        values.swap(config.values);
        config.nodes.clear();
    }
    installConfigurationProviderForTest(false);
}

} // namespace kemotest
