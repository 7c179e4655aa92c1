#include "core/PicturePipeline.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>
#include <stdexcept>

#include "core/OutputNaming.h"
#include "core/ResultMetadata.h"
#include "core/StreamedResize.h"
#include "core/WorkingMemory.h"
#include "imaging/Effects.h"
#include "imaging/Orientation.h"
#include "imaging/PhotoOptimization.h"
#include "imaging/Resample.h"
#include "imaging/Rotate.h"
#include "imaging/Watermark.h"
#include "platform/ColourProfile.h"
#include "platform/Exif.h"
#include "platform/FileUtils.h"
#include "platform/Picture.h"
#include "platform/PictureError.h"
#include "platform/PictureHeader.h"

namespace brisklume {

namespace {

// Round to nearest, ties to even, in extended precision.
int RoundExtended(long double value) {
  const long double rounded = std::nearbyint(value);
  if (!(rounded >= INT32_MIN && rounded <= INT32_MAX))
    throw std::overflow_error("Destination size out of range");
  return int(rounded);
}

int ParseDecimal(const std::string& text) {
  std::size_t used = 0;
  const int value = std::stoi(text, &used);
  if (used != text.size() || text.empty()) throw std::invalid_argument("not an integer");
  return value;
}

// The transparent colour a source declares, by its format. For JPEG and the
// formats that came after it nothing is fixed: the raster keeps answering its
// bottom-left pixel.
void FixSourceTransparentColor(const TPicture& picture, TBitmap& source) {
  switch (picture.format) {
    case PictureFormat::Bmp:  // its own default: bottom-left pixel, white if monochrome
      source.setTransparentColor(source.transparentColor());
      break;
    case PictureFormat::Png:
      source.setTransparentColor(picture.pngTransparentColor);
      break;
    case PictureFormat::Gif:
      source.setTransparentColor(picture.gifBackgroundColor);
      break;
    case PictureFormat::Jpeg:
    case PictureFormat::Webp:
    case PictureFormat::Heic:
    case PictureFormat::Avif:
    case PictureFormat::Tiff:
      break;
  }
}

PictureFormat EncoderFor(const std::string& extension) {
  if (const std::optional<PictureFormat> format = FormatOfExtension(extension)) return *format;
  throw PictureError("No encoder for \"" + extension + "\"");
}

// Formats that hold a picture's colour profile; the others are taken as sRGB.
bool HoldsColourProfile(PictureFormat format) {
  return format != PictureFormat::Gif && format != PictureFormat::Bmp;
}

// The formats that came after the first four have no single transparent
// colour: they keep a source's alpha as it is.
bool AlwaysKeepsAlpha(PictureFormat format) {
  return format == PictureFormat::Webp || format == PictureFormat::Heic ||
         format == PictureFormat::Avif || format == PictureFormat::Tiff;
}

// Turns the raster upright by its recorded orientation, which then reads 1;
// whether it was turned.
bool TurnUpright(TBitmap& bitmap, std::vector<std::uint8_t>& exif) {
  const std::optional<int> orientation = ExifOrientation(exif);
  if (orientation > 1) bitmap = Orient(bitmap, {*orientation});
  SetExifOrientation(exif, 1);
  return orientation > 1;
}

// For a format without a profile: the pixels, and the transparent colour
// with them, turned into sRGB from a profile that is not sRGB already.
void ConvertForProfileLessFormat(TBitmap& bitmap, const std::vector<std::uint8_t>& icc) {
  if (icc.empty() || IsSrgbProfile(icc)) return;
  const bool transparent = bitmap.transparent();
  TBitmap colour(1, 1);
  colour.setPixel(0, 0, bitmap.transparentColor());
  colour = ConvertToSrgb(std::move(colour), icc);
  bitmap = ConvertToSrgb(std::move(bitmap), icc);
  bitmap.setTransparentColor(colour.pixel(0, 0));
  bitmap.setTransparent(transparent);
}

// The picture in `file` as a watermark. An unreadable watermark picture must
// not cost the user the picture itself: nothing is drawn then.
TBitmap LoadWatermarkPicture(const std::string& file) {
  try {
    return ImageWatermark(LoadPicture(file));
  } catch (const std::exception&) {
    return TBitmap(0, 0, pf32bit);
  }
}

std::string DescribeCurrentException() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return kNotEnoughMemory;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

}  // namespace

PixelSize ParsePreset(const std::string& preset) {
  const std::size_t x = preset.find('x');
  if (x == std::string::npos) throw std::invalid_argument("Invalid preset size \"" + preset + "\"");
  try {
    return {ParseDecimal(preset.substr(0, x)), ParseDecimal(preset.substr(x + 1))};
  } catch (const std::exception&) {
    throw std::invalid_argument("Invalid preset size \"" + preset + "\"");
  }
}

std::optional<PixelSize> DestinationSize(const TJobSettings& settings, int sw, int sh) {
  PixelSize size;
  switch (settings.resizetype) {
    case TResizeMode::Manual:
      size = {settings.NewWidth, settings.NewHeight};
      break;
    case TResizeMode::Percent: {
      const long double scale = (long double)settings.Percent / 100;
      size = {RoundExtended(sw * scale), RoundExtended(sh * scale)};
      break;
    }
    case TResizeMode::Preset: {
      const PixelSize preset = ParsePreset(settings.preset);
      const int longer = std::max(preset.width, preset.height);
      const int shorter = std::min(preset.width, preset.height);
      // The preset's long side goes along the picture's long side.
      size = sw > sh ? PixelSize{longer, shorter} : PixelSize{shorter, longer};
      break;
    }
    case TResizeMode::None:
      return std::nullopt;
  }
  if (settings.keepRation == TAspectRule::ByWidth)
    size.width = RoundExtended((long double)size.height / sh * sw);
  else if (settings.keepRation == TAspectRule::ByHeight)
    size.height = RoundExtended((long double)size.width / sw * sh);
  if (settings.ShrinkOnly && (size.width > sw || size.height > sh)) return std::nullopt;
  if (size.width > 0 && size.height > 0 &&
      std::uint64_t(size.width) * std::uint64_t(size.height) > settings.MaxPixels)
    throw std::length_error("Resized picture too large: " + std::to_string(size.width) + "x" +
                            std::to_string(size.height) + " pixels");
  return size;
}

int ShareProgress(int k, int m) {
  if (m < 2) return 100;
  return int(std::trunc((long double)k * 100 / (m - 1)));
}

TBitmap LoadPictureAsShown(const std::string& path) {
  TPicture picture = LoadPicture(path);
  TurnUpright(picture.bitmap, picture.metadata.exif);
  return std::move(picture.bitmap);
}

ProducedPicture Production::Take() {
  if (error) std::rethrow_exception(error);
  return std::move(picture);
}

TImageResizer::TImageResizer(int workerIndex, TJobSettings settings, WorkerShare share,
                             ProgressHandler progress, ShareExchange* exchange, RunSafety safety)
    : workerIndex_(workerIndex),
      settings_(std::move(settings)),
      share_(std::move(share)),
      naming_(share_.outputFolder, share_.firstIndex),
      progress_(std::move(progress)),
      exchange_(exchange),
      safety_(safety) {}

void TImageResizer::Execute() {
  const int m = int(share_.pictures.size());
  outcomes_.clear();
  outcomes_.reserve(std::size_t(m));
  for (int k = 0; k < m; ++k) {
    PictureOutcome outcome;
    outcome.source = share_.pictures[std::size_t(k)];
    if (StopRequested()) {
      outcome.status = PictureStatus::NotDone;
      outcome.reason = kNotDoneReason;
      outcomes_.push_back(std::move(outcome));
      continue;
    }
    try {
      const auto started = std::chrono::steady_clock::now();
      ProducedPicture produced = ProduceInTurn(k);
      outcome.output = NameAndSave(k, produced);
      outcome.status = PictureStatus::Written;
      outcome.width = produced.width;
      outcome.height = produced.height;
      outcome.bytes = produced.encoded.size();
      outcome.notes = std::move(produced.notes);
      // A picture a helper made ahead counts its making and its saving.
      outcome.milliseconds = std::max(
          produced.milliseconds,
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
              .count());
    } catch (...) {
      outcome.status = PictureStatus::Skipped;
      outcome.reason = DescribeCurrentException();
      if (safety_.guard) safety_.guard->Forget(outcome.source);
    }
    outcomes_.push_back(std::move(outcome));
    ReportProgress(k, outcomes_.back());
  }
  if (exchange_ && !StopRequested()) exchange_->HelpOthers(producer_);
}

ProducedPicture TImageResizer::ProduceInTurn(int k) {
  if (exchange_)
    if (std::optional<Production> helped = exchange_->Collect(k, producer_)) return helped->Take();
  return producer_.Produce(share_.pictures[std::size_t(k)]);
}

std::string TImageResizer::NameAndSave(int k, ProducedPicture& produced) {
  const std::string& source = share_.pictures[std::size_t(k)];
  const std::string subfolder =
      share_.subfolders.empty() ? std::string() : share_.subfolders[std::size_t(k)];
  if (!share_.counters.empty()) naming_.counter = share_.counters[std::size_t(k)];
  std::string outputPath = std::move(produced.outputPath);
  NameOutput(settings_, naming_, source, outputPath, subfolder);
  if (safety_.guard) safety_.guard->Claim(source, outputPath);
  // Made only once the name is the picture's own, and never through a
  // link that leads out of the output folder.
  if (!subfolder.empty()) MakeFoldersBeneath(naming_.folder, subfolder);
  if (safety_.guard) {
    const std::string folder = ExtractFilePath(outputPath);
    if (safety_.guard->FirstVisit(folder)) RemoveStaleTemporaries(folder.empty() ? "." : folder);
  }
  try {
    WriteFileAtomically(outputPath, produced.encoded, produced.sourceTimes);
  } catch (...) {
    if (exchange_) exchange_->Saved(outputPath);
    throw;
  }
  if (safety_.guard) safety_.guard->Saved(source, outputPath);
  // A helper may hold a later picture read from the file just replaced.
  if (exchange_) exchange_->Saved(outputPath);
  return outputPath;
}

void TImageResizer::ReportProgress(int k, const PictureOutcome& outcome) {
  if (!progress_) return;
  ProgressReport report;
  report.worker = workerIndex_;
  report.outcome = &outcome;
  if (outcome.status == PictureStatus::Written)
    report.gaugeValue = ShareProgress(k, int(share_.pictures.size()));
  progress_(report);
}

// The pixel effects on the picture at its original size, in this order.
void PictureProducer::ApplyEffects(TBitmap& bitmap) const {
  if (settings_.Grayscale) bitmap = Grayscale(std::move(bitmap));
  if (settings_.FlipVer) bitmap = FlipUpsideDown(std::move(bitmap));
  if (settings_.FlipHor) bitmap = Mirror(std::move(bitmap));
  if (settings_.Invert) bitmap = Invert(std::move(bitmap));
  if (settings_.Antialiasing) bitmap = Antialias(std::move(bitmap), {settings_.AALevel});
  if (settings_.SepiaDepth > 0) bitmap = Sepia(std::move(bitmap), {settings_.SepiaDepth});
  if (settings_.ApplyFilter) bitmap = FilterWithMatrix(std::move(bitmap), {settings_.Filter});
}

// Renders the text watermark anew for every picture, or takes the run's
// watermark picture, and blends it in.
void PictureProducer::ApplyWatermark(TBitmap& bitmap) {
  const TBitmap* watermark = &watermark_;
  if (settings_.WatermarkType == TWatermarkKind::Text) {
    if (!settings_.WatermarkTextFont) throw std::invalid_argument("No watermark font");
    watermark_ = MakeTextWatermark(settings_.WatermarkText, *settings_.WatermarkTextFont,
                                   settings_.MaxPixels);
  } else if (settings_.WatermarkType == TWatermarkKind::Image) {
    if (settings_.WatermarkImage)
      watermark = settings_.WatermarkImage.get();
    else
      watermark_ = LoadWatermarkPicture(settings_.WatermarkImageFile);
  } else {
    return;
  }
  const TPoint origin = WatermarkOrigin(int(settings_.WatermarkPos), bitmap, *watermark);
  bitmap = DrawWatermark(std::move(bitmap), {*watermark, origin, settings_.WatermarkAlpha});
}

PictureProducer::PictureProducer(const TJobSettings& settings, MemoryBudget* budget,
                                 SpareWorkers* spare)
    : settings_(settings), budget_(budget), spare_(spare) {}

ResampleScratch& PictureProducer::ScratchFor(const MemoryBudget::Grant& memory) {
  if (ResampleScratch* lent = memory.scratch()) return *lent;
  if (!scratch_) scratch_ = std::make_unique<ResampleScratch>();
  return *scratch_;
}

int PictureProducer::MostResampleThreads(int sw, int sh) const {
  return spare_ ? WorthwhileResampleThreads(sw, sh, spare_->workers()) : 1;
}

// Read when the resample starts, not when the picture does: by then a
// worker that was finishing its last picture may have become spare.
SpareWorkers::Loan PictureProducer::BorrowForResample(int sw, int sh) {
  if (!spare_) return {};
  return spare_->Borrow(MostResampleThreads(sw, sh) - 1);
}

// Waits until the picture's estimated memory fits the budget. A picture
// whose header cannot be read counts as a middling one (no more than a
// lone picture may take): its decoder will say what is wrong with it.
MemoryBudget::Grant PictureProducer::AdmitPicture(const std::string& source,
                                                  const std::string& targetExtension,
                                                  bool streamed) const {
  if (!budget_) return {};
  const PictureFormat sourceFormat = FormatOfPath(source);
  std::uint64_t bytes = std::min(kUnknownPictureMemory, budget_->limits().alone);
  if (const std::optional<PictureHeader> header = PeekPictureHeader(source))
    bytes = streamed ? EstimateStreamedMemory(settings_, *header, EncoderFor(targetExtension))
                     : EstimateWorkingMemory(settings_, *header, sourceFormat,
                                             EncoderFor(targetExtension),
                                             MostResampleThreads(header->width, header->height));
  return budget_->Acquire(bytes);
}

PictureProducer::~PictureProducer() = default;

Production PictureProducer::ProduceCatching(const std::string& source) noexcept {
  Production production;
  try {
    const auto started = std::chrono::steady_clock::now();
    production.picture = Produce(source);
    production.picture.milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
  } catch (...) {
    production.error = std::current_exception();
  }
  return production;
}

ProducedPicture PictureProducer::Produce(const std::string& source) {
  // Begun only once the run's memory budget has room for it.
  TargetPath output = TargetPathOf(settings_.TargetExt, source);
  const std::optional<PictureFormat> target = FormatOfExtension(output.extension);
  const bool mayStream = target && StreamsFromJpeg(settings_, *target);
  // Taken before anything reads the file, which may change its access time.
  const std::optional<FileTimes> sourceTimes = settings_.KeepDates ? TimesOf(source) : std::nullopt;
  MemoryBudget::Grant memory = AdmitPicture(source, output.extension, mayStream);
  // Loaded as LoadPicture does, the file's bytes kept only while decoding.
  const PictureFormat named = FormatOfPath(source);
  TPicture picture;
  {
    const ReadOnlyFile file(source);
    const PictureInput input = ReadPictureInput(file, named, settings_.MaxPixels);
    if (mayStream && input.format == PictureFormat::Jpeg) {
      if (std::optional<StreamedResult> streamed =
              MakeFromJpegAsStream(input.bytes, settings_, *target, ScratchFor(memory), spare_)) {
        ProducedPicture produced;
        produced.outputPath = std::move(output.path);
        produced.encoded = std::move(streamed->encoded);
        produced.width = streamed->width;
        produced.height = streamed->height;
        produced.notes = std::move(streamed->notes);
        produced.sourceTimes = sourceTimes;
        return produced;
      }
    }
    if (mayStream) {
      // It goes the whole way after all: admitted for that instead.
      memory = {};
      memory = AdmitPicture(source, output.extension);
    }
    picture = DecodePictureInput(file, input, settings_.MaxPixels);
  }
  ProducedPicture produced = ProduceLoaded(std::move(picture), source, nullptr, ScratchFor(memory));
  produced.sourceTimes = sourceTimes;
  return produced;
}

ProducedPicture PictureProducer::ProduceLoaded(TPicture picture, const std::string& source,
                                               TBitmap* result) {
  return ProduceLoaded(std::move(picture), source, result, ScratchFor({}));
}

ProducedPicture PictureProducer::ProduceLoaded(TPicture picture, const std::string& source,
                                               TBitmap* result, ResampleScratch& scratch) {
  ProducedPicture produced;
  TargetPath output = TargetPathOf(settings_.TargetExt, source);
  produced.outputPath = std::move(output.path);
  PictureMetadata sourceMetadata = std::move(picture.metadata);

  // The working source raster takes over the decoded picture with its
  // transparency settings; then the colour each format declares is fixed.
  TBitmap srcBitmap = std::move(picture.bitmap);
  const bool turned = TurnsUpright(settings_) && TurnUpright(srcBitmap, sourceMetadata.exif);
  FixSourceTransparentColor(picture, srcBitmap);
  ApplyEffects(srcBitmap);

  // The output's transparent colour is the source's as it stands once the
  // effects are done: for a JPEG source, its bottom-left pixel then.
  const TColor sourceTransparentColor = srcBitmap.transparentColor();

  // Size and resample into the destination raster; the source raster goes
  // as soon as it has been read. Without resizing the source raster itself
  // goes on as the destination.
  TBitmap dstBitmap;
  if (const std::optional<PixelSize> size =
          DestinationSize(settings_, srcBitmap.width(), srcBitmap.height())) {
    const TKernelEntry& entry = KernelTable.at(std::size_t(settings_.ResizeMethod));
    const SpareWorkers::Loan helpers = BorrowForResample(srcBitmap.width(), srcBitmap.height());
    dstBitmap = Resample(std::move(srcBitmap),
                         {std::max(size->width, 0), std::max(size->height, 0), entry.Kernel,
                          entry.Support, &scratch, 1 + helpers.count()});
  } else {
    dstBitmap = std::move(srcBitmap);
  }

  if (settings_.PhotoOptimization)
    dstBitmap = OptimizePhoto(std::move(dstBitmap), {settings_.POColorLevel * 7e-5L,
                                                     (long double)settings_.POLightnesLevel});
  ApplyWatermark(dstBitmap);
  if (settings_.Rotate) {
    // The turned picture is larger than the straight one: the limit holds
    // for it too, before it is made.
    if (const auto size = RotatedSize(dstBitmap.width(), dstBitmap.height(), settings_.RotateAngle);
        size && std::uint64_t(size->first) * std::uint64_t(size->second) > settings_.MaxPixels)
      throw std::length_error("Rotated picture too large: " + std::to_string(size->first) + "x" +
                              std::to_string(size->second) + " pixels");
    std::optional<TBitmap> rotated =
        Rotate(dstBitmap, {settings_.RotateAngle, settings_.RotateBackColor});
    if (!rotated) throw std::runtime_error("The picture cannot be rotated");
    dstBitmap = std::move(*rotated);
  }

  dstBitmap.setTransparentColor(sourceTransparentColor);
  dstBitmap.setTransparent(!settings_.Opaque || picture.declaresTransparency);
  produced.width = dstBitmap.width();
  produced.height = dstBitmap.height();

  // Encode in the target format, with what the result keeps of the
  // source's metadata; naming and saving wait for the picture's turn.
  const PictureFormat format = EncoderFor(output.extension);
  produced.notes = MetadataNotes(sourceMetadata, settings_, format);
  const PictureMetadata metadata =
      ResultMetadata(std::move(sourceMetadata), settings_,
                     {dstBitmap.width(), dstBitmap.height(), TurnsUpright(settings_),
                      LooksAsSource(settings_, turned)});
  produced.metadataBytes = CarriedBytes(metadata, format);
  if (!HoldsColourProfile(format)) ConvertForProfileLessFormat(dstBitmap, metadata.icc);
  const bool keepAlpha = picture.alpha && (settings_.Opaque || AlwaysKeepsAlpha(format));
  produced.encoded = EncodePicture(dstBitmap, format, settings_.JpegQuality, metadata, keepAlpha);
  if (result) *result = std::move(dstBitmap);
  return produced;
}

std::optional<PixelSize> ResultSize(const TJobSettings& settings, int sw, int sh) {
  PixelSize size{sw, sh};
  try {
    if (const std::optional<PixelSize> resized = DestinationSize(settings, sw, sh)) size = *resized;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (size.width <= 0 || size.height <= 0) return std::nullopt;
  if (settings.Rotate) {
    const auto turned = RotatedSize(size.width, size.height, settings.RotateAngle);
    if (!turned) return std::nullopt;
    size = {turned->first, turned->second};
  }
  return size;
}

bool ScalesWithSource(const TJobSettings& settings) {
  return !settings.Antialiasing && !settings.ApplyFilter && !settings.PhotoOptimization &&
         settings.WatermarkType == TWatermarkKind::None && !HasFixedResultSize(settings);
}

PixelSize UprightSourceSize(const TJobSettings& settings, const TPicture& picture) {
  const PixelSize stored{picture.bitmap.width(), picture.bitmap.height()};
  if (!TurnsUpright(settings)) return stored;
  const std::optional<int> orientation = ExifOrientation(picture.metadata.exif);
  return orientation && SwapsSides(*orientation) ? PixelSize{stored.height, stored.width} : stored;
}

TBitmap ResultAsShown(const TJobSettings& settings, const TPicture& source,
                      const std::string& sourcePath, TBitmap result) {
  if (TurnsUpright(settings)) return result;
  // Viewers turn JPEG and TIFF files by their orientation tag; the others
  // are shown as stored.
  const PictureFormat format = EncoderFor(TargetPathOf(settings.TargetExt, sourcePath).extension);
  const bool turnedByViewers = format == PictureFormat::Jpeg || format == PictureFormat::Tiff;
  const std::optional<int> orientation = ExifOrientation(source.metadata.exif);
  if (!turnedByViewers || !orientation || *orientation < 2) return result;
  return Orient(result, {*orientation});
}

bool HasFixedResultSize(const TJobSettings& settings) {
  return settings.resizetype == TResizeMode::Manual || settings.resizetype == TResizeMode::Preset;
}

}  // namespace brisklume
