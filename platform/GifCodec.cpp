#include "platform/GifCodec.h"

#include <gif_lib.h>
#include <libimagequant.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <numeric>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/AllocationReserve.h"
#include "platform/PictureError.h"

// The OpenMP runtime's C API, of which the GIF encoder needs two calls
// (see QuantizerOnThisThread). Declared here rather than by a compiler's
// omp.h: these sources have no OpenMP directives, and libgomp, which
// libimagequant itself runs on, is linked for the two calls alone.
extern "C" {
int omp_get_max_threads(void);
void omp_set_num_threads(int);
}

namespace brisklume {

namespace {

// ---------------------------------------------------------------------------
// Shared helpers

std::string GifErrorText(int code) {
  const char* text = GifErrorString(code);
  return text ? text : "giflib error " + std::to_string(code);
}

[[noreturn]] void ThrowGifError(const std::string& what, int code) {
  throw PictureError(what + ": " + GifErrorText(code));
}

// giflib calls return GIF_OK or GIF_ERROR and leave the reason in gif.Error.
void CheckGif(int status, const GifFileType& gif, const char* what) {
  if (status != GIF_OK) ThrowGifError(what, gif.Error);
}

TColor ColorOf(const GifColorType& entry) { return RGBColor(entry.Red, entry.Green, entry.Blue); }

// ---------------------------------------------------------------------------
// Decoding

struct SpanSource {
  std::span<const std::uint8_t> bytes;
  std::size_t position = 0;
};

int ReadFromSpan(GifFileType* gif, GifByteType* destination, int count) {
  auto* source = static_cast<SpanSource*>(gif->UserData);
  if (count <= 0) return 0;
  const std::size_t left = source->bytes.size() - source->position;
  const std::size_t n = std::min(left, std::size_t(count));
  if (n > 0) std::memcpy(destination, source->bytes.data() + source->position, n);
  source->position += n;
  return int(n);
}

struct GifReaderCloser {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};
using GifReader = std::unique_ptr<GifFileType, GifReaderCloser>;

// Opening also reads the logical screen descriptor and the global colour map.
GifReader OpenReader(SpanSource& source) {
  int error = D_GIF_SUCCEEDED;
  GifReader gif(DGifOpen(&source, ReadFromSpan, &error));
  if (!gif) ThrowGifError("Cannot read GIF header", error);
  return gif;
}

void CheckPixelCount(std::uint64_t width, std::uint64_t height, std::uint64_t maxPixels) {
  if (width * height > maxPixels)
    throw PictureError("GIF too large: " + std::to_string(width) + "x" + std::to_string(height) +
                       " pixels");
}

// The graphics control extension names the transparent index of the image
// that follows it; a malformed one is ignored rather than rejected.
int TransparentIndexOf(const GifByteType* block, int previous) {
  GraphicsControlBlock control;
  if (DGifExtensionToGCB(block[0], block + 1, &control) != GIF_OK) return previous;
  return control.TransparentColor;
}

// Reads one extension with all its sub-blocks.
void ReadExtension(GifFileType& gif, int& transparentIndex) {
  int code = 0;
  GifByteType* block = nullptr;
  CheckGif(DGifGetExtension(&gif, &code, &block), gif, "Cannot read GIF extension");
  if (code == GRAPHICS_EXT_FUNC_CODE && block)
    transparentIndex = TransparentIndexOf(block, transparentIndex);
  while (block) CheckGif(DGifGetExtensionNext(&gif, &block), gif, "Cannot read GIF extension");
}

struct FrameHeader {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool interlaced = false;
  const ColorMapObject* colors = nullptr;
  int transparentIndex = NO_TRANSPARENT_COLOR;
};

// Real files put a handful of extensions (looping, comments, XMP) before
// their first image; a file of millions would only keep a worker busy.
constexpr int kMaxExtensionsBeforeImage = 1000;

// Reads records up to the first image descriptor and stops there, so that
// the later frames of an animation are never decoded.
FrameHeader ReadFirstFrameHeader(GifFileType& gif) {
  int transparentIndex = NO_TRANSPARENT_COLOR;
  for (int extensions = 0;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    CheckGif(DGifGetRecordType(&gif, &type), gif, "Cannot read GIF record");
    switch (type) {
      case EXTENSION_RECORD_TYPE:
        if (++extensions > kMaxExtensionsBeforeImage)
          throw PictureError("GIF file has more than " + std::to_string(kMaxExtensionsBeforeImage) +
                             " extensions before its first image");
        ReadExtension(gif, transparentIndex);
        break;
      case IMAGE_DESC_RECORD_TYPE: {
        CheckGif(DGifGetImageDesc(&gif), gif, "Cannot read GIF image descriptor");
        const GifImageDesc& desc = gif.Image;
        const ColorMapObject* colors = desc.ColorMap ? desc.ColorMap : gif.SColorMap;
        return {desc.Left,      desc.Top, desc.Width,      desc.Height,
                desc.Interlace, colors,   transparentIndex};
      }
      case TERMINATE_RECORD_TYPE:
        throw PictureError("GIF file contains no image");
      default:
        throw PictureError("GIF file has an unexpected record");
    }
  }
}

void CheckFrame(const FrameHeader& frame) {
  if (frame.width <= 0 || frame.height <= 0)
    throw PictureError("GIF image has zero size (" + std::to_string(frame.width) + "x" +
                       std::to_string(frame.height) + ")");
  if (!frame.colors || frame.colors->ColorCount <= 0 || !frame.colors->Colors)
    throw PictureError("GIF image has no colour map");
}

TColor BackgroundOf(const GifFileType& gif) {
  const ColorMapObject* global = gif.SColorMap;
  if (!global || !global->Colors || gif.SBackGroundColor < 0 ||
      gif.SBackGroundColor >= global->ColorCount)
    return clBlack;
  return ColorOf(global->Colors[gif.SBackGroundColor]);
}

// A screen too small to hold the frame grows so that it holds the frame at its
// place; a frame that merely sticks out of a big enough screen is clipped.
int CanvasExtent(int screen, int offset, int frame) {
  return screen >= frame ? screen : offset + frame;
}

TBitmap MakeCanvas(const GifFileType& gif, const FrameHeader& frame, TColor background,
                   std::uint64_t maxPixels) {
  const int width = CanvasExtent(gif.SWidth, frame.left, frame.width);
  const int height = CanvasExtent(gif.SHeight, frame.top, frame.height);
  CheckPixelCount(std::uint64_t(width), std::uint64_t(height), maxPixels);
  TBitmap canvas;
  canvas.setBrushColor(background);  // setSize fills the new area with it
  canvas.setSize(width, height);
  return canvas;
}

// Interlaced images store every 8th row from 0, every 8th from 4, every 4th
// from 2, then every 2nd from 1; giflib hands rows over in file order.
std::vector<int> RowsInFileOrder(int height, bool interlaced) {
  std::vector<int> rows(std::size_t(height), 0);
  if (!interlaced) {
    std::iota(rows.begin(), rows.end(), 0);
    return rows;
  }
  constexpr int kStart[] = {0, 4, 2, 1};
  constexpr int kStep[] = {8, 8, 4, 2};
  std::size_t next = 0;
  for (int pass = 0; pass < 4; ++pass)
    for (int y = kStart[pass]; y < height; y += kStep[pass]) rows[next++] = y;
  return rows;
}

// Pixels of the transparent index, and indices the colour map lacks, leave
// the background showing.
void DrawRow(TBitmap& canvas, int y, int left, const std::vector<GifPixelType>& indices,
             const ColorMapObject& colors, int transparentIndex) {
  if (y < 0 || y >= canvas.height()) return;
  std::uint8_t* row = canvas.scanLine(y);
  const int end = std::min(canvas.width(), left + int(indices.size()));
  for (int x = std::max(0, left); x < end; ++x) {
    const int index = indices[std::size_t(x - left)];
    if (index == transparentIndex || index >= colors.ColorCount) continue;
    const GifColorType& color = colors.Colors[index];
    std::uint8_t* p = row + std::size_t(x) * 3;
    p[0] = color.Blue;
    p[1] = color.Green;
    p[2] = color.Red;
  }
}

void DrawFrame(GifFileType& gif, const FrameHeader& frame, TBitmap& canvas) {
  std::vector<GifPixelType> indices(std::size_t(frame.width));
  for (int frameRow : RowsInFileOrder(frame.height, frame.interlaced)) {
    CheckGif(DGifGetLine(&gif, indices.data(), frame.width), gif, "Cannot decode GIF pixels");
    DrawRow(canvas, frame.top + frameRow, frame.left, indices, *frame.colors,
            frame.transparentIndex);
  }
}

// ---------------------------------------------------------------------------
// Encoding

// A raster reduced to palette indices, ready to be written.
struct IndexedImage {
  int width = 0;
  int height = 0;
  std::vector<GifColorType> palette;
  std::vector<GifPixelType> indices;  // row by row
  int transparentIndex = NO_TRANSPARENT_COLOR;
};

TColor PixelColor(const std::uint8_t* p) { return RGBColor(p[2], p[1], p[0]); }

GifColorType GifColor(TColor color) { return {RedOf(color), GreenOf(color), BlueOf(color)}; }

// Calls fn(color, pixelNumber) for every pixel, row by row; any alpha byte is ignored.
template <typename Fn>
void ForEachPixel(const TBitmap& bitmap, Fn&& fn) {
  const int bpp = bitmap.bytesPerPixel();
  std::size_t number = 0;
  for (int y = 0; y < bitmap.height(); ++y) {
    const std::uint8_t* p = bitmap.scanLine(y);
    for (int x = 0; x < bitmap.width(); ++x, p += bpp) fn(PixelColor(p), number++);
  }
}

// Lossless: one palette entry per distinct colour. Empty when there are more
// than 256. The transparent colour, being one of the raster's colours, is
// counted like any other.
std::optional<IndexedImage> IndexExactly(const TBitmap& bitmap,
                                         std::optional<TColor> transparentColor) {
  IndexedImage image{bitmap.width(), bitmap.height(), {}, {}, NO_TRANSPARENT_COLOR};
  image.indices.resize(std::size_t(bitmap.width()) * bitmap.height());
  std::unordered_map<TColor, GifPixelType> indexOf;
  bool tooMany = false;
  ForEachPixel(bitmap, [&](TColor color, std::size_t number) {
    if (tooMany) return;
    auto found = indexOf.find(color);
    if (found == indexOf.end()) {
      if (image.palette.size() == 256) {
        tooMany = true;
        return;
      }
      found = indexOf.emplace(color, GifPixelType(image.palette.size())).first;
      image.palette.push_back(GifColor(color));
    }
    image.indices[number] = found->second;
  });
  if (tooMany) return std::nullopt;
  if (transparentColor) {
    const auto found = indexOf.find(*transparentColor);
    if (found != indexOf.end()) image.transparentIndex = found->second;
  }
  return image;
}

struct LiqAttrDeleter {
  void operator()(liq_attr* attr) const { liq_attr_destroy(attr); }
};
struct LiqImageDeleter {
  void operator()(liq_image* image) const { liq_image_destroy(image); }
};
struct LiqResultDeleter {
  void operator()(liq_result* result) const { liq_result_destroy(result); }
};
using LiqAttr = std::unique_ptr<liq_attr, LiqAttrDeleter>;
using LiqImage = std::unique_ptr<liq_image, LiqImageDeleter>;
using LiqResult = std::unique_ptr<liq_result, LiqResultDeleter>;

void CheckLiq(liq_error status, const char* what) {
  if (status == LIQ_OUT_OF_MEMORY) throw std::bad_alloc();
  if (status != LIQ_OK)
    throw PictureError(std::string(what) + " (libimagequant error " + std::to_string(int(status)) +
                       ")");
}

// Opaque RGBA, except that the transparent colour gets alpha 0 so that the
// quantizer gives it an entry of its own.
std::vector<liq_color> ToRgba(const TBitmap& bitmap, std::optional<TColor> transparentColor) {
  std::vector<liq_color> rgba(std::size_t(bitmap.width()) * bitmap.height());
  ForEachPixel(bitmap, [&](TColor color, std::size_t number) {
    const bool clear = transparentColor && color == *transparentColor;
    rgba[number] = {RedOf(color), GreenOf(color), BlueOf(color), std::uint8_t(clear ? 0 : 255)};
  });
  return rgba;
}

bool AnyClear(const std::vector<liq_color>& rgba) {
  return std::any_of(rgba.begin(), rgba.end(), [](const liq_color& c) { return c.a == 0; });
}

int LeastOpaqueEntry(const liq_palette& palette) {
  int best = 0;
  for (unsigned i = 1; i < palette.count; ++i)
    if (palette.entries[i].a < palette.entries[best].a) best = int(i);
  return best;
}

int ColorDistance(const liq_color& a, const GifColorType& b) {
  const int dr = a.r - b.Red, dg = a.g - b.Green, db = a.b - b.Blue;
  return dr * dr + dg * dg + db * db;
}

int NearestEntryExcept(const std::vector<GifColorType>& palette, const liq_color& color,
                       int excluded) {
  int best = -1;
  int bestDistance = std::numeric_limits<int>::max();
  for (int i = 0; i < int(palette.size()); ++i) {
    if (i == excluded) continue;
    const int distance = ColorDistance(color, palette[std::size_t(i)]);
    if (distance < bestDistance) best = i, bestDistance = distance;
  }
  if (best < 0) throw PictureError("GIF palette has no opaque colour");
  return best;
}

// Dithering must neither reveal a transparent pixel nor hide a visible one:
// the transparent index is reserved for exactly the transparent pixels.
void ReserveTransparentIndex(IndexedImage& image, const std::vector<liq_color>& rgba) {
  const int reserved = image.transparentIndex;
  for (std::size_t i = 0; i < rgba.size(); ++i) {
    if (rgba[i].a == 0)
      image.indices[i] = GifPixelType(reserved);
    else if (image.indices[i] == reserved)
      image.indices[i] = GifPixelType(NearestEntryExcept(image.palette, rgba[i], reserved));
  }
}

// What libimagequant (2.x, dithered remap) may allocate in all for a
// picture, measured on noise, its worst case: up to about 4 megapixels it
// works on a float copy of the picture (up to 71 bytes a pixel in all); past
// that, row by row, with a histogram of up to about 130 MB and maps of a
// few bytes a pixel.
std::size_t QuantizerReserveBytes(int width, int height) {
  const std::size_t pixels = std::size_t(width) * std::size_t(height);
  constexpr std::size_t MiB = std::size_t(1) << 20;
  return 8 * MiB + std::min(80 * pixels, 192 * MiB + 12 * pixels);
}

// libimagequant spreads its loops over OpenMP threads. The run already
// spreads pictures over the cores, and libgomp ends the whole process when
// it cannot start a thread: the quantizer keeps to the calling thread
// (its results are the same on any number of threads). The thread count is
// the calling thread's own setting: other workers' quantizers keep theirs.
class QuantizerOnThisThread {
 public:
  QuantizerOnThisThread() : previous_(omp_get_max_threads()) { omp_set_num_threads(1); }
  ~QuantizerOnThisThread() { omp_set_num_threads(previous_); }
  QuantizerOnThisThread(const QuantizerOnThisThread&) = delete;
  QuantizerOnThisThread& operator=(const QuantizerOnThisThread&) = delete;

 private:
  int previous_;
};

IndexedImage IndexByQuantizing(const TBitmap& bitmap, std::optional<TColor> transparentColor) {
  const QuantizerOnThisThread oneThread;
  const int width = bitmap.width(), height = bitmap.height();
  const std::vector<liq_color> rgba =
      ToRgba(bitmap, transparentColor);  // must outlive the liq image

  // Everything the quantizer will ask for is set aside first (it does not
  // survive a failed allocation), and outlives every object it makes.
  const AllocationReserve reserve(QuantizerReserveBytes(width, height));
  const LiqAttr attr(
      liq_attr_create_with_allocator(AllocationReserve::Allocate, AllocationReserve::Free));
  if (!attr) throw std::bad_alloc();
  const LiqImage input(liq_image_create_rgba(attr.get(), rgba.data(), width, height, 0));
  if (!input) throw PictureError("Cannot hand the raster to the colour quantizer");
  liq_result* rawResult = nullptr;
  const liq_error status = liq_image_quantize(input.get(), attr.get(), &rawResult);
  const LiqResult result(rawResult);
  CheckLiq(status, "Colour quantization failed");
  CheckLiq(liq_set_dithering_level(result.get(), 1.0f), "Cannot set dithering");

  IndexedImage image{
      width, height, {}, std::vector<GifPixelType>(rgba.size()), NO_TRANSPARENT_COLOR};
  CheckLiq(liq_write_remapped_image(result.get(), input.get(), image.indices.data(),
                                    image.indices.size()),
           "Colour remapping failed");

  // Read after remapping, which may refine the palette.
  const liq_palette* remappedPalette = liq_get_palette(result.get());
  if (!remappedPalette) throw PictureError("The colour quantizer gave no palette");
  const liq_palette& palette = *remappedPalette;
  for (unsigned i = 0; i < palette.count; ++i)
    image.palette.push_back({palette.entries[i].r, palette.entries[i].g, palette.entries[i].b});

  if (transparentColor && AnyClear(rgba)) {
    image.transparentIndex = LeastOpaqueEntry(palette);
    // Viewers that ignore transparency show the original colour there.
    image.palette[std::size_t(image.transparentIndex)] = GifColor(*transparentColor);
    ReserveTransparentIndex(image, rgba);
  }
  return image;
}

// giflib takes 2, 4, ..., 256 entries only.
void PadPaletteToPowerOfTwo(std::vector<GifColorType>& palette) {
  std::size_t size = 2;
  while (size < palette.size()) size *= 2;
  palette.resize(size, GifColorType{0, 0, 0});
}

struct ByteSink {
  std::vector<std::uint8_t> bytes;
  bool failed = false;
};

// Exceptions must not cross giflib's C frames: failure is reported by count.
int WriteToSink(GifFileType* gif, const GifByteType* data, int count) {
  auto* sink = static_cast<ByteSink*>(gif->UserData);
  try {
    sink->bytes.insert(sink->bytes.end(), data, data + count);
    return count;
  } catch (...) {
    sink->failed = true;
    return 0;
  }
}

struct GifWriterCloser {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    EGifCloseFile(gif, &ignored);
  }
};
using GifWriter = std::unique_ptr<GifFileType, GifWriterCloser>;

GifWriter OpenWriter(ByteSink& sink) {
  int error = E_GIF_SUCCEEDED;
  GifWriter gif(EGifOpen(&sink, WriteToSink, &error));
  if (!gif) ThrowGifError("Cannot start GIF writer", error);
  EGifSetGifVersion(gif.get(), true);  // GIF89a: the file may carry a graphics control extension
  return gif;
}

void PutTransparentIndex(GifFileType& gif, int index) {
  GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, index};
  GifByteType extension[4];
  const std::size_t length = EGifGCBToExtension(&control, extension);
  CheckGif(EGifPutExtension(&gif, GRAPHICS_EXT_FUNC_CODE, int(length), extension), gif,
           "Cannot write GIF transparency");
}

// Writing the trailer happens on close, so closing is checked too.
void CloseWriter(GifWriter gif, const ByteSink& sink) {
  int error = E_GIF_SUCCEEDED;
  if (EGifCloseFile(gif.release(), &error) != GIF_OK) ThrowGifError("Cannot finish GIF", error);
  if (sink.failed) throw PictureError("Cannot finish GIF: out of memory");
}

std::vector<std::uint8_t> WriteGif(IndexedImage image) {
  PadPaletteToPowerOfTwo(image.palette);
  const int entries = int(image.palette.size());
  ColorMapObject colorMap{entries, GifBitSize(entries), false, image.palette.data()};
  // The transparent entry doubles as background, so that a viewer filling
  // the screen with the background shows the raster's own colour there.
  const int background = std::max(image.transparentIndex, 0);

  ByteSink sink;
  GifWriter gif = OpenWriter(sink);
  CheckGif(EGifPutScreenDesc(gif.get(), image.width, image.height, 8, background, &colorMap), *gif,
           "Cannot write GIF screen descriptor");
  if (image.transparentIndex >= 0) PutTransparentIndex(*gif, image.transparentIndex);
  CheckGif(EGifPutImageDesc(gif.get(), 0, 0, image.width, image.height, false, nullptr), *gif,
           "Cannot write GIF image descriptor");
  for (int y = 0; y < image.height; ++y)
    CheckGif(
        EGifPutLine(gif.get(), image.indices.data() + std::size_t(y) * image.width, image.width),
        *gif, "Cannot write GIF pixels");
  CloseWriter(std::move(gif), sink);
  return std::move(sink.bytes);
}

void CheckEncodable(const TBitmap& bitmap) {
  if (bitmap.empty()) throw PictureError("Cannot write an empty picture as GIF");
  constexpr int kMaxSide = 65535;  // 16-bit fields in the file
  if (bitmap.width() > kMaxSide || bitmap.height() > kMaxSide)
    throw PictureError("Picture too large for GIF: " + std::to_string(bitmap.width()) + "x" +
                       std::to_string(bitmap.height()));
}

}  // namespace

GifPicture DecodeGif(std::span<const std::uint8_t> file, std::uint64_t maxPixels) {
  SpanSource source{file};
  GifReader gif = OpenReader(source);
  CheckPixelCount(std::uint64_t(std::max(gif->SWidth, 0)), std::uint64_t(std::max(gif->SHeight, 0)),
                  maxPixels);
  const FrameHeader frame = ReadFirstFrameHeader(*gif);
  CheckFrame(frame);
  GifPicture picture;
  picture.backgroundColor = BackgroundOf(*gif);
  picture.hasTransparentIndex = frame.transparentIndex != NO_TRANSPARENT_COLOR;
  picture.bitmap = MakeCanvas(*gif, frame, picture.backgroundColor, maxPixels);
  DrawFrame(*gif, frame, picture.bitmap);
  return picture;
}

std::uint64_t GifEncoderMemory(int width, int height) {
  const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
  // RGBA copy, indices, the file made, and the quantizer's reserve.
  return 4 * pixels + pixels + pixels + QuantizerReserveBytes(width, height);
}

std::vector<std::uint8_t> EncodeGif(const TBitmap& bitmap) {
  CheckEncodable(bitmap);
  std::optional<TColor> transparentColor;
  if (bitmap.transparent()) transparentColor = bitmap.transparentColor();  // Auto mode: asked once
  std::optional<IndexedImage> exact = IndexExactly(bitmap, transparentColor);
  return WriteGif(exact ? std::move(*exact) : IndexByQuantizing(bitmap, transparentColor));
}

}  // namespace brisklume
