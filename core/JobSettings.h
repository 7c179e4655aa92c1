// The job description each worker receives: its share of the picture list
// and every option the user chose.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/JpegCodec.h"  // the quality range
#include "platform/FilterMatrix.h"
#include "platform/TextRenderer.h"

namespace brisklume {

// Resize modes of `resizetype`.
inline constexpr int kResizeNone = -1;
inline constexpr int kResizeManual = 0;
inline constexpr int kResizePercent = 1;
inline constexpr int kResizePreset = 2;

// Aspect rules of `keepRation`.
inline constexpr int kAspectNone = 0;
inline constexpr int kAspectByWidth = 1;   // width recomputed from the height
inline constexpr int kAspectByHeight = 2;  // height recomputed from the width

// Watermark kinds of `WatermarkType`.
inline constexpr int kWatermarkNone = -1;
inline constexpr int kWatermarkText = 0;
inline constexpr int kWatermarkImage = 1;

inline constexpr char kSameAsOriginal[] = "Same as original";
inline constexpr char kDefaultMask[] = "%n.%te";

// Ranges the option controls allow.
inline constexpr int kMaxManualWidth = 99999999;
inline constexpr int kMaxManualHeight = 9999999;
inline constexpr double kMinPercent = 1;
inline constexpr double kMaxPercent = 65535;
inline constexpr int kMaxAALevel = 100;
inline constexpr int kMaxSepiaDepth = 50;
inline constexpr int kMaxLightnessLevel = 255;
inline constexpr int kMaxColorLevel = 100;
inline constexpr double kMaxRotateAngle = 360;

// Field names and widths are those the option pages fill. A default-made
// record holds the initial values (numbers 0, texts empty); DefaultJobSettings
// gives the values of the option pages at start.
struct TJobSettings {
  std::vector<std::string> SourceImages;  // this worker's share, in list order
  std::uint8_t ResizeMethod = 0;          // index into KernelTable
  std::uint8_t WatermarkAlpha = 0;        // watermark opacity 0..255
  std::uint8_t JpegQuality = 0;           // 10..100
  std::int32_t NewWidth = 0;              // manual size
  std::int32_t NewHeight = 0;
  std::int32_t WatermarkPos = 0;          // cell 0..8 of the 3x3 placement grid
  double Percent = 0;                     // percent mode scale
  std::int32_t resizetype = 0;            // kResize*
  std::int32_t WatermarkType = 0;         // kWatermark*
  std::string WatermarkImageFile;
  // The picture of WatermarkImageFile, decoded once for the whole run and
  // shared read-only by every worker; when empty, each picture loads it.
  std::shared_ptr<const TBitmap> WatermarkImage;
  std::string preset;                     // "WxH", e.g. "320x240"
  std::string WatermarkText;
  // Shared read-only by every worker of a run.
  std::shared_ptr<const TFont> WatermarkTextFont;
  std::int32_t keepRation = 0;            // kAspect*
  std::string TargetExt;                  // "jpg", "bmp", "png", "gif" or "Same as original"
  std::string TargetPath;                 // empty: next to each source
  bool Grayscale = false;
  bool FlipVer = false;
  bool FlipHor = false;
  bool Invert = false;
  bool Antialiasing = false;
  bool Rotate = false;
  double RotateAngle = 0;                 // degrees clockwise, -360..360
  TColor RotateBackColor = clBlack;
  std::int32_t CounterStart = 0;          // next %c value
  std::string FileNameMask;
  std::int32_t SepiaDepth = 0;            // 1..50; 0: no sepia
  bool ApplyFilter = false;
  TFilterMatrix Filter{};
  std::int32_t AALevel = 0;               // 1..100
  bool PhotoOptimization = false;
  std::int32_t POLightnesLevel = 0;       // 0..255
  std::int32_t POColorLevel = 0;          // 0..100
  // Pictures (sources and results) larger than this are skipped.
  std::uint64_t MaxPixels = kDefaultMaxPixels;
};

TJobSettings DefaultJobSettings();

}  // namespace brisklume
