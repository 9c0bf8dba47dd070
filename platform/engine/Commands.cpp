// The stand-in engine's document commands: render parameters and render states, the command
// values it knows, the commands that edit the document (with undo and redo) or change a view's
// rendering, and its dialogs.
//
// What a command sets off is reported to the views' callbacks from the engine's worker thread:
// KIT_CALLBACK_VIEW_RENDER_STATE when a view renders differently, KIT_CALLBACK_INVALIDATE_TILES
// (the area that changed) and KIT_CALLBACK_STATE_CHANGED (".kemo:ModifiedStatus=true") after an
// edit, the status indicator around ".kemo:CalculateHard",
// KIT_CALLBACK_JSDIALOG when a dialog opens or closes; KIT_CALLBACK_KEMO_COMMAND_RESULT, when the
// caller asked to be told, comes from the main loop ("success" false for a command the engine
// does not know). Saving and exporting are in Save.cpp.

#include "common/Mutex.hpp"
#include "platform/engine/Document.hpp"

#include "platform/engine/Engine.hpp"
#include "platform/engine/Formula.hpp"
#include "platform/engine/Paint.hpp"
#include "platform/engine/Structure.hpp"
#include "platform/engine/Transform.hpp"

#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <algorithm>
#include <ctime>
#include <iterator>
#include <sstream>
#include <string_view>

namespace tvengine
{

namespace
{

/// The colours the engine gives its authors, in the order they appear.
constexpr int AuthorColors[] = {0x3465A4, 0xC9211E, 0x2A6099, 0x7F7F00, 0x7A4AA9, 0x1E6A39};

// Gives an object that writes its keys in the order they were set. A plain Poco object sorts them
// by name, so replies built here would come out in another order.
Poco::JSON::Object::Ptr newObject()
{
    return new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
}

// Indent 0 makes Poco write the object on one line without padding.
std::string compact(const Poco::JSON::Object::Ptr& object)
{
    std::ostringstream os;
    object->stringify(os, 0);
    return os.str();
}

/// The JSON object `text` holds, or null.
Poco::JSON::Object::Ptr parseObject(const std::string& text)
{
    // Commands without arguments arrive with empty text; returning here spares the parser a
    // certain exception.
    if (text.empty())
        return nullptr;
    try
    {
        const Poco::Dynamic::Var value = Poco::JSON::Parser().parse(text);
        // Valid JSON whose root is an array, a number or a string also gives null. Callers have to
        // check for one failure value, not tell syntax errors from wrong shapes.
        if (value.type() == typeid(Poco::JSON::Object::Ptr))
            return value.extract<Poco::JSON::Object::Ptr>();
    }
    catch (const Poco::Exception&)
    {
    }
    return nullptr;
}

/// The "value" of the argument `name` ({"type": ..., "value": ...}); empty when absent.
Poco::Dynamic::Var argumentValue(const Poco::JSON::Object::Ptr& arguments, const std::string& name)
{
    // A null `arguments` is accepted, so the result of parseObject can be passed on unchecked. An
    // argument that is not itself an object, or has no "value" key, reads as absent too.
    if (!arguments)
        return {};
    const Poco::JSON::Object::Ptr argument = arguments->getObject(name);
    if (!argument || !argument->has("value"))
        return {};
    return argument->get("value");
}

// Converts an argument to a flag. `fallback` covers both an absent value and one that Poco cannot
// convert, so the caller decides what a missing argument means: off in initializeForRendering, the
// opposite of the present state in the toggling commands.
bool asBool(const Poco::Dynamic::Var& value, bool fallback)
{
    try
    {
        return value.isEmpty() ? fallback : value.convert<bool>();
    }
    catch (const Poco::Exception&)
    {
        return fallback;
    }
}

// Numbers and booleans come back as their text. A value that cannot be converted gives the same
// empty string as an absent one, so callers cannot tell the two apart.
std::string asText(const Poco::Dynamic::Var& value)
{
    try
    {
        return value.isEmpty() ? std::string() : value.convert<std::string>();
    }
    catch (const Poco::Exception&)
    {
        return {};
    }
}

/// The value of `name=` in the query of a command ("<command>?a=1&b=2"); empty when absent.
std::string queryValue(const std::string& command, const std::string& name)
{
    const std::size_t query = command.find('?');
    if (query == std::string::npos)
        return {};
    // Walks the pieces between "&" signs. For "c?a=1&b=2" and the name "b", start is 2 and end 5,
    // giving "a=1"; then start is 6 and end 9, the size, giving "b=2" and the result "2".
    std::size_t start = query + 1;
    while (start <= command.size())
    {
        std::size_t end = command.find('&', start);
        if (end == std::string::npos)
            end = command.size();
        const std::string_view piece(command.data() + start, end - start);
        // The size test comes first, so that piece[name.size()] is inside the piece. Asking for
        // "=" right after the name keeps "filter" from matching "filters=x". The first match wins,
        // and further "=" signs stay in the value.
        if (piece.size() > name.size() && piece.substr(0, name.size()) == name &&
            piece[name.size()] == '=')
            return percentDecoded(piece.substr(name.size() + 1));
        start = end + 1;
    }
    return {};
}

std::string nowText()
{
    // UTC time as 20 characters for a four-digit year, which with the terminator fits the 32-byte
    // buffer. gmtime_r fills the local `utc`, so threads calling this at once do not share a
    // result buffer.
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

Poco::JSON::Array::Ptr names(std::initializer_list<const char*> list)
{
    Poco::JSON::Array::Ptr array = new Poco::JSON::Array();
    for (const char* name : list)
        array->add(std::string(name));
    return array;
}

/// The designs of a design template, from a small fixed table: {"commandName": the whole
/// command, "commandValues": the template's layouts, master roles, art direction and budgets},
/// the values empty for a name the table does not have.
std::string designTemplateDesigns(const std::string& command)
{
    Poco::JSON::Object::Ptr values = newObject();
    // The name is compared after decoding, so an encoded space matches. For another name `values`
    // stays an empty object, and the reply still has both keys.
    if (queryValue(command, "name") == "Harbour Blue")
    {
        // Two known layouts and one the server does not know; "other" and a repeated role.
        values->set("layouts", names({"AUTOLAYOUT_TITLE", "AUTOLAYOUT_TITLE_CONTENT",
                                      "AUTOLAYOUT_HARBOUR_WAVE"}));
        Poco::JSON::Array::Ptr masters = new Poco::JSON::Array();
        for (const char* role : {"title", "content", "other", "title"})
        {
            Poco::JSON::Object::Ptr master = newObject();
            master->set("role", role);
            masters->add(master);
        }
        values->set("masters", masters);
        // The line breaks, the tab and the double space belong to the value. Writing the JSON
        // escapes the control characters, so the reply remains valid.
        values->set("artDirection", "Deep blue water tones,\n\tsoft light  and calm\nhorizons");
        Poco::JSON::Object::Ptr budgets = newObject();
        budgets->set("maxSlides", 12);
        budgets->set("maxItemsPerBullets", 4);
        values->set("budgets", budgets);
    }
    Poco::JSON::Object::Ptr reply = newObject();
    reply->set("commandName", command);
    reply->set("commandValues", values);
    std::ostringstream os;
    reply->stringify(os);
    return os.str();
}

/// A formula's value as JSON: a whole number as an integer, else a double.
Poco::Dynamic::Var numberValue(double value)
{
    if (value == static_cast<double>(static_cast<std::int64_t>(value)) && value > -9.0e15 &&
        value < 9.0e15)
        return static_cast<std::int64_t>(value);
    return value;
}

/// {"commandName", "commandValues": {"categories": [{"name", "functions": [{"name",
/// "signature", "description"}...]}...]}}, the categories in the order of their first function.
std::string functionList(const std::string& command)
{
    Poco::JSON::Array::Ptr categories = new Poco::JSON::Array();
    std::vector<std::string> seen;
    for (const FormulaFunction& function : FormulaFunctions)
    {
        // A category is handled completely when its first function turns up, so later functions of
        // it are skipped here. The table therefore need not keep a category's functions next to
        // each other.
        if (std::find(seen.begin(), seen.end(), function.category) != seen.end())
            continue;
        seen.emplace_back(function.category);
        Poco::JSON::Array::Ptr functions = new Poco::JSON::Array();
        for (const FormulaFunction& member : FormulaFunctions)
        {
            // Wrapping one side in a string_view compares the characters; two bare char pointers
            // would compare addresses, and equal names stored apart would count as different
            // categories.
            if (std::string_view(member.category) != function.category)
                continue;
            Poco::JSON::Object::Ptr entry = newObject();
            entry->set("name", member.name);
            entry->set("signature", member.signature);
            entry->set("description", member.description);
            functions->add(entry);
        }
        Poco::JSON::Object::Ptr category = newObject();
        category->set("name", function.category);
        category->set("functions", functions);
        categories->add(category);
    }
    Poco::JSON::Object::Ptr values = newObject();
    values->set("categories", categories);
    Poco::JSON::Object::Ptr reply = newObject();
    reply->set("commandName", command);
    reply->set("commandValues", values);
    return compact(reply);
}

/// ".kemo:AllPageSize": the page each part is laid out on: a slide, a drawing page, else a text
/// page (a sheet is printed on text pages).
Poco::JSON::Array::Ptr pageSizes(const Content& content, DocumentType type)
{
    Poco::JSON::Array::Ptr parts = new Poco::JSON::Array();
    // Each part gets one entry, and the entries carry no index: the position in the array is the
    // part's number. Leaving a part out would shift those after it.
    for (std::size_t i = 0; i < content.parts.size(); ++i)
    {
        Poco::JSON::Object::Ptr page = newObject();
        page->set("width", type == DocumentType::Presentation ? Paint::SlideWidth
                           : type == DocumentType::Drawing    ? Paint::DrawingPageWidth
                                                              : Paint::TextPageWidth);
        page->set("height", type == DocumentType::Presentation ? Paint::SlideHeight
                            : type == DocumentType::Drawing    ? Paint::DrawingPageHeight
                                                               : Paint::TextPageHeight);
        parts->add(page);
    }
    return parts;
}

/// ".kemo:DefinePrintArea": [{"sheet": <index>, "ranges": ["A1:C4", ...]}, ...] for the sheets
/// that have any; empty when none has.
std::string printAreas(const Content& content)
{
    Poco::JSON::Array::Ptr sheets = new Poco::JSON::Array();
    for (std::size_t i = 0; i < content.parts.size(); ++i)
    {
        const std::vector<std::string>& ranges = content.parts[i].printRanges;
        // Sheets without ranges are left out, which is why each entry carries its own sheet
        // number. With three sheets of which only the last has a range, the array has one entry,
        // with "sheet" 2.
        if (ranges.empty())
            continue;
        Poco::JSON::Object::Ptr sheet = newObject();
        sheet->set("sheet", static_cast<int>(i));
        Poco::JSON::Array::Ptr list = new Poco::JSON::Array();
        for (const std::string& range : ranges)
            list->add(range);
        sheet->set("ranges", list);
        sheets->add(sheet);
    }
    // No print areas gives an empty string, not "[]".
    if (sheets->size() == 0)
        return {};
    std::ostringstream os;
    sheets->stringify(os, 0);
    return os.str();
}

/// ".kemo:TrackedChangeAuthors": the views' authors (in view order), each named once with its
/// index and colour.
Poco::JSON::Array::Ptr trackedChangeAuthors(const std::vector<std::string>& viewAuthors)
{
    Poco::JSON::Array::Ptr authors = new Poco::JSON::Array();
    std::vector<std::string> seen;
    for (const std::string& author : viewAuthors)
    {
        // Views that have not named an author are passed over and take no index. The authors "A",
        // "", "B", "A" give "A" with index 0 and "B" with index 1.
        if (author.empty() || std::find(seen.begin(), seen.end(), author) != seen.end())
            continue;
        Poco::JSON::Object::Ptr entry = newObject();
        entry->set("index", static_cast<int>(seen.size()));
        entry->set("name", author);
        // The size of `seen` before the push is the author's index, and the colour follows from
        // it. There are six colours, so the seventh author, index 6, gets the first one again (6 %
        // 6 = 0).
        entry->set("color", AuthorColors[seen.size() % std::size(AuthorColors)]);
        authors->add(entry);
        seen.push_back(author);
    }
    return authors;
}

/// ".kemo:StyleApply": the style families of a document of `type` with their styles.
Poco::JSON::Object::Ptr styleNames(DocumentType type)
{
    Poco::JSON::Object::Ptr styles = newObject();
    switch (type)
    {
    case DocumentType::Text:
        styles->set("ParagraphStyles", names({"Default Paragraph Style", "Heading 1", "Heading 2",
                                              "Text Body", "Quotations"}));
        styles->set("CharacterStyles", names({"Emphasis", "Strong Emphasis"}));
        break;
    case DocumentType::Spreadsheet:
        styles->set("CellStyles", names({"Default", "Heading", "Good", "Bad"}));
        break;
    default:
        styles->set("GraphicStyles", names({"Default Drawing Style", "Title", "Text"}));
        break;
    }
    return styles;
}

/// The "jsontype": "dialog" message that opens the dialog `title` as window `windowId`, with an
/// OK and a Cancel button.
std::string dialogMessage(std::uint64_t windowId, const std::string& title)
{
    // The window id is what dialogEvent and closeDialog later use to find the dialog, so it has to
    // be the key under which postKemoCommand stored it in the view.
    Poco::JSON::Object::Ptr dialog = newObject();
    dialog->set("jsontype", "dialog");
    dialog->set("action", "create");
    dialog->set("id", windowId);
    dialog->set("type", "dialog");
    dialog->set("title", title);
    Poco::JSON::Array::Ptr children = new Poco::JSON::Array();
    // These ids are the ones dialogEvent compares a click with; a button with another id would be
    // shown but would not close the dialog.
    for (const auto& [id, text] : {std::pair<const char*, const char*>{"ok", "OK"},
                                   std::pair<const char*, const char*>{"cancel", "Cancel"}})
    {
        Poco::JSON::Object::Ptr button = newObject();
        button->set("id", id);
        button->set("type", "pushbutton");
        button->set("text", text);
        children->add(button);
    }
    dialog->set("children", children);
    return compact(dialog);
}

} // namespace

// Works out a formula as if it stood in the document, without storing it. The reply repeats the
// command and has either "value" or "error", so a caller can tell failure by the key. The command
// is taken apart before _mutex is locked, since only the lookup of view, sheet and cells needs the
// document.
std::string EngineDocument::evaluateFormulaValues(const std::string& command) const
{
    // The formula is the whole rest of the command: its encoding keeps "&", "=" and "+".
    static const std::string cellKey = "?cell=";
    static const std::string formulaKey = "&formula=";
    Poco::JSON::Object::Ptr reply = newObject();
    reply->set("commandName", command);
    // In ".kemo:EvaluateFormula?cell=B2&formula=1" cellAt is 21 and formulaAt 29, so the cell text
    // has 29 - 21 - 6 = 2 characters and the formula starts at 29 + 9 = 38. Searching from cellAt
    // means a formula placed before the cell is not found.
    const std::size_t cellAt = command.find(cellKey);
    const std::size_t formulaAt =
        cellAt == std::string::npos ? std::string::npos : command.find(formulaKey, cellAt);
    if (formulaAt == std::string::npos)
    {
        reply->set("error", "The command needs a cell and a formula");
        return compact(reply);
    }
    const std::string cell = percentDecoded(std::string_view(command).substr(
        cellAt + cellKey.size(), formulaAt - cellAt - cellKey.size()));
    const std::string formula =
        percentDecoded(std::string_view(command).substr(formulaAt + formulaKey.size()));

    // Held until the reply is written: evaluateFormula reads _content, and an edit in the middle
    // could mix old and new cell values.
    MutexLock lock(_mutex);
    CellAddress address;
    if (static_cast<DocumentType>(_type) != DocumentType::Spreadsheet)
        reply->set("error", "Formulas are evaluated in spreadsheets only");
    else if (!parseCellAddress(cell, address))
        reply->set("error", "Not a cell address: " + cell);
    else
    {
        // The current view's part is handed to sheetIndex along with the sheet named in the
        // address; with no current view it is part 0. A negative index means that no sheet fits.
        const auto view = _views.find(_currentView);
        const int sheet =
            sheetIndex(_content, address.sheet, view != _views.end() ? view->second.part : 0);
        if (sheet < 0)
            reply->set("error", "No such sheet: " + address.sheet);
        else if (formula.empty())
            reply->set("error", "The formula is empty");
        else
        {
            const FormulaResult result = evaluateFormula(_content, sheet, formula);
            if (result.ok)
                reply->set("value", numberValue(result.value));
            else
                reply->set("error", result.error);
        }
    }
    return compact(reply);
}

// Three fields parted by ";": the flags, the theme and the background. Spell checking and control
// codes both on, with a dark theme and a light background, give "SC;Dark;Light". The same text
// goes out in the callback and answers ".kemo:ViewRenderState", so a change of format reaches
// both.
std::string EngineDocument::RenderState::text() const
{
    std::string flags;
    if (spellOnline)
        flags += 'S';
    if (controlCodes)
        flags += 'C';
    // With both flags off the field holds "-", so the first field is not empty.
    if (flags.empty())
        flags = "-";
    return flags + ';' + theme + ';' + background;
}

// Takes no lock although it reads _views, so the caller has to hold _mutex, as undoOrRedo does.
// The returned ids are a snapshot that can be used after unlocking.
std::vector<int> EngineDocument::viewsWithCallback() const
{
    std::vector<int> ids;
    for (const auto& view : _views)
        if (view.second.callback != nullptr)
            ids.push_back(view.first);
    return ids;
}

// Applies `change` to the render state of each listed view and tells those whose state really
// differs afterwards. `change` runs with _mutex held, so it must not lock it again or call a
// method that does. Ids without a view are skipped, so a list gathered under an earlier lock may
// be out of date.
template <typename Change>
void EngineDocument::changeRendering(const std::vector<int>& viewIds, Change change)
{
    std::vector<std::pair<int, std::string>> changed;
    {
        MutexLock lock(_mutex);
        for (const int viewId : viewIds)
        {
            const auto it = _views.find(viewId);
            if (it == _views.end())
                continue;
            // A copy, because `change` works on the view's state in place. Comparing the two keeps
            // a command that sets what is already set from causing a callback.
            const RenderState before = it->second.render;
            change(it->second.render);
            // A view without a callback reads its state when it is set up.
            if (!(before == it->second.render) && it->second.callback != nullptr)
                changed.emplace_back(viewId, it->second.render.text());
        }
    }
    // Sent after unlocking, with the text taken under the lock, so each view hears of the state
    // this change produced even if another command alters it in the meantime.
    for (auto& item : changed)
        emit({item.first}, TVKIT_CALLBACK_VIEW_RENDER_STATE, std::move(item.second));
}

// Takes a view's starting settings from the arguments ({".kemo:ChangeTheme": {"type": ...,
// "value": "Dark"}, ...}). Absent settings keep their present value, and text that is not a JSON
// object changes nothing. The lock covers only the author and the choice of views, because
// changeRendering locks _mutex itself.
void EngineDocument::initializeForRendering(const std::string& arguments)
{
    const Poco::JSON::Object::Ptr params = parseObject(arguments);
    if (!params)
        return;

    std::vector<int> current;
    std::vector<int> spellViews;
    {
        MutexLock lock(_mutex);
        const auto it = _views.find(_currentView);
        if (it == _views.end())
            return;
        current.push_back(_currentView);
        const std::string author = asText(argumentValue(params, ".kemo:Author"));
        if (!author.empty())
            it->second.author = author;
        // Slides and pages are checked for spelling in every view alike.
        if (_type >= static_cast<int>(DocumentType::Presentation))
            for (const auto& view : _views)
                spellViews.push_back(view.first);
        else
            spellViews = current;
    }

    // Handled apart from the other settings because it can concern more views than the current
    // one. If both this step and the next change the current view, it gets two callbacks, the
    // first still with the old theme and background.
    const Poco::Dynamic::Var spell = argumentValue(params, ".kemo:SpellOnline");
    if (!spell.isEmpty())
        changeRendering(spellViews,
                        [&](RenderState& state) { state.spellOnline = asBool(spell, false); });
    // Values other than "Light" and "Dark" are ignored here, whereas the ".kemo:ChangeTheme"
    // command switches to the opposite theme when it gets one.
    changeRendering(
        current,
        [&](RenderState& state)
        {
            const Poco::Dynamic::Var marks = argumentValue(params, ".kemo:ControlCodes");
            if (!marks.isEmpty())
                state.controlCodes = asBool(marks, false);
            const std::string theme = asText(argumentValue(params, ".kemo:ChangeTheme"));
            if (theme == "Light" || theme == "Dark")
                state.theme = theme;
            const std::string background = asText(argumentValue(params, ".kemo:InvertBackground"));
            if (background == "Light" || background == "Dark")
                state.background = background;
        });
}

// Answers a query by the command's name. Most replies are `values` as JSON, filled in by the
// branch that matches; some branches return a text made elsewhere. An empty string stands for an
// unknown command, and for a few known ones with nothing to report.
std::string EngineDocument::getCommandValues(const std::string& command)
{
    // Cuts off the query: ".kemo:VectorPrimitives?partid=2" becomes ".kemo:VectorPrimitives".
    // Without a "?" find gives npos, and substr then takes the whole command.
    const std::string name = command.substr(0, command.find('?'));
    Poco::JSON::Object::Ptr values = newObject();
    values->set("commandName", name);
    if (name == ".kemo:SlideContentHashes")
        return slideContentHashes();
    if (name == ".kemo:GetDesignTemplateDesigns")
        return designTemplateDesigns(command);
    if (name == ".kemo:EvaluateFormula")
        return evaluateFormulaValues(command);
    if (name == ".kemo:CalcFunctionList")
        return functionList(command);

    // The branches above return before this point; evaluateFormulaValues, for one, locks _mutex
    // itself. Everything below reads or changes the document and its views under this one lock.
    MutexLock lock(_mutex);
    const auto view = _views.find(_currentView);

    // Plain text and not JSON, in the form RenderState::text() gives; empty when there is no
    // current view.
    if (name == ".kemo:ViewRenderState")
        return view != _views.end() ? view->second.render.text() : std::string();

    if (name == ".kemo:HasPasswordToModify")
        values->set("value", _modifyLocked);
    else if (name == ".kemo:ReadOnly")
    {
        // Read-only has two sources: the password to modify, which concerns the whole document,
        // and the "readonly" setting of the current view. canEdit applies the same two, so a
        // change to one belongs in the other.
        bool readOnly = _modifyLocked;
        if (view != _views.end())
        {
            const auto setting = view->second.settings.find("readonly");
            readOnly =
                readOnly || (setting != view->second.settings.end() && setting->second == "true");
        }
        values->set("state", readOnly ? "true" : "false");
    }
    else if (name == ".kemo:VerifyPasswordToModify")
    {
        // A check: the document stays protected until ".kemo:EditDoc" asks to edit it.
        const bool right = !_content.modifyPassword.empty() &&
                           queryValue(command, "password") == _content.modifyPassword;
        // Stays true once a right password was given; a later wrong one does not take it back.
        // With no password to modify set, `right` is false whatever the query holds, so an empty
        // guess does not count as a match.
        _modifyVerified = _modifyVerified || right;
        // In this mode the right password lifts the protection at once, with no ".kemo:EditDoc"
        // needed.
        if (right && _modifyUnlock == ModifyUnlock::ByCheck)
            _modifyLocked = false;
        values->set("value", right);
    }
    else if (name == ".kemo:ExternalLinksDisabled")
    {
        // The empty reply keeps a document that says nothing about external links apart from one
        // that answers "false".
        if (_content.externalLinks.empty())
            return {};
        values->set("state", _content.externalLinks == "disabled" ? "true" : "false");
    }
    else if (name == ".kemo:AllPageSize")
        values->set("parts", pageSizes(_content, static_cast<DocumentType>(_type)));
    else if (name == ".kemo:DefinePrintArea")
        return printAreas(_content);
    else if (name == ".kemo:TrackedChangeAuthors")
    {
        std::vector<std::string> viewAuthors;
        for (const auto& item : _views)
            viewAuthors.push_back(item.second.author);
        values->set("authors", trackedChangeAuthors(viewAuthors));
    }
    else if (name == ".kemo:Undo")
        return undoValues(_undo, ".kemo:Undo");
    else if (name == ".kemo:Redo")
        return undoValues(_redo, ".kemo:Redo");
    else if (name == ".kemo:CharFontName")
    {
        // Each font name maps to an empty array.
        Poco::JSON::Object::Ptr fonts = newObject();
        for (const char* font : {"DejaVu Sans", "DejaVu Sans Mono", "DejaVu Serif"})
            fonts->set(font, Poco::JSON::Array::Ptr(new Poco::JSON::Array()));
        values->set("commandValues", fonts);
    }
    else if (name == ".kemo:StyleApply")
        values->set("commandValues", styleNames(static_cast<DocumentType>(_type)));
    else if (name == ".kemo:VectorPrimitives")
    {
        // The view's own part is the default; "partid" in the query replaces it.
        int part = view != _views.end() ? view->second.part : 0;
        const std::string partId = queryValue(command, "partid");
        if (!partId.empty())
        {
            try
            {
                // stoi throws on text without a leading number and on one too large for an int.
                // Both end as part -1, which the range check below turns down, so the reply has
                // "partid" -1 and an empty list.
                part = std::stoi(partId);
            }
            catch (const std::exception&)
            {
                part = -1;
            }
        }
        Poco::JSON::Array::Ptr primitives = new Poco::JSON::Array();
        if (part >= 0 && part < static_cast<int>(_content.parts.size()))
        {
            for (const std::string& text :
                 primitiveTexts(_content.parts[static_cast<std::size_t>(part)]))
            {
                Poco::JSON::Object::Ptr primitive = newObject();
                primitive->set("type", "text");
                primitive->set("text", text);
                primitives->add(primitive);
            }
            // From now on the view hears of the part's changes.
            if (view != _views.end())
                _vectorViews[part].insert(view->first);
        }
        values->set("partid", part);
        values->set("primitives", primitives);
    }
    else if (name == ".kemo:ExtractLinkTargets")
        return linkTargets(_content);
    else if (name == ".kemo:ExtractDocumentStructure")
        return documentStructure(_content, queryValue(command, "filter"));
    else if (name == ".kemo:VectorRenderingFont")
        values->set("fonts", names({"DejaVu Sans"}));
    else if (name == ".kemo:DrawFromTiles")
    {
        // Goes through every part, since the view may have asked for several. The reply then holds
        // just the command's name, which sets it apart from the empty answer to an unknown
        // command.
        for (auto& views : _vectorViews)
            views.second.erase(_currentView);
    }
    else
        return {};
    return compact(values);
}

// Lists the edits from front to back. Both histories take new entries at the back, so the last
// action listed is the one the next undo or redo takes. The caller holds _mutex, as
// getCommandValues does.
std::string EngineDocument::undoValues(const std::deque<Edit>& edits, const char* command) const
{
    Poco::JSON::Object::Ptr values = newObject();
    values->set("commandName", command);
    Poco::JSON::Array::Ptr actions = new Poco::JSON::Array();
    for (const Edit& edit : edits)
    {
        Poco::JSON::Object::Ptr action = newObject();
        action->set("index", edit.index);
        action->set("comment", edit.comment);
        action->set("viewId", edit.viewId);
        action->set("dateTime", edit.dateTime);
        actions->add(action);
    }
    values->set("actions", actions);
    return compact(values);
}

// Three numbers parted by spaces: edits that can be undone, edits that can be redone, and the
// bytes both histories take.
std::string EngineDocument::undoHistoryText() const
{
    MutexLock lock(_mutex);
    std::size_t bytes = 0;
    for (const std::deque<Edit>* edits : {&_undo, &_redo})
        for (const Edit& edit : *edits)
            bytes += sizeof edit + edit.comment.size() + edit.dateTime.size() +
                     edit.change.bytes() - sizeof edit.change;
    return std::to_string(_undo.size()) + ' ' + std::to_string(_redo.size()) + ' ' +
           std::to_string(bytes);
}

// Whether the current view may change the document now: no protection by a password to modify, an
// existing view, and no "readonly" setting of "true". It reads shared state without locking, so
// _mutex has to be held from this check until the edit is done; otherwise the answer may be out of
// date.
bool EngineDocument::canEdit() const
{
    if (_modifyLocked)
        return false;
    const auto view = _views.find(_currentView);
    if (view == _views.end())
        return false;
    const auto readOnly = view->second.settings.find("readonly");
    return readOnly == view->second.settings.end() || readOnly->second != "true";
}

// Adds an edit already made to the undo history. `before` and `after` are the part on either side
// of the edit, from which the stored change can go both ways. It takes no lock, so the caller
// holds _mutex.
void EngineDocument::recordEdit(const std::string& comment, int part, const Part& before,
                                const Part& after)
{
    Edit edit;
    // The number stays with the edit as it moves between the two histories, so it names the same
    // edit in both lists.
    edit.index = _nextEditIndex++;
    edit.comment = comment;
    edit.viewId = _currentView;
    edit.dateTime = nowText();
    edit.part = part;
    edit.change = PartChange(before, after);
    _undo.push_back(std::move(edit));
    // Beyond UndoLimit the oldest edits go first, and they can no longer be undone.
    while (_undo.size() > UndoLimit)
        _undo.pop_front();
    // Undone edits were recorded against the content as it was before this one. Redoing them on
    // top of it would apply changes to a part that no longer matches.
    _redo.clear();
}

// Moves the newest edit from one history to the other and applies it backwards or forwards. The
// histories belong to the document, not to a view, so the current view can undo what another view
// did. False means that nothing changed: editing is not allowed, or the history is empty.
bool EngineDocument::undoOrRedo(bool undo)
{
    std::vector<int> views;
    int part = 0;
    Part before;
    Part after;
    {
        MutexLock lock(_mutex);
        std::deque<Edit>& from = undo ? _undo : _redo;
        std::deque<Edit>& to = undo ? _redo : _undo;
        if (!canEdit() || from.empty())
            return false;
        Edit edit = std::move(from.back());
        from.pop_back();
        part = edit.part;
        if (part < static_cast<int>(_content.parts.size()))
        {
            Part& target = _content.parts[static_cast<std::size_t>(part)];
            // Whole copies from before and after the change let reportChange compare them once the
            // lock is released, when the document may already have moved on.
            before = target;
            if (undo)
                edit.change.undo(target);
            else
                edit.change.redo(target);
            after = target;
        }
        // Needs no limit of its own: an edit put here has just left the other history, so their
        // total does not grow. Adding at the back makes the last edit undone the first to be
        // redone.
        to.push_back(std::move(edit));
        // Gathered under the same lock as the change, so the list fits the moment of the edit.
        views = viewsWithCallback();
    }
    reportChange(views, part, before, after);
    return true;
}

// Carries out a command by its name, with arguments in JSON. Most branches set `success` and go on
// to the common report at the end; those that report for themselves return early, or the caller
// would be told twice. Branches take _mutex only around their own access, so that callbacks are
// sent without it.
void EngineDocument::postKemoCommand(const std::string& command, const std::string& arguments,
                                     bool notifyWhenFinished)
{
    const std::string name = command.substr(0, command.find('?'));
    const Poco::JSON::Object::Ptr args = parseObject(arguments);
    bool success = true;

    std::vector<int> current;
    std::vector<int> spellViews;
    {
        MutexLock lock(_mutex);
        // The current view is noted once, here, so the rendering branches act on this one even if
        // it changes meanwhile. changeRendering skips the id if no such view exists.
        current.push_back(_currentView);
        // Relies on the order of DocumentType: Presentation and the values after it share spell
        // checking among all views, while those before it keep it to the current view.
        if (_type >= static_cast<int>(DocumentType::Presentation))
            for (const auto& view : _views)
                spellViews.push_back(view.first);
        else
            spellViews = current;
    }

    if (name == ".kemo:Save")
    {
        // Reports its own result, with what it wrote.
        save(command, asBool(argumentValue(args, "DontSaveIfUnmodified"), false),
             notifyWhenFinished);
        return;
    }
    if (name == ".kemo:ExportToPDF" || name == ".kemo:ExportToEPUB" || name == ".kemo:SaveGraphic")
        startExport(name);
    else if (name == ".kemo:SpellOnline")
    {
        // Without "Enable" each view flips its own setting. If one view of a presentation has
        // spell checking on and another has it off, they swap and do not become alike.
        const Poco::Dynamic::Var enable = argumentValue(args, "Enable");
        changeRendering(spellViews, [&](RenderState& state)
                        { state.spellOnline = asBool(enable, !state.spellOnline); });
    }
    else if (name == ".kemo:ControlCodes")
        changeRendering(current,
                        [](RenderState& state) { state.controlCodes = !state.controlCodes; });
    else if (name == ".kemo:ChangeTheme")
    {
        const std::string theme = asText(argumentValue(args, "NewTheme"));
        changeRendering(current,
                        [&](RenderState& state)
                        {
                            // A missing or unknown theme acts as a toggle. A state other than
                            // "Dark" counts as light and so turns into "Dark".
                            if (theme == "Light" || theme == "Dark")
                                state.theme = theme;
                            else
                                state.theme = state.theme == "Dark" ? "Light" : "Dark";
                        });
    }
    else if (name == ".kemo:InvertBackground")
        changeRendering(current, [](RenderState& state)
                        { state.background = state.background == "Dark" ? "Light" : "Dark"; });
    else if (name == ".kemo:InsertText")
    {
        const std::string text = asText(argumentValue(args, "Text"));
        // The test for empty text comes first, so a missing "Text" argument counts as failure and
        // leaves the document untouched.
        success = !text.empty() && editAtCaret(insertComment(text), text, Erase::None);
    }
    else if (name == ".kemo:Delete")
        success = editAtCaret("Delete", {}, Erase::Backward);
    else if (name == ".kemo:Copy" || name == ".kemo:Cut")
        success = copySelection(name == ".kemo:Cut");
    else if (name == ".kemo:Paste")
        success = pasteClipboard();
    else if (name == ".kemo:SelectAll")
        success = selectAll();
    else if (name == ".kemo:InsertGraphic")
        success = insertGraphic(asText(argumentValue(args, "FileName")));
    else if (name == ".kemo:TransformDocumentStructure")
    {
        // Reports its own result, with what it did.
        const std::string result = transformDocument(arguments);
        // Success is read from the start of the result text. This works as long as "success" is
        // its first key and is written without spaces; another order or layout would be reported
        // as failure.
        if (notifyWhenFinished)
            postCommandResult(command, result.starts_with("{\"success\":true"), result);
        return;
    }
    else if (name == ".kemo:SetCellFormula")
        success = setCellFormula(arguments);
    else if (name == ".kemo:GoToCell")
        success = goToCell(arguments);
    else if (isFormattingCommand(name))
        success = recordFormatting(name, arguments);
    else if (name == ".kemo:CalculateHard")
        recalculate();
    else if (name == ".kemo:EditDoc")
    {
        // Editing a document protected by a password to modify needs that password checked.
        MutexLock lock(_mutex);
        // This command carries its flag in its own text, as in ".kemo:EditDoc?Editable:bool=true",
        // and not in the JSON arguments.
        const bool editable = command.find("Editable:bool=true") != std::string::npos;
        // The protection is lifted only after ".kemo:VerifyPasswordToModify" has accepted a
        // password, and not at all in the Never mode.
        if (editable && _modifyLocked && _modifyVerified && _modifyUnlock != ModifyUnlock::Never)
            _modifyLocked = false;
        // True also when the document was not protected to begin with. Without the flag the
        // command fails, even on a document that can be edited.
        success = editable && !_modifyLocked;
    }
    else if (name == ".kemo:NotesMode")
    {
        // Presentations: the view edits its slides' notes pages, or its slides again.
        bool enabled = false;
        {
            MutexLock lock(_mutex);
            const auto view = _views.find(_currentView);
            success = view != _views.end() &&
                      static_cast<DocumentType>(_type) == DocumentType::Presentation;
            if (success)
            {
                // Without "Enable" the mode flips. Mode 2 is the notes pages, and anything below
                // it counts as slides, so from 0 the fallback is true and the mode becomes 2, and
                // from 2 it goes back to 0.
                const bool notes = asBool(argumentValue(args, "Enable"), view->second.editMode < 2);
                view->second.editMode = notes ? 2 : 0;
                enabled = notes;
            }
        }
        // Sent after the inner block has released the lock, to the current view alone. The
        // callback goes out even if the view was in this mode already.
        if (success)
            emit(current, TVKIT_CALLBACK_STATE_CHANGED,
                 std::string(".kemo:NotesMode=") + (enabled ? "true" : "false"));
    }
    else if (name == ".kemo:Undo" || name == ".kemo:Redo")
        success = undoOrRedo(name == ".kemo:Undo");
    else if (name.size() > 12 && name.compare(0, 6, ".kemo:") == 0 &&
             name.compare(name.size() - 6, 6, "Dialog") == 0)
    {
        // A dialog of the view: it stays open until one of its buttons is pressed.
        const std::uint64_t windowId = _engine->newWindowId();
        // Stays -1 if the current view does not exist; then no dialog is stored, no message is
        // sent and the command fails.
        int viewId = -1;
        {
            MutexLock lock(_mutex);
            const auto view = _views.find(_currentView);
            if (view != _views.end())
            {
                // Both ".kemo:" and "Dialog" have six characters. The 16 characters of
                // ".kemo:FontDialog" leave 16 - 6 - 6 = 4, the title "Font". The length test
                // above, more than 12, makes sure that a title is left.
                view->second.dialogs[windowId].title = name.substr(6, name.size() - 6 - 6);
                viewId = view->first;
            }
        }
        if (viewId >= 0)
            emit({viewId}, TVKIT_CALLBACK_JSDIALOG,
                 dialogMessage(windowId, name.substr(6, name.size() - 6 - 6)));
        success = viewId >= 0;
    }
    else
        success = false; // A command this engine does not know did nothing.

    // Reports for the branches that did not return early. For rendering changes and exports
    // `success` still has its starting value, so it says that the command was known, not how an
    // export ended.
    if (notifyWhenFinished)
        postCommandResult(command, success);
}

// Handles what the user did in a dialog. The result says whether the window is an open dialog, not
// whether the event had an effect: other events and text that is not a JSON object still give
// true.
bool EngineDocument::dialogEvent(std::uint64_t windowId, const std::string& arguments)
{
    if (!hasDialog(windowId))
        return false;
    const Poco::JSON::Object::Ptr event = parseObject(arguments);
    if (event)
    {
        // A missing key gives an empty value, which asText turns into an empty string, so an
        // incomplete event matches nothing. {"id": "ok", "cmd": "click"} closes the dialog, and
        // "cancel" does the same.
        const std::string id = asText(event->get("id"));
        if (asText(event->get("cmd")) == "click" && (id == "ok" || id == "cancel"))
            closeDialog(windowId);
    }
    return true;
}

// Forgets the dialog and tells its view. The window id alone is given, so all views are searched
// for its owner. If the dialog is already gone the result is false and no second "close" message
// is sent.
bool EngineDocument::closeDialog(std::uint64_t windowId)
{
    int viewId = -1;
    {
        MutexLock lock(_mutex);
        for (auto& view : _views)
            if (view.second.dialogs.erase(windowId) != 0)
            {
                // The texts are kept in a map of their own under the same window id, and would
                // stay behind if only the dialog were erased.
                view.second.dialogTexts.erase(windowId);
                viewId = view.first;
                break;
            }
    }
    if (viewId < 0)
        return false;
    Poco::JSON::Object::Ptr dialog = newObject();
    dialog->set("jsontype", "dialog");
    dialog->set("action", "close");
    dialog->set("id", windowId);
    // Goes to the view that had the dialog, which need not be the current one, and is sent after
    // the lock is released.
    emit({viewId}, TVKIT_CALLBACK_JSDIALOG, compact(dialog));
    return true;
}

} // namespace tvengine
