// Document transforms of the stand-in engine: a JSON payload of changes applied to a document's
// content as one step.
//
// The payload is an object with "Transforms" and/or a top-level "KemoCommand":
//   - "Transforms"."SlideCommands" (presentations): commands applied in order, each an object
//     whose member names a command, optionally with "." and an index ("SetText.1"). Most act on
//     the current slide, which JumpToSlide and the insertions change; see `applyTransform`.
//     "InsertImage.<n>" (the current slide) and "InsertImageAt.<s>.<n>" (slide s, counted from
//     0 as JumpToSlide counts; the current slide stays) give object n a picture: the URL text,
//     or {"url", "alt"}. The URL must name one file directly inside the folder the server
//     stages files in ("file:///tmp/user/docs/insertfile/<name>"), and when the real folder
//     behind it is known, a file that is there; any other fails the entry.
//   - "Transforms"."ReplaceText" (text documents): one {"search", "replace", "matchCase" (true
//     when left out), "wholeWords" (false when left out)} or an array of them; a search that
//     matches nothing is a warning.
//   - "Transforms"."ContentControls.ByIndex.<n>" / ".ByTag.<tag>" / ".ByAlias.<alias>" (text
//     documents): {"content": "new value"} for the controls the selector matches.
//   - "KemoCommand": {"name": ".kemo:<Name>", "arguments": {...}} or the name alone, recorded on
//     the current part.
// Engine commands inside a transform are formatting commands only (`isFormattingCommand`),
// recorded on their range as the part's formats (Content.hpp).
//
// A transform applies whole or not at all: the first entry that cannot be applied (an unknown
// command, a bad index, a selector that matches nothing) fails it, naming the entry, and leaves
// the content as it was.
//
// Threads: pure functions over values; safe from any thread.
#pragma once

#include "platform/engine/Content.hpp"

#include <Poco/JSON/Object.h>

#include <string>
#include <string_view>
#include <vector>

namespace tvengine
{

/// An automatic slide layout: its name, the engine's number and its placeholders.
struct SlideLayout
{
    const char* name;
    int id;
    int placeholders;
};

/// The layout named `name`, or with the number `id`; null for none.
const SlideLayout* layoutByName(std::string_view name);
const SlideLayout* layoutById(int id);

/// A master slide that a new slide can be based on: its name and its layout.
struct MasterSlide
{
    const char* name;
    const char* layout;
};

/// The master slides, in index order.
const std::vector<MasterSlide>& masterSlides();

/// Whether `command`'s name (the text before a blank, "?" or "{") is a formatting command the
/// engine records: ".kemo:Bold", ".kemo:CenterPara", ".kemo:FontHeight" ...
bool isFormattingCommand(std::string_view command);

struct TransformOutcome
{
    bool success = true;
    std::vector<std::string> warnings;
    /// Presentations: for every slide afterwards, the index it had before; -1 for a new one.
    std::vector<int> origins;
    /// Presentations: the current slide afterwards.
    int currentSlide = 0;

    /// {"success": ..., "warnings": [...]}, compact.
    std::string resultText() const;
};

/// Applies `payload` to `content`; `currentSlide` is where slide commands begin and the part a
/// top-level engine command is recorded on; `insertFileFolder` is the real folder behind
/// "file:///tmp/user/docs/insertfile/" (empty when it is unknown: pictures are then checked by
/// their URL's form only). On failure `content` is as it was.
TransformOutcome applyTransform(Content& content, const Poco::JSON::Object::Ptr& payload,
                                int currentSlide, const std::string& insertFileFolder = {});

} // namespace tvengine
