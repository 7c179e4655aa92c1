/*
 * Turns the core's refusals and skip reasons and a run's outcome into the window's texts, each one
 * a message text with its placeholders filled in. ReportParts gathers one line per picture not
 * written and per result the packing left out, plus sentences on stopped, skipped, left-out and
 * kept results. ReportOf and SummaryOf both build on ReportParts, and only ReportOf asks for the
 * skipped sentence. The size, duration and time-left helpers feed the progress line and the
 * summary.
 */
#include "ui/RunMessages.h"

#include <QFileInfo>
#include <QLocale>
#include <QStringList>

#include <cmath>
#include <string>

#include "ui/MessageStrings.h"
#include "ui/PictureFileList.h"
#include "ui/RunController.h"
#include "ui/uCompressProgress.h"

namespace brisklume::ui {

// Most refusals map to a fixed message, some with the subject path filled in; OptionRange and
// Other fall through to the core's own text.
QString RefusalMessage(const ValidationError& error) {
  const QString subject = FromNativePath(error.subject);
  const auto with = [](int id, const QStringList& values) {
    return FillMessagePlaceholders(MessageText(id), values);
  };
  switch (error.refusal) {
    case Refusal::OutputDirectory:
      return MessageText(kMsgOutputDirectory);
    case Refusal::FilterMatrix:
      return MessageText(kMsgFilterMatrixInvalid);
    case Refusal::PackageName:
      return MessageText(kMsgPackageNoName);
    case Refusal::PackageFolder:
      return with(kMsgPackageFolderMissing, {subject});
    case Refusal::PackageReadOnly:
      return with(kMsgPackageFolderReadOnly, {subject});
    case Refusal::PackageIsFolder:
      return with(kMsgPackageIsFolder, {subject});
    case Refusal::PackageIsPicture:
      return with(kMsgPackageIsPicture, {subject});
    case Refusal::PackageBusy:
      return with(kMsgPackageBusy, {subject});
    case Refusal::WatermarkPicture: {
      // The core's text ends with the loader's reason after "<file>: ".
      const std::string what = error.what();
      // Everything up to the first "<subject>: " is cut away: with subject "w.png" and text
      // "w.png: cannot open", the reason is "cannot open"; without that lead, the whole text is
      // the reason.
      const std::string lead = error.subject + ": ";
      const std::size_t at = what.find(lead);
      const std::string reason = at == std::string::npos ? what : what.substr(at + lead.size());
      return with(kMsgWatermarkUnreadable, {subject, QString::fromLocal8Bit(reason.c_str())});
    }
    case Refusal::NameMask:
      return with(kMsgNameMaskOutside, {QString::fromStdString(error.subject)});
    case Refusal::OptionRange:
    case Refusal::Other:
      break;
  }
  return QString::fromLocal8Bit(error.what());
}

// Empty when the run did not pack or packed fine; a rescue folder, when there is one, adds its
// sentence on a new line.
QString PackingFailureMessage(const RunOutcome& outcome) {
  const std::optional<PackOutcome>& packing = outcome.packing;
  if (!packing || packing->ok) return {};
  QString text = FillMessagePlaceholders(
      MessageText(kMsgPackingFailed),
      {outcome.packagePath, QString::fromLocal8Bit(packing->error.c_str())});
  if (!packing->rescuedTo.empty())
    text += QLatin1Char('\n') + FillMessagePlaceholders(MessageText(kMsgResultsKeptIn),
                                                        {FromNativePath(packing->rescuedTo)});
  return text;
}

namespace {

// Pictures done before the pace of a run says anything about the rest.
constexpr int kPicturesBeforeEstimate = 3;

// The report's sentences and its line per picture concerned; the sentence
// "%d of %d pictures were skipped" only with `withSkippedSentence`.
RunReport ReportParts(const RunOutcome& outcome, bool withSkippedSentence);

}  // namespace

std::optional<RunReport> ReportOf(const RunOutcome& outcome) {
  RunReport report = ReportParts(outcome, true);
  // Nothing to report only when every picture was written, packing left nothing out and no stopped
  // run's results were kept; in that case the sentences are empty too.
  if (report.details.isEmpty() && outcome.keptIn.isEmpty()) return std::nullopt;
  return report;
}

QString SkipReasonText(const SkipReason& reason) {
  // Details come from the core as native paths or texts and fill the message's placeholders in
  // order.
  QStringList details;
  for (const std::string& detail : reason.details) details << FromNativePath(detail);
  const auto with = [&](int id) { return FillMessagePlaceholders(MessageText(id), details); };
  switch (reason.kind) {
    case SkipKind::NotDone:
      return MessageText(kMsgReasonNotDone);
    case SkipKind::Exists:
      return MessageText(kMsgReasonExists);
    case SkipKind::ListedTwice:
      return with(kMsgReasonListedTwice);
    case SkipKind::ReplacesPicture:
      return with(kMsgReasonReplacesPicture);
    case SkipKind::ReplacesResult:
      return with(kMsgReasonReplacesResult);
    case SkipKind::NotEnoughMemory: {
      const QString text = MessageText(kMsgReasonNotEnoughMemory);
      // The first detail follows after ": " only when there is one.
      return details.value(0).isEmpty() ? text : text + QStringLiteral(": ") + details.value(0);
    }
    case SkipKind::TooLarge:
      return with(kMsgReasonTooLarge);
    case SkipKind::UnknownFormat:
      return MessageText(kMsgReasonUnknownFormat);
    case SkipKind::CannotRead:
      return with(kMsgReasonCannotRead);
    case SkipKind::CannotWrite:
      return with(kMsgReasonCannotWrite);
    case SkipKind::OutputFolderGone:
      return with(kMsgReasonOutputFolderGone);
    case SkipKind::FileNotMade:
      return with(kMsgReasonFileNotMade);
    case SkipKind::FramesLost:
      return with(kMsgReasonFramesLost);
    case SkipKind::ChangedDuringRun:
      return MessageText(kMsgReasonChangedDuringRun);
    case SkipKind::ReadOnlyOriginal:
      return with(kMsgReasonReadOnlyOriginal);
    case SkipKind::Other:
      break;
  }
  // Other shows the first detail as it stands, or an empty text when there is none.
  return details.value(0);
}

QString FormatFileSize(std::uint64_t bytes) {
  if (bytes < 1024)
    return FillMessagePlaceholders(MessageText(kMsgBytes), {QString::number(bytes)});
  // Divides by 1024 until the value is under 1024 or the unit is gigabytes: 1572864 bytes gives
  // 1536 KB, then "1.5" MB. Larger sizes stay in gigabytes.
  double value = double(bytes) / 1024;
  int unit = kMsgKilobytes;
  for (const int larger : {kMsgMegabytes, kMsgGigabytes}) {
    if (value < 1024) break;
    value /= 1024;
    unit = larger;
  }
  return FillMessagePlaceholders(MessageText(unit), {QLocale().toString(value, 'f', 1)});
}

QString FormatDuration(double seconds) {
  seconds = std::max(0.0, seconds);
  // Below 59.95 the seconds keep one decimal; from there "60.0" would show, so the clock form
  // takes over: 59.96 rounds to 60 and shows "1:00".
  if (seconds < 59.95)
    return FillMessagePlaceholders(MessageText(kMsgSeconds), {QLocale().toString(seconds, 'f', 1)});
  const long long whole = std::llround(seconds);
  // 3725 seconds gives 1 hour, 2 minutes and 5 seconds, shown as "1:02:05"; under an hour, minutes
  // are not padded: "2:05".
  const long long hours = whole / 3600, minutes = whole / 60 % 60, rest = whole % 60;
  const auto twoDigits = [](long long n) {
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
  };
  if (hours > 0)
    return QStringLiteral("%1:%2:%3").arg(hours).arg(twoDigits(minutes), twoDigits(rest));
  return QStringLiteral("%1:%2").arg(minutes).arg(twoDigits(rest));
}

std::optional<double> SecondsLeft(int done, int total, double elapsedSeconds) {
  // No estimate before three pictures are done, once all are done, or without elapsed time, so
  // that a pace taken from one slow first picture does not show.
  if (done < kPicturesBeforeEstimate || done >= total || elapsedSeconds <= 0) return std::nullopt;
  // The average time per picture so far, times the pictures left: 10 s for 4 of 10 gives 2.5 × 6 =
  // 15 s.
  return elapsedSeconds / done * (total - done);
}

QString OverallProgressLine(int done, int total, int skipped, double elapsedSeconds) {
  const QStringList counts = {QString::number(done), QString::number(total),
                              QString::number(skipped)};
  // The estimate is rounded up to whole seconds and filled in as the fourth placeholder, after
  // done, total and skipped.
  if (const std::optional<double> left = SecondsLeft(done, total, elapsedSeconds))
    return FillMessagePlaceholders(MessageText(kMsgOverallProgress),
                                   counts + QStringList{FormatDuration(std::ceil(*left))});
  return FillMessagePlaceholders(MessageText(kMsgOverallProgressStart), counts);
}

RunSummary SummaryOf(const RunOutcome& outcome, const QString& manualFolder) {
  const BatchResult& result = outcome.result;
  RunSummary summary;
  // Without the skipped sentence, since the summary's own text already counts the written and the
  // skipped pictures.
  const RunReport report = ReportParts(outcome, false);
  summary.text =
      FillMessagePlaceholders(MessageText(kMsgRunSummary),
                              {QString::number(result.written()), QString::number(result.skipped()),
                               FormatDuration(result.seconds)});
  if (!report.text.isEmpty()) summary.text += QLatin1Char(' ') + report.text;
  summary.details = report.details;

  // Where the results are: kept beside the package, in the package's
  // folder, the folder asked for, or beside the first source written.
  const std::optional<PackOutcome>& packing = outcome.packing;
  if (!outcome.keptIn.isEmpty()) {
    summary.folder = outcome.keptIn;
  } else if (packing && !packing->ok && !packing->rescuedTo.empty()) {
    summary.folder = FromNativePath(packing->rescuedTo);
  } else if (packing && packing->ok) {
    summary.folder = QFileInfo(outcome.packagePath).absolutePath();
  } else if (!manualFolder.isEmpty() && result.written() > 0) {
    summary.folder = manualFolder;
  } else {
    // The first written picture with an output path decides; with none, the folder stays empty.
    for (const PictureOutcome& picture : result.outcomes)
      if (picture.status == PictureStatus::Written && !picture.output.empty()) {
        summary.folder = QFileInfo(FromNativePath(picture.output)).absolutePath();
        break;
      }
  }
  return summary;
}

namespace {

RunReport ReportParts(const RunOutcome& outcome, bool withSkippedSentence) {
  const std::optional<PackOutcome>& packing = outcome.packing;
  QStringList lines;
  int skippedPictures = 0;
  int notDone = 0;
  for (const PictureOutcome& picture : outcome.result.outcomes) {
    if (picture.status == PictureStatus::Written) continue;
    (picture.status == PictureStatus::NotDone ? notDone : skippedPictures) += 1;
    lines << QStringLiteral("%1: %2").arg(
        FromNativePath(picture.source),
        SkipReasonText(ClassifySkipReason(picture.status, picture.reason)));
  }
  if (packing) {
    // The packing's left-out results get a line each, after the pictures' lines.
    for (const PackSkip& skip : packing->result.skipped)
      lines << QStringLiteral("%1: %2").arg(FromNativePath(skip.file),
                                            QString::fromLocal8Bit(skip.reason.c_str()));
  }
  const int total = int(outcome.result.outcomes.size());
  QStringList sentences;
  if (notDone > 0)
    sentences << FillMessagePlaceholders(MessageText(kMsgRunStopped), {QString::number(notDone)});
  // With nothing stopped, any line at all brings the skipped sentence, even when every line comes
  // from the packing.
  if (withSkippedSentence && (skippedPictures > 0 || (notDone == 0 && !lines.isEmpty())))
    sentences << FillMessagePlaceholders(
        MessageText(kMsgPicturesSkipped),
        {QString::number(skippedPictures), QString::number(total)});
  if (packing && !packing->result.skipped.empty())
    sentences << FillMessagePlaceholders(MessageText(kMsgResultsLeftOut),
                                         {QString::number(packing->result.skipped.size())});
  if (!outcome.keptIn.isEmpty())
    sentences << FillMessagePlaceholders(MessageText(kMsgResultsKeptIn), {outcome.keptIn});
  // Sentences are joined with spaces into one paragraph, detail lines with newlines.
  return RunReport{sentences.join(QLatin1Char(' ')), lines.join(QLatin1Char('\n'))};
}

}  // namespace

}  // namespace brisklume::ui
