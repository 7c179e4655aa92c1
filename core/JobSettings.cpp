#include "core/JobSettings.h"

#include <cmath>
#include <type_traits>

#include "core/JobOptions.h"

namespace brisklume {

std::string ExtensionOf(TOutputFormat format) {
  if (format == TOutputFormat::SameAsOriginal) return {};
  return std::string(ChoiceOf(kOutputFormats, format).cliName);
}

template <typename Number>
bool NumberRange<Number>::Contains(Number value) const {
  if (!(value >= min && value <= max)) return false;
  if constexpr (std::is_floating_point_v<Number>)
    return std::fmod(value - min, step) == 0;
  else
    return (value - min) % step == 0;
}
template struct NumberRange<int>;
template struct NumberRange<double>;
template struct NumberRange<std::uint64_t>;

bool TurnsUpright(const TJobSettings& job) {
  return job.AutoOrient || job.Metadata == MetadataPolicy::None;
}

TJobSettings DefaultJobSettings() {
  TJobSettings settings;
  settings.ResizeMethod = TResizeMethod::Lanczos3;
  settings.JpegQuality = 80;
  settings.NewWidth = 1;
  settings.NewHeight = 1;
  settings.Percent = 100;
  settings.resizetype = TResizeMode::None;  // "Resize" starts unchecked
  settings.preset = "320x240";
  settings.keepRation = TAspectRule::None;
  settings.ShrinkOnly = false;
  settings.TargetExt = TOutputFormat::SameAsOriginal;
  settings.FileNameMask = "%n.%te";
  settings.WatermarkType = TWatermarkKind::None;
  // What the watermark starts with once it is switched on.
  settings.WatermarkAlpha = 200;
  settings.WatermarkPos = TWatermarkPosition::TopLeft;
  settings.RotateBackColor = clBlack;
  // Kept whether or not their effect is on.
  settings.AALevel = 80;
  settings.POLightnesLevel = 70;
  settings.POColorLevel = 30;
  return settings;
}

}  // namespace brisklume
