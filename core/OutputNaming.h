// Where a picture's output goes: its extension, its folder and its name from
// the user's mask with the placeholders %c, %te, %n and %oe.
#pragma once

#include <string>

#include "core/JobSettings.h"

namespace brisklume {

// Path pieces split the way file names are read here: the extension is the
// text from the last dot of the last path element, dot included.
std::string ExtractFilePath(const std::string& path);  // folder part, with its trailing '/'
std::string ExtractFileName(const std::string& path);
std::string ExtractFileExt(const std::string& path);
std::string LowerCase(std::string text);

// Replaces every occurrence of `pattern` (compared without regard to case)
// in one left-to-right pass; replaced text is not searched again.
std::string ReplaceAllIgnoreCase(const std::string& text, const std::string& pattern,
                                 const std::string& replacement);

// Whether one of the path's '/'-separated parts is "..".
bool HasParentStep(const std::string& path);

// A TargetExt of 4 characters or fewer is an extension; longer means "keep
// the source's format".
bool IsTargetExtension(const std::string& targetExt);

// When TargetExt is an extension: P := S without its extension E, then "." +
// TargetExt; E := "." + TargetExt.
void ApplyTargetExtension(const std::string& targetExt, const std::string& source,
                          std::string& outputPath, std::string& extension);

// Appends '/' to a non-empty TargetPath lacking one (in place: once per
// worker), then moves P into it; raises FileError when that folder no
// longer exists. An empty TargetPath leaves P next to its source.
void ApplyOutputFolder(std::string& targetPath, std::string& outputPath);

// Expands the mask: %c, then %te, then %n, then %oe, each over the text the
// step before produced.
std::string ExpandMask(const std::string& mask, int counter, const std::string& targetExt,
                       const std::string& outputPath, const std::string& source);

// Folder and name of one picture: P gets the output folder and the expanded
// mask as its name; CounterStart advances by one. Raises FileError when the
// expanded name has a ".." component.
void NameOutput(TJobSettings& settings, const std::string& source, std::string& outputPath);

}  // namespace brisklume
