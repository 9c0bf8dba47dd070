// The stand-in engine's whole-document changes: transforms, formulas set into cells, the cell
// cursor moved to a cell, and formatting commands recorded on the selection. Each change is made
// on a copy of the content and committed at once: the parts that changed are recorded for undo
// and repainted, the document becomes modified, and a presentation whose slides were inserted,
// deleted or moved tells its views so.

#include "platform/engine/Document.hpp"

#include "platform/engine/Engine.hpp"
#include "platform/engine/Formula.hpp"
#include "platform/engine/Transform.hpp"

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>

#include <numeric>
#include <sstream>

namespace tvengine
{

namespace
{

// Null stands for everything that is not a JSON object: malformed text, an array or a bare number.
// Callers test the pointer and need no handler of their own.
Poco::JSON::Object::Ptr parsedObject(const std::string& text)
{
    try
    {
        const Poco::Dynamic::Var value = Poco::JSON::Parser().parse(text);
        if (value.type() == typeid(Poco::JSON::Object::Ptr))
            return value.extract<Poco::JSON::Object::Ptr>();
    }
    catch (const std::exception&)
    {
    }
    return nullptr;
}

/// The text "value" of the argument `name` ({"type", "value"}); empty when absent.
std::string argumentText(const Poco::JSON::Object::Ptr& arguments, const std::string& name)
{
    if (!arguments)
        return {};
    const Poco::JSON::Object::Ptr argument = arguments->getObject(name);
    if (!argument || !argument->has("value"))
        return {};
    try
    {
        // The conversion also takes values that are not strings: {"value": 5} gives "5". A value
        // that cannot be converted throws and counts as absent.
        return argument->get("value").convert<std::string>();
    }
    catch (const Poco::Exception&)
    {
        return {};
    }
}

} // namespace

// `change` gets a copy of the content, the origins (for each part of the result its old index,
// negative for a new one), the part to show (-1 for no wish), and the view's part and cursor. It
// runs with `_mutex` held, so it must not take the lock itself. When it returns false the copy is
// dropped and the document stays as it was.
template <typename Change>
bool EngineDocument::commitContent(const std::string& comment, Change change)
{
    /// A part to repaint; `before` and `after` when its content changed in place.
    struct Repaint
    {
        // Holds copies, since the reports are sent after the lock is released, when the document
        // may already have changed again.
        int part = 0;
        bool edited = false;
        Part before;
        Part after;
    };
    std::vector<int> views;
    std::vector<Repaint> repaints;
    bool firstChange = false;
    bool reordered = false;
    int shownPart = -1;
    {
        MutexLock lock(_mutex);
        const auto view = _views.find(_currentView);
        if (view == _views.end())
            return false;
        // The change is made and committed under one hold of the lock, so that no other
        // edit comes between.
        Content changed = _content;
        std::vector<int> identity(_content.parts.size());
        std::iota(identity.begin(), identity.end(), 0);
        std::vector<int> origins = identity;
        int currentPart = -1;
        // The origins must name every part of the result, since the loops below index both lists
        // with the same `j`. A change that adds or removes a part without updating them is refused
        // here.
        if (!change(changed, origins, currentPart, view->second.part, view->second.cursor) ||
            origins.size() != changed.parts.size())
            return false;
        // The sizes count too: deleting the last of three parts leaves the origins {0, 1} against
        // the identity {0, 1, 2}, which is a reorder although no kept part moved.
        reordered = origins != identity;
        const bool moves = currentPart >= 0 &&
                           currentPart < static_cast<int>(changed.parts.size()) &&
                           view->second.part != currentPart;
        if (!reordered && changed.parts == _content.parts &&
            changed.designTemplate == _content.designTemplate)
        {
            // Nothing changed: at most the view goes to another part, as a reader may.
            if (moves)
            {
                view->second.part = currentPart;
                view->second.cursor = cursorAtEnd(currentPart);
                shownPart = currentPart;
            }
        }
        else
        {
            // Asked only once a real difference is found, so a change without effect succeeds on a
            // document that cannot be edited.
            if (!canEdit())
                return false;
            // Read before `markModified` below; afterwards the first change could not be told from
            // later ones.
            firstChange = !_modified;
            if (reordered)
            {
                // The kept parts move with their identifiers, views and edits; new ones come in.
                std::vector<int> order;
                std::vector<Part> fresh;
                for (std::size_t j = 0; j < origins.size(); ++j)
                {
                    if (origins[j] >= 0)
                        order.push_back(origins[j]);
                    else
                    {
                        // New parts are numbered downwards from -1 in the order of `fresh`: the
                        // origins {0, -1, 1, -1} give the order {0, -1, 1, -2}, where -1 is
                        // fresh[0] and -2 is fresh[1].
                        order.push_back(-1 - static_cast<int>(fresh.size()));
                        fresh.push_back(changed.parts[j]);
                    }
                }
                rebuildParts(order, std::move(fresh));
            }
            // After the rebuild the document's parts stand in the order of `changed.parts`, so the
            // same index names the same part in both. A part that moved and also changed is
            // recorded as an edit at its new place; one that only moved, or is new, is just
            // repainted.
            for (std::size_t j = 0; j < origins.size(); ++j)
            {
                Part& part = _content.parts[j];
                Repaint repaint;
                repaint.part = static_cast<int>(j);
                if (origins[j] >= 0 && !(part == changed.parts[j]))
                {
                    repaint.edited = true;
                    repaint.before = part;
                    repaint.after = changed.parts[j];
                    // Recorded before the assignment below, while `part` still holds the old
                    // content.
                    recordEdit(comment, repaint.part, part, changed.parts[j]);
                    part = changed.parts[j];
                }
                else if (origins[j] == static_cast<int>(j))
                    continue; // where it was, as it was
                repaints.push_back(std::move(repaint));
            }
            _content.designTemplate = changed.designTemplate;
            markModified();
            // The view's part moved with the reorder; it goes where the change left off.
            if (currentPart >= 0 && currentPart < static_cast<int>(_content.parts.size()) &&
                view->second.part != currentPart)
            {
                view->second.part = currentPart;
                view->second.cursor = cursorAtEnd(currentPart);
                shownPart = currentPart;
            }
        }
        // The list of views is taken under the lock, the callbacks below are sent without it.
        views = viewsWithCallback();
    }
    for (const Repaint& repaint : repaints)
    {
        emit(views, TVKIT_CALLBACK_INVALIDATE_TILES,
             "EMPTY, " + std::to_string(repaint.part) + ", 0");
        if (repaint.edited)
            reportVectorDelta(repaint.part, repaint.before, repaint.after);
    }
    if (reordered)
        reportSlidesChanged();
    if (firstChange)
        emit(views, TVKIT_CALLBACK_STATE_CHANGED, ".kemo:ModifiedStatus=true");
    if (shownPart >= 0)
        emit({getView()}, TVKIT_CALLBACK_SET_PART, std::to_string(shownPart));
    return true;
}

// The payload is JSON within JSON: the "DataJson" argument is a percent-encoded text that is
// parsed a second time. The caller gets a result text in every case, also when nothing was
// applied.
std::string EngineDocument::transformDocument(const std::string& arguments)
{
    const std::string text = percentDecoded(argumentText(parsedObject(arguments), "DataJson"));
    const Poco::JSON::Object::Ptr payload = parsedObject(text);
    TransformOutcome outcome;
    if (!payload)
    {
        outcome.success = false;
        outcome.warnings.push_back("The transform is not a JSON object");
        return outcome.resultText();
    }
    const std::string staging = insertFileFolder();
    const bool committed =
        commitContent("Transform",
                      [&](Content& working, std::vector<int>& origins, int& currentPart,
                          int viewPart, const Cursor&)
                      {
                          // The outcome lives outside the lambda, because its warnings are needed
                          // for the result even when the change is abandoned.
                          outcome = applyTransform(working, payload, viewPart, staging);
                          origins = outcome.origins;
                          currentPart = outcome.currentSlide;
                          return outcome.success;
                      });
    // The transform worked on the copy but the copy was not taken over, so the success it reported
    // has to be withdrawn.
    if (outcome.success && !committed)
    {
        outcome.success = false;
        outcome.warnings.push_back("The document cannot be edited");
    }
    return outcome.resultText();
}

bool EngineDocument::setCellFormula(const std::string& arguments)
{
    const Poco::JSON::Object::Ptr args = parsedObject(arguments);
    const std::string cell = argumentText(args, "Cell");
    const std::string formula = argumentText(args, "Formula");
    CellAddress address;
    if (static_cast<DocumentType>(_type) != DocumentType::Spreadsheet ||
        !parseCellAddress(cell, address) || formula.find('\n') != std::string::npos ||
        formula.find('\t') != std::string::npos)
        return false;
    // The address counts from 0 and the undo comment from 1: row index 4 is written as 5.
    return commitContent("Set " + columnName(address.column) + std::to_string(address.row + 1),
                         [&](Content& working, std::vector<int>&, int&, int viewPart, const Cursor&)
                         {
                             const int sheet = sheetIndex(working, address.sheet, viewPart);
                             if (sheet < 0)
                                 return false;
                             Part& part = working.parts[static_cast<std::size_t>(sheet)];
                             // Rows and cells are stored only as far as they are used. Setting row
                             // index 4 in a sheet of two rows grows it to five, the new ones
                             // empty; the row itself then grows the same way up to the column.
                             // Without this the index below would run past the end.
                             if (part.rows.size() <= static_cast<std::size_t>(address.row))
                                 part.rows.resize(static_cast<std::size_t>(address.row) + 1);
                             std::vector<std::string>& cells =
                                 part.rows[static_cast<std::size_t>(address.row)];
                             if (cells.size() <= static_cast<std::size_t>(address.column))
                                 cells.resize(static_cast<std::size_t>(address.column) + 1);
                             cells[static_cast<std::size_t>(address.column)] = formula;
                             return true;
                         });
}

bool EngineDocument::goToCell(const std::string& arguments)
{
    CellAddress address;
    if (static_cast<DocumentType>(_type) != DocumentType::Spreadsheet ||
        !parseCellAddress(argumentText(parsedObject(arguments), "ToPoint"), address))
        return false;
    if (!address.sheet.empty())
    {
        int sheet = -1;
        {
            // The lock covers the look-up alone and is released before the part is switched.
            MutexLock lock(_mutex);
            sheet = sheetIndex(_content, address.sheet, -1);
        }
        if (sheet < 0)
            return false;
        // The sheet is switched before the caret is set, because the row and column carry no sheet
        // of their own.
        setPartByText(std::to_string(sheet).c_str());
    }
    setA11yCaretInCell(address.row, address.column);
    return true;
}

// The command is kept as a line in the part's list, not applied to its text. A selection from
// paragraph 0, offset 3 to paragraph 1, offset 5 gives "0:3-1:5 " and the command, followed by its
// arguments as condensed JSON if there are some. As each call adds a line, the same command given
// twice is two changes.
bool EngineDocument::recordFormatting(const std::string& command, const std::string& arguments)
{
    std::string record = command;
    if (const Poco::JSON::Object::Ptr args = parsedObject(arguments); args && args->size() > 0)
    {
        std::ostringstream os;
        Poco::JSON::Stringifier::condense(args, os);
        record += ' ' + os.str();
    }
    const bool text = static_cast<DocumentType>(_type) == DocumentType::Text;
    return commitContent(
        "Format",
        [&](Content& working, std::vector<int>&, int&, int viewPart, const Cursor& cursor)
        {
            if (viewPart < 0 || viewPart >= static_cast<int>(working.parts.size()))
                return false;
            // On the selected text, else on the whole part.
            const Paint::TextPosition from = std::min(cursor.caret, cursor.anchor);
            const Paint::TextPosition to = std::max(cursor.caret, cursor.anchor);
            const std::string range =
                text && from != to
                    ? std::to_string(from.paragraph) + ':' + std::to_string(from.offset) + '-' +
                          std::to_string(to.paragraph) + ':' + std::to_string(to.offset)
                    : std::string("*");
            working.parts[static_cast<std::size_t>(viewPart)].formatting.push_back(range + ' ' +
                                                                                   record);
            return true;
        });
}

} // namespace tvengine
