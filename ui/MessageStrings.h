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
  // Replacing the originals: the title menu's item, and the way back told
  // with the question.
  kMsgAskBeforeReplacing = 64968,  // "Ask before replacing originals"
  kMsgAskAgainHint = 64969,        // "You can turn this question on again in the title-bar menu."
  // Job presets: the "Presets" menu and the questions of saving one.
  kMsgSavePreset = 64970,        // "Save as preset..."
  kMsgManagePresets = 64971,     // "Manage presets..."
  kMsgPresetName = 64972,        // "Preset name"
  kMsgEnterPresetName = 64973,   // "Enter a name for the preset"
  kMsgReplacePreset = 64974,     // "A preset named %s exists. Replace it?"
  kMsgDeletePreset = 64975,      // "Do you really want to delete the preset %s?"
  kMsgPresetUnreadable = 64976,  // "The preset %s cannot be read: %s"
  kMsgPresetNotSaved = 64977,    // "The preset cannot be saved: %s"
  // The image list: its columns (in the model's order), its status line,
  // the units of sizes, the hint of the empty list, "Open result".
  kMsgColumnName = 64978,  // "Name", "Folder", "Size", "Dimensions", "Format", "Date taken"
  kMsgColumnLast = 64983,
  kMsgListStatus = 64984,     // "%d pictures, %s"
  kMsgBytes = 64985,          // "%s B"
  kMsgKilobytes = 64986,      // "%s KB"
  kMsgMegabytes = 64987,      // "%s MB"
  kMsgGigabytes = 64988,      // "%s GB"
  kMsgEmptyListHint = 64989,  // "Drop pictures here or press Add"
  kMsgOpenResult = 64990,     // "Open result"
  // The preview: the before-and-after toggle, the draft's mark, the
  // original's caption.
  kMsgSideBySide = 64991,  // "Side by side"
  kMsgDraft = 64992,       // "draft"
  kMsgOriginal = 64993,    // "Original"
  // The desktop notice at the end of a long run.
  kMsgRunOver = 64994,  // "The run is over"
  // Why a picture was skipped, by the kind the engine tells (SkipKind).
  kMsgReasonNotDone = 64995,           // "not done: the run was stopped"
  kMsgReasonExists = 64996,            // "its result exists and is newer than the picture"
  kMsgReasonListedTwice = 64997,       // "listed more than once (also as %s)"
  kMsgReasonReplacesPicture = 64998,   // "would replace %s, another picture of this run; ..."
  kMsgReasonReplacesResult = 64999,    // "would replace %s, the result of %s in this run; ..."
  kMsgReasonNotEnoughMemory = 65000,   // "not enough memory"
  kMsgReasonTooLarge = 65001,          // "too large: %s"
  kMsgReasonUnknownFormat = 65002,     // "not a picture in a format the program reads"
  kMsgReasonCannotRead = 65003,        // "cannot be read: %s"
  kMsgReasonCannotWrite = 65004,       // "the result cannot be saved: %s"
  kMsgReasonOutputFolderGone = 65005,  // "the output folder %s no longer exists"
  // Job files in the export and import dialogs.
  kMsgJobFiles = 65006,  // "Brisklume jobs"
  // The result preview under a target file size: the quality it picks.
  kMsgFittedQuality = 65009,  // "quality %s"
  // The question before a run whose results replace files it did not make,
  // and the title-bar menu's item that turns it on and off.
  kMsgReplaceFiles = 65007,             // "%d existing files will be replaced by ... Continue?"
  kMsgAskBeforeReplacingFiles = 65008,  // "Ask before replacing existing files"
  // Why a picture was skipped by the replacing rules (SkipKind).
  kMsgReasonFileNotMade = 65040,       // "would replace %s, which this run did not make"
  kMsgReasonFramesLost = 65041,        // "would keep 1 of %s frames in place of the original"
  kMsgReasonChangedDuringRun = 65042,  // "changed during the run"
  kMsgReasonReadOnlyOriginal = 65043,  // "%s is read-only; the original was not replaced"
};

// The built-in English text of a message string; empty for an unknown id.
QString BuiltInMessage(int id);

// The message string in the current language (the built-in text until a
// language file translates it). Safe to call from any thread.
QString MessageText(int id);

}  // namespace brisklume::ui
