// The job: every option the user chose for the pictures of a run. One job
// is shared read-only by every worker; a worker's share of the list and its
// naming state are its own (see PicturePipeline.h).
//
// The option kinds are typed here; what each option is called on the
// command line and in the window, and the range it takes, is in
// JobOptions.h; the values at start are DefaultJobSettings()'s.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Bitmap.h"
#include "platform/FilterMatrix.h"
#include "platform/JpegCodec.h"
#include "platform/TextRenderer.h"

namespace brisklume {

// The values match the positions of the window's choices (radio buttons,
// lists), which is how the window maps them.
enum class TResizeMode : std::int32_t { None = -1, Manual = 0, Percent = 1, Preset = 2 };

// The resampling filter: an index into the resampler's KernelTable.
enum class TResizeMethod : std::uint8_t {
  Box = 0,
  Triangle = 1,
  Hermite = 2,
  Bell = 3,
  BSpline = 4,
  Lanczos3 = 5,
  Mitchell = 6,
};

// Applied after the size is chosen.
enum class TAspectRule : std::int32_t {
  None = 0,
  ByWidth = 1,   // the width is recomputed from the height
  ByHeight = 2,  // the height is recomputed from the width
};

// The format results are saved in; SameAsOriginal keeps each source's.
// Value k saves in the format of row k - 1 of the format table
// (OutputFormatChoices in JobOptions.h); the formats named here are those the
// window listed first, for the code that names one. A format added to the
// table is a choice without a name here.
enum class TOutputFormat : std::uint8_t {
  SameAsOriginal = 0,
  Jpg = 1,
  Bmp = 2,
  Png = 3,
  Gif = 4,
  Webp = 5,
  Avif = 6,
  Heic = 7,
  Tiff = 8,
  Jxl = 9,
};

enum class TWatermarkKind : std::int32_t { None = -1, Text = 0, Image = 1 };

// What a result keeps of what its source carries besides its pixels. The
// colour profile stays under every policy, so colours stay right.
enum class MetadataPolicy : std::uint8_t {
  All = 0,    // EXIF, XMP and IPTC as they were (corrected where the result differs)
  NoGps = 1,  // all but the location the camera recorded: EXIF GPS and XMP exif:GPS*
  None = 2,   // no EXIF, XMP or IPTC
};

// What becomes of an Ultra HDR photo's gain map.
enum class HdrMode : std::uint8_t {
  Keep = 0,  // remade for the result where it can hold one and still tells the truth
  Drop = 1,  // every result SDR
};

// A cell of the 3x3 placement grid, row * 3 + column.
enum class TWatermarkPosition : std::int32_t {
  TopLeft = 0,
  Top = 1,
  TopRight = 2,
  Left = 3,
  Center = 4,
  Right = 5,
  BottomLeft = 6,
  Bottom = 7,
  BottomRight = 8,
};

// The extension a format is saved with ("jpg"), without its dot; empty for
// SameAsOriginal.
std::string ExtensionOf(TOutputFormat format);

// Field names are those the option pages and the language files know. A
// default-made record holds the initial values (numbers 0, texts empty,
// every option off); DefaultJobSettings gives the values the option pages
// start with.
struct TJobSettings {
  TResizeMethod ResizeMethod = TResizeMethod::Box;
  std::uint8_t WatermarkAlpha = 0;  // watermark opacity 0..255
  std::uint8_t JpegQuality = 0;
  std::int32_t NewWidth = 0;  // manual size
  std::int32_t NewHeight = 0;
  TWatermarkPosition WatermarkPos = TWatermarkPosition::TopLeft;
  double Percent = 0;  // percent mode scale
  TResizeMode resizetype = TResizeMode::None;
  TWatermarkKind WatermarkType = TWatermarkKind::None;
  std::string WatermarkImageFile;
  // The picture of WatermarkImageFile, decoded once for the whole run when
  // it is checked (CheckBatch); when empty, each picture loads it.
  std::shared_ptr<const TBitmap> WatermarkImage;
  std::string preset;  // "WxH", e.g. "320x240"
  std::string WatermarkText;
  std::shared_ptr<const TFont> WatermarkTextFont;
  TAspectRule keepRation = TAspectRule::None;
  // A resize that would make either side larger leaves the picture's size.
  bool ShrinkOnly = false;
  TOutputFormat TargetExt = TOutputFormat::SameAsOriginal;
  bool Grayscale = false;
  bool FlipVer = false;
  bool FlipHor = false;
  bool Invert = false;
  bool Antialiasing = false;
  bool Rotate = false;
  double RotateAngle = 0;  // degrees clockwise
  TColor RotateBackColor = clBlack;
  std::string FileNameMask;
  std::int32_t SepiaDepth = 0;  // 0: no sepia
  bool ApplyFilter = false;
  TFilterMatrix Filter{};
  std::int32_t AALevel = 0;
  bool PhotoOptimization = false;
  std::int32_t POLightnesLevel = 0;
  std::int32_t POColorLevel = 0;
  // Pictures (sources and results) larger than this are skipped.
  std::uint64_t MaxPixels = kDefaultMaxPixels;
  // Each picture is first turned upright by its EXIF Orientation, which the
  // result then records as 1.
  bool AutoOrient = false;
  // PNG and GIF results get a transparent colour only from a source that
  // declares transparency, and a source's alpha stays alpha.
  bool Opaque = false;
  MetadataPolicy Metadata = MetadataPolicy::All;
  // Each result is given its source's modification and access times.
  bool KeepDates = false;
  // A JPEG picture that the job leaves as it is goes into its JPEG XL
  // result without loss: its coefficients recoded, its file rebuildable
  // byte for byte (see RecompressJpegAsJxl).
  bool JxlLosslessJpeg = false;
  // JPEG results get optimized Huffman tables (--optimize) and progressive
  // scans (--progressive): smaller files that decode to the same pixels.
  bool JpegOptimize = false;
  bool JpegProgressive = false;
  // Each result at most this many bytes (--target-size), at the highest
  // quality up to JpegQuality that fits, then with fewer pixels; 0: off.
  // Only for formats with a quality setting.
  std::uint64_t TargetSize = 0;
  // A picture shrunk much is decoded at a reduced size first and resampled
  // from there (core/ShrinkOnLoad.h): faster, close to the exact result.
  bool FastShrink = false;
  HdrMode Hdr = HdrMode::Keep;
};

// Whether the job turns each picture upright by its EXIF orientation before
// anything else: asked for, or because the result keeps no EXIF that could
// say how to turn it.
bool TurnsUpright(const TJobSettings& job);

// How the job's JPEG results are coded.
JpegCoding JpegCodingOf(const TJobSettings& job);

// The one place the options' values at start live.
TJobSettings DefaultJobSettings();

}  // namespace brisklume
