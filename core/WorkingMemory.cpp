#include "core/WorkingMemory.h"

#include <algorithm>

#include "core/PicturePipeline.h"
#include "imaging/Resample.h"
#include "platform/PictureFormats.h"

namespace brisklume {

namespace {

constexpr std::uint64_t kFixedOverhead = std::uint64_t(4) << 20;  // codec state, rows, tables

}  // namespace

std::uint64_t EstimateDecodingMemory(const PictureHeader& header, PictureFormat source) {
  const PictureFormatInfo& format = InfoOf(source);
  const std::uint64_t sourcePixels = std::uint64_t(header.width) * std::uint64_t(header.height);
  // A progressive JPEG's decoder holds every coefficient: 2 bytes each, up
  // to 3 a pixel without chroma subsampling.
  std::uint64_t decoderBytes = header.progressive ? 6 * sourcePixels : 0;
  if (format.decoderMemory) decoderBytes += format.decoderMemory(header);
  // A decoder that reads the file itself holds what it reads of it, which
  // its own memory counts; the others are given the bytes.
  const std::uint64_t givenFile = format.decodeFile ? 0 : header.fileBytes;
  return givenFile + sourcePixels * std::uint64_t(format.decodedBytesPerPixel) + decoderBytes;
}

std::uint64_t EstimateWorkingMemory(const PicturePlan& plan, const PictureHeader& header,
                                    PictureFormat source, PictureFormat target,
                                    int resampleThreads) {
  const std::uint64_t sourcePixels = std::uint64_t(header.width) * std::uint64_t(header.height);
  const std::uint64_t sourceBytes =
      sourcePixels * std::uint64_t(InfoOf(source).decodedBytesPerPixel);
  const std::uint64_t loading = EstimateDecodingMemory(header, source);
  const StepMemory steps = plan.Memory({header.width, header.height, sourceBytes}, resampleThreads);
  const RasterSize& result = steps.result;
  const std::uint64_t encoding =
      result.bytes + InfoOf(target).encoderMemory(result.width, result.height);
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
         InfoOf(target).encoderMemory(width, height) + kFixedOverhead;
}

}  // namespace brisklume
