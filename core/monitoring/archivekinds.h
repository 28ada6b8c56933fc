#pragma once

// What the front end makes of the kinds of archive: which kinds are watched, the verb its
// texts use for one, and the report the watcher gives for a split set that lacks a part.

#include <QString>
#include <optional>

namespace corvanta::core {

enum class WatchedKinds
{
    All,     // every recognised kind (the default)
    ZipOnly, // ZIP archives alone, as the design watched them
};

// The "Types" setting's text: "zip" for ZIP archives alone; anything else (or none) is all.
WatchedKinds watchedKindsFromSetting(const QString& text);
QString settingText(WatchedKinds kinds);

// The code page in which the extractor reads ZIP names that carry no UTF-8 flag and are not
// UTF-8 ("Name Encoding", --name-encoding): empty for "auto" (or nothing), told from the names;
// nothing when the text cannot name a code page (the extractor refuses one it does not know).
std::optional<QString> nameEncodingFromText(const QString& text);

// "unzipped" for a ZIP archive (and for a name that is no known archive's, as before), else
// "extracted": the word the log line and the balloon use for what happened to it.
QString extractionVerb(const QString& archivePath);

// A split set that went without a new part for too long: the watcher reports the path of the
// first part it lacks. What that report comes to: the set's first part, under which it is
// shown, and the reason it fails.
struct MissingSetPart
{
    QString firstPart;
    QString reason; // "part 3 of the set is missing (name.part3.rar)"
};

// Nothing for a report of an archive to extract: a set's first part that is there, or any
// name that is no part of a set. A part other than the first is never reported otherwise;
// a first part is taken as missing when it is not there but the set's next part is.
std::optional<MissingSetPart> missingSetPart(const QString& reportedPath);

} // namespace corvanta::core
