#include "platform/TextRenderer.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

namespace brisklume {

namespace {

// ---- Owners of the library objects -------------------------------------

struct FtLibraryDeleter {
  void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
using FtLibraryPtr = std::unique_ptr<FT_LibraryRec_, FtLibraryDeleter>;

struct FtFaceDeleter {
  void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using FtFacePtr = std::unique_ptr<FT_FaceRec_, FtFaceDeleter>;

struct HbFontDeleter {
  void operator()(hb_font_t* font) const { hb_font_destroy(font); }
};
using HbFontPtr = std::unique_ptr<hb_font_t, HbFontDeleter>;

struct HbBufferDeleter {
  void operator()(hb_buffer_t* buffer) const { hb_buffer_destroy(buffer); }
};
using HbBufferPtr = std::unique_ptr<hb_buffer_t, HbBufferDeleter>;

struct FcPatternDeleter {
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using FcPatternPtr = std::unique_ptr<FcPattern, FcPatternDeleter>;

// Hinted outlines and hinted (whole-pixel) advances, as a desktop draws
// small text; shaping and rasterising use the same flags so they agree.
constexpr FT_Int32 kLoadFlags = FT_LOAD_DEFAULT;

// Font sizes are points at 96 dpi: pixels per em = round(points * 4 / 3).
// An integer point size never lands on a half, so this rounding is exact.
int PixelsPerEm(int points) {
  if (points <= 0 || points > 12000)
    throw TextRenderError("Unsupported font size " + std::to_string(points) + " pt");
  return (points * 4 + 1) / 3;
}

// 26.6 fixed point to whole pixels, to nearest.
int Round26(FT_Pos value) { return int((value + 32) >> 6); }
int Ceil26(FT_Pos value) { return int((value + 63) >> 6); }

// ---- Font matching -----------------------------------------------------

struct TFaceLocation {
  std::string file;
  int index = 0;
  bool needsEmbolden = false;  // bold asked for, only a regular face found
  bool needsOblique = false;   // italic asked for, only an upright face found
};

// Fontconfig's default configuration is process-wide; matching is done one
// thread at a time so no two threads race on its lazy initialisation.
std::mutex& FontconfigMutex() {
  static std::mutex mutex;
  return mutex;
}

FcPatternPtr MakeRequest(const TFont& font, int pixelsPerEm) {
  FcPatternPtr pattern(FcPatternCreate());
  if (!pattern) throw TextRenderError("Out of memory matching a font");
  // Each addition fails only when fontconfig cannot allocate.
  if (!FcPatternAddString(pattern.get(), FC_FAMILY,
                          reinterpret_cast<const FcChar8*>(font.name.c_str())) ||
      !FcPatternAddInteger(pattern.get(), FC_WEIGHT,
                           font.bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR) ||
      !FcPatternAddInteger(pattern.get(), FC_SLANT,
                           font.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN) ||
      !FcPatternAddDouble(pattern.get(), FC_PIXEL_SIZE, pixelsPerEm))
    throw std::bad_alloc();
  return pattern;
}

TFaceLocation LocationOf(const FcPattern& match, const TFont& font) {
  FcChar8* file = nullptr;
  if (FcPatternGetString(&match, FC_FILE, 0, &file) != FcResultMatch || !file)
    throw TextRenderError("No font file found for \"" + font.name + "\"");
  TFaceLocation location;
  location.file = reinterpret_cast<const char*>(file);
  FcPatternGetInteger(&match, FC_INDEX, 0, &location.index);
  // A face whose weight or slant is not a plain number (a variable font)
  // is taken as it is, without synthesis.
  int weight = 0;
  if (FcPatternGetInteger(&match, FC_WEIGHT, 0, &weight) == FcResultMatch)
    location.needsEmbolden = font.bold && weight < FC_WEIGHT_DEMIBOLD;
  int slant = 0;
  if (FcPatternGetInteger(&match, FC_SLANT, 0, &slant) == FcResultMatch)
    location.needsOblique = font.italic && slant == FC_SLANT_ROMAN;
  return location;
}

TFaceLocation MatchFace(const TFont& font, int pixelsPerEm) {
  std::lock_guard lock(FontconfigMutex());
  FcPatternPtr request = MakeRequest(font, pixelsPerEm);
  if (!FcConfigSubstitute(nullptr, request.get(), FcMatchPattern))
    throw TextRenderError("Cannot configure font matching");
  FcDefaultSubstitute(request.get());
  FcResult result = FcResultNoMatch;
  FcPatternPtr match(FcFontMatch(nullptr, request.get(), &result));
  if (!match) throw TextRenderError("No font found for \"" + font.name + "\"");
  return LocationOf(*match, font);
}

// ---- Glyph images ------------------------------------------------------

// One rasterised glyph: 0..255 coverage, placed on the text cell.
struct TGlyphImage {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> coverage;
};

const unsigned char* BitmapRow(const FT_Bitmap& bitmap, unsigned y) {
  const unsigned stride = unsigned(bitmap.pitch < 0 ? -bitmap.pitch : bitmap.pitch);
  const unsigned row = bitmap.pitch < 0 ? bitmap.rows - 1 - y : y;
  return bitmap.buffer + std::size_t(row) * stride;
}

std::uint8_t BitmapCoverage(const FT_Bitmap& bitmap, const unsigned char* row, unsigned x) {
  if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) return (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
  const unsigned levels = bitmap.num_grays > 1 ? bitmap.num_grays - 1 : 255;
  return std::uint8_t(std::min(255u, row[x] * 255u / levels));
}

TGlyphImage ImageOf(const FT_GlyphSlot slot, int originX, int baseline) {
  const FT_Bitmap& bitmap = slot->bitmap;
  TGlyphImage image;
  if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY && bitmap.pixel_mode != FT_PIXEL_MODE_MONO)
    return image;  // colour or LCD bitmaps are not asked for; draw nothing
  image.left = originX + slot->bitmap_left;
  image.top = baseline - slot->bitmap_top;
  image.width = int(bitmap.width);
  image.height = int(bitmap.rows);
  image.coverage.resize(std::size_t(image.width) * image.height);
  for (unsigned y = 0; y < bitmap.rows; ++y) {
    const unsigned char* row = BitmapRow(bitmap, y);
    for (unsigned x = 0; x < bitmap.width; ++x)
      image.coverage[std::size_t(y) * bitmap.width + x] = BitmapCoverage(bitmap, row, x);
  }
  return image;
}

// ---- The coverage of the whole text ------------------------------------

struct TRect {
  int left = 0;
  int top = 0;
  int right = 0;  // exclusive
  int bottom = 0;
};

// Coverage over [0, width) x [0, height); overlapping glyphs keep the larger
// coverage so a shared pixel is not drawn darker than either glyph draws it.
class TCoverageMask {
 public:
  TCoverageMask(int width, int height)
      : width_(std::max(width, 0)),
        height_(std::max(height, 0)),
        values_(std::size_t(width_) * height_) {}

  int width() const { return width_; }
  int height() const { return height_; }
  std::uint8_t at(int x, int y) const { return values_[std::size_t(y) * width_ + x]; }

  void add(const TGlyphImage& glyph) {
    for (int y = std::max(0, -glyph.top); y < glyph.height && glyph.top + y < height_; ++y)
      for (int x = std::max(0, -glyph.left); x < glyph.width && glyph.left + x < width_; ++x)
        raise(glyph.left + x, glyph.top + y, glyph.coverage[std::size_t(y) * glyph.width + x]);
  }

  void add(const TRect& solid) {
    for (int y = std::max(0, solid.top); y < std::min(solid.bottom, height_); ++y)
      for (int x = std::max(0, solid.left); x < std::min(solid.right, width_); ++x)
        raise(x, y, 255);
  }

 private:
  void raise(int x, int y, std::uint8_t value) {
    std::uint8_t& v = values_[std::size_t(y) * width_ + x];
    v = std::max(v, value);
  }

  int width_;
  int height_;
  std::vector<std::uint8_t> values_;
};

// Mixes the font colour into a pixel by its coverage; the denominator 255 is
// odd, so the rounding never meets a half.
std::uint8_t Mix(std::uint8_t ink, std::uint8_t paper, std::uint8_t coverage) {
  return std::uint8_t((ink * coverage + paper * (255 - coverage) + 127) / 255);
}

TColor MixColor(TColor ink, TColor paper, std::uint8_t coverage) {
  return RGBColor(Mix(RedOf(ink), RedOf(paper), coverage),
                  Mix(GreenOf(ink), GreenOf(paper), coverage),
                  Mix(BlueOf(ink), BlueOf(paper), coverage));
}

void FillRect(TBitmap& target, int width, int height, TColor color) {
  for (int y = 0; y < std::min(height, target.height()); ++y)
    for (int x = 0; x < std::min(width, target.width()); ++x) target.setPixel(x, y, color);
}

// Text is one line: CR and LF take no part in it.
std::string WithoutLineBreaks(const std::string& text) {
  std::string line;
  line.reserve(text.size());
  for (char c : text)
    if (c != '\r' && c != '\n') line.push_back(c);
  return line;
}

}  // namespace

// ---- The renderer --------------------------------------------------------

struct TTextRenderer::TImpl {
  struct TPlacedGlyph {
    unsigned glyph = 0;
    FT_Pos x = 0;  // pen position plus offset, 26.6, rightwards
    FT_Pos y = 0;  // offset, 26.6, upwards
  };
  struct TLayout {
    std::vector<TPlacedGlyph> glyphs;
    FT_Pos advance = 0;  // 26.6
  };

  TFont font;
  TFaceLocation location;
  FtLibraryPtr library;
  FtFacePtr face;
  HbFontPtr hbFont;
  int ascent = 0;              // pixels above the baseline
  int descent = 0;             // pixels below it
  FT_Pos emboldenAdvance = 0;  // extra advance per glyph of a synthetic bold

  explicit TImpl(const TFont& requested) : font(requested) {
    const int pixelsPerEm = PixelsPerEm(font.size);
    location = MatchFace(font, pixelsPerEm);
    library = NewLibrary();
    face = OpenFace(pixelsPerEm);
    ascent = Ceil26(face->size->metrics.ascender);
    descent = Ceil26(-face->size->metrics.descender);
    if (location.needsEmbolden) emboldenAdvance = Round26(EmboldenStrength()) * 64;
    hbFont.reset(hb_ft_font_create_referenced(face.get()));
    // HarfBuzz answers a failed allocation with its inert empty font.
    if (hbFont.get() == hb_font_get_empty()) throw std::bad_alloc();
    hb_ft_font_set_load_flags(hbFont.get(), kLoadFlags);
  }

  static FtLibraryPtr NewLibrary() {
    FT_Library raw = nullptr;
    if (FT_Init_FreeType(&raw) != 0) throw TextRenderError("Cannot initialise FreeType");
    return FtLibraryPtr(raw);
  }

  FtFacePtr OpenFace(int pixelsPerEm) const {
    FT_Face raw = nullptr;
    if (FT_New_Face(library.get(), location.file.c_str(), location.index, &raw) != 0)
      throw TextRenderError("Cannot open font file " + location.file);
    FtFacePtr opened(raw);
    if (FT_Set_Pixel_Sizes(raw, 0, FT_UInt(pixelsPerEm)) != 0)
      throw TextRenderError("Cannot size font " + location.file + " to " +
                            std::to_string(pixelsPerEm) + " pixels");
    return opened;
  }

  // The widening FreeType's synthetic bold applies to a glyph, 26.6.
  FT_Pos EmboldenStrength() const {
    return FT_MulFix(face->units_per_EM, face->size->metrics.y_scale) / 24;
  }

  TLayout Shape(const std::string& text) const {
    const std::string line = WithoutLineBreaks(text);
    HbBufferPtr buffer(hb_buffer_create());
    hb_buffer_add_utf8(buffer.get(), line.data(), int(line.size()), 0, int(line.size()));
    if (!hb_buffer_allocation_successful(buffer.get()))
      throw TextRenderError("Out of memory shaping text");
    hb_buffer_guess_segment_properties(buffer.get());
    hb_shape(hbFont.get(), buffer.get(), nullptr, 0);
    if (!hb_buffer_allocation_successful(buffer.get())) throw std::bad_alloc();

    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer.get(), &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer.get(), &count);
    TLayout layout;
    layout.glyphs.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
      layout.glyphs.push_back(
          {infos[i].codepoint, layout.advance + positions[i].x_offset, positions[i].y_offset});
      layout.advance += positions[i].x_advance + emboldenAdvance;
    }
    return layout;
  }

  TGlyphImage Rasterise(const TPlacedGlyph& placed) const {
    if (FT_Load_Glyph(face.get(), placed.glyph, kLoadFlags) != 0)
      throw TextRenderError("Cannot load glyph " + std::to_string(placed.glyph) + " of " +
                            location.file);
    FT_GlyphSlot slot = face->glyph;
    if (location.needsOblique) FT_GlyphSlot_Oblique(slot);
    if (location.needsEmbolden) FT_GlyphSlot_Embolden(slot);
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0)
      throw TextRenderError("Cannot render glyph " + std::to_string(placed.glyph) + " of " +
                            location.file);
    return ImageOf(slot, Round26(placed.x), ascent - Round26(placed.y));
  }

  // A line `thickness` (26.6) thick whose centre lies `centreBelow` (26.6)
  // under the baseline, across the advance.
  TRect LineAt(FT_Pos centreBelow, FT_Pos thickness, int width) const {
    const int pixels = std::max(1, Round26(thickness));
    const int top = ascent + Round26(centreBelow - pixels * 32);
    return {0, top, width, top + pixels};
  }

  TRect Underline(int width) const {
    if (!FT_IS_SCALABLE(face.get()))
      return {0, ascent + descent / 2, width, ascent + descent / 2 + 1};
    const FT_Fixed scale = face->size->metrics.y_scale;
    return LineAt(-FT_MulFix(face->underline_position, scale),
                  FT_MulFix(face->underline_thickness, scale), width);
  }

  // From the OS/2 table when the font has one; otherwise at a quarter em
  // above the baseline, as thick as the underline.
  TRect StrikeOut(int width) const {
    const FT_Fixed scale = face->size->metrics.y_scale;
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face.get(), FT_SFNT_OS2));
    if (os2 && os2->version != 0xFFFF && os2->yStrikeoutSize > 0) {
      const FT_Pos thickness = FT_MulFix(os2->yStrikeoutSize, scale);
      const FT_Pos top = FT_MulFix(os2->yStrikeoutPosition, scale);
      return LineAt(-(top - thickness / 2), thickness, width);
    }
    const FT_Pos thickness =
        FT_IS_SCALABLE(face.get()) ? FT_MulFix(face->underline_thickness, scale) : FT_Pos(64);
    return LineAt(-(face->size->metrics.ascender / 3), thickness, width);
  }

  TTextExtent Extent(const TLayout& layout) const {
    return {std::max(0, Round26(layout.advance)), ascent + descent};
  }
};

TTextRenderer::TTextRenderer(const TFont& font) : impl_(std::make_unique<TImpl>(font)) {}
TTextRenderer::~TTextRenderer() = default;
TTextRenderer::TTextRenderer(TTextRenderer&&) noexcept = default;
TTextRenderer& TTextRenderer::operator=(TTextRenderer&&) noexcept = default;

const TFont& TTextRenderer::font() const { return impl_->font; }

TTextExtent TTextRenderer::measure(const std::string& text) const {
  return impl_->Extent(impl_->Shape(text));
}

void TTextRenderer::draw(TBitmap& target, const std::string& text, TColor background) const {
  const TImpl::TLayout layout = impl_->Shape(text);
  const TTextExtent cell = impl_->Extent(layout);

  std::vector<TGlyphImage> glyphs;
  glyphs.reserve(layout.glyphs.size());
  for (const auto& placed : layout.glyphs) glyphs.push_back(impl_->Rasterise(placed));
  std::vector<TRect> lines;
  if (impl_->font.underline) lines.push_back(impl_->Underline(cell.width));
  if (impl_->font.strikeOut) lines.push_back(impl_->StrikeOut(cell.width));

  // Everything drawn lies within the cell or the reach of a glyph or line.
  int right = cell.width, bottom = cell.height;
  for (const auto& g : glyphs) {
    right = std::max(right, g.left + g.width);
    bottom = std::max(bottom, g.top + g.height);
  }
  for (const auto& l : lines) bottom = std::max(bottom, l.bottom);
  TCoverageMask mask(std::min(right, target.width()), std::min(bottom, target.height()));
  for (const auto& g : glyphs) mask.add(g);
  for (const auto& l : lines) mask.add(l);

  FillRect(target, cell.width, cell.height, background);
  for (int y = 0; y < mask.height(); ++y)
    for (int x = 0; x < mask.width(); ++x)
      if (const std::uint8_t coverage = mask.at(x, y))
        target.setPixel(x, y, MixColor(impl_->font.color, target.pixel(x, y), coverage));
}

TTextExtent MeasureText(const std::string& text, const TFont& font) {
  return TTextRenderer(font).measure(text);
}

void DrawText(TBitmap& target, const std::string& text, const TFont& font, TColor background) {
  TTextRenderer(font).draw(target, text, background);
}

}  // namespace brisklume

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig 2.14 loses a few hundred bytes while parsing its configuration
// files, once per process; nothing of ours is involved, so the leak checker
// of sanitised builds is told to look past it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif
