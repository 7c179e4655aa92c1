// The working raster: 24-bit (B,G,R) or 32-bit (B,G,R,A) pixels, rows top-down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace brisklume {

// A colour laid out as 0x00BBGGRR: red in the low byte.
using TColor = std::uint32_t;

constexpr TColor RGBColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return TColor(r) | (TColor(g) << 8) | (TColor(b) << 16);
}
constexpr std::uint8_t RedOf(TColor c) { return std::uint8_t(c & 0xFF); }
constexpr std::uint8_t GreenOf(TColor c) { return std::uint8_t((c >> 8) & 0xFF); }
constexpr std::uint8_t BlueOf(TColor c) { return std::uint8_t((c >> 16) & 0xFF); }

constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;

enum class TPixelFormat { pf24bit, pf32bit };
constexpr TPixelFormat pf24bit = TPixelFormat::pf24bit;
constexpr TPixelFormat pf32bit = TPixelFormat::pf32bit;

// "Auto" answers the colour of the bottom-left pixel at the moment of asking;
// "Fixed" answers the colour set last.
enum class TTransparentMode { Auto, Fixed };

// Decoders refuse a picture whose header promises more pixels than a limit,
// before allocating, so that a lying header cannot exhaust memory. This is
// the limit unless the user sets another.
constexpr std::uint64_t kDefaultMaxPixels = 268435456;  // 16384 x 16384
// No raster is ever larger than this, whatever the limit (8 GiB at 32 bits).
constexpr std::uint64_t kMaxRasterPixels = std::uint64_t(1) << 31;

// Memory for pixels. Blocks of kHugePageBytes and more are mapped on
// 2 MiB boundaries and marked for transparent huge pages: a fresh large
// raster then costs one page fault per 2 MiB instead of one per 4 KiB.
// Smaller ones come from the heap. Raises std::bad_alloc.
void* AllocateRasterBytes(std::size_t bytes);
void FreeRasterBytes(void* block, std::size_t bytes) noexcept;
inline constexpr std::size_t kHugePageBytes = std::size_t(4) << 20;

// Leaves bytes uninitialised on resize: decoders overwrite every pixel, and
// zeroing a 12-megapixel raster first costs as much as a third of a decode.
template <typename T>
struct DefaultInitAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  using std::allocator<T>::allocator;
  T* allocate(std::size_t n) {
    if (n > std::size_t(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(AllocateRasterBytes(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { FreeRasterBytes(p, n * sizeof(T)); }
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

class TBitmap {
 public:
  TBitmap() = default;
  // Every pixel in the brush colour (white).
  TBitmap(int width, int height, TPixelFormat format = pf24bit);
  // Pixels left undefined, for a caller that writes every one of them.
  static TBitmap ForOverwrite(int width, int height, TPixelFormat format);

  int width() const { return width_; }
  int height() const { return height_; }
  bool empty() const { return width_ == 0 || height_ == 0; }

  TPixelFormat pixelFormat() const { return format_; }
  int bytesPerPixel() const { return format_ == pf32bit ? 4 : 3; }
  std::size_t stride() const { return std::size_t(width_) * bytesPerPixel(); }

  // Converts the pixels: 24 -> 32 sets alpha to 255, 32 -> 24 drops it.
  void setPixelFormat(TPixelFormat format);

  // Resizes; the area common to old and new size keeps its pixels, new area is
  // filled with the brush colour (alpha 255).
  void setSize(int width, int height);

  std::uint8_t* scanLine(int y) { return pixels_.data() + std::size_t(y) * stride(); }
  const std::uint8_t* scanLine(int y) const { return pixels_.data() + std::size_t(y) * stride(); }

  TColor pixel(int x, int y) const;
  void setPixel(int x, int y, TColor color);  // alpha, if any, becomes 255

  TColor brushColor() const { return brushColor_; }
  void setBrushColor(TColor color) { brushColor_ = color; }
  void fill(TColor color);  // alpha, if any, becomes 255

  bool transparent() const { return transparent_; }
  void setTransparent(bool on) { transparent_ = on; }
  TTransparentMode transparentMode() const { return transparentMode_; }
  void setTransparentMode(TTransparentMode mode) { transparentMode_ = mode; }
  // Auto mode: white for a monochrome raster, else the bottom-left pixel now
  // (black for an empty raster).
  TColor transparentColor() const;
  // Fixes the colour: switches the mode to Fixed.
  void setTransparentColor(TColor color);

  // Set by the BMP decoder for 1-bit files; cleared by a pixel-format change.
  bool monochrome() const { return monochrome_; }
  void setMonochrome(bool on) { monochrome_ = on; }

  // Copy and assignment take over size, pixels, pixel format and the
  // transparency settings.
  TBitmap(const TBitmap&) = default;
  TBitmap& operator=(const TBitmap&) = default;
  TBitmap(TBitmap&&) noexcept = default;
  TBitmap& operator=(TBitmap&&) noexcept = default;

  friend bool SamePixels(const TBitmap& a, const TBitmap& b);

 private:
  int width_ = 0;
  int height_ = 0;
  TPixelFormat format_ = pf24bit;
  std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>> pixels_;
  TColor brushColor_ = clWhite;
  bool transparent_ = false;
  TTransparentMode transparentMode_ = TTransparentMode::Auto;
  TColor transparentColor_ = clBlack;
  bool monochrome_ = false;
};

// Same size, pixel format and pixel bytes.
bool SamePixels(const TBitmap& a, const TBitmap& b);

}  // namespace brisklume
