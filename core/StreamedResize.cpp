#include "core/StreamedResize.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "core/GainMapResult.h"
#include "core/PicturePipeline.h"
#include "core/ResultMetadata.h"
#include "core/ShrinkOnLoad.h"
#include "imaging/Resample.h"
#include "platform/Exif.h"
#include "platform/GainMap.h"
#include "platform/JpegCodec.h"
#include "platform/PictureError.h"
#include "platform/PictureFormats.h"

namespace brisklume {

namespace {

bool SameMetadata(const PictureMetadata& a, const PictureMetadata& b) { return a == b; }

// A second thread beside the resampler's: it decodes source rows a few
// chunks ahead of the resampler (with the effects done in place) and, when there is
// no room ahead, encodes result rows behind it. Encoding goes to whichever thread is free, one
// chunk at a time in order, so neither waits while the other has all the
// work (decoding is the slower part for some pictures and kernels, the
// resampling for others). A failure reaches the resampler's thread where
// doing the work there would have raised it: a decoding one when it comes
// to the rows that failed, an encoding one at its next rows or at the end.
class CodingThread {
 public:
  // `decode` gives the picture's rows, `height` of them, `sourceRowBytes` each.
  CodingThread(const RowReader& decode, int height, std::size_t sourceRowBytes,
               const RowSink& encode, std::size_t resultRowBytes)
      : decode_(decode),
        height_(height),
        encode_(encode),
        sourceRowBytes_(sourceRowBytes),
        resultRowBytes_(resultRowBytes) {
    for (Chunk& chunk : sources_) chunk.pixels.resize(sourceRowBytes_ * kChunkRows);
    for (Chunk& chunk : results_) chunk.pixels.resize(resultRowBytes_ * kChunkRows);
    thread_ = std::jthread([this] { Run(); });
  }
  ~CodingThread() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
  }  // the thread is joined here

  // The next `count` source rows.
  void Read(std::uint8_t* rows, std::size_t stride, int count) {
    while (count > 0) {
      Chunk* chunk;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return decoded_ > read_ || decodeError_; });
        if (decoded_ == read_) std::rethrow_exception(decodeError_);
        chunk = &sources_[read_ % kChunks];
      }
      const int n = std::min(count, chunk->rows - readOffset_);
      for (int r = 0; r < n; ++r)
        std::memcpy(rows + std::size_t(r) * stride,
                    chunk->pixels.data() + std::size_t(readOffset_ + r) * sourceRowBytes_,
                    sourceRowBytes_);
      rows += std::size_t(n) * stride;
      count -= n;
      readOffset_ += n;
      if (readOffset_ == chunk->rows) {
        readOffset_ = 0;
        std::lock_guard lock(mutex_);
        ++read_;
        changed_.notify_all();
      }
    }
  }

  // Result rows to encode, at most a chunk of them at a time. When the
  // chunks ahead are all waiting to be encoded, this thread encodes one
  // itself rather than wait for the coding thread.
  void Write(const std::uint8_t* rows, std::size_t stride, int count) {
    if (count > kChunkRows) throw std::logic_error("More result rows at once than a chunk holds");
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock,
                    [&] { return written_ - encoded_ < kChunks || encodeError_ || CanEncode(); });
      if (encodeError_) std::rethrow_exception(encodeError_);
      if (written_ - encoded_ < kChunks) break;
      EncodeNext(lock);
    }
    Chunk& chunk = results_[written_ % kChunks];
    lock.unlock();
    for (int r = 0; r < count; ++r)
      std::memcpy(chunk.pixels.data() + std::size_t(r) * resultRowBytes_,
                  rows + std::size_t(r) * stride, resultRowBytes_);
    chunk.rows = count;
    lock.lock();
    ++written_;
    changed_.notify_all();
  }

  // Once every result row has been written: encodes what is left, with the
  // coding thread's help, and lets it go.
  void Finish() {
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        changed_.wait(lock, [&] { return encoded_ == written_ || encodeError_ || CanEncode(); });
        if (encodeError_) std::rethrow_exception(encodeError_);
        if (encoded_ == written_) break;
        EncodeNext(lock);
      }
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  static constexpr int kChunkRows = 16;
  static constexpr int kChunks = 8;
  struct Chunk {
    std::vector<std::uint8_t> pixels;
    int rows = 0;
  };

  bool CanDecode() const {
    return !decodeError_ && decodedRows_ < height_ && decoded_ - read_ < kChunks;
  }
  // Chunks are encoded in order, one at a time, by whichever thread is free.
  bool CanEncode() const { return !encodeError_ && !encoding_ && encoded_ < written_; }

  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stop_ || CanDecode() || CanEncode(); });
      if (stop_) return;
      if (CanDecode()) {
        lock.unlock();
        DecodeChunk();
        lock.lock();
      } else {
        EncodeNext(lock);
      }
    }
  }

  void DecodeChunk() {
    Chunk& chunk = sources_[decoded_ % kChunks];  // only this thread moves decoded_
    try {
      chunk.rows = std::min(kChunkRows, height_ - decodedRows_);
      decode_(chunk.pixels.data(), sourceRowBytes_, chunk.rows);
      decodedRows_ += chunk.rows;
      std::lock_guard lock(mutex_);
      ++decoded_;
    } catch (...) {
      std::lock_guard lock(mutex_);
      decodeError_ = std::current_exception();
    }
    changed_.notify_all();
  }

  // With the lock held and CanEncode(): encodes the oldest chunk waiting,
  // the lock released meanwhile.
  void EncodeNext(std::unique_lock<std::mutex>& lock) {
    const Chunk& chunk = results_[encoded_ % kChunks];
    encoding_ = true;
    lock.unlock();
    std::exception_ptr error;
    try {
      encode_(chunk.pixels.data(), resultRowBytes_, chunk.rows);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    encoding_ = false;
    if (error)
      encodeError_ = error;
    else
      ++encoded_;
    changed_.notify_all();
  }

  const RowReader& decode_;
  const int height_;
  const RowSink& encode_;
  const std::size_t sourceRowBytes_;
  const std::size_t resultRowBytes_;
  Chunk sources_[kChunks];
  Chunk results_[kChunks];
  int readOffset_ = 0;   // rows of the chunk being read already read
  int decodedRows_ = 0;  // the coding thread's own count

  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t decoded_ = 0;  // source chunks decoded
  std::uint64_t read_ = 0;     // source chunks read to their end
  std::uint64_t written_ = 0;  // result chunks written
  std::uint64_t encoded_ = 0;  // result chunks encoded
  std::exception_ptr decodeError_;
  std::exception_ptr encodeError_;
  bool encoding_ = false;  // a thread is encoding the chunk at encoded_
  bool stop_ = false;
  std::jthread thread_;  // last: it goes first, while the rest still stands
};

// `upstream` read through each stage in turn.
RowReader Through(const std::vector<std::unique_ptr<RowStage>>& stages, RowReader upstream) {
  for (const std::unique_ptr<RowStage>& stage : stages)
    upstream = [stage = stage.get(), before = std::move(upstream)](std::uint8_t* rows,
                                                                   std::size_t stride, int count) {
      stage->Read(before, rows, stride, count);
    };
  return upstream;
}

// Source rows handed on unchanged, a chunk at a time: the job does not
// resize.
void CopyRows(const RowSource& source, const RowSink& sink) {
  constexpr int kRows = 16;
  const std::size_t rowBytes = std::size_t(source.width) * (source.format == pf32bit ? 4 : 3);
  std::vector<std::uint8_t> rows(rowBytes * kRows);
  for (int y = 0; y < source.height; y += kRows) {
    const int count = std::min(kRows, source.height - y);
    source.read(rows.data(), rowBytes, count);
    sink(rows.data(), rowBytes, count);
  }
}

}  // namespace

bool StreamsFromJpeg(const PicturePlan& plan, PictureFormat target) {
  return InfoOf(target).rowWriter && plan.StreamsRows();
}

std::optional<StreamedResult> MakeFromJpegAsStream(std::span<const std::uint8_t> file,
                                                   const PicturePlan& plan, PictureFormat target,
                                                   ResampleScratch& scratch, SpareWorkers* spare) {
  if (!StreamsFromJpeg(plan, target)) return std::nullopt;
  const TJobSettings& job = plan.job();
  // Rows the effects or the filter work on come as they are decoded
  // (pf24bit), as do rows that are not resized; the others come widened
  // already, as the resampler reads them.
  const bool resized = plan.Has(StepStage::Resize);
  const TPixelFormat rowFormat = plan.Has(StepStage::Source) || !resized ? pf24bit : pf32bit;
  // Shrinking on load, the picture decodes smaller (sw x sh) than it is
  // stored, and the result's size is the stored picture's.
  JpegRowReader::ScaleChoice reduction;
  if (ShrinksOnLoad(plan))
    reduction = [&job](int width, int height) { return ReductionDivisor(job, width, height); };
  JpegRowReader reader(file, job.MaxPixels, rowFormat, reduction);
  const int sw = reader.width(), sh = reader.height();
  const PictureMetadata header = reader.HeaderMetadata();
  // Turning upright goes along only with a picture that stands upright.
  if (plan.Has(StepStage::Upright) && ExifOrientation(header.exif) > 1) return std::nullopt;
  // So does a result turned upright last, for viewers that do not turn it.
  if (!InfoOf(target).turnedByViewers && ExifOrientation(header.exif) > 1) return std::nullopt;

  // Sizes the resampler or the job refuse are refused the whole way, after
  // the decoder has had its say about the file.
  std::optional<PixelSize> size;
  try {
    size = DestinationSize(job, reader.storedWidth(), reader.storedHeight());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (size) {
    if (size->width < 1 || size->height < 1) return std::nullopt;
    if ((size->width == 1 && sw > 1) || (size->height == 1 && sh > 1)) return std::nullopt;
    if (std::uint64_t(size->width) * std::uint64_t(sh) > kMaxRasterPixels) return std::nullopt;
  } else if (resized) {
    return std::nullopt;  // left as it is (only ever shrunk, say): the whole way decides
  }
  const PixelSize resultSize = size.value_or(PixelSize{sw, sh});
  std::vector<std::string> notes = MetadataNotes(header, job, target);
  // An Ultra HDR photo's gain map is small: it is made whole, before the
  // picture, whose header gives its length.
  std::vector<std::uint8_t> gainMap;
  if (DescribesGainMap(header) && !WhyGainMapGoes(job, target)) {
    PictureMetadata withMap = header;
    const std::span<const std::uint8_t> found = FindGainMapJpeg(file);
    withMap.gainMap.assign(found.begin(), found.end());
    const PixelSize stored{reader.storedWidth(), reader.storedHeight()};
    const GainMapGeometry geometry{job, ExifOrientation(header.exif).value_or(1),
                                   double(resultSize.width) / stored.width,
                                   double(resultSize.height) / stored.height};
    gainMap = RemadeGainMap(plan, withMap, stored, geometry);
    if (gainMap.empty()) notes.push_back(kGainMapDamagedNote);
  }
  PictureMetadata metadata =
      ResultMetadata(header, job,
                     {resultSize.width, resultSize.height, plan.Has(StepStage::Upright),
                      LooksAsSource(job, false), !gainMap.empty()});
  if (!gainMap.empty()) SetGainMapItemLength(metadata.xmp, gainMap.size());
  const TPixelFormat resultFormat = size ? pf32bit : rowFormat;
  // A JPEG source has no alpha; its single transparent colour, for a format
  // that has one, is told at the end.
  const std::unique_ptr<PictureRowWriter> encoder =
      InfoOf(target).rowWriter(resultSize.width, resultSize.height, resultFormat,
                               EncodeRequest{job.JpegQuality, metadata, false, !job.Opaque,
                                             JpegCodingOf(job)});
  if (!encoder) return std::nullopt;

  // The effects as rows; a step that cannot go along with this picture
  // leaves it to the whole way (which fails or differs as it must).
  std::vector<std::unique_ptr<RowStage>> inPlace, afterwards;
  for (const ProcessingStep* step : plan.StepsOf(StepStage::Source)) {
    std::unique_ptr<RowStage> stage = step->rows(job, sw, sh);
    if (!stage) return std::nullopt;
    // Those that change each row where it is, up to the first that does
    // not, go where the rows are decoded.
    (afterwards.empty() && stage->InPlace() ? inPlace : afterwards).push_back(std::move(stage));
  }

  const RowSink encode = [&](const std::uint8_t* rows, std::size_t stride, int count) {
    encoder->WriteRows(rows, stride, count);
  };
  const SpareWorkers::Loan helper =
      spare ? spare->Borrow(std::min(1, WorthwhileResampleThreads(sw, sh, spare->workers()) - 1))
            : SpareWorkers::Loan();
  // Source rows: decoded with the in-place effects (on the coding thread
  // when there is one), then through the other effects.
  const RowReader decoded =
      Through(inPlace, [&](std::uint8_t* rows, std::size_t stride, int count) {
        reader.ReadRows(rows, stride, count);
      });
  std::optional<CodingThread> coding;
  if (helper.count() > 0)
    coding.emplace(decoded, sh, std::size_t(sw) * (rowFormat == pf32bit ? 4 : 3), encode,
                   std::size_t(resultSize.width) * (resultFormat == pf32bit ? 4 : 3));
  const RowReader effected =
      Through(afterwards, [&](std::uint8_t* rows, std::size_t stride, int count) {
        if (coding) return coding->Read(rows, stride, count);
        decoded(rows, stride, count);
      });
  // The source's transparent colour, as the whole way takes it once the
  // effects are done: its bottom-left pixel.
  TColor bottomLeft = clBlack;
  int rowsRead = 0;
  const RowSource source{sw, sh, rowFormat, [&](std::uint8_t* rows, std::size_t stride, int count) {
                           effected(rows, stride, count);
                           rowsRead += count;
                           if (rowsRead == sh && count > 0) {
                             const std::uint8_t* last = rows + std::size_t(count - 1) * stride;
                             bottomLeft = RGBColor(last[2], last[1], last[0]);
                           }
                         }};
  const RowSink result = [&](const std::uint8_t* rows, std::size_t stride, int count) {
    if (coding) return coding->Write(rows, stride, count);
    encoder->WriteRows(rows, stride, count);
  };
  if (size) {
    const TKernelEntry& entry = KernelTable.at(std::size_t(job.ResizeMethod));
    ResampleRows(source, {size->width, size->height, entry.Kernel, entry.Support, &scratch},
                 result);
  } else {
    CopyRows(source, result);
  }
  if (coding) coding->Finish();
  // The result carries what the whole file carries: a segment placed after
  // the picture data would have gone into it.
  if (!SameMetadata(reader.Finish(), header)) return std::nullopt;
  std::vector<std::uint8_t> encoded = encoder->Finish(bottomLeft);
  if (!gainMap.empty()) encoded = AttachGainMap(encoded, gainMap);
  return StreamedResult{std::move(encoded), resultSize.width, resultSize.height, std::move(notes)};
}

}  // namespace brisklume
