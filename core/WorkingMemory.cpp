#include "core/WorkingMemory.h"

#include <algorithm>

#include "core/PicturePipeline.h"
#include "imaging/Resample.h"
#include "platform/GifCodec.h"

namespace brisklume {

namespace {

constexpr std::uint64_t kFixedOverhead = std::uint64_t(4) << 20;  // codec state, rows, tables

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

std::uint64_t EstimateWorkingMemory(const PicturePlan& plan, const PictureHeader& header,
                                    PictureFormat source, PictureFormat target,
                                    int resampleThreads) {
  const std::uint64_t sourcePixels = std::uint64_t(header.width) * std::uint64_t(header.height);
  // JPEGs decode to 3 bytes a pixel; the others may carry alpha.
  const std::uint64_t sourceBytes = sourcePixels * (source == PictureFormat::Jpeg ? 3 : 4);
  // A progressive JPEG's decoder holds every coefficient: 2 bytes each, up
  // to 3 a pixel without chroma subsampling.
  const std::uint64_t decoderBytes = header.progressive ? 6 * sourcePixels : 0;
  const std::uint64_t loading = header.fileBytes + sourceBytes + decoderBytes;
  const StepMemory steps = plan.Memory({header.width, header.height, sourceBytes}, resampleThreads);
  const RasterSize& result = steps.result;
  const std::uint64_t encoding = result.bytes + EncoderMemory(target, result.width, result.height);
  return std::max({loading, steps.peak, encoding}) + kFixedOverhead;
}

std::uint64_t EstimateStreamedMemory(const PicturePlan& plan, const PictureHeader& header,
                                     PictureFormat target) {
  const TJobSettings& job = plan.job();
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
