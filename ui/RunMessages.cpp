#include "ui/RunMessages.h"

#include <QStringList>

#include <string>

#include "ui/MessageStrings.h"
#include "ui/PictureFileList.h"
#include "ui/RunController.h"
#include "ui/uCompressProgress.h"

namespace brisklume::ui {

QString RefusalMessage(const ValidationError& error) {
  const QString subject = FromNativePath(error.subject);
  const auto with = [](int id, const QStringList& values) {
    return FillMessagePlaceholders(MessageText(id), values);
  };
  switch (error.refusal) {
    case Refusal::OutputDirectory: return MessageText(kMsgOutputDirectory);
    case Refusal::FilterMatrix: return MessageText(kMsgFilterMatrixInvalid);
    case Refusal::PackageName: return MessageText(kMsgPackageNoName);
    case Refusal::PackageFolder: return with(kMsgPackageFolderMissing, {subject});
    case Refusal::PackageReadOnly: return with(kMsgPackageFolderReadOnly, {subject});
    case Refusal::PackageIsFolder: return with(kMsgPackageIsFolder, {subject});
    case Refusal::PackageIsPicture: return with(kMsgPackageIsPicture, {subject});
    case Refusal::PackageBusy: return with(kMsgPackageBusy, {subject});
    case Refusal::WatermarkPicture: {
      // The core's text ends with the loader's reason after "<file>: ".
      const std::string what = error.what();
      const std::string lead = error.subject + ": ";
      const std::size_t at = what.find(lead);
      const std::string reason = at == std::string::npos ? what : what.substr(at + lead.size());
      return with(kMsgWatermarkUnreadable, {subject, QString::fromLocal8Bit(reason.c_str())});
    }
    case Refusal::NameMask: return with(kMsgNameMaskOutside, {QString::fromStdString(error.subject)});
    case Refusal::OptionRange:
    case Refusal::Other:
      break;
  }
  return QString::fromLocal8Bit(error.what());
}

QString PackingFailureMessage(const RunOutcome& outcome) {
  const std::optional<PackOutcome>& packing = outcome.packing;
  if (!packing || packing->ok) return {};
  QString text = FillMessagePlaceholders(
      MessageText(kMsgPackingFailed), {outcome.packagePath, QString::fromLocal8Bit(packing->error.c_str())});
  if (!packing->rescuedTo.empty())
    text += QLatin1Char('\n') +
            FillMessagePlaceholders(MessageText(kMsgResultsKeptIn), {FromNativePath(packing->rescuedTo)});
  return text;
}

std::optional<RunReport> ReportOf(const RunOutcome& outcome) {
  const std::optional<PackOutcome>& packing = outcome.packing;
  QStringList lines;
  int skippedPictures = 0;
  int notDone = 0;
  for (const PictureOutcome& picture : outcome.result.outcomes) {
    if (picture.status == PictureStatus::Written) continue;
    (picture.status == PictureStatus::NotDone ? notDone : skippedPictures) += 1;
    lines << QStringLiteral("%1: %2").arg(FromNativePath(picture.source),
                                           QString::fromLocal8Bit(picture.reason.c_str()));
  }
  if (packing) {
    for (const PackSkip& skip : packing->result.skipped)
      lines << QStringLiteral("%1: %2").arg(FromNativePath(skip.file),
                                             QString::fromLocal8Bit(skip.reason.c_str()));
  }
  if (lines.isEmpty() && outcome.keptIn.isEmpty()) return std::nullopt;
  const int total = int(outcome.result.outcomes.size());
  QStringList sentences;
  if (notDone > 0)
    sentences << FillMessagePlaceholders(MessageText(kMsgRunStopped), {QString::number(notDone)});
  if (skippedPictures > 0 || (notDone == 0 && !lines.isEmpty()))
    sentences << FillMessagePlaceholders(MessageText(kMsgPicturesSkipped),
                                         {QString::number(skippedPictures), QString::number(total)});
  if (packing && !packing->result.skipped.empty())
    sentences << FillMessagePlaceholders(MessageText(kMsgResultsLeftOut),
                                         {QString::number(packing->result.skipped.size())});
  if (!outcome.keptIn.isEmpty())
    sentences << FillMessagePlaceholders(MessageText(kMsgResultsKeptIn), {outcome.keptIn});
  return RunReport{sentences.join(QLatin1Char(' ')), lines.join(QLatin1Char('\n'))};
}

}  // namespace brisklume::ui
