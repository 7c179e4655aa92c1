#include "core/WorkingMemory.h"

#include <algorithm>

#include "core/PicturePipeline.h"
#include "imaging/Resample.h"
#include "imaging/Rotate.h"
#include "platform/GifCodec.h"

namespace brisklume {

namespace {

constexpr std::uint64_t kFixedOverhead = std::uint64_t(4) << 20;  // codec state, rows, tables

bool AnyEffect(const TJobSettings& job) {
  return job.Grayscale || job.FlipVer || job.FlipHor || job.Invert || job.Antialiasing ||
         job.SepiaDepth > 0 || job.ApplyFilter;
}

// The encoder's memory besides the raster, for a result of `pixels`.
std::uint64_t EncoderMemory(PictureFormat target, int width, int height) {
  const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
  switch (target) {
    case PictureFormat::Gif:
      return GifEncoderMemory(width, height);
    case PictureFormat::Bmp:
      return 4 * pixels;  // the file, as large as the pixels
    case PictureFormat::Png:
      // The file, at worst as large as the pixels, in a buffer that grows
      // by doubling: old and new side by side as it grows.
      return 6 * pixels;
    case PictureFormat::Jpeg:
      return pixels;
    case PictureFormat::Webp:
      return 4 * pixels;  // its YUV copy and the file
    case PictureFormat::Tiff:
      return 6 * pixels;  // as PNG: the file in a doubling buffer
    case PictureFormat::Heic:
    case PictureFormat::Avif:
      // The encoder's own RGB and YUV copies and its reference frames.
      return 12 * pixels;
  }
  return 4 * pixels;
}

}  // namespace

std::uint64_t EstimateWorkingMemory(const TJobSettings& job, const PictureHeader& header,
                                    PictureFormat source, PictureFormat target,
                                    int resampleThreads) {
  const std::uint64_t sourcePixels = std::uint64_t(header.width) * std::uint64_t(header.height);
  // JPEGs decode to 3 bytes a pixel; the others may carry alpha.
  const std::uint64_t sourceBytes = sourcePixels * (source == PictureFormat::Jpeg ? 3 : 4);
  // A progressive JPEG's decoder holds every coefficient: 2 bytes each, up
  // to 3 a pixel without chroma subsampling.
  const std::uint64_t decoderBytes = header.progressive ? 6 * sourcePixels : 0;
  std::uint64_t peak = header.fileBytes + sourceBytes + decoderBytes;
  // Effects that leave 32 bits convert to 24, old and new side by side.
  if (AnyEffect(job)) peak = std::max(peak, sourceBytes + 3 * sourcePixels);

  int width = header.width, height = header.height;
  std::uint64_t resultBytes = sourceBytes;
  if (const std::optional<PixelSize> size = DestinationSize(job, width, height)) {
    width = size->width;
    height = size->height;
    resultBytes = 4 * std::uint64_t(width) * std::uint64_t(height);
    // The first thread's rows are in the fixed overhead; each other one has its own.
    const TKernelEntry& kernel = KernelTable.at(std::size_t(job.ResizeMethod));
    const std::uint64_t bands =
        std::uint64_t(std::max(resampleThreads, 1) - 1) *
        ResampleBandBytes(header.width, header.height, width, height, kernel.Support);
    peak = std::max(peak, sourceBytes + resultBytes + bands);
  }
  const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
  // Photo optimization (24 bits and a blurred copy) and the watermark (back
  // to 32 bits) convert the result, old and new side by side.
  if (job.PhotoOptimization || job.WatermarkType != TWatermarkKind::None)
    peak = std::max(peak, 7 * pixels);
  if (job.Rotate)
    if (const auto turned = RotatedSize(width, height, job.RotateAngle)) {
      const std::uint64_t turnedBytes =
          4 * std::uint64_t(turned->first) * std::uint64_t(turned->second);
      peak = std::max(peak, std::max(resultBytes, 4 * pixels) + turnedBytes);
      width = turned->first;
      height = turned->second;
      resultBytes = turnedBytes;
    }
  peak = std::max(peak, resultBytes + EncoderMemory(target, width, height));
  return peak + kFixedOverhead;
}

std::uint64_t EstimateStreamedMemory(const TJobSettings& job, const PictureHeader& header,
                                     PictureFormat target) {
  const std::uint64_t sourcePixels = std::uint64_t(header.width) * std::uint64_t(header.height);
  const std::uint64_t decoderBytes = header.progressive ? 6 * sourcePixels : 0;
  int width = header.width, height = header.height;
  if (const std::optional<PixelSize> size = DestinationSize(job, width, height)) {
    width = size->width;
    height = size->height;
  }
  const TKernelEntry& kernel = KernelTable.at(std::size_t(job.ResizeMethod));
  // A coding thread's chunks: eight of 16 source rows decoded ahead, eight
  // of 16 result rows waiting to be encoded.
  const std::uint64_t coding =
      8 * 16 * (std::uint64_t(header.width) * 4 + std::uint64_t(width) * 4);
  return header.fileBytes + decoderBytes +
         ResampleBandBytes(header.width, header.height, width, height, kernel.Support) + coding +
         EncoderMemory(target, width, height) + kFixedOverhead;
}

}  // namespace brisklume
