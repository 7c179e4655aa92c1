#include "MessageStrings.h"

#include "uFreeLocalizer.h"

namespace brisklume::ui {

QString BuiltInMessage(int id) {
  switch (id) {
    case kMsgFilterName: return QStringLiteral("Filter name");
    case kMsgEnterFilterName: return QStringLiteral("Enter new filter name");
    case kMsgFilterMatrixInvalid: return QStringLiteral("Filter matrix are invalid");
    case kMsgDeleteFilter: return QStringLiteral("Do you realy want to delete filter %s");
    case kMsgOk: return QStringLiteral("OK");
    case kMsgCancel: return QStringLiteral("Cancel");
    case kMsgRemoveAll: return QStringLiteral("Do you realy want to remove all items?");
    case kMsgRemoveSelected: return QStringLiteral("Do you realy want to remove selected items?");
    case kMsgOutputDirectory: return QStringLiteral("Output directory doesn't exists");
    case kMsgCompressItem: return QStringLiteral("Compress item %d of %d (%s)");
    case kMsgNewFilter: return QStringLiteral("New filter");
    case kMsgAddFolder: return QStringLiteral("Add folder");
    case kMsgPackingFailed: return QStringLiteral("The results could not be packed into %s: %s");
    case kMsgResultsKeptIn: return QStringLiteral("The processed pictures were kept in %s.");
    case kMsgPicturesSkipped: return QStringLiteral("%d of %d pictures were skipped.");
    case kMsgResultsLeftOut: return QStringLiteral("%d results were left out of the package.");
  }
  return {};
}

QString MessageText(int id) {
  if (const TFreeLocalizer* localizer = TFreeLocalizer::Installed())
    if (std::optional<QString> translation = localizer->TranslatedMessage(id)) return *translation;
  return BuiltInMessage(id);
}

}  // namespace brisklume::ui
