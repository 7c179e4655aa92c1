/*
 * Makes preview pictures on one worker thread: the original as viewers show it, and the result of
 * the batch options for that picture, both fitted to the view. Requests go into a one-slot mailbox
 * that holds only the newest job. Jobs are numbered, and any answer to an older job is dropped
 * when it reaches the window's thread. A job can answer up to three times: with the original, with
 * a first look and, if that first look was a draft, with the exact result. Each later answer is
 * skipped once a newer job waits. The decoded source and its preview-sized copy stay with the
 * worker and are reused while the path, pixel limit and fit match.
 */
#include "ui/ResultPreview.h"

#include <QFileInfo>
#include <QImageReader>
#include <QMetaObject>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/DraftJob.h"
#include "core/MemoryBudget.h"
#include "core/PicturePipeline.h"
#include "core/SkipReason.h"
#include "ui/MessageStrings.h"
#include "ui/PictureFileList.h"
#include "ui/QtBitmap.h"
#include "ui/RunMessages.h"
#include "ui/uCompressProgress.h"

namespace brisklume::ui {

namespace {

// The picture with another raster; what the format declares (transparency,
// EXIF, colour profile) is kept.
TPicture WithBitmap(const TPicture& picture, TBitmap bitmap) {
  // Copied field by field, with the new raster moved in; any field not listed here is left at its
  // default.
  TPicture other;
  other.format = picture.format;
  other.pngTransparentColor = picture.pngTransparentColor;
  other.gifBackgroundColor = picture.gifBackgroundColor;
  other.metadata = picture.metadata;
  other.alpha = picture.alpha;
  other.declaresTransparency = picture.declaresTransparency;
  other.bitmap = std::move(bitmap);
  return other;
}

TPicture ScaledPicture(const TPicture& picture, QSize fit) {
  return WithBitmap(
      picture,
      ToBitmap(
          ToQImage(picture.bitmap).scaled(fit, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

// About this many pixels of result make the sample a file size is
// estimated from.
constexpr double kSamplePixels = 512.0 * 512.0;

// The middle of the picture's raster, `width` x `height` of it.
TPicture MiddlePiece(const TPicture& picture, int width, int height) {
  const TBitmap& source = picture.bitmap;
  TBitmap piece = TBitmap::ForOverwrite(width, height, source.pixelFormat());
  piece.setTransparent(source.transparent());
  piece.setTransparentMode(source.transparentMode());
  // A centred crop. For a 4000x3000 source and a 1000x1000 piece, left is 1500 and top is 1000.
  const int left = (source.width() - width) / 2;
  const int top = (source.height() - height) / 2;
  const std::size_t rowBytes = piece.stride();
  for (int y = 0; y < height; ++y)
    std::memcpy(piece.scanLine(y),
                source.scanLine(top + y) + std::size_t(left) * source.bytesPerPixel(), rowBytes);
  return WithBitmap(picture, std::move(piece));
}

// The saved file's size for a result of `full` pixels, from a piece of the
// source made by the same options at full resolution. A copy scaled to the
// preview would not do: it holds more detail per pixel, and compresses
// several times worse than the whole picture does. The metadata the file
// carries under the job's policy is counted once.
std::uint64_t EstimatedFileSize(const TJobSettings& settings, const TPicture& source,
                                PixelSize full, const std::string& path) {
  const double sourcePixels = double(source.bitmap.width()) * source.bitmap.height();
  // The piece covers the source area that makes about kSamplePixels of result. For a 4000x3000
  // source and a 2000x1500 result, it covers 262,144 × 12,000,000 / 3,000,000 = 1,048,576 pixels,
  // a 1024x1024 piece. If that piece comes out 512x512 in 100,000 bytes, 5,000 of them metadata,
  // the estimate is 5,000 + 95,000 × 3,000,000 / 262,144 ≈ 1,092,189.
  const double sampleSource = kSamplePixels * sourcePixels / (double(full.width) * full.height);
  const int side = int(std::ceil(std::sqrt(sampleSource)));
  // Each side is clamped to the source, so for a small result the piece can span a whole side.
  const int width = std::clamp(side, 1, source.bitmap.width());
  const int height = std::clamp(side, 1, source.bitmap.height());
  PictureProducer producer(settings);
  const ProducedPicture sample = producer.ProduceLoaded(MiddlePiece(source, width, height), path);
  const double samplePixels = double(sample.width) * sample.height;
  // An empty sample gives its encoded size unscaled.
  if (samplePixels <= 0) return sample.encoded.size();
  const double carried = double(sample.metadataBytes);
  // Metadata does not grow with the pixel count, so it is taken out before scaling and added back
  // once.
  const double pixelBytes = std::max(0.0, double(sample.encoded.size()) - carried);
  return std::uint64_t(
      std::llround(carried + pixelBytes * full.width * full.height / samplePixels));
}

// The batch a preview checks: the options of the pages for this one
// picture, with nothing that only concerns where results go.
BatchOptions PreviewBatch(BatchOptions options, const QString& source) {
  options.images = {NativePath(source)};
  // A preview makes its one picture on the worker thread.
  options.threads = 1;
  options.target = OutputTarget::SourceFolders;
  options.manualFolder.clear();
  options.packageFile.clear();
  options.outputSubfolders.clear();
  options.job.FileNameMask = DefaultJobSettings().FileNameMask;
  return options;
}

// Results up to this size are shown as their file decodes, anything the
// format drops (the alpha of turned corners in a JPEG) dropped; a larger
// one is shown from its raster.
constexpr std::uint64_t kMostPixelsDecodedForShow = 16u << 20;

QImage Fitted(const QImage& image, QSize fit) {
  // Never scales up: a null image, an invalid or empty fit, or an image already within the fit
  // comes back as it is.
  if (image.isNull() || !fit.isValid() || fit.isEmpty() ||
      (image.width() <= fit.width() && image.height() <= fit.height()))
    return image;
  return image.scaled(fit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// The result as a viewer shows its file, fitted to `fit`.
QImage ShownResult(const TJobSettings& settings, const TPicture& source, const QString& path,
                   const ProducedPicture& produced, TBitmap raster, QSize fit) {
  const std::string native = NativePath(path);
  const std::optional<PictureFormat> format = FormatOfContent(produced.encoded);
  // Up to 16u << 20 = 16,777,216 pixels, the encoded file is decoded and shown as a viewer would
  // show it. Larger results, and content whose format is not recognised, are shown from the raster
  // the producer left.
  if (format &&
      std::uint64_t(produced.width) * std::uint64_t(produced.height) <= kMostPixelsDecodedForShow) {
    TPicture file = DecodePicture(produced.encoded, *format, settings.MaxPixels);
    // A picture without alpha that declares a transparent colour is drawn with that colour cut
    // out; other pictures without alpha are made opaque.
    const bool keyed = !file.alpha && file.declaresTransparency && file.bitmap.transparent();
    const TColor key = file.bitmap.transparentColor();
    const TBitmap shown = ResultAsShown(settings, source, native, std::move(file.bitmap));
    QImage image = keyed ? ToTransparentQImage(shown, key) : ToQImage(shown);
    if (!file.alpha && !keyed) image = image.convertToFormat(QImage::Format_RGB32);
    return Fitted(image, fit);
  }
  // As the pipeline decides it: alpha is kept from a source that has it.
  const bool keepsAlpha = source.alpha && format != PictureFormat::Jpeg &&
                          format != PictureFormat::Bmp && format != PictureFormat::Gif;
  QImage image = ToQImage(ResultAsShown(settings, source, native, std::move(raster)));
  if (!keepsAlpha) image = image.convertToFormat(QImage::Format_RGB32);
  return Fitted(image, fit);
}

}  // namespace

ResultPreview::ResultPreview(QObject* parent) : QObject(parent) {
  // Lets ResultPicture be carried by queued signal connections.
  qRegisterMetaType<ResultPicture>();
  worker_ = std::thread([this] { Work(); });
}

ResultPreview::~ResultPreview() {
  {
    const std::lock_guard lock(mutex_);
    quit_ = true;
    // A waiting job is dropped. join then waits for the job in progress, which skips its exact
    // pass because Superseded sees quit_.
    waiting_.reset();
  }
  wake_.notify_all();
  worker_.join();
}

void ResultPreview::Request(const QString& source, BatchOptions options, QSize fit) {
  Enqueue(Job{0, source, std::move(options), false, fit, {}});
}

void ResultPreview::RequestWithOriginal(const QString& source, std::optional<BatchOptions> options,
                                        QSize fit) {
  Enqueue(Job{0, source, std::move(options), true, fit, {}});
}

void ResultPreview::Enqueue(Job job) {
  {
    const std::lock_guard lock(mutex_);
    // Each request takes the next number and replaces any job still waiting, so only the newest
    // runs after the current one.
    job.number = ++newest_;
    // The time an answer reports is counted from here, and includes the wait in the mailbox.
    job.asked = std::chrono::steady_clock::now();
    waiting_ = std::move(job);
  }
  wake_.notify_one();
}

void ResultPreview::Cancel() {
  const std::lock_guard lock(mutex_);
  // Raising newest_ without queueing a job makes every answer already on its way stale, so none of
  // them is emitted.
  ++newest_;
  waiting_.reset();
}

void ResultPreview::Work() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return quit_ || waiting_.has_value(); });
      if (quit_) return;
      job = std::move(*waiting_);
      waiting_.reset();
    }
    if (job.original) {
      Answer(job, MakeOriginal(job));
      // Once the original has been answered, a newer job cuts this one short.
      if (Superseded(job)) continue;
    }
    // A job without options wants only the original.
    if (!job.options) continue;
    ResultPicture first = Make(job, true);
    const bool draft = first.draft;
    Answer(job, std::move(first));
    // The exact pass follows a draft only if no newer job has come meanwhile.
    if (draft && !Superseded(job)) Answer(job, Make(job, false));
  }
}

void ResultPreview::Answer(const Job& job, ResultPicture result) {
  result.milliseconds =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - job.asked)
          .count();
  const std::uint64_t number = job.number;
  QMetaObject::invokeMethod(
      this,
      [this, number, result = std::move(result)] {
        // Compared on the window's thread when the call is delivered, so an answer overtaken by a
        // later request or Cancel is dropped there.
        if (number == newest_) emit ready(result);
      },
      Qt::QueuedConnection);
}

bool ResultPreview::Superseded(const Job& job) {
  const std::lock_guard lock(mutex_);
  // Superseded when quitting, when a job waits, or when a later request or Cancel has raised
  // newest_ past this job.
  return quit_ || waiting_.has_value() || job.number != newest_;
}

ResultPicture ResultPreview::MakeOriginal(const Job& job) {
  ResultPicture result;
  result.source = job.source;
  result.original = true;
  // The size of the file on disk, never negative.
  result.bytes = std::uint64_t(std::max<qint64>(0, QFileInfo(job.source).size()));
  // A JPEG much larger than the preview decodes at a fraction of its size
  // in a fraction of the time.
  QImageReader reader(job.source);
  reader.setAutoTransform(true);
  const QSize stored = reader.size();
  // Only a JPEG more than twice the fit on some side is read reduced: a 6000x4000 photo for an
  // 800x600 fit is read at 800x533.
  if (reader.format() == "jpeg" && stored.isValid() && job.fit.isValid() &&
      (stored.width() > 2 * job.fit.width() || stored.height() > 2 * job.fit.height())) {
    // With a 90-degree turn in the orientation, the fitting is done on the upright size and the
    // result is transposed back to the stored orientation for the reader.
    const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    const QSize shown = turned ? stored.transposed() : stored;
    reader.setScaledSize((turned ? shown.scaled(job.fit, Qt::KeepAspectRatio).transposed()
                                 : shown.scaled(job.fit, Qt::KeepAspectRatio))
                             .expandedTo(QSize(1, 1)));
    const QImage image = reader.read();
    if (!image.isNull()) {
      result.image = Fitted(image, job.fit);
      // The size reported is the full upright size, not the decoded one.
      result.width = shown.width();
      result.height = shown.height();
      return result;
    }
  }
  // Otherwise, or if the reduced read fails, the core loads the whole picture as shown. A failure
  // becomes a skip reason in place of an image.
  try {
    const TBitmap shown = LoadPictureAsShown(NativePath(job.source));
    result.width = shown.width();
    result.height = shown.height();
    result.image = Fitted(ToQImage(shown), job.fit);
  } catch (const std::bad_alloc&) {
    result.skipReason = SkipReasonText(ClassifySkipReason(kNotEnoughMemory));
  } catch (const std::exception& error) {
    result.skipReason = SkipReasonText(ClassifySkipReason(error.what()));
  }
  return result;
}

ResultPicture ResultPreview::Make(const Job& job, bool firstLook) {
  ResultPicture result;
  result.source = job.source;
  try {
    const CheckedBatch batch = CheckBatch(PreviewBatch(*job.options, job.source));
    const TJobSettings& checked = batch.options().job;
    // The decoded source is reused while the path and the pixel limit match. A new decode also
    // drops the scaled copy made from the old one.
    if (!decoded_ || decodedSource_ != job.source || decodedLimit_ != checked.MaxPixels) {
      decoded_.reset();
      scaled_.reset();
      decoded_ =
          std::make_shared<const TPicture>(LoadPicture(NativePath(job.source), checked.MaxPixels));
      decodedSource_ = job.source;
      decodedLimit_ = checked.MaxPixels;
    }
    const int sourceWidth = decoded_->bitmap.width();
    const int sourceHeight = decoded_->bitmap.height();
    const bool larger = job.fit.isValid() && !job.fit.isEmpty() &&
                        (sourceWidth > job.fit.width() || sourceHeight > job.fit.height());
    const PreviewWork work = PreviewWorkFor(PicturePlan(checked), larger, firstLook);
    // Under a target file size only the whole picture's files tell the
    // quality and size it takes.
    const bool reduce = work.reduce && !checked.TargetSize;
    result.draft = work.draft && !checked.TargetSize;
    const TPicture* input = decoded_.get();
    if (reduce) {
      // The scaled copy is remade only when the fit changes.
      if (!scaled_ || scaledFit_ != job.fit) {
        scaled_ = std::make_shared<const TPicture>(ScaledPicture(*decoded_, job.fit));
        scaledFit_ = job.fit;
      }
      input = scaled_.get();
    }
    // A draft draws what has a size of its own in pixels in proportion.
    const TJobSettings settings =
        result.draft ? ScaledForDraft(checked, double(input->bitmap.width()) / sourceWidth)
                     : checked;

    PictureProducer producer(settings);
    TBitmap raster;
    const ProducedPicture produced =
        producer.ProduceLoaded(*input, NativePath(job.source), &raster);
    result.image = ShownResult(settings, *input, job.source, produced, std::move(raster), job.fit);
    result.width = produced.width;
    result.height = produced.height;
    result.bytes = produced.encoded.size();
    result.quality = produced.targetQuality;
    // Made from the reduced copy, the size and bytes belong to the small picture. They are
    // replaced by the full result's size, with the sides swapped when they end up exchanged, and
    // by the estimated file size; without a full result size the small copy's figures stay.
    if (reduce) {
      const PixelSize upright = UprightSourceSize(checked, *decoded_);
      if (const std::optional<PixelSize> full =
              ResultSize(checked, upright.width, upright.height)) {
        result.bytes = EstimatedFileSize(checked, *decoded_, *full, NativePath(job.source));
        const bool exchanged = SidesExchangedLast(checked, *decoded_, NativePath(job.source));
        result.width = exchanged ? full->height : full->width;
        result.height = exchanged ? full->width : full->height;
      }
    }
  } catch (const ValidationError& error) {
    // A refusal by the batch check shows as its message.
    result.skipReason = RefusalMessage(error);
  } catch (const std::bad_alloc&) {
    result.skipReason = SkipReasonText(ClassifySkipReason(kNotEnoughMemory));
  } catch (const std::exception& error) {
    result.skipReason = SkipReasonText(ClassifySkipReason(error.what()));
  }
  return result;
}

QString ResultInfoText(const ResultPicture& result) {
  // A skip reason replaces everything else. An original shows only its size; a result adds its
  // file size, a fitted quality when it is nonzero, and the draft mark.
  if (!result.skipReason.isEmpty()) return result.skipReason;
  const QString size = QStringLiteral("%1x%2").arg(result.width).arg(result.height);
  if (result.original) return size;
  QString text =
      FillMessagePlaceholders(MessageText(kMsgResultInfo), {size, FormatFileSize(result.bytes)});
  if (result.quality)
    text += QStringLiteral(", ") +
            FillMessagePlaceholders(MessageText(kMsgFittedQuality), {QString::number(result.quality)});
  return result.draft ? text + QStringLiteral(" (") + MessageText(kMsgDraft) + QLatin1Char(')')
                      : text;
}

}  // namespace brisklume::ui
