// Environment records with their object registries, purpose environments loaded from their
// libraries, calls into environments, and the table of registered mappings
// (kemo/environment.h).

#include "platform/kemo/Internal.hpp"
#include "platform/kemo/kemopp/Kemo.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace
{

using Ext = _kemo_ExtEnvironment;
using InterfaceType = typelib_InterfaceTypeDescription;

// Keeps the process's environments in a table by name and context, each with a registry of the
// objects known in it, and a second table of mappings between environments. A look-up hardens the
// record already there or makes a new one, loading a purpose's library where the name asks for it.
// Hard references keep the registry alive, weak ones only the record's memory. Calls into another
// environment first leave the current one, tracked per thread, and then enter the target. The free
// functions of proxies and mappings are called after the registry's lock is released.
enum class Kind
{
    Binary,
    Native
};

std::u16string textOf(const kvt_uString* text)
{
    return text ? std::u16string(text->buffer, static_cast<std::size_t>(text->length))
                : std::u16string();
}

bool sameType(const InterfaceType* a, const InterfaceType* b)
{
    return typelib_typedescriptionreference_equals(a->aBase.pWeakRef, b->aBase.pWeakRef);
}

/// One environment: the record the runtime hands out, with its counts and its registry.
struct Record : Ext
{
    // One registration of an object under one type. A plain interface is acquired when registered;
    // a proxy is not, and its freeProxy is called when the registration ends.
    struct Entry
    {
        void* interface;
        InterfaceType* type;
        kemo_freeProxyFunc* freeProxy; // null: a plain interface, held while registered
        std::int32_t count;
    };

    Kind kind = Kind::Binary;
    std::u16string name;
    // A new record starts with one hard reference, which belongs to whoever asked for it.
    std::atomic<std::int32_t> hard{1};
    std::atomic<std::int32_t> weak{1}; // one for all hard references together
    std::recursive_mutex mutex;        // recursive: an acquire under it may register again
    // Registrations by object identifier, with at most one entry for each type.
    std::map<std::u16string, std::vector<Entry>> objects;
    // The way back from an interface pointer to its object identifier. Several entries of one
    // object may share a pointer, so it has to stay until the last of them is gone.
    std::map<void*, std::u16string> identifiers;

    Record() : Ext{} {}
    ~Record() { kvt_uString_release(aBase.pTypeName); }
};

// The registry functions get only the Ext part, which is the base of a Record, so the cast holds
// just for records made by newRecord.
Record* recordOf(Ext* env)
{
    return static_cast<Record*>(env);
}

// The environments of the process, by name and context.
std::mutex tableMutex;
std::map<std::pair<std::u16string, void*>, Record*> table;

/// Revokes and releases (or frees) every registration left when an environment ends.
void clearRegistry(Record* record)
{
    // The entries are copied out and the maps emptied under the lock, and only then is anything
    // released. A release can run foreign code that comes back to this registry, which must then
    // already be empty.
    std::vector<Record::Entry> left;
    {
        std::lock_guard<std::recursive_mutex> lock(record->mutex);
        for (auto& [oid, entries] : record->objects)
            left.insert(left.end(), entries.begin(), entries.end());
        record->objects.clear();
        record->identifiers.clear();
    }
    for (const Record::Entry& entry : left)
        if (entry.freeProxy)
            entry.freeProxy(record, entry.interface);
        else
            record->releaseInterface(record, entry.interface);
}

// The weak reference that stands for all hard ones is dropped at the end of release, so the
// record's memory outlives its registry.
void releaseWeak(_kemo_Environment* env)
{
    if (recordOf(env->pExtEnv)->weak.fetch_sub(1) == 1)
        delete recordOf(env->pExtEnv);
}

/// Takes the record of `env` out of the table, unless a look-up replaced it there already.
/// Found by address, so that nothing is allocated and nothing of `env` is read but its
/// registry's address: it may be a record the runtime did not make. The table holds a few
/// environments.
void forget(const _kemo_Environment* env) noexcept // under tableMutex
{
    const auto it = std::find_if(table.begin(), table.end(),
                                 [&](const auto& entry)
                                 { return static_cast<Ext*>(entry.second) == env->pExtEnv; });
    if (it != table.end())
        table.erase(it);
}

// Runs its cleanup only for the last hard reference: out of the table first, so that no look-up
// finds the record, then the registry, then the shared weak reference. While a record is in the
// table its memory is therefore still there.
void release(_kemo_Environment* env)
{
    Record* record = recordOf(env->pExtEnv);
    if (record->hard.fetch_sub(1) != 1)
        return;
    {
        std::lock_guard<std::mutex> lock(tableMutex);
        forget(env);
    }
    clearRegistry(record);
    releaseWeak(env);
}

// Turns a weak reference into a hard one only while the count is above 0. A plain increment could
// raise 0 to 1 and revive a record whose release has already begun.
void harden(_kemo_Environment** hardEnv, _kemo_Environment* env)
{
    Record* record = recordOf(env->pExtEnv);
    std::int32_t count = record->hard.load();
    // A failed exchange reloads count, so the loop tries again with the new value or stops once it
    // reads 0.
    while (count > 0 && !record->hard.compare_exchange_weak(count, count + 1))
    {
    }
    *hardEnv = count > 0 ? env : nullptr;
}

void acquireInterface(Ext* env, void* interface)
{
    if (!interface)
        return;
    // A native interface is acquired through the C++ helper, a binary one through the function
    // pointer in its own struct.
    if (recordOf(env)->kind == Kind::Native)
        kemopp_acquire(interface);
    else
        static_cast<kemo_Interface*>(interface)->acquire(static_cast<kemo_Interface*>(interface));
}

void releaseInterface(Ext* env, void* interface)
{
    if (!interface)
        return;
    if (recordOf(env)->kind == Kind::Native)
        kemopp_release(interface);
    else
        static_cast<kemo_Interface*>(interface)->release(static_cast<kemo_Interface*>(interface));
}

/// The interface of `type` that a binary interface answers to a query, acquired, or null.
void* queryBinary(kemo_Interface* interface, typelib_TypeDescriptionReference* type)
{
    // The argument array holds the address of the type pointer, since the dispatcher takes each
    // argument by address.
    void* arguments[] = {&type};
    kemo_Any result; // the answer or the exception: the dispatcher constructs one of them
    kemo_Any* exception = &result;
    // Member 0 of the interface type is its query method; the type passed in must therefore be an
    // interface type whose description is loaded.
    interface->pDispatcher(interface,
                           reinterpret_cast<InterfaceType*>(type->pType)->ppAllMembers[0], &result,
                           arguments, &exception);
    void* found = nullptr;
    // A null exception pointer means that the call returned normally. An any holding an interface
    // keeps the pointer in pReserved.
    if (!exception && result.pType->eTypeClass == KEMO_TYPE_CLASS_INTERFACE && result.pReserved)
    {
        found = result.pReserved;
        // Acquired before the any is destructed, which gives up the any's own reference.
        static_cast<kemo_Interface*>(found)->acquire(static_cast<kemo_Interface*>(found));
    }
    kemo_any_destruct(&result, nullptr);
    return found;
}

/// The object's identity as this environment sees it: the address of its base interface.
void computeObjectIdentifier(Ext* env, kvt_uString** oid, void* interface)
{
    Record* record = recordOf(env);
    typelib_TypeDescriptionReference* base = kemopp::typeOf<tzn::kemo::XInterface>().get();
    void* identity = record->kind == Kind::Native
                         ? kemopp_queryInterface(interface, base)
                         : queryBinary(static_cast<kemo_Interface*>(interface), base);
    // The identifier is the address, a semicolon and the environment's name, such as 0x7f10;kemo,
    // so equal addresses in two differently named environments stay apart. If the query fails, the
    // interface's own address is used.
    char text[32];
    std::snprintf(text, sizeof text, "%p;", identity ? identity : interface);
    // Only the address was needed, so the reference gained by the query goes back; a null identity
    // is ignored there.
    releaseInterface(env, identity);
    kvt_uString_release(*oid);
    *oid = kvt::UString(std::u16string(text, text + std::char_traits<char>::length(text)) +
                        record->name)
               .detach();
}

// If the object is already registered under this type, the caller's pointer is exchanged for the
// registered one and the count goes up. Otherwise the registry acquires the interface and keeps it
// until the count is back at 0. Each call therefore needs its own revokeInterface.
void registerInterface(Ext* env, void** interface, kvt_uString* oid, InterfaceType* type)
{
    Record* record = recordOf(env);
    std::lock_guard<std::recursive_mutex> lock(record->mutex);
    std::vector<Record::Entry>& entries = record->objects[textOf(oid)];
    for (Record::Entry& entry : entries)
        if (sameType(entry.type, type))
        {
            if (entry.interface != *interface)
            {
                // The registered interface is acquired and the caller's is released, so the caller
                // still holds exactly one reference, now to the shared pointer.
                env->acquireInterface(env, entry.interface);
                env->releaseInterface(env, *interface);
                *interface = entry.interface;
            }
            ++entry.count;
            return;
        }
    env->acquireInterface(env, *interface);
    entries.push_back({*interface, type, nullptr, 1});
    // If the pointer is already known through another type, emplace leaves the existing identifier
    // in place.
    record->identifiers.emplace(*interface, textOf(oid));
}

// Registers a proxy, or exchanges it for one that another thread registered first. In the second
// case the caller gets the older proxy acquired, its count stays as it is, and the new proxy is
// freed.
void registerProxyInterface(Ext* env, void** proxy, kemo_freeProxyFunc* freeProxy, kvt_uString* oid,
                            InterfaceType* type)
{
    Record* record = recordOf(env);
    void* discarded = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(record->mutex);
        std::vector<Record::Entry>& entries = record->objects[textOf(oid)];
        for (Record::Entry& entry : entries)
            if (sameType(entry.type, type))
            {
                if (entry.interface == *proxy)
                {
                    ++entry.count;
                    return;
                }
                // The acquire happens under the lock, so the entry cannot be revoked and freed
                // between being found and being handed out.
                env->acquireInterface(env, entry.interface);
                discarded = *proxy;
                *proxy = entry.interface;
                break;
            }
        // Nothing was exchanged, so this is the first registration for the type. The proxy is
        // stored without being acquired; its freeProxy ends it later.
        if (!discarded)
        {
            entries.push_back({*proxy, type, freeProxy, 1});
            record->identifiers.emplace(*proxy, textOf(oid));
            return;
        }
    }
    // Called after the lock is released, because freeing a proxy runs its maker's code.
    freeProxy(env, discarded);
}

// Counts one registration down and removes the entry at 0. Unknown interfaces are ignored, so
// revoking one time too many does nothing.
void revokeInterface(Ext* env, void* interface)
{
    Record* record = recordOf(env);
    Record::Entry removed{};
    {
        std::lock_guard<std::recursive_mutex> lock(record->mutex);
        const auto id = record->identifiers.find(interface);
        if (id == record->identifiers.end())
            return;
        auto object = record->objects.find(id->second);
        std::vector<Record::Entry>& entries = object->second;
        auto entry = std::find_if(entries.begin(), entries.end(),
                                  [&](const Record::Entry& e) { return e.interface == interface; });
        if (entry == entries.end() || --entry->count > 0)
            return;
        removed = *entry;
        entries.erase(entry);
        // The pointer may still be registered under another type of the same object; its
        // identifier goes only with the last such entry.
        if (std::none_of(entries.begin(), entries.end(),
                         [&](const Record::Entry& e) { return e.interface == interface; }))
            record->identifiers.erase(id);
        if (entries.empty())
            record->objects.erase(object);
    }
    // The proxy is freed, or the reference of a plain interface given back, without the lock and
    // from a copy of the entry, since the entry itself is gone.
    if (removed.freeProxy)
        removed.freeProxy(env, interface);
    else
        env->releaseInterface(env, interface);
}

// A registered interface answers with the identifier it was registered under. This matters for a
// proxy, whose own address would give a different identity from that of the object it stands for.
void getObjectIdentifier(Ext* env, kvt_uString** oid, void* interface)
{
    Record* record = recordOf(env);
    {
        std::lock_guard<std::recursive_mutex> lock(record->mutex);
        if (const auto id = record->identifiers.find(interface); id != record->identifiers.end())
        {
            kvt_uString_release(*oid);
            *oid = kvt::UString(id->second).detach();
            return;
        }
    }
    env->computeObjectIdentifier(env, oid, interface);
}

// Prefers an entry of exactly the wanted type; failing that, it takes the first whose type derives
// from it. The result is acquired, and an interface passed in is released first.
void getRegisteredInterface(Ext* env, void** interface, kvt_uString* oid, InterfaceType* type)
{
    if (*interface)
        env->releaseInterface(env, *interface);
    *interface = nullptr;
    Record* record = recordOf(env);
    std::lock_guard<std::recursive_mutex> lock(record->mutex);
    const auto object = record->objects.find(textOf(oid));
    if (object == record->objects.end())
        return;
    const Record::Entry* found = nullptr;
    for (const Record::Entry& entry : object->second)
        if (sameType(entry.type, type))
            found = &entry;
    // The first argument is the wanted type, so an entry of a derived type fits a request for its
    // base, but not the other way round.
    for (const Record::Entry& entry : object->second)
        if (!found && typelib_typedescriptionreference_isAssignableFrom(type->aBase.pWeakRef,
                                                                        entry.type->aBase.pWeakRef))
            found = &entry;
    if (found)
    {
        void* result = found->interface; // the entry may move when the acquire registers
        env->acquireInterface(env, result);
        *interface = result;
    }
}

// Walks the pointers instead of the entries, so an interface registered under several types
// appears once. The caller owns both the array and a reference to each interface in it.
void getRegisteredInterfaces(Ext* env, void*** interfaces, std::int32_t* count,
                             kemo_memAllocFunc* allocate)
{
    Record* record = recordOf(env);
    std::lock_guard<std::recursive_mutex> lock(record->mutex);
    *interfaces = static_cast<void**>(allocate(sizeof(void*) * (record->identifiers.size() + 1)));
    *count = 0;
    for (const auto& [interface, oid] : record->identifiers)
    {
        env->acquireInterface(env, interface);
        (*interfaces)[(*count)++] = interface;
    }
}

// Fills the function table shared by both kinds; the kind only decides how interfaces are
// acquired, released and queried. The record is not yet in the table, which is left to the caller
// under tableMutex.
Record* newRecord(Kind kind, const std::u16string& name, void* context)
{
    auto* record = new Record;
    record->kind = kind;
    record->name = name;
    _kemo_Environment& env = record->aBase;
    env.pTypeName = kvt::UString(name).detach();
    env.pContext = context;
    env.pExtEnv = record;
    env.acquire = [](_kemo_Environment* e) { recordOf(e->pExtEnv)->hard.fetch_add(1); };
    env.release = release;
    env.acquireWeak = [](_kemo_Environment* e) { recordOf(e->pExtEnv)->weak.fetch_add(1); };
    env.releaseWeak = releaseWeak;
    env.harden = harden;
    record->registerInterface = registerInterface;
    record->registerProxyInterface = registerProxyInterface;
    record->revokeInterface = revokeInterface;
    record->getObjectIdentifier = getObjectIdentifier;
    record->getRegisteredInterface = getRegisteredInterface;
    record->getRegisteredInterfaces = getRegisteredInterfaces;
    record->computeObjectIdentifier = computeObjectIdentifier;
    record->acquireInterface = acquireInterface;
    record->releaseInterface = releaseInterface;
    return record;
}

// The purpose becomes part of a file name, so only a to z, 0 to 9 and the underscore are allowed:
// a slash or a dot is refused. Because these are all ASCII, purposeLibrary can narrow the text to
// char without loss.
bool validPurpose(std::u16string_view purpose)
{
    return !purpose.empty() && std::all_of(purpose.begin(), purpose.end(),
                                           [](char16_t c) {
                                               return (c >= u'a' && c <= u'z') ||
                                                      (c >= u'0' && c <= u'9') || c == u'_';
                                           });
}

/// The purpose's library beside this one, loaded once and kept; null when it does not load.
void* purposeLibrary(std::u16string_view purpose)
{
    static std::mutex mutex;
    static std::map<std::u16string, void*> libraries;
    std::lock_guard<std::mutex> lock(mutex);
    // A failed load leaves null in the map, so the next call tries again; a loaded handle is never
    // closed, since code and function pointers from it stay in use.
    void*& library = libraries[std::u16string(purpose)];
    if (!library)
    {
        Dl_info self{};
        if (!::dladdr(reinterpret_cast<void*>(&kemo_getEnvironment), &self) || !self.dli_fname)
            return nullptr;
        std::string path = self.dli_fname;
        // For /opt/lib/a.so and the purpose log this gives /opt/lib/log_kemo_kemo.so. Without a
        // slash the whole name is erased, and dlopen searches by the bare file name.
        path.erase(path.rfind('/') + 1);
        path += std::string(purpose.begin(), purpose.end()) + "_kemo_kemo.so";
        library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    return library;
}

// The part after the first colon: "kemo:log" gives "log", and "kemo" or "mscx" gives an empty
// text.
std::u16string purposeOf(const _kemo_Environment* env)
{
    const std::u16string name = textOf(env->pTypeName);
    const std::size_t colon = name.find(u':');
    return colon == name.npos ? std::u16string() : name.substr(colon + 1);
}

// The current environment of each thread (null: outside every purpose environment).
thread_local _kemo_Environment* current = nullptr;

// A pending call with its target. It lies on the stack of kemo_Environment_invoke_v and is passed
// by pointer, so it is valid only until that call returns.
struct Frame
{
    _kemo_Environment* env;
    kemo_EnvCallee* callee;
    va_list* arguments;
};

// Null for an environment without an enterable, which is then called directly.
kemo_Enterable* enterableOf(_kemo_Environment* env)
{
    return static_cast<kemo_Enterable*>(env->pReserved);
}

// The entry functions take a va_list, which can only be built inside a variadic function; this one
// wraps the frame pointer in one for the thunk to read back.
void callWith(void (*entry)(void*, kemo_EnvCallee*, va_list*), kemo_Enterable* enterable,
              kemo_EnvCallee* thunk, ...)
{
    va_list arguments;
    va_start(arguments, thunk);
    entry(enterable, thunk, &arguments);
    va_end(arguments);
}

// Runs inside the target, once its enterable has let the call in. The callee sees the target as
// the current environment, and the previous one is restored afterwards.
void runInside(va_list* arguments)
{
    Frame* frame = va_arg(*arguments, Frame*);
    _kemo_Environment* saved = current;
    current = frame->env;
    frame->callee(frame->arguments);
    current = saved;
}

// Enters the target through its enterable. A target without one has nothing to enter, so the
// callee runs here, with no current environment meanwhile.
void into(Frame* frame)
{
    if (kemo_Enterable* enterable = enterableOf(frame->env))
        callWith(enterable->m_callInto_v, enterable, runInside, frame);
    else
    {
        _kemo_Environment* saved = current;
        current = nullptr;
        frame->callee(frame->arguments);
        current = saved;
    }
}

// Runs after the old environment has been left. From purpose a to purpose b the path is: call out
// of a, runOutside, into, call into b, runInside, callee; on the way back each step restores what
// it saved.
void runOutside(va_list* arguments)
{
    Frame* frame = va_arg(*arguments, Frame*);
    _kemo_Environment* saved = current;
    current = nullptr;
    into(frame);
    current = saved;
}

// The registered mappings.
struct MappingEntry
{
    _kemo_Environment* from;
    _kemo_Environment* to;
    std::u16string purpose;
    _kemo_Mapping* mapping;
    kemo_freeMappingFunc* freeMapping;
    std::int32_t count;
};
std::recursive_mutex mappingMutex; // recursive: acquiring a mapping may register it again
std::vector<MappingEntry> mappings;

/// The process's environment of that name, with a reference kept to the end.
_kemo_Environment* kept(const char16_t* name) noexcept
{
    _kemo_Environment* made = nullptr;
    kemo_getEnvironment(&made, kvt::UString(name).get(), nullptr);
    return made;
}

} // namespace

namespace kvbov
{

// Made on the first call and then shared; its reference is never given back, so the pointer stays
// valid for the whole process.
_kemo_Environment* binaryEnvironment() noexcept
{
    static _kemo_Environment* const env = kept(u"kemo");
    return env;
}

_kemo_Environment* nativeEnvironment() noexcept
{
    static _kemo_Environment* const env = kept(u"mscx");
    return env;
}

} // namespace kvbov

extern "C"
{

    // Answers the environment of this name and context with a hard reference, or null. Valid names
    // are "mscx", "kemo" and "kemo:" with a purpose; "kemo:" alone has an empty purpose and gives
    // null.
    KVBOV_API void kemo_getEnvironment(_kemo_Environment** result, const kvt_uString* typeName,
                                       void* context) noexcept
    {
        if (!result)
            return;
        // Released before tableMutex is taken: if this is the last reference, release locks that
        // mutex itself, and it is not recursive.
        if (*result)
            (*result)->release(*result);
        *result = nullptr;
        try
        {
            const std::u16string name = textOf(typeName);
            const bool native = name == u"mscx";
            const std::u16string purpose = name.starts_with(u"kemo:") ? name.substr(5) : u"";
            if (!native && name != u"kemo" && !validPurpose(purpose))
                return;
            std::lock_guard<std::mutex> lock(tableMutex);
            // The slot is made at once if it is missing. From here to the end the mutex stays
            // held, so two threads asking for the same name get one record.
            Record*& slot = table[{name, context}];
            if (slot)
            {
                // Hardening fails when the last hard reference is already gone but the record has
                // not yet left the table; a new record then takes over the slot, and forget no
                // longer finds the old one.
                slot->aBase.harden(result, &slot->aBase);
                if (*result)
                    return;
            }
            void* library = purpose.empty() ? nullptr : purposeLibrary(purpose);
            auto* init = library ? reinterpret_cast<void (*)(_kemo_Environment*)>(
                                       ::dlsym(library, "kemo_initEnvironment"))
                                 : nullptr;
            if (!purpose.empty() && !init)
            {
                // Takes away the slot again, so that a purpose without a usable library leaves no
                // entry behind.
                table.erase({name, context});
                return;
            }
            Record* record = newRecord(native ? Kind::Native : Kind::Binary, name, context);
            slot = record;
            // The library's set-up runs under tableMutex, so no other thread can find the record
            // half finished. For the same reason it must not call kemo_getEnvironment, which would
            // wait for that mutex.
            if (init)
                init(&record->aBase);
            *result = &record->aBase;
        }
        catch (...)
        {
            *result = nullptr; // out of memory: no environment
        }
    }

    // Asks isLastRelease and removes the environment from the table under one lock, so no look-up
    // can take a new reference between the answer and the removal. It releases nothing itself, and
    // the callback must not need tableMutex.
    KVBOV_API int kemo_Environment_retireIf(_kemo_Environment* env,
                                            int (*isLastRelease)(void* context),
                                            void* context) noexcept
    {
        if (!env || !isLastRelease)
            return 0;
        std::lock_guard<std::mutex> lock(tableMutex);
        const int last = isLastRelease(context);
        if (last)
            forget(env);
        return last;
    }

    KVBOV_API void kemo_Environment_invoke_v(_kemo_Environment* env, kemo_EnvCallee* callee,
                                             va_list* arguments) noexcept
    {
        if (!env || !callee)
            return;
        _kemo_Environment* from = current;
        // Nothing has to be left or entered if the thread is already in the target, or if it is in
        // no environment and the target has no enterable.
        if (from == env || (!from && !enterableOf(env)))
        {
            callee(arguments);
            return;
        }
        Frame frame{env, callee, arguments};
        // Leaving comes first: the current environment's enterable calls runOutside, which then
        // enters the target. A thread in no environment enters the target straight away.
        if (from && enterableOf(from))
            callWith(enterableOf(from)->m_callOut_v, enterableOf(from), runOutside, &frame);
        else
            into(&frame);
    }

    // Packs its variadic arguments into a va_list for kemo_Environment_invoke_v; the list may be
    // ended right after, because the call returns only when the callee is done.
    KVBOV_API void kemo_Environment_invoke(_kemo_Environment* env, kemo_EnvCallee* callee,
                                           ...) noexcept
    {
        va_list arguments;
        va_start(arguments, callee);
        kemo_Environment_invoke_v(env, callee, &arguments);
        va_end(arguments);
    }

    // Registers a mapping, or exchanges it for the one already there for the same environments and
    // purpose. The table does not acquire it; freeMapping is called once the last registration is
    // revoked.
    KVBOV_API void kemo_registerMapping(_kemo_Mapping** mapping, kemo_freeMappingFunc* freeMapping,
                                        _kemo_Environment* from, _kemo_Environment* to,
                                        const kvt_uString* purpose) noexcept
    {
        if (!mapping || !*mapping || !freeMapping || !from || !to)
            return;
        _kemo_Mapping* discarded = nullptr;
        {
            std::lock_guard<std::recursive_mutex> lock(mappingMutex);
            const std::u16string text = textOf(purpose);
            for (MappingEntry& entry : mappings)
                if (entry.from == from && entry.to == to && entry.purpose == text)
                {
                    if (entry.mapping == *mapping)
                    {
                        ++entry.count;
                        return;
                    }
                    // The older mapping goes to the caller acquired, but its registration count
                    // does not rise; only registering the same pointer again does that.
                    _kemo_Mapping* registered = entry.mapping;
                    registered->acquire(registered);
                    discarded = *mapping;
                    *mapping = registered;
                    break;
                }
            if (!discarded)
            {
                mappings.push_back({from, to, text, *mapping, freeMapping, 1});
                return;
            }
        }
        // The surplus mapping is freed outside the lock, as its free function is foreign code.
        freeMapping(discarded);
    }

    // A mapping that is not registered is ignored. The free function is copied before the entry is
    // erased, so that it can be called without the lock.
    KVBOV_API void kemo_revokeMapping(_kemo_Mapping* mapping) noexcept
    {
        kemo_freeMappingFunc* freeMapping = nullptr;
        {
            std::lock_guard<std::recursive_mutex> lock(mappingMutex);
            const auto entry =
                std::find_if(mappings.begin(), mappings.end(),
                             [&](const MappingEntry& e) { return e.mapping == mapping; });
            if (entry == mappings.end() || --entry->count > 0)
                return;
            freeMapping = entry->freeMapping;
            mappings.erase(entry);
        }
        freeMapping(mapping);
    }

    // Searches in order: a registered mapping, the built-in pair between the native and the binary
    // environment, then a purpose library. The result is null if none of them fits.
    KVBOV_API void kemo_getMapping(_kemo_Mapping** result, _kemo_Environment* from,
                                   _kemo_Environment* to, const kvt_uString* purpose) noexcept
    {
        if (!result)
            return;
        if (*result)
            (*result)->release(*result);
        *result = nullptr;
        if (!from || !to)
            return;
        {
            std::lock_guard<std::recursive_mutex> lock(mappingMutex);
            const std::u16string text = textOf(purpose);
            for (MappingEntry& entry : mappings)
                if (entry.from == from && entry.to == to && entry.purpose == text)
                {
                    entry.mapping->acquire(entry.mapping);
                    *result = entry.mapping;
                    return;
                }
            // A mapping with a purpose of its own exists only if it was registered; the steps
            // below serve the empty purpose alone.
            if (!text.empty())
                return;
        }
        // The lock is released by now, since the calls below may create environments or load a
        // library. The comparison is by address, so an environment made with another context does
        // not count as built in.
        if (from == kvbov::nativeEnvironment() && to == kvbov::binaryEnvironment())
            *result = kvbov::nativeToBinary();
        else if (from == kvbov::binaryEnvironment() && to == kvbov::nativeEnvironment())
            *result = kvbov::binaryToNative();
        else
        {
            const std::u16string fromName = textOf(from->pTypeName);
            const std::u16string toName = textOf(to->pTypeName);
            // Purpose libraries map only between binary environments, so "mscx" to "kemo:log"
            // gives null here.
            if (!fromName.starts_with(u"kemo") || !toName.starts_with(u"kemo"))
                return;
            // The target's purpose wins: "kemo:a" to "kemo:b" asks the library of b, and "kemo:a"
            // to "kemo" that of a. If both are plain "kemo", the purpose is empty, validPurpose
            // refuses it and the result stays null.
            const std::u16string purposeName =
                purposeOf(to).empty() ? purposeOf(from) : purposeOf(to);
            void* library = validPurpose(purposeName) ? purposeLibrary(purposeName) : nullptr;
            auto* getMapping = library
                                   ? reinterpret_cast<void (*)(_kemo_Mapping**, _kemo_Environment*,
                                                               _kemo_Environment*)>(
                                         ::dlsym(library, "kemo_ext_getMapping"))
                                   : nullptr;
            if (getMapping)
                getMapping(result, from, to);
        }
    }

    // Looks both environments up without a context. A name that gives none passes null on, and
    // kemo_getMapping then answers null.
    KVBOV_API void kemo_getMappingByName(_kemo_Mapping** result, const kvt_uString* from,
                                         const kvt_uString* to, const kvt_uString* purpose) noexcept
    {
        _kemo_Environment* source = nullptr;
        _kemo_Environment* target = nullptr;
        kemo_getEnvironment(&source, from, nullptr);
        kemo_getEnvironment(&target, to, nullptr);
        kemo_getMapping(result, source, target, purpose);
        // Both references are kept until the mapping has been fetched, so neither environment can
        // end in between.
        if (source)
            source->release(source);
        if (target)
            target->release(target);
    }

} // extern "C"
