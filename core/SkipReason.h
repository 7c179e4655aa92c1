// Why a picture was skipped, as a kind and its particulars, for a front end
// that words the reasons in its own language. The engine states its
// reasons in English text (what the command line prints and the reports
// hold); this reads that text back into the kind it tells of.
#pragma once

#include <string>
#include <vector>

#include "core/PicturePipeline.h"

namespace brisklume {

enum class SkipKind {
  Other,             // none of the kinds below: {the text as it is}
  NotDone,           // the run was stopped before the picture's turn: {}
  Exists,            // its result exists and is newer: {}
  ListedTwice,       // {the first listing of the same file}
  ReplacesPicture,   // its result would replace another picture: {that file}
  ReplacesResult,    // ... a result of this run: {that file, its picture}
  NotEnoughMemory,   // {what it needs, or empty}
  TooLarge,          // {the size and limit, as the engine tells them}
  UnknownFormat,     // not a picture of a format the program reads: {}
  CannotRead,        // the file or its picture data cannot be read: {the engine's text}
  CannotWrite,       // the result cannot be saved: {the engine's text}
  OutputFolderGone,  // {the folder}
  FileNotMade,       // its result would replace a file the run did not make: {that file}
  FramesLost,        // its result would keep 1 of its frames in its place: {how many}
  ChangedDuringRun,  // the picture's file changed while it was made: {}
  ReadOnlyOriginal,  // its result would replace a read-only original: {that file}
};

struct SkipReason {
  SkipKind kind = SkipKind::Other;
  std::vector<std::string> details;
};

// The kind of the reason a run gave a picture of that status.
SkipReason ClassifySkipReason(PictureStatus status, const std::string& reason);
// The kind of an error's text, as a picture's making or a preview raises it.
SkipReason ClassifySkipReason(const std::string& reason);

}  // namespace brisklume
