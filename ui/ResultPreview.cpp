#include "ui/ResultPreview.h"

#include <QLocale>
#include <QMetaObject>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/PicturePipeline.h"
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
  const double sampleSource = kSamplePixels * sourcePixels / (double(full.width) * full.height);
  const int side = int(std::ceil(std::sqrt(sampleSource)));
  const int width = std::clamp(side, 1, source.bitmap.width());
  const int height = std::clamp(side, 1, source.bitmap.height());
  PictureProducer producer(settings);
  const ProducedPicture sample = producer.ProduceLoaded(MiddlePiece(source, width, height), path);
  const double samplePixels = double(sample.width) * sample.height;
  if (samplePixels <= 0) return sample.encoded.size();
  const double carried = double(sample.metadataBytes);
  const double pixelBytes = std::max(0.0, double(sample.encoded.size()) - carried);
  return std::uint64_t(
      std::llround(carried + pixelBytes * full.width * full.height / samplePixels));
}

// The batch a preview checks: the options of the pages for this one
// picture, with nothing that only concerns where results go.
BatchOptions PreviewBatch(BatchOptions options, const QString& source) {
  options.images = {NativePath(source)};
  options.threads = 1;
  options.target = OutputTarget::SourceFolders;
  options.manualFolder.clear();
  options.packageFile.clear();
  options.outputSubfolders.clear();
  options.job.FileNameMask = DefaultJobSettings().FileNameMask;
  return options;
}

}  // namespace

ResultPreview::ResultPreview(QObject* parent) : QObject(parent) {
  qRegisterMetaType<ResultPicture>();
  worker_ = std::thread([this] { Work(); });
}

ResultPreview::~ResultPreview() {
  {
    const std::lock_guard lock(mutex_);
    quit_ = true;
    waiting_.reset();
  }
  wake_.notify_all();
  worker_.join();
}

void ResultPreview::Request(const QString& source, BatchOptions options, QSize fit) {
  {
    const std::lock_guard lock(mutex_);
    waiting_ = Job{++newest_, source, std::move(options), fit, std::chrono::steady_clock::now()};
  }
  wake_.notify_one();
}

void ResultPreview::Cancel() {
  const std::lock_guard lock(mutex_);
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
    ResultPicture first = Make(job, true);
    const bool draft = first.draft;
    Answer(job, std::move(first));
    if (draft && !Superseded(job)) Answer(job, Make(job, false));
  }
}

void ResultPreview::Answer(const Job& job, ResultPicture result) {
  const std::uint64_t number = job.number;
  QMetaObject::invokeMethod(
      this,
      [this, number, result = std::move(result)] {
        if (number == newest_) emit ready(result);
      },
      Qt::QueuedConnection);
}

bool ResultPreview::Superseded(const Job& job) {
  const std::lock_guard lock(mutex_);
  return quit_ || waiting_.has_value() || job.number != newest_;
}

ResultPicture ResultPreview::Make(const Job& job, bool firstLook) {
  ResultPicture result;
  result.source = job.source;
  try {
    const CheckedBatch batch = CheckBatch(PreviewBatch(job.options, job.source));
    const TJobSettings& settings = batch.options().job;
    if (!decoded_ || decodedSource_ != job.source || decodedLimit_ != settings.MaxPixels) {
      decoded_.reset();
      scaled_.reset();
      decoded_ =
          std::make_shared<const TPicture>(LoadPicture(NativePath(job.source), settings.MaxPixels));
      decodedSource_ = job.source;
      decodedLimit_ = settings.MaxPixels;
    }
    const int sourceWidth = decoded_->bitmap.width();
    const int sourceHeight = decoded_->bitmap.height();
    const TPicture* input = decoded_.get();
    const bool larger = job.fit.isValid() && !job.fit.isEmpty() &&
                        (sourceWidth > job.fit.width() || sourceHeight > job.fit.height());
    const PreviewWork work = PreviewWorkFor(PicturePlan(settings), larger, firstLook);
    const bool reduce = work.reduce;
    result.draft = work.draft;
    if (reduce) {
      if (!scaled_ || scaledFit_ != job.fit) {
        scaled_ = std::make_shared<const TPicture>(ScaledPicture(*decoded_, job.fit));
        scaledFit_ = job.fit;
      }
      input = scaled_.get();
    }

    PictureProducer producer(settings);
    TBitmap bitmap;
    const ProducedPicture produced =
        producer.ProduceLoaded(*input, NativePath(job.source), &bitmap);
    result.image =
        ToQImage(ResultAsShown(settings, *input, NativePath(job.source), std::move(bitmap)));
    result.width = produced.width;
    result.height = produced.height;
    result.bytes = produced.encoded.size();
    if (reduce) {
      const PixelSize upright = UprightSourceSize(settings, *decoded_);
      if (const std::optional<PixelSize> full =
              ResultSize(settings, upright.width, upright.height)) {
        result.bytes = EstimatedFileSize(settings, *decoded_, *full, NativePath(job.source));
        result.width = full->width;
        result.height = full->height;
      }
    }
  } catch (const ValidationError& error) {
    result.skipReason = RefusalMessage(error);
  } catch (const std::bad_alloc&) {
    result.skipReason = QStringLiteral("Out of memory");
  } catch (const std::exception& error) {
    result.skipReason = QString::fromLocal8Bit(error.what());
  }
  result.milliseconds =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - job.asked)
          .count();
  return result;
}

QString ResultInfoText(const ResultPicture& result) {
  if (!result.skipReason.isEmpty()) return result.skipReason;
  return FillMessagePlaceholders(
      MessageText(kMsgResultInfo),
      {QStringLiteral("%1x%2").arg(result.width).arg(result.height),
       QLocale().formattedDataSize(qint64(result.bytes), 1, QLocale::DataSizeTraditionalFormat)});
}

}  // namespace brisklume::ui
