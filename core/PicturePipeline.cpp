#include "core/PicturePipeline.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>
#include <stdexcept>

#include "core/OutputNaming.h"
#include "core/ResultMetadata.h"
#include "core/StreamedResize.h"
#include "core/Transience.h"
#include "core/WorkingMemory.h"
#include "imaging/Orientation.h"
#include "imaging/Resample.h"
#include "platform/AtomicWrite.h"
#include "platform/ColourProfile.h"
#include "platform/Exif.h"
#include "platform/FileReading.h"
#include "platform/Folders.h"
#include "platform/PathIdentity.h"
#include "platform/Picture.h"
#include "platform/PictureError.h"
#include "platform/PictureFormats.h"
#include "platform/PictureHeader.h"

namespace brisklume {

namespace {

PictureFormat EncoderFor(const std::string& extension) {
  if (const std::optional<PictureFormat> format = FormatOfExtension(extension)) return *format;
  throw PictureError("No encoder for \"" + extension + "\"");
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

int ShareProgress(int k, int m) {
  if (m < 2) return 100;
  return int(std::trunc((long double)k * 100 / (m - 1)));
}

TBitmap LoadPictureAsShown(const std::string& path) {
  TPicture picture = LoadPicture(path);
  TurnUpright(picture.bitmap, picture.metadata);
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
      outcome.transient = IsTransientFailure(std::current_exception());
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

namespace {

// A write-protected original is its owner's "leave this alone": its result
// never takes its place, whoever runs the program (root may write it).
void RefuseReadOnlyOriginal(const std::string& source, const std::string& output) {
  struct stat info {};
  if (::stat(output.c_str(), &info) != 0 || (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0)
    return;
  const std::optional<FileIdentity> original = IdentityOf(source);
  if (original && original == IdentityOf(output))
    throw SaveRefused(output + " is read-only; the original was not replaced");
}

// In place, the result takes the source's name only while the file there
// is still the one that was read: a picture put in its place (or written
// anew) meanwhile is not lost under the old one's result.
BeforeRename StillTheSource(const std::string& source, const std::string& output,
                            const ProducedPicture& produced) {
  if (!produced.sourceState) return {};
  const std::optional<FileIdentity> there = IdentityOf(output);
  const bool inPlace = (there && *there == produced.sourceState->identity) ||
                       (ExtractFileName(source) == ExtractFileName(output) &&
                        CanonicalEntryPath(source) == CanonicalEntryPath(output));
  if (!inPlace) return {};
  return [output, read = *produced.sourceState] {
    if (StateOf(output) != read) throw SaveRefused(kChangedReason);
  };
}

}  // namespace

// The folder the result goes into, held open: the run's output folder as
// it was opened (or the source's folder), then the picture's subfolder,
// made as needed, and the mask's folder part, neither through a link.
OpenFolder TImageResizer::FolderToSaveIn(const std::string& source, const std::string& output,
                                         const std::string& subfolder) const {
  const bool intoOutputFolder = !naming_.folder.empty();
  const std::string root = intoOutputFolder ? naming_.folder : ExtractFilePath(source);
  std::optional<OpenFolder> opened;
  const OpenFolder* base = intoOutputFolder ? safety_.outputFolder : nullptr;
  if (!base) base = &opened.emplace(root.empty() ? std::string(".") : root);
  if (output.compare(0, root.size(), root) != 0)
    throw FileError("The name " + output + " leads out of " + root);
  const std::string folders = ExtractFilePath(output.substr(root.size()));
  if (folders.empty()) return opened ? std::move(*opened) : base->Beneath("", false);
  const std::string maskFolders = folders.compare(0, subfolder.size(), subfolder) == 0
                                      ? folders.substr(subfolder.size())
                                      : folders;
  if (subfolder.empty()) return base->Beneath(maskFolders, false);
  return base->Beneath(subfolder, true).Beneath(maskFolders, false);
}

std::string TImageResizer::NameAndSave(int k, ProducedPicture& produced) {
  const std::string& source = share_.pictures[std::size_t(k)];
  const std::string subfolder =
      share_.subfolders.empty() ? std::string() : share_.subfolders[std::size_t(k)];
  if (!share_.counters.empty()) naming_.counter = share_.counters[std::size_t(k)];
  std::string outputPath = std::move(produced.outputPath);
  NameOutput(settings_, naming_, source, outputPath, subfolder);
  if (safety_.guard) safety_.guard->Claim(source, outputPath);
  RefuseReadOnlyOriginal(source, outputPath);
  // Made only once the name is the picture's own, and never through a
  // link that leads out of the output folder.
  const OpenFolder into = FolderToSaveIn(source, outputPath, subfolder);
  if (safety_.guard) {
    const std::string folder = ExtractFilePath(outputPath);
    if (safety_.guard->FirstVisit(folder)) RemoveStaleTemporaries(folder.empty() ? "." : folder);
  }
  try {
    WriteFileAtomicallyAt(into.fd(), ExtractFileName(outputPath), outputPath, produced.encoded,
                          produced.sourceTimes, StillTheSource(source, outputPath, produced));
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

PictureProducer::PictureProducer(const TJobSettings& settings, MemoryBudget* budget,
                                 SpareWorkers* spare)
    : settings_(settings), plan_(settings), budget_(budget), spare_(spare) {}

ResampleScratch& PictureProducer::ScratchFor(const MemoryBudget::Grant& memory) {
  if (ResampleScratch* lent = memory.scratch()) return *lent;
  if (!scratch_) scratch_ = std::make_unique<ResampleScratch>();
  return *scratch_;
}

int PictureProducer::MostResampleThreads(int sw, int sh) const {
  return spare_ ? WorthwhileResampleThreads(sw, sh, spare_->workers()) : 1;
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
    bytes = streamed
                ? EstimateStreamedMemory(plan_, *header, EncoderFor(targetExtension))
                : EstimateWorkingMemory(plan_, *header, sourceFormat, EncoderFor(targetExtension),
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
  const bool mayStream = target && StreamsFromJpeg(plan_, *target);
  // Taken before anything reads the file, which may change its access time.
  const std::optional<FileTimes> sourceTimes = settings_.KeepDates ? TimesOf(source) : std::nullopt;
  MemoryBudget::Grant memory = AdmitPicture(source, output.extension, mayStream);
  // Loaded as LoadPicture does, the file's bytes kept only while decoding.
  const PictureFormat named = FormatOfPath(source);
  TPicture picture;
  FileState read;
  {
    const ReadOnlyFile file(source);
    const PictureInput input = ReadPictureInput(file, named, settings_.MaxPixels);
    if (mayStream && input.format == PictureFormat::Jpeg) {
      if (std::optional<StreamedResult> streamed =
              MakeFromJpegAsStream(input.bytes, plan_, *target, ScratchFor(memory), spare_)) {
        ProducedPicture produced;
        produced.outputPath = std::move(output.path);
        produced.encoded = std::move(streamed->encoded);
        produced.width = streamed->width;
        produced.height = streamed->height;
        produced.notes = std::move(streamed->notes);
        produced.sourceTimes = sourceTimes;
        produced.sourceState = file.state();
        return produced;
      }
    }
    if (mayStream) {
      // It goes the whole way after all: admitted for that instead.
      memory = {};
      memory = AdmitPicture(source, output.extension);
    }
    picture = DecodePictureInput(file, input, settings_.MaxPixels);
    read = file.state();
  }
  ProducedPicture produced = ProduceLoaded(std::move(picture), source, nullptr, ScratchFor(memory));
  produced.sourceTimes = sourceTimes;
  produced.sourceState = read;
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

  // The working raster takes over the decoded picture with its
  // transparency settings; once it stands upright, the colour each format
  // declares is fixed, and the effects work on it at its own size.
  TBitmap bitmap = std::move(picture.bitmap);
  const bool turned =
      plan_.Has(StepStage::Upright) && ExifOrientation(sourceMetadata.exif).value_or(1) > 1;
  StepContext context{settings_, sourceMetadata, scratch, spare_, &watermark_};
  plan_.Apply(StepStage::Upright, bitmap, context);
  if (const auto fix = InfoOf(picture.format).fixTransparentColour) fix(picture, bitmap);
  plan_.Apply(StepStage::Source, bitmap, context);
  // The output's transparent colour is the source's as it stands once the
  // effects are done: for a JPEG source, its bottom-left pixel then.
  const TColor sourceTransparentColor = bitmap.transparentColor();
  plan_.Apply(StepStage::Resize, bitmap, context);
  plan_.Apply(StepStage::Result, bitmap, context);

  bitmap.setTransparentColor(sourceTransparentColor);
  bitmap.setTransparent(!settings_.Opaque || picture.declaresTransparency);
  produced.width = bitmap.width();
  produced.height = bitmap.height();

  // Encode in the target format, with what the result keeps of the
  // source's metadata; naming and saving wait for the picture's turn.
  const PictureFormatInfo& format = InfoOf(EncoderFor(output.extension));
  produced.notes = MetadataNotes(sourceMetadata, settings_, format.format);
  const PictureMetadata metadata =
      ResultMetadata(std::move(sourceMetadata), settings_,
                     {bitmap.width(), bitmap.height(), plan_.Has(StepStage::Upright),
                      LooksAsSource(settings_, turned)});
  produced.metadataBytes = CarriedBytes(metadata, format.format);
  if (!format.holdsIcc) ConvertForProfileLessFormat(bitmap, metadata.icc);
  const bool keepAlpha = picture.alpha && (settings_.Opaque || format.keepsAlpha);
  produced.encoded = format.encode(bitmap, {settings_.JpegQuality, metadata, keepAlpha});
  if (result) *result = std::move(bitmap);
  return produced;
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
  // Viewers turn some formats' files by their orientation tag; the others
  // are shown as stored.
  const bool turnedByViewers =
      InfoOf(EncoderFor(TargetPathOf(settings.TargetExt, sourcePath).extension)).turnedByViewers;
  const std::optional<int> orientation = ExifOrientation(source.metadata.exif);
  if (!turnedByViewers || !orientation || *orientation < 2) return result;
  return Orient(result, {*orientation});
}

}  // namespace brisklume
