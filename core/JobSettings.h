// The job description each worker receives: its share of the picture list
// and every option the user chose.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

inline constexpr char kSameAsOriginal[] = "Same as original";
inline constexpr char kDefaultMask[] = "%n.%te";

// Ranges the option controls allow.
inline constexpr int kMaxManualWidth = 99999999;
inline constexpr int kMaxManualHeight = 9999999;
inline constexpr double kMinPercent = 1;
inline constexpr double kMaxPercent = 65535;

// Field names and widths are those the option pages fill. A default-made
// record holds the initial values (numbers 0, texts empty); DefaultJobSettings
// gives the values of the option pages at start.
struct TJobSettings {
  std::vector<std::string> SourceImages;  // this worker's share, in list order
  std::uint8_t ResizeMethod = 0;          // index into KernelTable
  std::uint8_t JpegQuality = 0;           // 10..100
  std::int32_t NewWidth = 0;              // manual size
  std::int32_t NewHeight = 0;
  double Percent = 0;                     // percent mode scale
  std::int32_t resizetype = 0;            // kResize*
  std::string preset;                     // "WxH", e.g. "320x240"
  std::int32_t keepRation = 0;            // kAspect*
  std::string TargetExt;                  // "jpg", "bmp", "png", "gif" or "Same as original"
  std::string TargetPath;                 // empty: next to each source
  std::int32_t CounterStart = 0;          // next %c value
  std::string FileNameMask;
};

TJobSettings DefaultJobSettings();

}  // namespace brisklume
