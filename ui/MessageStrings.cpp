/*
 * Maps each numeric message id to its English text, and lets an installed language file override
 * that text. BuiltInMessage is one switch over the MessageId values and holds the built-in
 * English. MessageText first asks the installed TFreeLocalizer for a translation and falls back to
 * the switch. Placeholders such as %s and %d are returned unexpanded, so the caller fills them in.
 * Because every id is a case label of one switch, two ids with the same value will not compile.
 */
#include "ui/MessageStrings.h"

#include "ui/uFreeLocalizer.h"

namespace brisklume::ui {

// Takes a plain int rather than MessageId, so any number can be looked up. An id that no case
// lists falls out of the switch to the empty return at the end. QStringLiteral builds each text at
// compile time, so a lookup does no conversion.
QString BuiltInMessage(int id) {
  switch (id) {
    case kMsgFilterName:
      return QStringLiteral("Filter name");
    case kMsgEnterFilterName:
      return QStringLiteral("Enter new filter name");
    case kMsgFilterMatrixInvalid:
      return QStringLiteral("Filter matrix are invalid");
    case kMsgDeleteFilter:
      return QStringLiteral("Do you realy want to delete filter %s");
    case kMsgOk:
      return QStringLiteral("OK");
    case kMsgCancel:
      return QStringLiteral("Cancel");
    case kMsgRemoveAll:
      return QStringLiteral("Do you realy want to remove all items?");
    case kMsgRemoveSelected:
      return QStringLiteral("Do you realy want to remove selected items?");
    case kMsgOutputDirectory:
      return QStringLiteral("Output directory doesn't exists");
    case kMsgCompressItem:
      // The placeholders are two numbers and then a text, in that order.
      return QStringLiteral("Compress item %d of %d (%s)");
    case kMsgNewFilter:
      return QStringLiteral("New filter");
    case kMsgAddFolder:
      return QStringLiteral("Add folder");
    case kMsgPackingFailed:
      return QStringLiteral("The results could not be packed into %s: %s");
    case kMsgResultsKeptIn:
      return QStringLiteral("The processed pictures were kept in %s.");
    case kMsgPicturesSkipped:
      return QStringLiteral("%d of %d pictures were skipped.");
    case kMsgResultsLeftOut:
      return QStringLiteral("%d results were left out of the package.");
    case kMsgPackageNoName:
      return QStringLiteral("The file to pack the results into has no name");
    case kMsgPackageFolderMissing:
      return QStringLiteral("The folder of %s doesn't exist");
    case kMsgPackageFolderReadOnly:
      return QStringLiteral("The folder of %s cannot be written to");
    case kMsgPackageIsFolder:
      return QStringLiteral("%s is a folder, not a file");
    case kMsgPackageIsPicture:
      return QStringLiteral("%s is a picture or is named like one: give the file another name");
    case kMsgPackageBusy:
      return QStringLiteral("Another run is packing into %s; try again when it is done");
    case kMsgWatermarkUnreadable:
      return QStringLiteral("The watermark picture %s cannot be loaded: %s");
    case kMsgNameMaskOutside:
      return QStringLiteral("The name mask %s leads out of the output folder");
    case kMsgReplaceOriginals:
      return QStringLiteral(
          "%d original pictures will be replaced by their processed versions. Continue?");
    case kMsgDontAskAgain:
      return QStringLiteral("Don't ask again");
    case kMsgStopRun:
      return QStringLiteral("Stop the run?");
    case kMsgRunStopped:
      return QStringLiteral("The run was stopped: %d pictures were not processed.");
    case kMsgOverallProgress:
      return QStringLiteral("%d of %d pictures, %d skipped, about %s left");
    case kMsgOverallProgressStart:
      return QStringLiteral("%d of %d pictures, %d skipped");
    case kMsgRunSummary:
      return QStringLiteral("%d pictures written, %d skipped. Time taken: %s.");
    case kMsgOpenFolder:
      return QStringLiteral("Open folder");
    case kMsgSeconds:
      return QStringLiteral("%s s");
    case kMsgResetOptions:
      return QStringLiteral("Reset options");
    case kMsgThumbnails:
      return QStringLiteral("Thumbnails");
    case kMsgResult:
      return QStringLiteral("Result");
    case kMsgResultInfo:
      return QStringLiteral("%s, about %s");
    case kMsgBrowse:
      return QStringLiteral("Browse");
    case kMsgCustomColor:
      return QStringLiteral("Custom...");
    // The colours are written as offsets from kMsgColorFirst, so their order is the colour box's
    // order. Offsets 0 to 19 cover exactly kMsgColorFirst..kMsgColorLast (64948..64967). A
    // twenty-first colour at offset 20 would be 64968, which is kMsgAskBeforeReplacing, and the
    // duplicate case value would not compile unless the enum moves first.
    case kMsgColorFirst + 0:
      return QStringLiteral("Black");
    case kMsgColorFirst + 1:
      return QStringLiteral("Maroon");
    case kMsgColorFirst + 2:
      return QStringLiteral("Green");
    case kMsgColorFirst + 3:
      return QStringLiteral("Olive");
    case kMsgColorFirst + 4:
      return QStringLiteral("Navy");
    case kMsgColorFirst + 5:
      return QStringLiteral("Purple");
    case kMsgColorFirst + 6:
      return QStringLiteral("Teal");
    case kMsgColorFirst + 7:
      return QStringLiteral("Gray");
    case kMsgColorFirst + 8:
      return QStringLiteral("Silver");
    case kMsgColorFirst + 9:
      return QStringLiteral("Red");
    case kMsgColorFirst + 10:
      return QStringLiteral("Lime");
    case kMsgColorFirst + 11:
      return QStringLiteral("Yellow");
    case kMsgColorFirst + 12:
      return QStringLiteral("Blue");
    case kMsgColorFirst + 13:
      return QStringLiteral("Fuchsia");
    case kMsgColorFirst + 14:
      return QStringLiteral("Aqua");
    case kMsgColorFirst + 15:
      return QStringLiteral("White");
    case kMsgColorFirst + 16:
      return QStringLiteral("Money Green");
    case kMsgColorFirst + 17:
      return QStringLiteral("Sky Blue");
    case kMsgColorFirst + 18:
      return QStringLiteral("Cream");
    case kMsgColorFirst + 19:
      return QStringLiteral("Medium Gray");
    case kMsgAskBeforeReplacing:
      return QStringLiteral("Ask before replacing originals");
    case kMsgAskAgainHint:
      return QStringLiteral("You can turn this question on again in the title-bar menu.");
    case kMsgSavePreset:
      return QStringLiteral("Save as preset...");
    case kMsgManagePresets:
      return QStringLiteral("Manage presets...");
    case kMsgPresetName:
      return QStringLiteral("Preset name");
    case kMsgEnterPresetName:
      return QStringLiteral("Enter a name for the preset");
    case kMsgReplacePreset:
      return QStringLiteral("A preset named %s exists. Replace it?");
    case kMsgDeletePreset:
      return QStringLiteral("Do you really want to delete the preset %s?");
    case kMsgPresetUnreadable:
      return QStringLiteral("The preset %s cannot be read: %s");
    case kMsgPresetNotSaved:
      return QStringLiteral("The preset cannot be saved: %s");
    // The six column names are offsets 0 to 5 from kMsgColumnName (64978..64983, the last being
    // kMsgColumnLast). Offset 6 would be 64984, which is kMsgListStatus, so adding a column needs
    // the enum renumbered.
    case kMsgColumnName + 0:
      return QStringLiteral("Name");
    case kMsgColumnName + 1:
      return QStringLiteral("Folder");
    case kMsgColumnName + 2:
      return QStringLiteral("Size");
    case kMsgColumnName + 3:
      return QStringLiteral("Dimensions");
    case kMsgColumnName + 4:
      return QStringLiteral("Format");
    case kMsgColumnName + 5:
      return QStringLiteral("Date taken");
    case kMsgListStatus:
      return QStringLiteral("%d pictures, %s");
    // Each size unit takes its number as text (%s rather than %d), so the caller formats the
    // number itself, decimals included, before filling it in.
    case kMsgBytes:
      return QStringLiteral("%s B");
    case kMsgKilobytes:
      return QStringLiteral("%s KB");
    case kMsgMegabytes:
      return QStringLiteral("%s MB");
    case kMsgGigabytes:
      return QStringLiteral("%s GB");
    case kMsgEmptyListHint:
      return QStringLiteral("Drop pictures here or press Add");
    case kMsgOpenResult:
      return QStringLiteral("Open result");
    case kMsgSideBySide:
      return QStringLiteral("Side by side");
    case kMsgDraft:
      return QStringLiteral("draft");
    case kMsgOriginal:
      return QStringLiteral("Original");
    case kMsgRunOver:
      return QStringLiteral("The run is over");
    // The skip reasons start in lower case and end without a full stop, unlike the messages above.
    case kMsgReasonNotDone:
      return QStringLiteral("not done: the run was stopped");
    case kMsgReasonExists:
      return QStringLiteral("its result exists and is newer than the picture");
    case kMsgReasonListedTwice:
      return QStringLiteral("listed more than once (also as %s)");
    case kMsgReasonReplacesPicture:
      // Besides the %s that gets filled in, the text names %oe and %c as tokens the user can add
      // to the name mask. The next message also uses them.
      return QStringLiteral(
          "would replace %s, another picture of this run; add %oe or %c to the mask");
    case kMsgReasonReplacesResult:
      // This message has two %s placeholders: the file that would be replaced, then the picture
      // whose result it is.
      return QStringLiteral(
          "would replace %s, the result of %s in this run; add %oe or %c to the mask");
    case kMsgReasonNotEnoughMemory:
      return QStringLiteral("not enough memory");
    case kMsgReasonTooLarge:
      return QStringLiteral("too large: %s");
    case kMsgReasonUnknownFormat:
      return QStringLiteral("not a picture in a format the program reads");
    case kMsgReasonCannotRead:
      return QStringLiteral("cannot be read: %s");
    case kMsgReasonCannotWrite:
      return QStringLiteral("the result cannot be saved: %s");
    case kMsgReasonOutputFolderGone:
      return QStringLiteral("the output folder %s no longer exists");
    case kMsgFittedQuality:
      return QStringLiteral("quality %s");
    case kMsgJobFiles:
      return QStringLiteral("Brisklume jobs");
    case kMsgReplaceFiles:
      return QStringLiteral("%d existing files will be replaced by results of this run. Continue?");
    case kMsgAskBeforeReplacingFiles:
      return QStringLiteral("Ask before replacing existing files");
    case kMsgReasonFileNotMade:
      return QStringLiteral("would replace %s, which this run did not make");
    case kMsgReasonFramesLost:
      // The frame count arrives as text (%s), not as a %d number.
      return QStringLiteral("would keep 1 of %s frames in place of the original");
    case kMsgReasonChangedDuringRun:
      return QStringLiteral("changed during the run");
    case kMsgReasonReadOnlyOriginal:
      return QStringLiteral("%s is read-only; the original was not replaced");
  }
  // Reached for any id without a case, for example 65010. Callers get an empty QString, not an
  // error.
  return {};
}

// The nested if with initialisers reaches the localizer only when one is installed, and uses its
// answer only when the optional holds a value. A translation that is present but empty is still
// returned as it is. With no localizer installed, MessageText(kMsgOk) gives "OK" from the switch.
QString MessageText(int id) {
  if (const TFreeLocalizer* localizer = TFreeLocalizer::Installed())
    if (std::optional<QString> translation = localizer->TranslatedMessage(id)) return *translation;
  return BuiltInMessage(id);
}

}  // namespace brisklume::ui
