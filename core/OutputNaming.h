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

// Unless the format is SameAsOriginal: P := S without its extension E, then
// "." + the format's extension; E := that extension with its dot.
void ApplyTargetExtension(TOutputFormat format, const std::string& source, std::string& outputPath,
                          std::string& extension);

// Where a source's result goes before it is named: the source's path with
// the format's extension (its own under SameAsOriginal), and that extension
// in lower case with its dot, which picks the encoder.
struct TargetPath {
  std::string path;
  std::string extension;
};
TargetPath TargetPathOf(TOutputFormat format, const std::string& source);

// The naming state of one worker: where its results go, and the next %c.
struct NamingState {
  std::string folder;  // empty: next to each source; otherwise it ends in '/'
  int counter = 0;

  // `outputFolder` as given (with or without its trailing '/').
  NamingState(const std::string& outputFolder, int firstCounter);
};

// Moves P into the folder, or into `subfolder` ("" or "a/b/") beneath it;
// raises FileError when that folder no longer exists. An empty folder
// leaves P next to its source.
void ApplyOutputFolder(const std::string& folder, std::string& outputPath,
                       const std::string& subfolder = {});

// Expands the mask: %c, then %te, then %n, then %oe, each over the text the
// step before produced. %te is the format's extension, or P's own for
// SameAsOriginal.
std::string ExpandMask(const std::string& mask, int counter, TOutputFormat format,
                       const std::string& outputPath, const std::string& source);

// Folder and name of one picture: P gets the output folder (and the
// subfolder beneath it) and the expanded mask as its name; the counter
// advances by one. Raises FileError when the expanded name has a ".."
// component.
void NameOutput(const TJobSettings& job, NamingState& state, const std::string& source,
                std::string& outputPath, const std::string& subfolder = {});

}  // namespace brisklume
