// Measures how like a reference picture a result looks: the mean SSIM of
// their luma (BT.601 Y), over 8x8 windows stepped by 4 pixels. Measurement
// code for calibrating the formats' quality settings (bench/format_quality.sh),
// not a test. Both files are read by the program's own decoders.
//
//   brisklume_ssim REFERENCE RESULT...   one line per result: SSIM bytes path
//   brisklume_ssim --encode jpg|webp|avif|heic Q REFERENCE...
//       each reference encoded in memory at the encoder's own quality Q (no
//       mapping of the setting): SSIM bytes milliseconds path, and the totals
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/HeifCodec.h"
#include "platform/JpegCodec.h"
#include "platform/Picture.h"
#include "platform/WebpCodec.h"

namespace {

using namespace brisklume;

// Luma in row-major order with the weights 0.299, 0.587 and 0.114; they sum to 1, so white gives
// 255 and black 0.
std::vector<double> LumaOf(const TBitmap& bitmap) {
  std::vector<double> luma(std::size_t(bitmap.width()) * std::size_t(bitmap.height()));
  for (int y = 0; y < bitmap.height(); ++y)
    for (int x = 0; x < bitmap.width(); ++x) {
      const TColor c = bitmap.pixel(x, y);
      luma[std::size_t(y) * std::size_t(bitmap.width()) + std::size_t(x)] =
          0.299 * RedOf(c) + 0.587 * GreenOf(c) + 0.114 * BlueOf(c);
    }
  return luma;
}

// Both luma arrays are indexed by the reference's width, so the result must have the reference's
// size. Windows of 8 step by 4 and so overlap by half: 4032x3024 gives (4032 - 8) / 4 + 1 = 1007
// columns by 755 rows of windows.
double Ssim(const TBitmap& reference, const TBitmap& result) {
  const int w = reference.width(), h = reference.height();
  const std::vector<double> a = LumaOf(reference), b = LumaOf(result);
  // The stabilizing constants for a 255 range: c1 = 2.55² = 6.5025 and c2 = 7.65² = 58.5225; they
  // keep the ratio finite in flat black windows.
  constexpr double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
  constexpr int kWindow = 8, kStep = 4;
  double sum = 0;
  long windows = 0;
  for (int top = 0; top + kWindow <= h; top += kStep)
    for (int left = 0; left + kWindow <= w; left += kStep) {
      double ma = 0, mb = 0, vaa = 0, vbb = 0, vab = 0;
      for (int y = top; y < top + kWindow; ++y)
        for (int x = left; x < left + kWindow; ++x) {
          const std::size_t i = std::size_t(y) * std::size_t(w) + std::size_t(x);
          ma += a[i];
          mb += b[i];
          vaa += a[i] * a[i];
          vbb += b[i] * b[i];
          vab += a[i] * b[i];
        }
      const double n = kWindow * kWindow;
      ma /= n;
      mb /= n;
      // Population variances and covariance from the sums, mean of squares minus square of means,
      // over n = 64.
      vaa = vaa / n - ma * ma;
      vbb = vbb / n - mb * mb;
      vab = vab / n - ma * mb;
      // Identical windows give exactly 1, each numerator factor then equalling its denominator
      // factor.
      sum += ((2 * ma * mb + c1) * (2 * vab + c2)) /
             ((ma * ma + mb * mb + c1) * (vaa + vbb + c2));
      ++windows;
    }
  // A picture smaller than one window has no windows and counts as identical.
  return windows ? sum / double(windows) : 1.0;
}

// Each encoder at its own quality scale; an unknown format throws, which main reports with exit
// code 1.
std::vector<std::uint8_t> EncodeRaw(const std::string& format, const TBitmap& picture, int q) {
  if (format == "jpg") return EncodeJpeg(picture, q);
  if (format == "webp") return EncodeWebp(picture, q, {}, false);
  if (format == "avif") return EncodeHeif(picture, HeifCodec::Av1, q);
  if (format == "heic") return EncodeHeif(picture, HeifCodec::Hevc, q);
  throw std::invalid_argument("no such format: " + format);
}

// Only the encode is timed, not the load or the decode back; the total line averages SSIM over
// count and sums bytes and milliseconds.
int EncodeEach(const std::string& format, int quality, int count, char** files) {
  double ssimSum = 0, milliseconds = 0;
  unsigned long long bytes = 0;
  for (int i = 0; i < count; ++i) {
    const TBitmap reference = LoadPicture(files[i]).bitmap;
    const auto started = std::chrono::steady_clock::now();
    const std::vector<std::uint8_t> file = EncodeRaw(format, reference, quality);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    // The result's format is recognised from its bytes, so it is decoded as any loaded picture
    // would be.
    const TBitmap back = DecodePicture(file, *FormatOfContent(file)).bitmap;
    const double ssim = Ssim(reference, back);
    std::printf("%.5f %zu %.0f %s\n", ssim, file.size(), ms, files[i]);
    ssimSum += ssim;
    bytes += file.size();
    milliseconds += ms;
  }
  std::printf("total %s q%d: ssim %.5f bytes %llu ms %.0f\n", format.c_str(), quality,
              ssimSum / count, bytes, milliseconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The --encode mode needs a format, a quality and at least one reference; atoi makes a
  // non-numeric quality 0.
  if (argc >= 5 && std::string(argv[1]) == "--encode") try {
      return EncodeEach(argv[2], std::atoi(argv[3]), argc - 4, argv + 4);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
  // Otherwise a reference and at least one result: exit code 2 for usage, 1 for any failure.
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s REFERENCE RESULT...\n", argv[0]);
    return 2;
  }
  try {
    const TBitmap reference = LoadPicture(argv[1]).bitmap;
    for (int i = 2; i < argc; ++i) {
      const TBitmap result = LoadPicture(argv[i]).bitmap;
      // Checked first because Ssim reads both pictures with the reference's width and height.
      if (result.width() != reference.width() || result.height() != reference.height()) {
        std::fprintf(stderr, "%s: not the reference's size\n", argv[i]);
        return 1;
      }
      // The size printed is the file's on disk, where --encode mode prints the in-memory byte
      // count.
      std::printf("%.5f %llu %s\n", Ssim(reference, result),
                  static_cast<unsigned long long>(std::filesystem::file_size(argv[i])), argv[i]);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
