#include "core/JobSettings.h"

#include "imaging/Resample.h"

namespace brisklume {

TJobSettings DefaultJobSettings() {
  TJobSettings settings;
  settings.ResizeMethod = kDefaultResizeMethod;  // Lanczos 3
  settings.JpegQuality = 80;
  settings.NewWidth = 1;
  settings.NewHeight = 1;
  settings.Percent = 100;
  settings.resizetype = kResizeNone;  // "Resize" starts unchecked
  settings.preset = "320x240";
  settings.keepRation = kAspectNone;
  settings.TargetExt = kSameAsOriginal;
  settings.FileNameMask = kDefaultMask;
  settings.WatermarkType = kWatermarkNone;
  settings.RotateBackColor = clBlack;
  // Copied whether or not their effect is on.
  settings.AALevel = 80;
  settings.POLightnesLevel = 70;
  settings.POColorLevel = 30;
  return settings;
}

}  // namespace brisklume
