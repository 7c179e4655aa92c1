#include "core/PicturePipeline.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>
#include <stdexcept>

#include "core/GainMapResult.h"
#include "core/OutputNaming.h"
#include "core/ResultMetadata.h"
#include "core/ShrinkOnLoad.h"
#include "core/StreamedResize.h"
#include "core/TargetSize.h"
#include "core/Transience.h"
#include "core/WorkingMemory.h"
#include "imaging/Orientation.h"
#include "imaging/Resample.h"
#include "platform/AtomicWrite.h"
#include "platform/ColourProfile.h"
#include "platform/Exif.h"
#include "platform/FileReading.h"
#include "platform/Folders.h"
#include "platform/JxlCodec.h"
#include "platform/FrameCount.h"
#include "platform/GainMap.h"
#include "platform/JpegCodec.h"
#include "platform/PathIdentity.h"
#include "platform/Picture.h"
#include "platform/PictureError.h"
#include "platform/PictureFormats.h"
#include "platform/PictureHeader.h"
#include "platform/Xmp.h"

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

// A JPEG source of a job that changes nothing in it, recompressed into
// JPEG XL without loss: the whole file, so that what follows its picture
// (a gain map, a second picture) is rebuilt with it. Empty, with the
// reason in `why`, when it is to be made from its pixels after all.
std::optional<std::vector<std::uint8_t>> LosslessJxlOf(const ReadOnlyFile& file,
                                                       const FileBytes& picture, std::string& why) {
  if (file.size() - picture.size() > kMetadataAllowance) {
    why = "more follows its picture than a result may keep";
    return std::nullopt;
  }
  const FileBytes whole = picture.size() < file.size() ? file.Read(0, file.size()) : FileBytes();
  try {
    return RecompressJpegAsJxl(whole.empty() ? std::span<const std::uint8_t>(picture)
                                             : std::span<const std::uint8_t>(whole));
  } catch (const PictureError& e) {
    why = e.what();
    return std::nullopt;
  }
}

// Viewers show a PNG, GIF, BMP, WebP or HEIF file's pixels as they are
// stored, whatever its EXIF orientation says (a HEIF's viewers follow only
// its own irot/imir boxes). A result of such a format is turned upright
// last, after every step that sizes it, so that it looks exactly as the
// JPEG result of the same job is shown; it then says orientation 1. Turning
// the pixels, rather than writing irot/imir into a HEIF, gives one rule for
// every such format and leaves nothing for a reader to turn the wrong way.
// The turned copy beside the result takes no more than its encoder does.
// Whether the picture was turned.
bool TurnUprightForViewers(const PicturePlan& plan, const PictureFormatInfo& target,
                           TBitmap& result, PictureMetadata& metadata) {
  if (plan.Has(StepStage::Upright) || target.turnedByViewers ||
      ExifOrientation(metadata.exif).value_or(1) < 2)
    return false;
  TurnUpright(result, metadata);
  return true;
}

// The picture is made: its result keeps the encoded bytes' part of its
// grant until it is saved, and the rest goes to the pictures waiting.
void HoldUntilSaved(MemoryBudget::Grant memory, ProducedPicture& produced) {
  memory.KeepOnly(produced.encoded.size());
  produced.memory = std::move(memory);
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
      Saved saved = NameAndSave(k, produced);
      outcome.output = std::move(saved.path);
      outcome.replaced = saved.replaced;
      outcome.status = PictureStatus::Written;
      outcome.width = produced.width;
      outcome.height = produced.height;
      outcome.bytes = produced.encoded.size();
      outcome.notes = std::move(produced.notes);
      outcome.targetQuality = produced.targetQuality;
      outcome.scaledToFit = produced.scaledToFit;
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
    throw SaveRefused(output + kReadOnlyOriginalEnd);
}

// A result holds one frame: it never takes the place of its own animated or
// multi-page original unless the rules let it; elsewhere it says so.
void WeighFramesLost(NameHolds holds, const ReplacingRules& rules, ProducedPicture& produced) {
  if (produced.sourceFrames < 2) return;
  if (holds == NameHolds::ItsSource && !rules.framesLost)
    throw SaveRefused(FramesLostReason(produced.sourceFrames));
  produced.notes.push_back(FramesKeptNote(produced.sourceFrames));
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

TImageResizer::Saved TImageResizer::NameAndSave(int k, ProducedPicture& produced) {
  const std::string& source = share_.pictures[std::size_t(k)];
  const std::string subfolder =
      share_.subfolders.empty() ? std::string() : share_.subfolders[std::size_t(k)];
  if (!share_.counters.empty()) naming_.counter = share_.counters[std::size_t(k)];
  std::string outputPath = std::move(produced.outputPath);
  NameOutput(settings_, naming_, source, outputPath, subfolder);
  const NameHolds holds =
      safety_.guard ? safety_.guard->Claim(source, outputPath) : WhatNameHolds(source, outputPath);
  const ReplacingRules rules = safety_.guard ? safety_.guard->rules() : ReplacingRules{};
  RefuseReadOnlyOriginal(source, outputPath);
  WeighFramesLost(holds, rules, produced);
  // Made only once the name is the picture's own, and never through a
  // link that leads out of the output folder.
  const OpenFolder into = FolderToSaveIn(source, outputPath, subfolder);
  if (safety_.guard) {
    const std::string folder = ExtractFilePath(outputPath);
    if (safety_.guard->FirstVisit(folder)) RemoveStaleTemporaries(folder.empty() ? "." : folder);
  }
  bool replaced = false;
  try {
    replaced = Write(into, source, outputPath, holds, rules, produced);
  } catch (...) {
    if (exchange_) exchange_->Saved(outputPath);
    throw;
  }
  if (safety_.guard) safety_.guard->Saved(source, outputPath);
  // A helper may hold a later picture read from the file just replaced.
  if (exchange_) exchange_->Saved(outputPath);
  return {outputPath, replaced};
}

bool TImageResizer::Write(const OpenFolder& into, const std::string& source,
                          const std::string& outputPath, NameHolds holds,
                          const ReplacingRules& rules, const ProducedPicture& produced) {
  const std::string name = ExtractFileName(outputPath);
  if (holds == NameHolds::ItsSource) {
    WriteFileAtomicallyAt(into.fd(), name, outputPath, produced.encoded, produced.sourceTimes,
                          StillTheSource(source, outputPath, produced));
    return false;
  }
  // Whether another file has the name is told by the rename itself, so one
  // that appeared since the claim is kept or counted all the same.
  try {
    return WriteNewFileAtomicallyAt(
        into.fd(), name, outputPath, produced.encoded, produced.sourceTimes,
        rules.filesNotMade ? ExistingTarget::Replace : ExistingTarget::Keep);
  } catch (const TargetExists&) {
    throw SaveRefused(FileNotMadeReason(outputPath));
  }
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
// lone picture may take): its decoder will say what is wrong with it. Only
// a file that is a JPEG can go as a stream: any other is weighed, and
// refused, by what its whole way takes.
MemoryBudget::Grant PictureProducer::AdmitPicture(const std::string& source,
                                                  const std::string& targetExtension,
                                                  bool* streamed) const {
  if (!budget_) return {};
  std::uint64_t bytes = std::min(kUnknownPictureMemory, budget_->limits().alone);
  if (const std::optional<PictureHeader> header = PeekPictureHeader(source)) {
    const PictureFormat sourceFormat = header->format.value_or(FormatOfPath(source));
    if (streamed && sourceFormat != PictureFormat::Jpeg) *streamed = false;
    bytes = streamed && *streamed
                ? EstimateStreamedMemory(plan_, *header, EncoderFor(targetExtension))
                : EstimateWorkingMemory(plan_, *header, sourceFormat, EncoderFor(targetExtension),
                                        MostResampleThreads(header->width, header->height));
  }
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
  // A target size weighs the whole picture's files against each other.
  const bool mayStream = target && StreamsFromJpeg(plan_, *target) && !settings_.TargetSize;
  // Taken before anything reads the file, which may change its access time.
  const std::optional<FileTimes> sourceTimes = settings_.KeepDates ? TimesOf(source) : std::nullopt;
  bool admittedForStream = mayStream;
  MemoryBudget::Grant memory = AdmitPicture(source, output.extension, &admittedForStream);
  // Loaded as LoadPicture does, the file's bytes kept only while decoding.
  const PictureFormat named = FormatOfPath(source);
  TPicture picture;
  std::vector<std::string> notes;
  int frames = 1;
  std::optional<std::pair<int, int>> storedSize;  // when decoded smaller than stored
  FileState read;
  {
    const ReadOnlyFile file(source);
    PictureInput input = ReadPictureInput(file, named, settings_.MaxPixels);
    if (admittedForStream && input.format == PictureFormat::Jpeg) {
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
        HoldUntilSaved(std::move(memory), produced);
        return produced;
      }
    }
    std::string notLossless;
    if (settings_.JxlLosslessJpeg && target == PictureFormat::Jxl &&
        input.format == PictureFormat::Jpeg) {
      if (std::optional<std::vector<std::uint8_t>> recompressed =
              LosslessJxlOf(file, input.bytes, notLossless)) {
        const std::optional<PictureHeader> header = ReadJpegHeader(file);
        ProducedPicture produced;
        produced.outputPath = std::move(output.path);
        produced.encoded = std::move(*recompressed);
        produced.width = header ? header->width : 0;
        produced.height = header ? header->height : 0;
        produced.sourceTimes = sourceTimes;
        HoldUntilSaved(std::move(memory), produced);
        return produced;
      }
    }
    if (admittedForStream && budget_) {
      // It goes the whole way after all: admitted for that instead, holding
      // none of its file while it waits.
      input = {};
      memory = {};
      memory = AdmitPicture(source, output.extension);
      input = ReadPictureInput(file, named, settings_.MaxPixels);
    }
    if (ShrinksOnLoad(plan_)) storedSize = DecodeReduced(file, input, picture);
    if (!storedSize) picture = DecodePictureInput(file, input, settings_.MaxPixels);
    if (!notLossless.empty())
      notes.push_back("made from its pixels, not recompressed without loss: " + notLossless);
    frames = CountFrames(file, input.format);
    read = file.state();
  }
  ProducedPicture produced =
      ProduceLoaded(std::move(picture), source, nullptr, ScratchFor(memory), storedSize);
  produced.notes.insert(produced.notes.end(), notes.begin(), notes.end());
  produced.sourceTimes = sourceTimes;
  produced.sourceFrames = frames;
  produced.sourceState = read;
  HoldUntilSaved(std::move(memory), produced);
  return produced;
}

std::optional<std::pair<int, int>> PictureProducer::DecodeReduced(const ReadOnlyFile& file,
                                                                  const PictureInput& input,
                                                                  TPicture& picture) const {
  try {
    std::optional<ReducedPicture> reduced =
        DecodeReducedInput(file, input, settings_.MaxPixels, LeastStoredSize(settings_));
    if (!reduced) return std::nullopt;
    picture = std::move(reduced->picture);
    return std::pair(reduced->storedWidth, reduced->storedHeight);
  } catch (const PictureError&) {
    return std::nullopt;  // the whole decode fails as it must, in its own words
  }
}

ProducedPicture PictureProducer::ProduceLoaded(TPicture picture, const std::string& source,
                                               TBitmap* result) {
  return ProduceLoaded(std::move(picture), source, result, ScratchFor({}));
}

ProducedPicture PictureProducer::ProduceLoaded(TPicture picture, const std::string& source,
                                               TBitmap* result, ResampleScratch& scratch,
                                               std::optional<std::pair<int, int>> storedSize) {
  ProducedPicture produced;
  TargetPath output = TargetPathOf(settings_.TargetExt, source);
  produced.outputPath = std::move(output.path);
  PictureMetadata sourceMetadata = std::move(picture.metadata);

  // The working raster takes over the decoded picture with its
  // transparency settings; once it stands upright, the colour each format
  // declares is fixed, and the effects work on it at its own size.
  TBitmap bitmap = std::move(picture.bitmap);
  const PixelSize storedSourceSize = storedSize ? PixelSize{storedSize->first, storedSize->second}
                                                : PixelSize{bitmap.width(), bitmap.height()};
  const int orientation = ExifOrientation(sourceMetadata.exif).value_or(1);
  const bool turned =
      plan_.Has(StepStage::Upright) && ExifOrientation(sourceMetadata.exif).value_or(1) > 1;
  StepContext context{settings_, sourceMetadata, scratch, spare_, &watermark_};
  if (storedSize) {
    const bool swapped = turned && SwapsSides(*ExifOrientation(sourceMetadata.exif));
    context.sourceSize = swapped ? std::pair(storedSize->second, storedSize->first) : *storedSize;
  }
  plan_.Apply(StepStage::Upright, bitmap, context);
  if (const auto fix = InfoOf(picture.format).fixTransparentColour) fix(picture, bitmap);
  plan_.Apply(StepStage::Source, bitmap, context);
  // The output's transparent colour is the source's as it stands once the
  // effects are done: for a JPEG source, its bottom-left pixel then.
  const TColor sourceTransparentColor = bitmap.transparentColor();
  // Decoded reduced, the picture is resized from its stored size: so is its
  // gain map.
  const PixelSize beforeResize =
      context.sourceSize ? PixelSize{context.sourceSize->first, context.sourceSize->second}
                         : PixelSize{bitmap.width(), bitmap.height()};
  plan_.Apply(StepStage::Resize, bitmap, context);
  const GainMapGeometry geometry{settings_, orientation,
                                 double(bitmap.width()) / std::max(beforeResize.width, 1),
                                 double(bitmap.height()) / std::max(beforeResize.height, 1)};
  plan_.Apply(StepStage::Result, bitmap, context);
  const PictureFormatInfo& format = InfoOf(EncoderFor(output.extension));
  const bool turnedLast = TurnUprightForViewers(plan_, format, bitmap, sourceMetadata);

  bitmap.setTransparentColor(sourceTransparentColor);
  bitmap.setTransparent(!settings_.Opaque || picture.declaresTransparency);
  produced.width = bitmap.width();
  produced.height = bitmap.height();

  // Encode in the target format, with what the result keeps of the
  // source's metadata; naming and saving wait for the picture's turn.
  if (settings_.TargetSize && !format.takesQuality) throw PictureError(NoQualitySetting(format.format));
  produced.notes = MetadataNotes(sourceMetadata, settings_, format.format);
  // A result fitted to a target size takes no gain map: the map's bytes
  // would come on top of the size the picture was fitted to.
  std::vector<std::uint8_t> gainMap;
  if (DescribesGainMap(sourceMetadata) && !WhyGainMapGoes(settings_, format.format)) {
    if (settings_.TargetSize) {
      produced.notes.push_back("HDR gain map not kept: the result is fitted to a target size");
    } else {
      gainMap = RemadeGainMap(plan_, sourceMetadata, storedSourceSize, geometry);
      if (gainMap.empty()) produced.notes.push_back(kGainMapDamagedNote);
    }
  }
  // A result made smaller to fit a target size tells its own size.
  const PictureMetadata sourceForSmaller = settings_.TargetSize ? sourceMetadata : PictureMetadata{};
  auto metadataOfSize = [&](PictureMetadata carried, int width, int height) {
    return ResultMetadata(std::move(carried), settings_,
                          {width, height, plan_.Has(StepStage::Upright) || turnedLast,
                           LooksAsSource(settings_, turned || turnedLast), !gainMap.empty()});
  };
  PictureMetadata metadata =
      metadataOfSize(std::move(sourceMetadata), bitmap.width(), bitmap.height());
  if (!gainMap.empty()) SetGainMapItemLength(metadata.xmp, gainMap.size());
  produced.metadataBytes = CarriedBytes(metadata, format.format);
  if (!format.holdsIcc) ConvertForProfileLessFormat(bitmap, metadata.icc);
  const bool keepAlpha = picture.alpha && (settings_.Opaque || format.keepsAlpha);
  const QualityEncoder encodeAt = [&](const TBitmap& made, int quality) {
    const bool smaller = made.width() != bitmap.width() || made.height() != bitmap.height();
    const PictureMetadata own =
        smaller ? metadataOfSize(sourceForSmaller, made.width(), made.height()) : PictureMetadata{};
    return format.encode(made, {quality, smaller ? own : metadata, keepAlpha, false,
                                JpegCodingOf(settings_)});
  };
  if (!settings_.TargetSize) {
    produced.encoded = encodeAt(bitmap, settings_.JpegQuality);
    if (!gainMap.empty()) produced.encoded = AttachGainMap(produced.encoded, gainMap);
  } else {
    SizedResult sized = EncodeWithinSize(bitmap, SizeTargetOf(settings_), encodeAt);
    produced.encoded = std::move(sized.bytes);
    produced.targetQuality = sized.quality;
    if (sized.wasScaled()) {
      produced.scaledToFit = true;
      produced.width = sized.scaled.width();
      produced.height = sized.scaled.height();
      bitmap = std::move(sized.scaled);
    }
  }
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

bool SidesExchangedLast(const TJobSettings& settings, const TPicture& source,
                        const std::string& sourcePath) {
  if (TurnsUpright(settings)) return false;
  if (InfoOf(EncoderFor(TargetPathOf(settings.TargetExt, sourcePath).extension)).turnedByViewers)
    return false;
  const std::optional<int> orientation = ExifOrientation(source.metadata.exif);
  return orientation && SwapsSides(*orientation);
}

}  // namespace brisklume
