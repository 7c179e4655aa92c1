// The program's message strings, looked up by their numeric identifiers so a
// language file can translate them.
#pragma once

#include <QString>

namespace brisklume::ui {

enum MessageId : int {
  kMsgFilterName = 64880,       // "Filter name"
  kMsgEnterFilterName = 64881,  // "Enter new filter name"
  kMsgFilterMatrixInvalid = 64882,
  kMsgDeleteFilter = 64904,  // "Do you realy want to delete filter %s"
  kMsgOk = 64905,
  kMsgCancel = 64906,
  kMsgRemoveAll = 64907,
  kMsgRemoveSelected = 64908,
  kMsgOutputDirectory = 64909,
  kMsgCompressItem = 64910,  // "Compress item %d of %d (%s)"
  kMsgNewFilter = 64911,
  // The window's own messages beyond those above.
  kMsgAddFolder = 64920,        // "Add folder" (the folder dialog's title)
  kMsgPackingFailed = 64921,    // "The results could not be packed into %s: %s"
  kMsgResultsKeptIn = 64922,    // "The processed pictures were kept in %s."
  kMsgPicturesSkipped = 64923,  // "%d of %d pictures were skipped."
  kMsgResultsLeftOut = 64924,   // "%d results were left out of the package."
  // Why "Do it!" refuses a run (the PDF or ZIP file, the watermark picture,
  // the name mask).
  kMsgPackageNoName = 64925,          // "The file to pack the results into has no name"
  kMsgPackageFolderMissing = 64926,   // "The folder of %s doesn't exist"
  kMsgPackageFolderReadOnly = 64927,  // "The folder of %s cannot be written to"
  kMsgPackageIsFolder = 64928,        // "%s is a folder, not a file"
  kMsgPackageIsPicture = 64929,       // "%s is a picture or is named like one: ..."
  kMsgPackageBusy = 64930,            // "Another run is packing into %s; ..."
  kMsgWatermarkUnreadable = 64931,    // "The watermark picture %s cannot be loaded: %s"
  kMsgNameMaskOutside = 64932,        // "The name mask %s leads out of the output folder"
  // The run: replacing the originals, stopping it.
  kMsgReplaceOriginals = 64933,  // "%d original pictures will be replaced by ... Continue?"
  kMsgDontAskAgain = 64934,      // "Don't ask again"
  kMsgStopRun = 64935,           // "Stop the run?"
  kMsgRunStopped = 64936,        // "The run was stopped: %d pictures were not processed."
  // The progress window's overall line and the summary after a run.
  kMsgOverallProgress = 64937,       // "%d of %d pictures, %d skipped, about %s left"
  kMsgOverallProgressStart = 64938,  // "%d of %d pictures, %d skipped"
  kMsgRunSummary = 64939,            // "%d pictures written, %d skipped. Time taken: %s."
  kMsgOpenFolder = 64940,            // "Open folder"
  kMsgSeconds = 64941,               // "%s s"
  kMsgResetOptions = 64942,          // "Reset options" (the title menu's item)
  kMsgThumbnails = 64943,            // "Thumbnails" (the image list's context menu)
  // The result preview: its toggle and its size label.
  kMsgResult = 64944,      // "Result"
  kMsgResultInfo = 64945,  // "%s, about %s" (the size in pixels, the file's size)
  // The path edits' browse button, and the colour box: its last item and
  // its colours, in the box's order.
  kMsgBrowse = 64946,       // "Browse"
  kMsgCustomColor = 64947,  // "Custom..."
  kMsgColorFirst = 64948,   // "Black" .. "Medium Gray": 64948 .. 64967
  kMsgColorLast = 64967,
};

// The built-in English text of a message string; empty for an unknown id.
QString BuiltInMessage(int id);

// The message string in the current language (the built-in text until a
// language file translates it). Safe to call from any thread.
QString MessageText(int id);

}  // namespace brisklume::ui
