// The runtime's type library (the typelib_ functions of kemo/binary.h): the simple types, the
// sequences made on demand, and the structs, exceptions and interfaces of one table written in
// a small declaration language, read once when the library is first used.

#include "platform/kemo/kemo/binary.h"
#include "platform/kemo/kvt/UString.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace
{

// Declarations: "struct|exception|interface Name [: Base] { members }". A struct member is
// "type name;", an interface member "type name(in|out|inout type name, ...);" or
// "attribute [readonly] type name;". Types are named as in kemo/binary.h; "[]T" is a sequence.
// Structs come before their use as members; interfaces may name interfaces declared later.
constexpr std::string_view Table = R"(
interface tzn.kemo.XInterface { any queryInterface(in type aType); void acquire(); void release(); }
exception tzn.kemo.Exception { string Message; tzn.kemo.XInterface Context; }
exception tzn.kemo.RuntimeException : tzn.kemo.Exception {}
exception tzn.kemo.DeploymentException : tzn.kemo.RuntimeException {}
exception com.pelzeph.lang.IllegalArgumentException : tzn.kemo.RuntimeException {}
exception com.pelzeph.reflection.InvocationTargetException : tzn.kemo.Exception { any TargetException; }
exception com.pelzeph.connection.NoConnectException : tzn.kemo.Exception {}
exception com.pelzeph.connection.ConnectionSetupException : tzn.kemo.Exception {}
exception com.pelzeph.io.IOException : tzn.kemo.Exception {}
exception com.pelzeph.ucb.ContentCreationException : tzn.kemo.Exception {}
struct com.pelzeph.beans.PropertyValue { string Name; long Handle; any Value; long State; }
interface com.pelzeph.beans.XPropertyAccess : tzn.kemo.XInterface {
  []com.pelzeph.beans.PropertyValue getPropertyValues();
  void setPropertyValues(in []com.pelzeph.beans.PropertyValue Values); }
interface tzn.kemo.XAdapter : tzn.kemo.XInterface { tzn.kemo.XInterface queryAdapted(); }
interface tzn.kemo.XWeak : tzn.kemo.XInterface { tzn.kemo.XAdapter queryAdapter(); }
interface tzn.kemo.XAggregation : tzn.kemo.XInterface {
  void setDelegator(in tzn.kemo.XInterface Delegator); any queryAggregation(in type aType); }
interface tzn.kemo.XComponentContext : tzn.kemo.XInterface {
  any getValueByName(in string Name);
  com.pelzeph.lang.XMultiComponentFactory getServiceManager(); }
interface tzn.kemo.XNamingService : tzn.kemo.XInterface {
  tzn.kemo.XInterface getRegisteredObject(in string Name);
  void registerObject(in string Name, in tzn.kemo.XInterface Object);
  void revokeObject(in string Name); }
interface com.pelzeph.lang.XTypeProvider : tzn.kemo.XInterface {
  []type getTypes(); []byte getImplementationId(); }
interface com.pelzeph.lang.XServiceInfo : tzn.kemo.XInterface {
  string getImplementationName(); boolean supportsService(in string ServiceName);
  []string getSupportedServiceNames(); }
interface com.pelzeph.lang.XMultiComponentFactory : tzn.kemo.XInterface {
  tzn.kemo.XInterface createInstanceWithContext(in string ServiceSpecifier,
                                                in tzn.kemo.XComponentContext Context); }
interface com.pelzeph.script.XInvocation : tzn.kemo.XInterface {
  tzn.kemo.XInterface getIntrospection();
  any invoke(in string FunctionName, in []any Params, out []short OutParamIndex,
             out []any OutParam);
  void setValue(in string PropertyName, in any Value);
  any getValue(in string PropertyName); }
interface com.pelzeph.script.XTypeConverter : tzn.kemo.XInterface {
  any convertTo(in any From, in type DestinationType); }
interface com.pelzeph.script.XInvocationAdapterFactory : tzn.kemo.XInterface {
  tzn.kemo.XInterface createAdapter(in com.pelzeph.script.XInvocation Invocation, in []type Types); }
interface com.pelzeph.reflection.XProxyFactory : tzn.kemo.XInterface {
  tzn.kemo.XAggregation createProxy(in tzn.kemo.XInterface Target); }
interface com.pelzeph.connection.XConnection : tzn.kemo.XInterface { string getDescription(); }
interface com.pelzeph.connection.XConnector : tzn.kemo.XInterface {
  com.pelzeph.connection.XConnection connect(in string ConnectionDescription); }
interface com.pelzeph.bridge.XInstanceProvider : tzn.kemo.XInterface {
  tzn.kemo.XInterface getInstance(in string InstanceName); }
interface com.pelzeph.bridge.XBridge : tzn.kemo.XInterface {
  tzn.kemo.XInterface getInstance(in string InstanceName); }
interface com.pelzeph.bridge.XBridgeFactory2 : tzn.kemo.XInterface {
  com.pelzeph.bridge.XBridge createBridge(in string Name, in string Protocol,
      in com.pelzeph.connection.XConnection Connection,
      in com.pelzeph.bridge.XInstanceProvider InstanceProvider); }
interface com.pelzeph.bridge.XKemoUrlResolver : tzn.kemo.XInterface {
  tzn.kemo.XInterface resolve(in string KemoUrl); }
interface com.pelzeph.io.XInputStream : tzn.kemo.XInterface {
  long readBytes(out []byte Data, in long BytesToRead); }
interface com.pelzeph.document.XExtendedFilterDetection : tzn.kemo.XInterface {
  string detect(inout []com.pelzeph.beans.PropertyValue Descriptor); }
struct com.pelzeph.lang.Locale { string Language; string Country; string Variant; }
struct com.pelzeph.lang.EventObject { tzn.kemo.XInterface Source; }
struct com.pelzeph.beans.NamedValue { string Name; any Value; }
exception com.pelzeph.container.NoSuchElementException : tzn.kemo.Exception {}
struct com.pelzeph.util.ChangesEvent : com.pelzeph.lang.EventObject {}
struct com.pelzeph.linguistic2.LinguServiceEvent : com.pelzeph.lang.EventObject { short Event; }
struct com.pelzeph.linguistic2.SingleProofreadingError { long ErrorStart; long ErrorLength;
  long ErrorType; string RuleIdentifier; string ShortComment; string FullComment;
  []string Suggestions; []com.pelzeph.beans.PropertyValue Properties; }
interface com.pelzeph.lang.XEventListener : tzn.kemo.XInterface {
  void disposing(in com.pelzeph.lang.EventObject Source); }
interface com.pelzeph.lang.XMultiServiceFactory : tzn.kemo.XInterface {
  tzn.kemo.XInterface createInstanceWithArguments(in string ServiceSpecifier, in []any Arguments); }
interface com.pelzeph.container.XNameAccess : tzn.kemo.XInterface {
  any getByName(in string Name); []string getElementNames(); boolean hasByName(in string Name); }
interface com.pelzeph.util.XChangesListener : com.pelzeph.lang.XEventListener {
  void changesOccurred(in com.pelzeph.util.ChangesEvent Event); }
interface com.pelzeph.util.XChangesNotifier : tzn.kemo.XInterface {
  void addChangesListener(in com.pelzeph.util.XChangesListener Listener);
  void removeChangesListener(in com.pelzeph.util.XChangesListener Listener); }
interface com.pelzeph.linguistic2.XSupportedLocales : tzn.kemo.XInterface {
  []com.pelzeph.lang.Locale getLocales(); boolean hasLocale(in com.pelzeph.lang.Locale Locale); }
interface com.pelzeph.linguistic2.XProofreader : com.pelzeph.linguistic2.XSupportedLocales {
  boolean isSpellChecker();
  com.pelzeph.linguistic2.ProofreadingResult doProofreading(in string DocumentIdentifier,
      in string Text, in com.pelzeph.lang.Locale Locale, in long StartOfSentencePosition,
      in long SuggestedBehindEndOfSentencePosition, in []com.pelzeph.beans.PropertyValue Properties);
  void ignoreRule(in string RuleIdentifier, in com.pelzeph.lang.Locale Locale);
  void resetIgnoreRules(); }
struct com.pelzeph.linguistic2.ProofreadingResult { string DocumentIdentifier;
  tzn.kemo.XInterface FlatParagraph; string Text; com.pelzeph.lang.Locale Locale;
  long StartOfSentencePosition; long BehindEndOfSentencePosition;
  long StartOfNextSentencePosition; []com.pelzeph.linguistic2.SingleProofreadingError Errors;
  []com.pelzeph.beans.PropertyValue Properties; com.pelzeph.linguistic2.XProofreader Proofreader; }
interface com.pelzeph.linguistic2.XLinguServiceEventListener : com.pelzeph.lang.XEventListener {
  void processLinguServiceEvent(in com.pelzeph.linguistic2.LinguServiceEvent Event); }
interface com.pelzeph.linguistic2.XLinguServiceEventBroadcaster : tzn.kemo.XInterface {
  boolean addLinguServiceEventListener(in com.pelzeph.linguistic2.XLinguServiceEventListener Listener);
  boolean removeLinguServiceEventListener(
      in com.pelzeph.linguistic2.XLinguServiceEventListener Listener); }
interface com.pelzeph.linguistic2.XServiceDisplayName : tzn.kemo.XInterface {
  string getServiceDisplayName(in com.pelzeph.lang.Locale Locale); }
interface com.pelzeph.linguistic2.XSpellAlternatives : tzn.kemo.XInterface {
  []string getAlternatives(); }
interface com.pelzeph.linguistic2.XSpellChecker : com.pelzeph.linguistic2.XSupportedLocales {
  boolean isValid(in string Word, in com.pelzeph.lang.Locale Locale,
                  in []com.pelzeph.beans.PropertyValue Properties);
  com.pelzeph.linguistic2.XSpellAlternatives spell(in string Word, in com.pelzeph.lang.Locale Locale,
      in []com.pelzeph.beans.PropertyValue Properties); }
interface com.pelzeph.linguistic2.XNumberText : tzn.kemo.XInterface {
  string getNumberText(in string Text, in com.pelzeph.lang.Locale Locale); }
interface com.pelzeph.test.XTestObject : tzn.kemo.XInterface {
  double combine(in long In, inout double InOut, out string Out, inout long Count);
  tzn.kemo.XInterface echo(in tzn.kemo.XInterface Object);
  void fail(in string Message);
  attribute string Name; }
interface com.pelzeph.test.XTestObject2 : com.pelzeph.test.XTestObject { long extra(); }
)";

// One built-in type: its name as the table spells it, its class and its size in bytes. The
// alignment is not stored, because the Library constructor derives it from the size.
struct Simple
{
    const char16_t* name;
    kemo_TypeClass typeClass;
    std::int32_t size;
};

// The sizes feed the member offsets that readCompound works out, so they must agree with the
// memory layout used by the callers. A name of two words can be used in the table because
// Reader::typeName joins "unsigned" with the word after it.
const Simple Simples[] = {{u"void", KEMO_TYPE_CLASS_VOID, 0},
                          {u"boolean", KEMO_TYPE_CLASS_BOOLEAN, 1},
                          {u"byte", KEMO_TYPE_CLASS_BYTE, 1},
                          {u"short", KEMO_TYPE_CLASS_SHORT, 2},
                          {u"unsigned short", KEMO_TYPE_CLASS_UNSIGNED_SHORT, 2},
                          {u"long", KEMO_TYPE_CLASS_LONG, 4},
                          {u"unsigned long", KEMO_TYPE_CLASS_UNSIGNED_LONG, 4},
                          {u"hyper", KEMO_TYPE_CLASS_HYPER, 8},
                          {u"unsigned hyper", KEMO_TYPE_CLASS_UNSIGNED_HYPER, 8},
                          {u"double", KEMO_TYPE_CLASS_DOUBLE, 8},
                          {u"string", KEMO_TYPE_CLASS_STRING, 8},
                          {u"type", KEMO_TYPE_CLASS_TYPE, 8},
                          {u"any", KEMO_TYPE_CLASS_ANY, 24}};

// The new string's reference passes to the caller. Here the strings end up in descriptions, which
// keep them for good. A failure code becomes std::bad_alloc, so callers need not test the pointer.
kvt_uString* newString(std::u16string_view text)
{
    kvt_uString* result = nullptr;
    if (kvt_uString_newFromStr_WithLength(&result, text.data(),
                                          static_cast<std::int32_t>(text.size())) != 0)
        throw std::bad_alloc();
    return result;
}

// Turns each byte into one UTF-16 unit without decoding, which is right for ASCII only. Names in
// Table must therefore be ASCII.
std::u16string widen(std::string_view ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

/// The process's types. Made once and never freed: descriptions outlive every user.
class Library
{
public:
    // Registers the simple types and then reads the whole table, so a finished library knows every
    // declared type. Later lookups add only sequences, which findLocked makes when they are first
    // asked for. No lock is needed here, because library() builds the object inside the
    // initialisation of a static variable, and other threads wait until that is done.
    Library()
    {
        for (const Simple& simple : Simples)
        {
            auto* type = new typelib_TypeDescription{};
            fill(type, simple.name, simple.typeClass);
            type->nSize = simple.size;
            // An any has 24 bytes but needs only an alignment of 8. The other types are aligned to
            // their size, so a long gets 4. Void has size 0 and gets 1, because readCompound
            // divides by the alignment.
            type->nAlignment = simple.size == 24 ? 8 : std::max(simple.size, 1);
            _simple[simple.typeClass] = type->pWeakRef;
        }
        // Has to follow the loop: the declarations use the simple types, and reference() throws
        // for a name that is not registered yet.
        readTable();
    }

    // Takes the lock even for a plain lookup, since another thread may be adding a sequence to the
    // map at that moment. Returns null for an unknown name and adds no reference for the caller.
    typelib_TypeDescriptionReference* find(std::u16string_view name)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return findLocked(name);
    }

    // Works without the lock because _simple is written only in the constructor. It gives out the
    // address of the slot, not the reference itself. A class in range that Simples does not list
    // gets the address of a null slot, and a class above the range gets null.
    typelib_TypeDescriptionReference** simple(kemo_TypeClass typeClass)
    {
        return typeClass <= KEMO_TYPE_CLASS_ANY ? &_simple[typeClass] : nullptr;
    }

private:
    // Sets what all descriptions have in common and enters the type under its name. Size and
    // alignment are left to the caller and stay 0 until it sets them. The count of 1 is the
    // library's own reference, which is never given back.
    void fill(typelib_TypeDescription* type, std::u16string_view name, kemo_TypeClass typeClass)
    {
        type->nRefCount = 1;
        type->eTypeClass = typeClass;
        type->pTypeName = newString(name);
        type->bComplete = 1;
        // The description and its reference point to each other and share one name string, so
        // neither can be freed on its own.
        type->pWeakRef = new typelib_TypeDescriptionReference{1, typeClass, type->pTypeName, type};
        // emplace keeps an existing entry. If a name were declared twice, lookups would go on
        // returning the first description.
        _types.emplace(std::u16string(name), type->pWeakRef);
    }

    // Expects the mutex to be held, or the constructor to be running. It calls itself for the
    // element type, which would deadlock if it took the non-recursive mutex itself.
    typelib_TypeDescriptionReference* findLocked(std::u16string_view name)
    {
        if (auto it = _types.find(std::u16string(name)); it != _types.end())
            return it->second;
        if (!name.starts_with(u"[]"))
            return nullptr;
        // Strips one "[]" per call. For "[][]byte" it first finds or makes "[]byte", which in turn
        // finds "byte", and both sequences are then registered. If the innermost name is unknown,
        // nothing is made and the result is null.
        typelib_TypeDescriptionReference* element = findLocked(name.substr(2));
        if (!element)
            return nullptr;
        auto* sequence = new typelib_IndirectTypeDescription{};
        // Registering the sequence means that the next lookup of the same name returns the same
        // pointer.
        fill(&sequence->aBase, name, KEMO_TYPE_CLASS_SEQUENCE);
        // A value of a sequence type is a single pointer, so its size does not depend on the
        // element. A struct may therefore contain a sequence of a type whose own layout has not
        // been read.
        sequence->aBase.nSize = sequence->aBase.nAlignment = 8;
        sequence->pType = element;
        return sequence->aBase.pWeakRef;
    }

    // The declaration language's reader.
    struct Reader
    {
        std::string_view text;
        // The position is the reader's whole state. Saving and restoring it is enough to look
        // ahead, as peek does, or to return to a declaration, as the second pass of readTable
        // does.
        std::size_t at = 0;

        // Skips white space and returns either a run of word characters or one single other
        // character. "[]type getTypes();" gives "[]type", "getTypes", "(", ")" and ";". Brackets
        // and dots count as word characters, so a sequence or a qualified name is one token. An
        // empty token means the end of the text.
        std::string_view next()
        {
            while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
                ++at;
            const std::size_t start = at;
            auto word = [](char c)
            { return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_.[]", c); };
            while (at < text.size() && word(text[at]))
                ++at;
            // No word character was found, so one character of punctuation is taken. Without this
            // step the reader would stay at the same place forever.
            if (at == start && at < text.size())
                ++at;
            return text.substr(start, at - start);
        }
        std::string_view peek()
        {
            const std::size_t saved = at;
            std::string_view token = next();
            at = saved;
            return token;
        }
        // Errors in the table are thrown as std::logic_error out of the Library constructor. The
        // exported functions that first call library() are noexcept, so a mistake in the table
        // ends the process at the first use of the library.
        void expect(std::string_view token)
        {
            if (next() != token)
                throw std::logic_error("type table: expected " + std::string(token));
        }
        // Stops behind the first match and knows no nesting. This suits the table, where a
        // declaration has only one pair of braces. The test for an empty token keeps a missing
        // brace from looping at the end of the text.
        void skipPast(std::string_view token)
        {
            for (std::string_view t = next(); t != token; t = next())
                if (t.empty())
                    throw std::logic_error("type table: expected " + std::string(token));
        }
        // Joins the two words with exactly one space, whatever stands between them in the table,
        // because that is how Simples spells the name.
        std::u16string typeName()
        {
            const std::string_view name = next();
            return name == "unsigned" ? u"unsigned " + widen(next()) : widen(name);
        }
    };

    // Lookup for names that must exist. It calls findLocked directly, as it is used only while the
    // library is being built, and it may create a sequence on the way.
    typelib_TypeDescriptionReference* reference(const std::u16string& name)
    {
        typelib_TypeDescriptionReference* type = findLocked(name);
        if (!type)
            throw std::logic_error("type table: unknown type " +
                                   std::string(name.begin(), name.end()));
        return type;
    }

    // Reads the table twice. The first pass creates an empty description for each name, and the
    // second fills in bases, members and parameters. XProofreader can thus return
    // ProofreadingResult, which is declared after it and itself has an XProofreader as a member.
    void readTable()
    {
        // First every declared name, so that interfaces may name later ones.
        Reader reader{Table};
        std::vector<std::pair<std::string_view, std::size_t>> declarations;
        for (std::string_view kind = reader.next(); !kind.empty(); kind = reader.next())
        {
            const std::string_view name = reader.next();
            // Remembers the position just behind the name, where the second pass finds either ":"
            // or "{".
            declarations.emplace_back(name, reader.at);
            // Any word other than "struct" and "exception" counts as an interface.
            kemo_TypeClass typeClass = kind == "struct"      ? KEMO_TYPE_CLASS_STRUCT
                                       : kind == "exception" ? KEMO_TYPE_CLASS_EXCEPTION
                                                             : KEMO_TYPE_CLASS_INTERFACE;
            // The object is allocated with its full type, but only its aBase is passed on. The
            // casts in the second pass lead back to the full type and rely on aBase being at its
            // start.
            typelib_TypeDescription* type = typeClass == KEMO_TYPE_CLASS_INTERFACE
                                                ? &(new typelib_InterfaceTypeDescription{})->aBase
                                                : &(new typelib_CompoundTypeDescription{})->aBase;
            fill(type, widen(name), typeClass);
            reader.skipPast("{");
            reader.skipPast("}");
        }
        for (const auto& [name, at] : declarations)
        {
            // Moves the reader back to this declaration. The second pass runs in the order of the
            // table, which decides which layouts and member lists are complete when a later
            // declaration needs them.
            reader.at = at;
            typelib_TypeDescription* type = reference(widen(name))->pType;
            if (type->eTypeClass == KEMO_TYPE_CLASS_INTERFACE)
                readInterface(reader, reinterpret_cast<typelib_InterfaceTypeDescription*>(type));
            else
                readCompound(reader, reinterpret_cast<typelib_CompoundTypeDescription*>(type));
        }
    }

    // Lays the members out one after another as a C++ compiler would on a 64-bit platform.
    // PropertyValue has Name at 0, Handle at 8, Value at 16 and State at 40. That ends at 44 and
    // is rounded up to a size of 48.
    void readCompound(Reader& reader, typelib_CompoundTypeDescription* type)
    {
        std::int32_t size = 0;
        std::int32_t alignment = 1;
        if (reader.peek() == ":")
        {
            reader.next();
            type->pBaseTypeDescription = reinterpret_cast<typelib_CompoundTypeDescription*>(
                reference(widen(reader.next()))->pType);
            // The members follow the complete base, including any padding at its end.
            // LinguServiceEvent starts with the 8 bytes of EventObject, puts Event at 8 and is
            // rounded from 10 up to 16. The base must be read before, or its size would still be
            // 0.
            size = type->pBaseTypeDescription->aBase.nSize;
            alignment = type->pBaseTypeDescription->aBase.nAlignment;
        }
        reader.expect("{");
        std::vector<typelib_TypeDescriptionReference*> members;
        std::vector<kvt_uString*> names;
        std::vector<std::int32_t> offsets;
        while (reader.peek() != "}")
        {
            typelib_TypeDescriptionReference* member = reference(reader.typeName());
            const std::int32_t align = member->pType->nAlignment;
            // Rounds up to the next multiple of the alignment: 12 becomes 16 for an alignment of
            // 8. A struct or interface used directly as a member must already have been read,
            // because its alignment is 0 until then and the division would fail.
            size = (size + align - 1) / align * align;
            offsets.push_back(size);
            size += member->pType->nSize;
            alignment = std::max(alignment, align);
            members.push_back(member);
            names.push_back(newString(widen(reader.next())));
            reader.expect(";");
        }
        type->nMembers = static_cast<std::int32_t>(members.size());
        type->ppTypeRefs = copy(members);
        type->ppMemberNames = copy(names);
        type->pMemberOffsets = copy(offsets);
        // The size is a multiple of the alignment, so that elements placed one behind another in
        // an array all stay aligned.
        type->aBase.nSize = (size + alignment - 1) / alignment * alignment;
        type->aBase.nAlignment = alignment;
    }

    // Builds one list with the inherited members first and the interface's own after them. The
    // index in that list becomes the member's position, so the order of the members in the table
    // is significant.
    void readInterface(Reader& reader, typelib_InterfaceTypeDescription* type)
    {
        // A value of an interface type is a pointer, so its size is 8 however many members the
        // interface has.
        type->aBase.nSize = type->aBase.nAlignment = 8;
        std::vector<typelib_TypeDescription*> all;
        if (reader.peek() == ":")
        {
            reader.next();
            type->pBaseTypeDescription = reinterpret_cast<typelib_InterfaceTypeDescription*>(
                reference(widen(reader.next()))->pType);
            // Copies the finished list of the base, which must therefore stand earlier in the
            // table. Later names are allowed only as member and parameter types. Since the base's
            // list holds its own inherited members, one copy covers the whole chain.
            all.assign(type->pBaseTypeDescription->ppAllMembers,
                       type->pBaseTypeDescription->ppAllMembers +
                           type->pBaseTypeDescription->nAllMembers);
        }
        reader.expect("{");
        const std::size_t inherited = all.size();
        // Members are registered under their interface's full name, as in
        // "com.pelzeph.test.XTestObject::echo". Equal member names in different interfaces thus
        // stay apart.
        const std::u16string owner(type->aBase.pTypeName->buffer,
                                   static_cast<std::size_t>(type->aBase.pTypeName->length));
        while (reader.peek() != "}")
        {
            typelib_InterfaceMemberTypeDescription* member = nullptr;
            // This word decides which structure is allocated, while the "(" after the name decides
            // the type class below. The two must agree, because the method's parameters are
            // written through a cast.
            if (reader.peek() == "attribute")
            {
                reader.next();
                auto* attribute = new typelib_InterfaceAttributeTypeDescription{};
                attribute->bReadOnly = reader.peek() == "readonly";
                if (attribute->bReadOnly)
                    reader.next();
                attribute->pAttributeTypeRef = reference(reader.typeName());
                member = &attribute->aBase;
            }
            else
            {
                auto* method = new typelib_InterfaceMethodTypeDescription{};
                method->pReturnTypeRef = reference(reader.typeName());
                member = &method->aBase;
            }
            const std::string_view name = reader.next();
            const kemo_TypeClass typeClass = reader.peek() == "("
                                                 ? KEMO_TYPE_CLASS_INTERFACE_METHOD
                                                 : KEMO_TYPE_CLASS_INTERFACE_ATTRIBUTE;
            fill(&member->aBase, owner + u"::" + widen(name), typeClass);
            member->aBase.nSize = member->aBase.nAlignment = 8;
            member->pMemberName = newString(widen(name));
            member->pInterface = type;
            // Counts from the root interface. XInterface takes 0 to 2, so in XTestObject combine
            // is 3, echo 4, fail 5 and Name 6, and extra in XTestObject2 is 7.
            member->nPosition = static_cast<std::int32_t>(all.size());
            if (typeClass == KEMO_TYPE_CLASS_INTERFACE_METHOD)
                readParameters(reader,
                               reinterpret_cast<typelib_InterfaceMethodTypeDescription*>(member));
            reader.expect(";");
            all.push_back(&member->aBase);
        }
        type->nAllMembers = static_cast<std::int32_t>(all.size());
        type->ppAllMembers = copy(all);
        type->nMembers = static_cast<std::int32_t>(all.size() - inherited);
        // The interface's own members are the tail of the full list, so ppMembers points into the
        // same array and must not be freed separately.
        type->ppMembers = type->ppAllMembers + inherited;
    }

    void readParameters(Reader& reader, typelib_InterfaceMethodTypeDescription* method)
    {
        reader.expect("(");
        std::vector<typelib_MethodParameter> parameters;
        while (reader.peek() != ")")
        {
            const std::string_view direction = reader.next();
            typelib_MethodParameter parameter{};
            // Anything but "out" is passed in, and anything but "in" is passed out, so "inout"
            // sets both flags. In combine, the parameter In is only in, Out is only out, and InOut
            // and Count are both.
            parameter.bIn = direction != "out";
            parameter.bOut = direction != "in";
            parameter.pTypeRef = reference(reader.typeName());
            parameter.pName = newString(widen(reader.next()));
            parameters.push_back(parameter);
            // The comma is skipped if there is one, and the loop ends at the closing parenthesis.
            // An empty parameter list never enters the loop.
            if (reader.peek() == ",")
                reader.next();
        }
        reader.next();
        method->nParams = static_cast<std::int32_t>(parameters.size());
        method->pParams = copy(parameters);
    }

    template <typename T> static T* copy(const std::vector<T>& items)
    {
        // One more element than needed, set to zero, gives even an empty list a valid pointer. It
        // also lets ppMembers point behind the inherited members when an interface adds none. The
        // arrays are never freed.
        T* result = new T[items.size() + 1]{};
        std::copy(items.begin(), items.end(), result);
        return result;
    }

    // Protects _types once the library is built, because a lookup of a new sequence inserts into
    // it.
    std::mutex _mutex;
    // Holds the members of interfaces as well as the types, so a member can also be found by its
    // full name.
    std::unordered_map<std::u16string, typelib_TypeDescriptionReference*> _types;
    typelib_TypeDescriptionReference* _simple[KEMO_TYPE_CLASS_ANY + 1] = {};
};

// The first call builds the library, and the language makes sure that this happens only once even
// if several threads call together. The pointer is never deleted, so code that runs while the
// process exits can still use the types.
Library& library()
{
    // Never destroyed: descriptions outlive every user.
    static Library* const instance = new Library();
    return *instance;
}

// The view points into the type's own name and copies nothing. The length is passed along, so no
// terminating zero is needed.
std::u16string_view nameOf(const typelib_TypeDescriptionReference* type)
{
    return {type->pTypeName->buffer, static_cast<std::size_t>(type->pTypeName->length)};
}

} // namespace

extern "C"
{

    // The count is a plain integer in a C structure, so std::atomic_ref makes the change atomic
    // for callers on different threads.
    KVBOV_API void typelib_typedescription_acquire(typelib_TypeDescription* type) noexcept
    {
        if (type)
            std::atomic_ref<std::int32_t>(type->nRefCount).fetch_add(1);
    }

    // Only counts down and frees nothing, even at zero, because the library keeps each of its
    // descriptions until the process ends.
    KVBOV_API void typelib_typedescription_release(typelib_TypeDescription* type) noexcept
    {
        if (type)
            std::atomic_ref<std::int32_t>(type->nRefCount).fetch_sub(1);
    }

    KVBOV_API void
    typelib_typedescriptionreference_acquire(typelib_TypeDescriptionReference* type) noexcept
    {
        if (type)
            std::atomic_ref<std::int32_t>(type->nRefCount).fetch_add(1);
    }

    KVBOV_API void
    typelib_typedescriptionreference_release(typelib_TypeDescriptionReference* type) noexcept
    {
        if (type)
            std::atomic_ref<std::int32_t>(type->nRefCount).fetch_sub(1);
    }

    // Reports the flag and leaves *type as it is. The library's own descriptions have the flag set
    // from the moment fill has run.
    KVBOV_API kemo_Bool typelib_typedescription_complete(typelib_TypeDescription** type) noexcept
    {
        return type && *type && (*type)->bComplete;
    }

    // Replaces what *result held: the old reference is released and the new one acquired for the
    // caller. *result must therefore be null or a valid reference on entry. An unknown or null
    // name leaves null there.
    KVBOV_API void
    typelib_typedescriptionreference_getByName(typelib_TypeDescriptionReference** result,
                                               const kvt_uString* name) noexcept
    {
        if (!result)
            return;
        typelib_typedescriptionreference_release(*result);
        *result = name ? library().find(std::u16string_view(name->buffer,
                                                            static_cast<std::size_t>(name->length)))
                       : nullptr;
        typelib_typedescriptionreference_acquire(*result);
    }

    KVBOV_API void typelib_typedescription_getByName(typelib_TypeDescription** result,
                                                     const kvt_uString* name) noexcept
    {
        // Starts as null because the call below releases whatever it finds here.
        typelib_TypeDescriptionReference* type = nullptr;
        typelib_typedescriptionreference_getByName(&type, name);
        typelib_typedescriptionreference_getDescription(result, type);
        // Gives back the temporary reference. The caller keeps only the one on the description,
        // which getDescription acquired.
        typelib_typedescriptionreference_release(type);
    }

    // Replaces *result in the same way, so it too must be null or valid on entry. A null type
    // gives a null description.
    KVBOV_API void
    typelib_typedescriptionreference_getDescription(typelib_TypeDescription** result,
                                                    typelib_TypeDescriptionReference* type) noexcept
    {
        if (!result)
            return;
        typelib_typedescription_release(*result);
        *result = type ? type->pType : nullptr;
        typelib_typedescription_acquire(*result);
    }

    // No reference is acquired for the caller. The address points into the library's own table and
    // stays valid until the process ends.
    KVBOV_API typelib_TypeDescriptionReference**
    typelib_static_type_getByTypeClass(kemo_TypeClass typeClass) noexcept
    {
        return library().simple(typeClass);
    }

    KVBOV_API kemo_Bool
    typelib_typedescriptionreference_equals(const typelib_TypeDescriptionReference* a,
                                            const typelib_TypeDescriptionReference* b) noexcept
    {
        // Within this library one name has one reference, so the pointers usually settle it. The
        // comparison of class and name also covers references that were made elsewhere. Two null
        // pointers are equal, and a null and a valid one are not.
        return a == b || (a && b && a->eTypeClass == b->eTypeClass && nameOf(a) == nameOf(b));
    }

    // True if the types are equal or assignable is a direct or indirect base of from. An Exception
    // can take a DeploymentException, which is reached by way of RuntimeException, but not the
    // other way round. Simple types are not widened, so a hyper does not accept a long, and
    // sequences must have the same name.
    KVBOV_API kemo_Bool typelib_typedescriptionreference_isAssignableFrom(
        typelib_TypeDescriptionReference* assignable,
        typelib_TypeDescriptionReference* from) noexcept
    {
        if (!assignable || !from)
            return 0;
        if (typelib_typedescriptionreference_equals(assignable, from))
            return 1;
        if (from->eTypeClass == KEMO_TYPE_CLASS_INTERFACE)
        {
            // Compares base->aBase.pWeakRef because the chain links descriptions, while the
            // comparison works on references. The chain ends at the type without a base.
            for (auto* base = reinterpret_cast<typelib_InterfaceTypeDescription*>(from->pType)
                                  ->pBaseTypeDescription;
                 base; base = base->pBaseTypeDescription)
                if (typelib_typedescriptionreference_equals(assignable, base->aBase.pWeakRef))
                    return 1;
        }
        else if (from->eTypeClass == KEMO_TYPE_CLASS_STRUCT ||
                 from->eTypeClass == KEMO_TYPE_CLASS_EXCEPTION)
        {
            for (auto* base = reinterpret_cast<typelib_CompoundTypeDescription*>(from->pType)
                                  ->pBaseTypeDescription;
                 base; base = base->pBaseTypeDescription)
                if (typelib_typedescriptionreference_equals(assignable, base->aBase.pWeakRef))
                    return 1;
        }
        return 0;
    }

} // extern "C"
