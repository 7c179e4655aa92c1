#include "imaging/Watermark.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace brisklume {

namespace {

constexpr TColor kAlmostBlack = 1;  // red 1: never equal to a white background
constexpr int kExtraTextColumns = 32;
constexpr std::int32_t kWatermarkRadius = 3;
constexpr std::int32_t kWatermarkShift = 3;
constexpr std::int32_t kMaxRadius = 127;  // beyond it 65536 div N is 0
constexpr std::int32_t kMeanOnlyShift = 7;

// 255^2, not 65536: both the copy threshold and the complement weight use it,
// so a blended pixel's two weights add up to 65025/65536 of full strength.
constexpr std::uint32_t kFullWeight = 65025;

int ClampIndex(std::int64_t index, int size) {
  return int(std::clamp<std::int64_t>(index, 0, size - 1));
}

void RequireBits32(const TBitmap& bitmap, const char* role) {
  if (bitmap.pixelFormat() != pf32bit)
    throw WatermarkError(std::string("The watermark blend needs a 32-bit ") + role + " raster");
}

// ---- Picture watermarks ------------------------------------------------

// A picture without an alpha channel covers fully wherever it is.
void SetFullCoverage(TBitmap& bitmap) {
  bitmap.setPixelFormat(pf32bit);
  for (int y = 0; y < bitmap.height(); ++y) {
    std::uint8_t* p = bitmap.scanLine(y);
    for (int x = 0; x < bitmap.width(); ++x, p += 4) p[3] = 255;
  }
}

// Our PNG decoder delivers straight (unassociated) colours; the blend mixes
// in a watermark colour weighted by its alpha, which wants the colours
// composed over black, round(c * a / 255). The alpha stays the coverage.
// The denominator 255 is odd, so the rounding never meets a half.
void ComposeOverBlack(TBitmap& bitmap) {
  for (int y = 0; y < bitmap.height(); ++y) {
    std::uint8_t* p = bitmap.scanLine(y);
    for (int x = 0; x < bitmap.width(); ++x, p += 4)
      for (int c = 0; c < 3; ++c) p[c] = std::uint8_t((p[c] * p[3] + 127) / 255);
  }
}

// ---- The blend ---------------------------------------------------------

// F on the 0..65535 scale for every coverage byte at one opacity, computed in
// the written order: the order fixes how the products round.
std::array<std::uint32_t, 256> BlendWeights(std::uint8_t Alpha) {
  std::array<std::uint32_t, 256> weights{};
  const long double strength = (static_cast<long double>(Alpha) / 255.0L) * 65535.0L;
  for (int a = 0; a < 256; ++a)
    weights[a] =
        std::uint32_t(std::nearbyint(strength * ((static_cast<long double>(a) + 1.0L) / 256.0L)));
  return weights;
}

// J = F shl Shift, at most 65535. A negative shift counts as no shift.
std::uint32_t SofteningWeight(std::uint32_t F, std::int32_t Shift) {
  const std::uint64_t shifted = std::uint64_t(F) << std::clamp(Shift, 0, 16);
  return std::uint32_t(std::min<std::uint64_t>(shifted, 65535));
}

// Where the source rows and columns land inside the destination.
struct TVisibleSpan {
  int first = 0;  // first source index that lands inside
  int last = 0;   // one past the last
};

TVisibleSpan VisibleSpan(int sourceSize, std::int32_t origin, int destinationSize) {
  const std::int64_t first =
      std::min<std::int64_t>(std::max<std::int64_t>(0, -std::int64_t(origin)), sourceSize);
  const std::int64_t last =
      std::min<std::int64_t>(sourceSize, std::int64_t(destinationSize) - origin);
  return {int(first), int(std::max(first, last))};
}

// The 7x7 (generally (2r + 1)^2) windows of one destination row. Instead of
// reading every window afresh it keeps, per column, the channel sums over the
// window's 2r + 1 rows (clamped at the top and bottom edges), computed once
// per row from the destination as it is then, so rows blended before count
// with their new values. A pixel that changes within the row corrects its
// column sum at once, so the windows after it see its new value too: the
// sums stay exactly those of reading each window through ClampedPixel.
class TBlendWindow {
 public:
  TBlendWindow(TBitmap& destination, std::int32_t radius, int firstColumn, int lastColumn)
      : destination_(destination),
        radius_(std::max(radius, 0)),
        firstColumn_(firstColumn),
        lowColumn_(ClampIndex(std::int64_t(firstColumn) - radius_, destination.width())),
        highColumn_(ClampIndex(std::int64_t(lastColumn) - 1 + radius_, destination.width()) + 1),
        columnSums_(std::size_t(highColumn_ - lowColumn_)) {
    for (std::int64_t x = std::int64_t(firstColumn) - radius_; x < lastColumn + radius_; ++x)
      windowColumns_.push_back(ClampIndex(x, destination.width()) - lowColumn_);
  }

  void moveTo(int destinationRow) {
    repeats_ = 0;
    std::fill(columnSums_.begin(), columnSums_.end(), TSums{});
    for (int k = -radius_; k <= radius_; ++k) {
      const int y = ClampIndex(std::int64_t(destinationRow) + k, destination_.height());
      repeats_ += y == destinationRow;
      addRow(destination_.scanLine(y));
    }
  }

  // Channel sums over the window centred on `destinationColumn`.
  std::array<std::uint32_t, 3> sums(int destinationColumn) const {
    std::array<std::uint32_t, 3> sum{};
    const int* columns = windowColumns_.data() + (destinationColumn - firstColumn_);
    for (int j = 0; j <= 2 * radius_; ++j) {
      const TSums& column = columnSums_[columns[j]];
      sum[0] += column[0];
      sum[1] += column[1];
      sum[2] += column[2];
    }
    return sum;
  }

  // Call after a pixel of the current row changed from `before`.
  void changed(int destinationColumn, const std::uint8_t* before, const std::uint8_t* after) {
    if (destinationColumn < lowColumn_ || destinationColumn >= highColumn_) return;
    TSums& column = columnSums_[destinationColumn - lowColumn_];
    for (int c = 0; c < 3; ++c)
      column[c] += (std::uint32_t(after[c]) - before[c]) * repeats_;  // modulo 2^32: exact
  }

 private:
  using TSums = std::array<std::uint32_t, 3>;

  void addRow(const std::uint8_t* row) {
    const std::uint8_t* p = row + std::size_t(lowColumn_) * 4;
    for (TSums& column : columnSums_) {
      column[0] += p[0];
      column[1] += p[1];
      column[2] += p[2];
      p += 4;
    }
  }

  TBitmap& destination_;
  int radius_;
  int firstColumn_;
  int lowColumn_;              // first destination column any window touches
  int highColumn_;             // one past the last
  std::uint32_t repeats_ = 0;  // how often the current row is in its own window
  std::vector<TSums> columnSums_;
  std::vector<int> windowColumns_;  // clamped column of every window cell, as an index
};

struct TBlendParameters {
  std::int32_t radius = 0;
  std::int32_t shift = 0;
  std::uint32_t reciprocal = 0;  // Q = 65536 div (2r + 1)^2
};

// Mixes one watermark pixel of weight 0 < F < 65025 into a destination pixel:
// first the destination softens towards its window mean, then the watermark
// colour is mixed in.
void BlendPixel(std::uint8_t* d, const std::uint8_t* w, std::uint32_t F,
                const TBlendParameters& parameters, const TBlendWindow& window, int column) {
  std::array<std::uint32_t, 3> softened{d[0], d[1], d[2]};
  if (parameters.radius > 0) {
    const std::array<std::uint32_t, 3> sum = window.sums(column);
    const std::uint32_t J = SofteningWeight(F, parameters.shift);
    const std::uint32_t K = 65535 - J;
    for (int c = 0; c < 3; ++c) {
      const std::uint32_t M = (sum[c] * parameters.reciprocal) >> 16;
      softened[c] = parameters.shift >= kMeanOnlyShift
                        ? M
                        : ((M * J) >> 16) + ((std::uint32_t(d[c]) * K) >> 16);
    }
  }
  for (int c = 0; c < 3; ++c)
    d[c] =
        std::uint8_t(((softened[c] * (kFullWeight - F)) >> 16) + ((std::uint32_t(w[c]) * F) >> 16));
}

}  // namespace

// ---- Colours and coverage ------------------------------------------------

TColor ContrastColor(TColor Color) {
  const int luminance = 2 * RedOf(Color) + 5 * GreenOf(Color) + BlueOf(Color);
  return luminance >= 1024 ? kAlmostBlack : clWhite;
}

long double ColorDistance(TColor Color1, TColor Color2) {
  const int dr = int(RedOf(Color1)) - RedOf(Color2);
  const int dg = int(GreenOf(Color1)) - GreenOf(Color2);
  const int db = int(BlueOf(Color1)) - BlueOf(Color2);
  const int S = dr * dr + dg * dg + db * db;
  return static_cast<long double>(S) / 195075.0L;  // 3 * 255^2
}

std::uint8_t TextCoverage(TColor Pixel, TColor Background) {
  return std::uint8_t(std::nearbyint(ColorDistance(Pixel, Background) * 255.0L));
}

void SetTextCoverage(TBitmap& Watermark, TColor Background) {
  Watermark.setPixelFormat(pf32bit);
  for (int y = 0; y < Watermark.height(); ++y) {
    std::uint8_t* p = Watermark.scanLine(y);
    for (int x = 0; x < Watermark.width(); ++x, p += 4)
      p[3] = TextCoverage(RGBColor(p[2], p[1], p[0]), Background);
  }
}

// ---- Building the watermark ------------------------------------------------

TBitmap MakeTextWatermark(const std::string& text, const TFont& font, std::uint64_t maxPixels) {
  TBitmap watermark(0, 0, pf32bit);
  const TColor background = ContrastColor(font.color);
  watermark.setBrushColor(background);
  const TTextRenderer renderer(font);
  const TTextExtent extent = renderer.measure(text);
  if (std::uint64_t(std::max(extent.width + kExtraTextColumns, 0)) *
          std::uint64_t(std::max(extent.height, 0)) >
      maxPixels)
    throw std::length_error(
        "Watermark text too large: " + std::to_string(extent.width + kExtraTextColumns) + "x" +
        std::to_string(extent.height) + " pixels");
  watermark.setSize(extent.width + kExtraTextColumns, extent.height);
  watermark.fill(background);
  renderer.draw(watermark, text, background);
  SetTextCoverage(watermark, background);
  return watermark;
}

TBitmap ImageWatermark(TPicture picture) {
  TBitmap raster = std::move(picture.bitmap);
  // Only a format with a real alpha channel gives coverage; the fourth byte
  // of any other 32-bit picture (a BMP's) is not trusted.
  if (picture.alpha && raster.pixelFormat() == pf32bit)
    ComposeOverBlack(raster);
  else
    SetFullCoverage(raster);
  return raster;
}

// ---- Placing and blending ----------------------------------------------------

namespace {

// Half a size difference. Rounded down, not toward zero, so an odd difference
// puts the spare pixel on the same side whether the watermark fits (one more
// column of gap on the right) or overhangs (one more column cut on the left).
int HalfRoundedDown(int difference) {
  return difference >= 0 ? difference / 2 : -((1 - difference) / 2);
}

}  // namespace

TPoint WatermarkOrigin(int WatermarkPos, const TBitmap& Destination, const TBitmap& Watermark) {
  if (WatermarkPos < 0 || WatermarkPos > 8) return {0, 0};
  const int dx = Destination.width() - Watermark.width();
  const int dy = Destination.height() - Watermark.height();
  const int columns[3] = {0, HalfRoundedDown(dx), dx};
  const int rows[3] = {0, HalfRoundedDown(dy), dy};
  return {columns[WatermarkPos % 3], rows[WatermarkPos / 3]};
}

TBitmap DrawWatermark(TBitmap picture, const WatermarkOptions& options) {
  picture.setPixelFormat(pf32bit);
  BlendBitmap(options.watermark, picture, options.origin.X, options.origin.Y, options.opacity,
              kWatermarkRadius, kWatermarkShift);
  return picture;
}

void BlendBitmap(const TBitmap& Source, TBitmap& Destination, std::int32_t X, std::int32_t Y,
                 std::uint8_t Alpha, std::int32_t Radius, std::int32_t Shift) {
  if (Source.empty() || Destination.empty()) return;
  RequireBits32(Source, "watermark");
  RequireBits32(Destination, "destination");
  if (Radius > kMaxRadius)
    throw WatermarkError("Blend radius " + std::to_string(Radius) + " is above " +
                         std::to_string(kMaxRadius));

  const TVisibleSpan rows = VisibleSpan(Source.height(), Y, Destination.height());
  const TVisibleSpan columns = VisibleSpan(Source.width(), X, Destination.width());
  if (rows.first == rows.last || columns.first == columns.last) return;

  const std::array<std::uint32_t, 256> weights = BlendWeights(Alpha);
  const std::int32_t side = 2 * std::max(Radius, 0) + 1;
  const TBlendParameters parameters{Radius, Shift, std::uint32_t(65536 / (side * side))};
  TBlendWindow window(Destination, Radius, X + columns.first, X + columns.last);

  for (int v = rows.first; v < rows.last; ++v) {
    const int Dy = Y + v;
    window.moveTo(Dy);
    const std::uint8_t* w = Source.scanLine(v) + std::size_t(columns.first) * 4;
    std::uint8_t* d = Destination.scanLine(Dy) + std::size_t(X + columns.first) * 4;
    for (int u = columns.first; u < columns.last; ++u, w += 4, d += 4) {
      const std::uint32_t F = weights[w[3]];
      if (F == 0) continue;
      const std::uint8_t before[3] = {d[0], d[1], d[2]};
      if (F >= kFullWeight) {
        d[0] = w[0];
        d[1] = w[1];
        d[2] = w[2];
      } else {
        BlendPixel(d, w, F, parameters, window, X + u);
      }
      window.changed(X + u, before, d);
    }
  }
}

TPixel32 ClampedPixel(const TBitmap& Bitmap, int X, int Y) {
  if (Bitmap.empty()) throw WatermarkError("No pixel to read in an empty raster");
  const std::uint8_t* p = Bitmap.scanLine(ClampIndex(Y, Bitmap.height())) +
                          std::size_t(ClampIndex(X, Bitmap.width())) * Bitmap.bytesPerPixel();
  return {p[0], p[1], p[2], Bitmap.pixelFormat() == pf32bit ? p[3] : std::uint8_t(255)};
}

}  // namespace brisklume
