#include "core/StreamedResize.h"

#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "core/PicturePipeline.h"
#include "imaging/Resample.h"
#include "platform/Exif.h"
#include "platform/JpegCodec.h"
#include "platform/PictureError.h"

namespace brisklume {

namespace {

bool SameMetadata(const PictureMetadata& a, const PictureMetadata& b) {
  return a.exif == b.exif && a.icc == b.icc;
}

// Decodes a JPEG's rows on a thread of its own, a few chunks ahead of the
// thread that reads them. A decoding failure is raised to the reader when
// it comes to the rows that failed, as reading them itself would.
class ReadAhead {
 public:
  explicit ReadAhead(JpegRowReader& reader)
      : reader_(reader), rowBytes_(std::size_t(reader.width()) * 3) {
    for (Chunk& chunk : chunks_) chunk.pixels.resize(rowBytes_ * kChunkRows);
    decoder_ = std::jthread([this] { Decode(); });
  }
  ~ReadAhead() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
  }  // the decoder is joined here

  void Read(std::uint8_t* rows, std::size_t stride, int count) {
    while (count > 0) {
      const Chunk& chunk = WaitForChunk();
      const int n = std::min(count, chunk.rows - offset_);
      for (int r = 0; r < n; ++r)
        std::memcpy(rows + std::size_t(r) * stride,
                    chunk.pixels.data() + std::size_t(offset_ + r) * rowBytes_, rowBytes_);
      rows += std::size_t(n) * stride;
      count -= n;
      offset_ += n;
      if (offset_ == chunk.rows) {
        offset_ = 0;
        std::lock_guard lock(mutex_);
        ++taken_;
        changed_.notify_all();
      }
    }
  }

  // Once every row has been read: the decoder is done with the reader.
  void Join() { decoder_.join(); }

 private:
  static constexpr int kChunkRows = 16;
  static constexpr int kChunks = 8;
  struct Chunk {
    std::vector<std::uint8_t> pixels;
    int rows = 0;
  };

  const Chunk& WaitForChunk() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return decoded_ > taken_ || error_; });
    if (decoded_ == taken_) std::rethrow_exception(error_);
    return chunks_[taken_ % kChunks];
  }

  void Decode() {
    try {
      for (int first = 0; first < reader_.height(); first += kChunkRows) {
        std::uint64_t index;
        {
          std::unique_lock lock(mutex_);
          changed_.wait(lock, [&] { return stop_ || decoded_ - taken_ < kChunks; });
          if (stop_) return;
          index = decoded_;
        }
        Chunk& chunk = chunks_[index % kChunks];
        chunk.rows = std::min(kChunkRows, reader_.height() - first);
        reader_.ReadRows(chunk.pixels.data(), rowBytes_, chunk.rows);
        std::lock_guard lock(mutex_);
        ++decoded_;
        changed_.notify_all();
      }
    } catch (...) {
      std::lock_guard lock(mutex_);
      error_ = std::current_exception();
      changed_.notify_all();
    }
  }

  JpegRowReader& reader_;
  const std::size_t rowBytes_;
  Chunk chunks_[kChunks];
  int offset_ = 0;  // rows of the current chunk already read

  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t decoded_ = 0;  // chunks decoded
  std::uint64_t taken_ = 0;    // chunks read to their end
  std::exception_ptr error_;
  bool stop_ = false;
  std::jthread decoder_;  // last: it goes first, while the rest still stands
};

}  // namespace

bool StreamsJpegToJpeg(const TJobSettings& job, PictureFormat target) {
  const bool effects = job.Grayscale || job.FlipVer || job.FlipHor || job.Invert ||
                       job.Antialiasing || job.SepiaDepth > 0 || job.ApplyFilter;
  return target == PictureFormat::Jpeg && job.resizetype != TResizeMode::None && !effects &&
         !job.PhotoOptimization && job.WatermarkType == TWatermarkKind::None && !job.Rotate;
}

std::optional<StreamedResult> ResizeJpegAsStream(std::span<const std::uint8_t> file,
                                                 const TJobSettings& job,
                                                 ResampleScratch& scratch, SpareWorkers* spare) {
  JpegRowReader reader(file, job.MaxPixels);
  const int sw = reader.width(), sh = reader.height();
  const PictureMetadata header = reader.HeaderMetadata();
  PictureMetadata metadata = CarriedMetadata(header);
  if (job.AutoOrient) {
    if (ExifOrientation(metadata.exif) > 1) return std::nullopt;  // turned first
    SetExifOrientation(metadata.exif, 1);
  }

  // Sizes the resampler or the job refuse are refused the whole way, after
  // the decoder has had its say about the file.
  std::optional<TSize> size;
  try {
    size = DestinationSize(job, sw, sh);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!size || size->width < 1 || size->height < 1) return std::nullopt;
  if ((size->width == 1 && sw > 1) || (size->height == 1 && sh > 1)) return std::nullopt;
  if (std::uint64_t(size->width) * std::uint64_t(sh) > kMaxRasterPixels) return std::nullopt;
  if (job.JpegQuality < kMinJpegQuality || job.JpegQuality > kMaxJpegQuality ||
      metadata.exif.size() > 0xFFFF - 2)
    return std::nullopt;

  JpegRowWriter writer(size->width, size->height, pf32bit, job.JpegQuality, metadata);
  const TKernelEntry& entry = KernelTable.at(std::size_t(job.ResizeMethod));
  const ResampleOptions options{size->width, size->height, entry.Kernel, entry.Support, &scratch};
  const RowSink sink = [&](const std::uint8_t* rows, std::size_t stride, int count) {
    writer.WriteRows(rows, stride, count);
  };
  const SpareWorkers::Loan helper =
      spare ? spare->Borrow(std::min(1, WorthwhileResampleThreads(sw, sh, spare->workers()) - 1))
            : SpareWorkers::Loan();
  if (helper.count() > 0) {
    ReadAhead ahead(reader);
    ResampleRows({sw, sh, pf24bit,
                  [&](std::uint8_t* rows, std::size_t stride, int count) {
                    ahead.Read(rows, stride, count);
                  }},
                 options, sink);
    ahead.Join();
  } else {
    ResampleRows({sw, sh, pf24bit,
                  [&](std::uint8_t* rows, std::size_t stride, int count) {
                    reader.ReadRows(rows, stride, count);
                  }},
                 options, sink);
  }
  // The result carries what the whole file carries: a segment placed after
  // the picture data would have gone into it.
  if (!SameMetadata(reader.Finish(), header)) return std::nullopt;
  return StreamedResult{writer.Finish(), size->width, size->height};
}

}  // namespace brisklume
