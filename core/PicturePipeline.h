// The worker: runs the per-picture pipeline over its share of the list.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/JobSettings.h"
#include "core/MemoryBudget.h"
#include "core/OutputGuard.h"
#include "core/OutputNaming.h"
#include "core/PicturePlan.h"
#include "core/PictureSize.h"
#include "core/SpareWorkers.h"
#include "platform/AtomicWrite.h"
#include "platform/Bitmap.h"
#include "platform/Folders.h"
#include "platform/PathIdentity.h"
#include "platform/Picture.h"
#include "platform/PictureMetadata.h"

namespace brisklume {

class ResampleScratch;
struct TPicture;

// NotDone: the run was stopped before the picture's turn. Exists: its
// result was already there, no older than the picture (BatchOptions::skipExisting).
enum class PictureStatus { Written, Skipped, NotDone, Exists };

inline constexpr char kNotDoneReason[] = "not done: the run was stopped";
inline constexpr char kExistsReason[] = "its result exists and is no older than the picture";
// A source replaced or written to while its result was made: the result
// does not take its place.
inline constexpr char kChangedReason[] = "changed during the run";
// Ends the reason a read-only original gives, after its name.
inline constexpr char kReadOnlyOriginalEnd[] = " is read-only; the original was not replaced";

struct PictureOutcome {
  std::string source;
  std::string output;  // the saved file; empty when skipped before naming
  PictureStatus status = PictureStatus::Skipped;
  std::string reason;  // why it was skipped
  // Of a skipped picture: the reason may pass by itself (IsTransientFailure),
  // so that trying again with nothing changed may write it.
  bool transient = false;
  // Of a written picture: the result's size in pixels and bytes, and the
  // time taken to make and save it.
  int width = 0;
  int height = 0;
  std::uint64_t bytes = 0;
  double milliseconds = 0;
  // What the result could not keep of its source ("IPTC not kept: ...").
  std::vector<std::string> notes{};
  // Under a target file size: the quality the result was made at, and
  // whether it took fewer pixels than the job made (width and height are
  // then the size it was scaled to). 0: no target size.
  int targetQuality = 0;
  bool scaledToFit = false;
  // Of a written picture: its result took the place of a file that was
  // neither its source nor made by this run.
  bool replaced = false;
};

// What a worker reports after each picture. `gaugeValue` (0..100) is set only
// for a written picture: the share's progress trunc(k * 100 / (m - 1)).
struct ProgressReport {
  int worker = 0;
  std::optional<int> gaugeValue;
  const PictureOutcome* outcome = nullptr;
};

// Called on the worker's thread; returns once the report has been handled.
using ProgressHandler = std::function<void(const ProgressReport&)>;

// A picture's work up to its encoded bytes, everything before naming. It
// reads the source (and the watermark picture) and writes nothing, so any
// thread may do it ahead of the picture's turn.
struct ProducedPicture {
  std::string outputPath;  // the source path with the target extension
  std::vector<std::uint8_t> encoded;
  int width = 0;  // of the result
  int height = 0;
  double milliseconds = 0;          // taken to make it
  std::vector<std::string> notes;   // see PictureOutcome
  std::uint64_t metadataBytes = 0;  // of `encoded`, about: see CarriedBytes
  // The source's file times, before it was read, for a job that keeps them.
  std::optional<FileTimes> sourceTimes;
  int targetQuality = 0;  // see PictureOutcome
  bool scaledToFit = false;
  // The frames or pages the source holds; the result holds the first.
  int sourceFrames = 1;
  // The source file as it was read: a result saved in its place replaces
  // it only while it is still that file.
  std::optional<FileState> sourceState;
  // The encoded bytes' share of the run's memory budget, held until the
  // result is saved (or thrown away).
  MemoryBudget::Grant memory;
};

// A production's result: the bytes, or the error that skips the picture.
struct Production {
  ProducedPicture picture;
  std::exception_ptr error;

  // The picture, or its error raised again.
  ProducedPicture Take();
};

// A picture as viewers show it, turned upright by its EXIF orientation:
// for display, whatever the job's options.
TBitmap LoadPictureAsShown(const std::string& path);

// Loads, transforms and encodes pictures under one job's settings, keeping
// its watermark raster and resampling scratch from one picture to the next.
// For one thread at a time.
// With a memory budget, a picture is begun only once the memory it is
// estimated to need fits the budget beside the pictures in hand. With spare
// workers, a large picture borrows those lent at the time for its resample.
class PictureProducer {
 public:
  explicit PictureProducer(const TJobSettings& settings, MemoryBudget* budget = nullptr,
                           SpareWorkers* spare = nullptr);
  ~PictureProducer();
  PictureProducer(const PictureProducer&) = delete;
  PictureProducer& operator=(const PictureProducer&) = delete;

  ProducedPicture Produce(const std::string& source);
  Production ProduceCatching(const std::string& source) noexcept;
  // Makes `picture`, already loaded from `source`, exactly as Produce does,
  // reading and writing no file; with `result`, the raster that was encoded
  // is moved there. What a preview of a run's result is made with.
  ProducedPicture ProduceLoaded(TPicture picture, const std::string& source,
                                TBitmap* result = nullptr);

 private:
  // The picture of `input` decoded smaller than stored, into `picture`,
  // when the job shrinks on load and its format can: its stored size.
  std::optional<std::pair<int, int>> DecodeReduced(const ReadOnlyFile& file,
                                                   const PictureInput& input,
                                                   TPicture& picture) const;
  // `storedSize`: the picture's size as stored, when it was decoded smaller.
  ProducedPicture ProduceLoaded(TPicture picture, const std::string& source, TBitmap* result,
                                ResampleScratch& scratch,
                                std::optional<std::pair<int, int>> storedSize = std::nullopt);
  // The scratch that goes with the picture's place in the budget, else the
  // producer's own.
  ResampleScratch& ScratchFor(const MemoryBudget::Grant& memory);
  // `streamed`: the picture is to go through as a stream (see
  // StreamedResize.h); set false when its file cannot (it is no JPEG), and
  // it is admitted for the whole way instead.
  MemoryBudget::Grant AdmitPicture(const std::string& source, const std::string& targetExtension,
                                   bool* streamed = nullptr) const;
  // The threads a resample of a sw x sh source may use at most.
  int MostResampleThreads(int sw, int sh) const;

  const TJobSettings& settings_;
  const PicturePlan plan_;
  MemoryBudget* budget_;
  SpareWorkers* spare_;
  TBitmap watermark_;                         // rendered or loaded anew for every picture
  std::unique_ptr<ResampleScratch> scratch_;  // made when first needed
};

// Lets other threads produce pictures of a worker's share ahead of their
// turn. The worker still names, saves and reports every picture itself, in
// share order. Every worker joined by one exchange runs the same job.
class ShareExchange {
 public:
  virtual ~ShareExchange() = default;
  // Picture k's turn has come. Empty: the worker produces it itself;
  // otherwise what a helper produced (waiting for it, and meanwhile helping
  // other shares with `producer`).
  virtual std::optional<Production> Collect(int k, PictureProducer& producer) = 0;
  // The worker has saved, or tried to save, a picture at `path`.
  virtual void Saved(const std::string& path) = 0;
  // The worker's share is done: its thread helps the others until no
  // picture is left to take.
  virtual void HelpOthers(PictureProducer& producer) = 0;
};

// What keeps the workers of one run safe together: the guard over the files
// they write, and the run's stop request.
struct RunSafety {
  OutputGuard* guard = nullptr;
  const std::atomic<bool>* stopRequested = nullptr;
  MemoryBudget* memory = nullptr;  // none: pictures are begun whatever they need
  SpareWorkers* spare = nullptr;   // none: each picture runs on its worker alone
  // The run's output folder held open: results are written into it,
  // whatever its path leads to meanwhile. None: by their paths.
  const OpenFolder* outputFolder = nullptr;
};

// A worker's part of a run: its pictures and where their results go.
struct WorkerShare {
  std::vector<std::string> pictures;  // in list order
  int firstIndex = 0;                 // list index of the first: its %c value
  std::string outputFolder;           // empty: next to each source
  // Each picture's own %c, when the share is not a contiguous stretch of the
  // list (a run that takes part of it). Empty: the counter starts at
  // firstIndex and advances for every picture named, so a picture that
  // fails gives its number to the next.
  std::vector<int> counters;
  // Each picture's folder under outputFolder ("" or "a/b/"), when the
  // results keep the folders of their sources. Empty: all go into it flat.
  std::vector<std::string> subfolders;
};

class TImageResizer {
 public:
  TImageResizer(int workerIndex, TJobSettings settings, WorkerShare share,
                ProgressHandler progress = {}, ShareExchange* exchange = nullptr,
                RunSafety safety = {});
  TImageResizer(const TImageResizer&) = delete;
  TImageResizer& operator=(const TImageResizer&) = delete;

  // Processes every picture of the share in order, each under its own guard:
  // a failing picture is skipped with its reason and the next one goes on.
  // Once the run is asked to stop, the pictures not yet begun are left
  // undone.
  void Execute();

  const TJobSettings& settings() const { return settings_; }
  const WorkerShare& share() const { return share_; }
  // The next %c value; advanced by one for every picture named.
  int counter() const { return naming_.counter; }
  // One entry per picture of the share, in share order.
  const std::vector<PictureOutcome>& outcomes() const { return outcomes_; }

 private:
  ProducedPicture ProduceInTurn(int k);
  struct Saved {
    std::string path;
    bool replaced = false;  // a file the run did not make
  };
  // Names and saves picture k.
  Saved NameAndSave(int k, ProducedPicture& produced);
  OpenFolder FolderToSaveIn(const std::string& source, const std::string& output,
                            const std::string& subfolder) const;
  // Saves the result at its claimed name in `into`, which holds `holds`;
  // returns whether it replaced a file the run did not make.
  static bool Write(const OpenFolder& into, const std::string& source,
                    const std::string& outputPath, NameHolds holds, const ReplacingRules& rules,
                    const ProducedPicture& produced);
  void ReportProgress(int k, const PictureOutcome& outcome);
  bool StopRequested() const { return safety_.stopRequested && *safety_.stopRequested; }

  int workerIndex_;
  TJobSettings settings_;
  WorkerShare share_;
  NamingState naming_;
  ProgressHandler progress_;
  ShareExchange* exchange_;
  RunSafety safety_;
  PictureProducer producer_{settings_, safety_.memory, safety_.spare};
  std::vector<PictureOutcome> outcomes_;
};

// The size the options work on: the decoded picture's, with width and
// height exchanged when the job turns it upright (TurnsUpright) by a camera
// orientation that does so.
PixelSize UprightSourceSize(const TJobSettings& settings, const TPicture& picture);

// A result raster as viewers show its saved file: turned by the camera
// orientation the file keeps recorded, when the job leaves pictures as
// stored and viewers of the target format turn by it (JPEG and TIFF).
TBitmap ResultAsShown(const TJobSettings& settings, const TPicture& source,
                      const std::string& sourcePath, TBitmap result);

// Whether the result's width and height are exchanged at the end, when the
// picture is turned upright last for a target format whose viewers ignore
// the camera orientation.
bool SidesExchangedLast(const TJobSettings& settings, const TPicture& source,
                        const std::string& sourcePath);


// The share's gauge value after picture k of m.
int ShareProgress(int k, int m);

}  // namespace brisklume
