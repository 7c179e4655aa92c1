/*
 * Keeps a raster as packed blue-green-red bytes, three or four per pixel with the fourth always
 * 255, and checks sizes before any buffer is made. AllocateRasterBytes maps large buffers on
 * huge-page-aligned anonymous memory, and FreeRasterBytes must get the same byte count to undo it.
 * Resizing keeps the top-left area and fills new area with the brush colour, a format change
 * copies every pixel, and the transparent colour is either fixed or taken from the picture.
 */
#include "platform/Bitmap.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace brisklume {

namespace {

// Negative sizes raise invalid_argument; the product is taken in 64 bits, so 100000 by 100000
// cannot overflow int before it is compared with kMaxRasterPixels.
void CheckSize(int width, int height) {
  if (width < 0 || height < 0)
    throw std::invalid_argument("Invalid raster size " + std::to_string(width) + "x" +
                                std::to_string(height));
  if (std::uint64_t(width) * std::uint64_t(height) > kMaxRasterPixels)
    throw std::length_error("Picture too large: " + std::to_string(width) + "x" +
                            std::to_string(height) + " pixels");
}

// Bytes go out in blue, green, red order; the fourth byte of a 32-bit pixel is set opaque.
void PutColor(std::uint8_t* p, TColor color, int bytesPerPixel) {
  p[0] = BlueOf(color);
  p[1] = GreenOf(color);
  p[2] = RedOf(color);
  if (bytesPerPixel == 4) p[3] = 255;
}

constexpr std::size_t kHugePage = std::size_t(2) << 20;

// Rounds up to whole 2 MiB pages: 3 MiB becomes 4 MiB. FreeRasterBytes unmaps this same rounded
// size.
std::size_t WholeHugePages(std::size_t bytes) {
  return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

}  // namespace

void* AllocateRasterBytes(std::size_t bytes) {
  if (bytes < kHugePageBytes) return ::operator new(bytes);
  // One huge page more than needed, so that an aligned start lies inside;
  // the ends outside it go back at once.
  const std::size_t size = WholeHugePages(bytes);
  // Catches a byte count so large that the rounding or the extra page wraps around.
  if (size < bytes || size + kHugePage < size) throw std::bad_alloc();
  void* mapped =
      ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  auto* start = static_cast<std::uint8_t*>(mapped);
  auto* aligned = reinterpret_cast<std::uint8_t*>(
      (reinterpret_cast<std::uintptr_t>(start) + kHugePage - 1) / kHugePage * kHugePage);
  if (aligned > start) ::munmap(start, std::size_t(aligned - start));
  // Example: for 3 MiB, 6 MiB is mapped; once the head before the aligned start is returned, the
  // tail is start + 2 MiB - aligned, leaving exactly the 4 MiB that FreeRasterBytes unmaps.
  const std::size_t tail = std::size_t(start + size + kHugePage - (aligned + size));
  if (tail) ::munmap(aligned + size, tail);
  ::madvise(aligned, size, MADV_HUGEPAGE);  // advice only: without it, small pages
  return aligned;
}

void FreeRasterBytes(void* block, std::size_t bytes) noexcept {
  if (!block) return;
  if (bytes < kHugePageBytes)
    ::operator delete(block);
  else
    ::munmap(block, WholeHugePages(bytes));
}

TBitmap::TBitmap(int width, int height, TPixelFormat format) : format_(format) {
  setSize(width, height);
}

TBitmap TBitmap::ForOverwrite(int width, int height, TPixelFormat format) {
  CheckSize(width, height);
  TBitmap bitmap;
  bitmap.format_ = format;
  bitmap.width_ = width;
  bitmap.height_ = height;
  bitmap.pixels_.resize(bitmap.stride() * std::size_t(height));
  return bitmap;
}

void TBitmap::setPixelFormat(TPixelFormat format) {
  // Cleared even when the format stays the same, which changes what transparentColor returns.
  monochrome_ = false;
  if (format == format_) return;
  // Read before format_ changes, so the loop steps through the pixels in their old layout.
  const int from = bytesPerPixel();
  const int to = format == pf32bit ? 4 : 3;
  decltype(pixels_) converted(std::size_t(width_) * height_ * to);
  const std::size_t count = std::size_t(width_) * height_;
  const std::uint8_t* src = pixels_.data();
  std::uint8_t* dst = converted.data();
  for (std::size_t i = 0; i < count; ++i, src += from, dst += to) {
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
    if (to == 4) dst[3] = 255;
  }
  pixels_ = std::move(converted);
  format_ = format;
}

void TBitmap::setSize(int width, int height) {
  CheckSize(width, height);
  if (width == width_ && height == height_) return;
  const int bpp = bytesPerPixel();
  const std::size_t newStride = std::size_t(width) * bpp;
  // One row of brush colour, copied wherever new area appears.
  std::vector<std::uint8_t> brushRow(newStride);
  for (std::size_t x = 0; x < newStride; x += bpp) PutColor(&brushRow[x], brushColor_, bpp);

  decltype(pixels_) resized(newStride * height);
  const int keepRows = std::min(height, height_);
  const std::size_t keepBytes = std::size_t(std::min(width, width_)) * bpp;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = resized.data() + y * newStride;
    // Example: growing 4x2 to 6x3 copies the first four pixels of rows 0 and 1, fills their last
    // two with brush colour, and fills row 2 wholly.
    const std::size_t from = y < keepRows ? keepBytes : 0;
    if (from) std::memcpy(row, scanLine(y), from);
    if (from < newStride) std::memcpy(row + from, brushRow.data() + from, newStride - from);
  }
  pixels_ = std::move(resized);
  width_ = width;
  height_ = height;
}

TColor TBitmap::pixel(int x, int y) const {
  const std::uint8_t* p = scanLine(y) + std::size_t(x) * bytesPerPixel();
  return RGBColor(p[2], p[1], p[0]);
}

void TBitmap::setPixel(int x, int y, TColor color) {
  PutColor(scanLine(y) + std::size_t(x) * bytesPerPixel(), color, bytesPerPixel());
}

void TBitmap::fill(TColor color) {
  const int bpp = bytesPerPixel();
  for (std::size_t i = 0; i < pixels_.size(); i += bpp) PutColor(&pixels_[i], color, bpp);
}

TColor TBitmap::transparentColor() const {
  if (transparentMode_ == TTransparentMode::Fixed) return transparentColor_;
  if (monochrome_) return clWhite;
  if (empty()) return clBlack;
  // With no fixed colour, the bottom-left pixel stands for the transparent colour.
  return pixel(0, height_ - 1);
}

void TBitmap::setTransparentColor(TColor color) {
  transparentColor_ = color;
  transparentMode_ = TTransparentMode::Fixed;
}

bool SamePixels(const TBitmap& a, const TBitmap& b) {
  // Compares size, format and bytes only; the transparency settings and the monochrome flag play
  // no part.
  return a.width_ == b.width_ && a.height_ == b.height_ && a.format_ == b.format_ &&
         a.pixels_ == b.pixels_;
}

}  // namespace brisklume
