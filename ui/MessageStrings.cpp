#include "ui/MessageStrings.h"

#include "ui/uFreeLocalizer.h"

namespace brisklume::ui {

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
  }
  return {};
}

QString MessageText(int id) {
  if (const TFreeLocalizer* localizer = TFreeLocalizer::Installed())
    if (std::optional<QString> translation = localizer->TranslatedMessage(id)) return *translation;
  return BuiltInMessage(id);
}

}  // namespace brisklume::ui
