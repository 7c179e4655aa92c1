#include "core/StreamedResize.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "core/PicturePipeline.h"
#include "core/ResultMetadata.h"
#include "imaging/Convolution.h"
#include "imaging/Effects.h"
#include "imaging/Resample.h"
#include "platform/Exif.h"
#include "platform/JpegCodec.h"
#include "platform/PictureError.h"
#include "platform/PngCodec.h"

namespace brisklume {

namespace {

bool SameMetadata(const PictureMetadata& a, const PictureMetadata& b) { return a == b; }

// The job's effects that change each source row on its own, in the order
// the whole way applies them to the whole picture.
class RowEffects {
 public:
  explicit RowEffects(const TJobSettings& job) : job_(job) {}
  bool Any() const { return job_.Grayscale || job_.FlipHor || job_.Invert || job_.SepiaDepth > 0; }
  // On pf24bit rows.
  void Apply(std::uint8_t* rows, std::size_t stride, int count, int width) const {
    if (!Any()) return;
    for (int r = 0; r < count; ++r) {
      std::uint8_t* row = rows + std::size_t(r) * stride;
      if (job_.Grayscale) GrayscaleRow(row, width);
      if (job_.FlipHor) MirrorRow(row, width);
      if (job_.Invert) InvertRow(row, width);
      if (job_.SepiaDepth > 0) SepiaRow(row, width, {job_.SepiaDepth});
    }
  }

 private:
  const TJobSettings& job_;
};

// A second thread beside the resampler's: it decodes source rows a few
// chunks ahead of the resampler (with the row effects) and, when there is
// no room ahead, encodes result rows behind it. Encoding goes to whichever thread is free, one
// chunk at a time in order, so neither waits while the other has all the
// work (decoding is the slower part for some pictures and kernels, the
// resampling for others). A failure reaches the resampler's thread where
// doing the work there would have raised it: a decoding one when it comes
// to the rows that failed, an encoding one at its next rows or at the end.
class CodingThread {
 public:
  CodingThread(JpegRowReader& reader, TPixelFormat sourceFormat, const RowEffects& effects,
               const RowSink& encode, std::size_t resultRowBytes)
      : reader_(reader),
        effects_(effects),
        encode_(encode),
        sourceRowBytes_(std::size_t(reader.width()) * (sourceFormat == pf32bit ? 4 : 3)),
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
    return !decodeError_ && decodedRows_ < reader_.height() && decoded_ - read_ < kChunks;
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
      chunk.rows = std::min(kChunkRows, reader_.height() - decodedRows_);
      reader_.ReadRows(chunk.pixels.data(), sourceRowBytes_, chunk.rows);
      effects_.Apply(chunk.pixels.data(), sourceRowBytes_, chunk.rows, reader_.width());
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

  JpegRowReader& reader_;
  const RowEffects& effects_;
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

// The result's encoder, JPEG or PNG, taking rows as they are made.
class ResultEncoder {
 public:
  ResultEncoder(PictureFormat target, PixelSize size, TPixelFormat rows, const TJobSettings& job,
                const PictureMetadata& metadata) {
    if (target == PictureFormat::Jpeg)
      jpeg_.emplace(size.width, size.height, rows, job.JpegQuality, metadata);
    else  // a JPEG source has no alpha; its single transparent colour is told at the end
      png_.emplace(size.width, size.height, rows, metadata, false, !job.Opaque);
  }
  void Write(const std::uint8_t* rows, std::size_t stride, int count) {
    if (jpeg_) return jpeg_->WriteRows(rows, stride, count);
    png_->WriteRows(rows, stride, count);
  }
  std::vector<std::uint8_t> Finish(TColor transparentColor) {
    return jpeg_ ? jpeg_->Finish() : png_->Finish(transparentColor);
  }

 private:
  std::optional<JpegRowWriter> jpeg_;
  std::optional<PngRowWriter> png_;
};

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

bool StreamsFromJpeg(const TJobSettings& job, PictureFormat target) {
  // Turning upside down needs the last row first, and anti-aliasing reads
  // rows it has changed and wraps around the picture's edges.
  const bool wholeEffects = job.FlipVer || job.Antialiasing;
  return (target == PictureFormat::Jpeg || target == PictureFormat::Png) && !wholeEffects &&
         !job.PhotoOptimization && job.WatermarkType == TWatermarkKind::None && !job.Rotate;
}

std::optional<StreamedResult> MakeFromJpegAsStream(std::span<const std::uint8_t> file,
                                                   const TJobSettings& job, PictureFormat target,
                                                   ResampleScratch& scratch, SpareWorkers* spare) {
  if (!StreamsFromJpeg(job, target)) return std::nullopt;
  // Rows the effects or the filter work on come as they are decoded
  // (pf24bit), as do rows that are not resized; the others come widened
  // already, as the resampler reads them.
  const RowEffects effects(job);
  const bool resized = job.resizetype != TResizeMode::None;
  const TPixelFormat rowFormat = effects.Any() || job.ApplyFilter || !resized ? pf24bit : pf32bit;
  JpegRowReader reader(file, job.MaxPixels, rowFormat);
  const int sw = reader.width(), sh = reader.height();
  const PictureMetadata header = reader.HeaderMetadata();
  if (TurnsUpright(job) && ExifOrientation(header.exif) > 1) return std::nullopt;  // turned first

  // Sizes the resampler or the job refuse are refused the whole way, after
  // the decoder has had its say about the file.
  std::optional<PixelSize> size;
  try {
    size = DestinationSize(job, sw, sh);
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
  const PictureMetadata metadata = ResultMetadata(
      header, job,
      {resultSize.width, resultSize.height, TurnsUpright(job), LooksAsSource(job, false)});
  if (target == PictureFormat::Jpeg &&
      (job.JpegQuality < kMinJpegQuality || job.JpegQuality > kMaxJpegQuality ||
       metadata.exif.size() > 0xFFFF - 2))
    return std::nullopt;

  // A filter matrix whose divisor is 0 fails the whole way, after decoding.
  std::optional<Convolution3x3Rows> filter;
  if (job.ApplyFilter) {
    const std::uint16_t divisor = FilterDivisor(job.Filter);
    if (divisor == 0) return std::nullopt;
    filter.emplace(sw, sh, ConvolutionOptions{job.Filter, divisor});
  }

  const TPixelFormat resultFormat = size ? pf32bit : rowFormat;
  ResultEncoder encoder(target, resultSize, resultFormat, job, metadata);
  const RowSink encode = [&](const std::uint8_t* rows, std::size_t stride, int count) {
    encoder.Write(rows, stride, count);
  };
  const SpareWorkers::Loan helper =
      spare ? spare->Borrow(std::min(1, WorthwhileResampleThreads(sw, sh, spare->workers()) - 1))
            : SpareWorkers::Loan();
  // Source rows: decoded (on the coding thread when there is one), with
  // the row effects, then through the filter matrix when it is on.
  std::optional<CodingThread> coding;
  if (helper.count() > 0)
    coding.emplace(reader, rowFormat, effects, encode,
                   std::size_t(resultSize.width) * (resultFormat == pf32bit ? 4 : 3));
  const Convolution3x3Rows::SourceRows decoded = [&](std::uint8_t* rows, std::size_t stride,
                                                     int count) {
    if (coding) return coding->Read(rows, stride, count);
    reader.ReadRows(rows, stride, count);
    effects.Apply(rows, stride, count, sw);
  };
  // The source's transparent colour, as the whole way takes it once the
  // effects are done: its bottom-left pixel.
  TColor bottomLeft = clBlack;
  int rowsRead = 0;
  const RowSource source{sw, sh, rowFormat, [&](std::uint8_t* rows, std::size_t stride, int count) {
                           if (filter)
                             filter->Read(decoded, rows, stride, count);
                           else
                             decoded(rows, stride, count);
                           rowsRead += count;
                           if (rowsRead == sh && count > 0) {
                             const std::uint8_t* last = rows + std::size_t(count - 1) * stride;
                             bottomLeft = RGBColor(last[2], last[1], last[0]);
                           }
                         }};
  const RowSink result = [&](const std::uint8_t* rows, std::size_t stride, int count) {
    if (coding) return coding->Write(rows, stride, count);
    encoder.Write(rows, stride, count);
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
  return StreamedResult{encoder.Finish(bottomLeft), resultSize.width, resultSize.height,
                        MetadataNotes(header, job, target)};
}

}  // namespace brisklume
