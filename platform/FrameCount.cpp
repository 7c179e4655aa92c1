/*
 * Counts the frames or pages of GIF, WebP and TIFF files with each format's library, answering 1
 * whenever the structure cannot be walked. CountFrames picks the counter by format and turns a
 * FileError into 1. The GIF counter streams the file through ReadFromFile, with its position in a
 * FileSource, so nothing past the counted records is read. The WebP counter reads the whole file
 * first.
 */
#include "platform/FrameCount.h"

#include <gif_lib.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/TiffHandles.h"

namespace brisklume {

namespace {

// giflib reads the file through this, piece by piece from its start.
struct FileSource {
  // The file must outlive the GIF handle that reads through this source.
  const ReadOnlyFile& file;
  std::uint64_t position = 0;
};

int ReadFromFile(GifFileType* gif, GifByteType* destination, int count) {
  auto* source = static_cast<FileSource*>(gif->UserData);
  if (count <= 0) return 0;
  const std::size_t got = source->file.ReadInto(
      source->position, std::span<std::uint8_t>(destination, std::size_t(count)));
  source->position += got;
  // Fewer bytes than asked happens only at the file's end; giflib treats that as a failed read.
  return int(got);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};

// Walks the records, passing over each image's compressed data undecoded.
int CountGifImages(const ReadOnlyFile& file) {
  FileSource source{file};
  int error = D_GIF_SUCCEEDED;
  const std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&source, ReadFromFile, &error));
  // A file giflib cannot open counts as one frame, like a still picture.
  if (!gif) return 1;
  int images = 0;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &type) != GIF_OK || type == TERMINATE_RECORD_TYPE) break;
    GifByteType* block = nullptr;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      if (DGifGetExtension(gif.get(), &code, &block) != GIF_OK) break;
      // The empty body steps through the sub-blocks until giflib sets `block` to null; a block
      // still set means a step failed.
      while (block && DGifGetExtensionNext(gif.get(), &block) == GIF_OK) {
      }
      if (block) break;
      continue;
    }
    // Any other record ends the count with what has been found so far.
    if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif.get()) != GIF_OK) break;
    int codeSize = 0;
    if (DGifGetCode(gif.get(), &codeSize, &block) != GIF_OK) break;
    while (block && DGifGetCodeNext(gif.get(), &block) == GIF_OK) {
    }
    if (block) break;
    // A file of 5000 images gives 1000, and the rest is not read.
    if (++images == kFrameCountCap) break;
  }
  // A file with no complete image still gives 1.
  return std::max(images, 1);
}

int CountWebpFrames(const ReadOnlyFile& file) {
  // WebPDemuxPartial accepts a file cut short and counts the frames present in it.
  const FileBytes bytes = file.Read(0, file.size());
  const WebPData data{bytes.data(), bytes.size()};
  WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
  const std::unique_ptr<WebPDemuxer, decltype(&WebPDemuxDelete)> demuxer(
      WebPDemuxPartial(&data, &state), &WebPDemuxDelete);
  if (!demuxer) return 1;
  const int frames = int(WebPDemuxGetI(demuxer.get(), WEBP_FF_FRAME_COUNT));
  return std::clamp(frames, 1, kFrameCountCap);
}

int CountTiffPages(const ReadOnlyFile& file) {
  const TiffInput input(file, "r", std::uint64_t(1) << 26);
  TIFF* tiff = input.handle();
  if (!tiff) return 1;
  int pages = 1;
  while (pages < kFrameCountCap && TIFFReadDirectory(tiff)) ++pages;
  return pages;
}

}  // namespace

int CountFrames(const ReadOnlyFile& file, PictureFormat format) {
  try {
    switch (format) {
      case PictureFormat::Gif:
        return CountGifImages(file);
      case PictureFormat::Webp:
        return CountWebpFrames(file);
      case PictureFormat::Tiff:
        return CountTiffPages(file);
      default:
        return 1;
    }
  } catch (const FileError&) {
    // A read failure answers 1, not the partial count.
    return 1;
  }
}

}  // namespace brisklume
