// A kit session's presentation commands: slides imported from a staged source presentation, the
// links between imported slides and their sources, chosen slides exported as a presentation
// file of their own, and the presentation's info, sections and slide content hashes.
//
// A source presentation reaches a session staged in the staging folder under the name its
// command carries ("slideimport insert file=", "slidelink update ... file="); from the moment
// the name is accepted the staged file is the command's and goes when it ends, whatever the
// outcome. Only a regular file of the staging folder is taken: a link, or a name that would lead
// out of the folder, is refused as bad syntax.
//
// Threads: the kit thread only, like the session that owns it; an export runs there too, from
// the document's queue of waiting exports.
#pragma once

#include "common/StringVector.hpp"

#include <memory>
#include <string>
#include <vector>

class FileInsertion;
class Session;
class SessionContext;
struct TVKitDocument;

class SlideOperations
{
public:
    /// The presentation commands of `session`'s view, taking staged files from `files`; the
    /// session owns both and outlives them.
    SlideOperations(SessionContext& session, FileInsertion& files);

    SlideOperations(const SlideOperations&) = delete;
    SlideOperations& operator=(const SlideOperations&) = delete;

    /// "slideimport insert file=<staged name> [source= time= slides= sourcepositions= as= id=
    /// name= at= keepdesign= link=]": the engine imports slides of the staged presentation;
    /// replies "slideimport: {"status":"inserted","count":<n>}" or an error.
    bool slideImportInsert(const StringVector& tokens);
    /// Splits a comma-separated list of numbers (empty pieces skipped) into `slides`; false for
    /// a value without a piece or a piece that is no number.
    static bool splitSlideList(const std::string& value, std::vector<int>& slides);
    /// "slidelink list|update|break|addsource|removesource ...": the sub-command's handler.
    bool slideLink(const StringVector& tokens);
    /// Sends "slidelinks: <links>" to this session.
    bool sendSlideLinks();
    /// "exportslides [slides=<parts and GUIDs>|guids=<GUIDs>]": validates the list and queues
    /// the export with the document, which runs it at once.
    bool exportSlides(const StringVector& tokens);
    /// One queued export of this session: a new directory, the engine's file, the reply.
    bool completeSlideExport(const std::string& exportList);
    /// Sends the written file as "exportslides: {"status":"written"}\n<bytes>" (or the failure)
    /// and removes `dir` with everything in it.
    bool sendWrittenSlides(bool written, const std::string& dir);
    /// "getpresentationinfo": "presentationinfo: <engine's text>".
    bool getPresentationInfo();
    /// "getslidesections": "slidesections: <the sections array, compact>" or "[]".
    bool getSlideSections();
    /// "getslidecontenthashes": "slidecontenthashes: <engine's text>".
    bool getSlideContentHashes();

    /// The engine's slide links of the view, "{"links":[]}" for none.
    std::string getSlideLinks();
    /// A new directory of the export's own under the system temporary directory; empty
    /// (logged) when none could be made.
    std::string createSlideExportDirectory();

private:
    Session& client();
    /// The engine document with this session's view set; null once the document went.
    std::shared_ptr<TVKitDocument> viewDocument();
    /// "slidelink update source=<s> file=<staged name> [unit= id= time= name= keep=]".
    bool slideLinkUpdate(const StringVector& tokens);
    /// "slidelink break unit=<unit> id=<GUID> [deep=]".
    bool slideLinkBreak(const StringVector& tokens);
    /// "slidelink addsource source=<s> [name=<n>]", "slidelink removesource source=<s>": no
    /// reply.
    bool slideLinkKeepSource(const StringVector& tokens);
    /// Has the engine write the listed slides to "<dir>/sourceslides.odp".
    bool writeExportedSlides(const std::string& exportList, const std::string& dir);

    SessionContext& _session;
    FileInsertion& _files;
};
