// The picture formats, one row each: everything the program knows of a
// format is in its row or in its codec, which the row reaches. Every list
// of formats (extensions, the loader's and the encoder's choice, what a
// result can hold, the ZIP's stored entries, the file dialogs' filters, the
// target formats a job offers, the memory a picture takes) is derived from
// this table. A new format is its codec and one row here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/FileReading.h"
#include "platform/JpegCodec.h"
#include "platform/Picture.h"
#include "platform/PictureHeader.h"
#include "platform/PictureMetadata.h"

namespace brisklume {

// What an encoder is asked for besides the raster.
struct EncodeRequest {
  int quality = 90;  // 10..100, for the lossy formats
  const PictureMetadata& metadata;
  // A pf32bit raster keeps its alpha (formats that hold alpha); otherwise
  // the result is opaque but for a format's single transparent colour.
  bool keepAlpha = false;
  // For a row writer, which sees no raster: the result gets a single
  // transparent colour, told when it is finished (formats that have one).
  bool transparent = false;
  // How a JPEG result's data is coded (smaller files, the same pixels).
  JpegCoding jpegCoding{};
};

// An encoder that takes the result's rows as they are made, top to bottom.
class PictureRowWriter {
 public:
  virtual ~PictureRowWriter() = default;
  // The next `count` rows, `stride` bytes apart, in the pixel format the
  // writer was made for.
  virtual void WriteRows(const std::uint8_t* rows, std::size_t stride, int count) = 0;
  // Once every row has been written: the file's bytes. `transparentColour`
  // is the single transparent colour, for a format that has one and a
  // request that asked for it.
  virtual std::vector<std::uint8_t> Finish(TColor transparentColour) = 0;
};

struct PictureFormatInfo {
  PictureFormat format;
  // Lower case, without the dot; results are saved with the first.
  std::vector<std::string_view> extensions;
  // The name of the file dialogs' filter that lists it; formats with the
  // same name share one filter.
  std::string_view filterName;

  // ---- Reading
  // Whether a file's first bytes are this format's signature.
  bool (*hasSignature)(std::span<const std::uint8_t> head);
  // Its size from its header, read in small pieces; null when the format
  // keeps its size where only its decoder finds it. Sets `fileBytes` to
  // what a decoder of that size may need at most.
  std::optional<PictureHeader> (*readHeader)(const ReadOnlyFile& file);
  // The picture from the file's bytes.
  TPicture (*decode)(std::span<const std::uint8_t> file, std::uint64_t maxPixels);
  // The picture read from the file itself, only what its size needs, for
  // a format that keeps its size where only its decoder finds it; null:
  // the decoder is given the bytes readHeader bounds.
  TPicture (*decodeFile)(const ReadOnlyFile& file, std::uint64_t maxPixels);
  // Bytes a pixel takes in the decoded raster: 3 for a format without
  // alpha, else 4.
  int decodedBytesPerPixel;
  // The decoder's own memory besides the raster, for a picture of the
  // header's size and storage, and besides the file when it is given the
  // file's bytes (a decoder that reads the file itself counts what it
  // holds of it); null: little beside its rows.
  std::uint64_t (*decoderMemory)(const PictureHeader& header);
  // The single transparent colour a source of the format declares, fixed
  // on its raster; null: the raster keeps answering its bottom-left pixel.
  void (*fixTransparentColour)(const TPicture& picture, TBitmap& raster);

  // ---- Writing
  std::vector<std::uint8_t> (*encode)(const TBitmap& picture, const EncodeRequest& request);
  // An encoder of rows as they are made, for a width x height result of
  // `rows` pixels; null when the format has none, or when this request
  // must go the whole way (which then says what is wrong with it).
  std::unique_ptr<PictureRowWriter> (*rowWriter)(int width, int height, TPixelFormat rows,
                                                 const EncodeRequest& request);
  // The encoder's memory besides the raster, for a width x height result.
  std::uint64_t (*encoderMemory)(int width, int height);

  // ---- What a result holds
  bool keepsAlpha;       // a source's alpha stays alpha (no single transparent colour)
  bool holdsIcc;         // a colour profile; the others are taken as sRGB
  bool holdsExif;        // the EXIF block
  bool holdsXmp;         // the XMP packet (a JPEG's extended XMP with it)
  bool holdsIptc;        // the IPTC record, as Photoshop image resources
  bool turnedByViewers;  // viewers turn it by its EXIF orientation
  bool storedInZip;      // packed as it is: Deflate gains nothing on it

  // ---- The quality setting
  // Lossy, with a quality setting (10..100) that trades bytes for fidelity:
  // a target file size is met by lowering it, then by fewer pixels.
  bool takesQuality;
  // The encoder's own quality for the job's setting, so that one setting
  // gives about the same look in every format; null: the setting as it is.
  int (*encoderQuality)(int setting);
  // ---- Shrinking on load
  // The picture decoded smaller than it is stored, no smaller than `least`
  // allows (Picture.h: DecodeReducedInput); null, or empty, when the format
  // has no reduced decode or this picture cannot take one.
  std::optional<ReducedPicture> (*decodeReduced)(std::span<const std::uint8_t> file,
                                                 std::uint64_t maxPixels,
                                                 const ReducedSizeRule& least);
  bool holdsGainMap;     // an Ultra HDR gain map behind the picture (JPEG)
  // decodeReduced for a format whose decoder reads the file itself (HEIF:
  // an embedded thumbnail large enough).
  std::optional<ReducedPicture> (*decodeFileReduced)(const ReadOnlyFile& file,
                                                     std::uint64_t maxPixels,
                                                     const ReducedSizeRule& least);
};

// Every format, in the order the jobs offer them as targets.
std::span<const PictureFormatInfo> PictureFormats();
const PictureFormatInfo& InfoOf(PictureFormat format);

}  // namespace brisklume
