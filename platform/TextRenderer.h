// Single-line text on FreeType + HarfBuzz, the face found through fontconfig.
//
// A TTextRenderer holds its own FreeType library, face and HarfBuzz font, so
// every thread can use its own renderer at the same time; one renderer must
// not be shared between threads. Fontconfig matching is serialised inside.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/Bitmap.h"

namespace brisklume {

// A font as a font dialog describes it. The family is matched through
// fontconfig, so a family the system lacks ("Tahoma" on Linux) falls back to
// the system's sans face.
struct TFont {
  std::string name = "Tahoma";
  int size = 8;  // points at 96 dots per inch
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strikeOut = false;
  TColor color = clBlack;

  bool operator==(const TFont&) const = default;
};

struct TTextExtent {
  int width = 0;   // the shaped text's advance, in pixels
  int height = 0;  // the font's ascent + descent, in pixels

  bool operator==(const TTextExtent&) const = default;
};

// A font that cannot be found, opened or sized.
class TextRenderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TTextRenderer {
 public:
  explicit TTextRenderer(const TFont& font);
  ~TTextRenderer();
  TTextRenderer(TTextRenderer&&) noexcept;
  TTextRenderer& operator=(TTextRenderer&&) noexcept;

  const TFont& font() const;

  // The size of `text` drawn as one line. CR and LF are not line breaks: they
  // are dropped, drawing nothing and taking no room.
  TTextExtent measure(const std::string& text) const;

  // Fills the text cell (0, 0, width, height) of `target` with `background`
  // and draws `text` anti-aliased at (0, 0) in the font colour, underline and
  // strike-out as solid lines across the advance. Everything is clipped to
  // `target`; glyph parts that overhang the cell are drawn too.
  void draw(TBitmap& target, const std::string& text, TColor background) const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};

// One-off conveniences: each builds a renderer for the call.
TTextExtent MeasureText(const std::string& text, const TFont& font);
void DrawText(TBitmap& target, const std::string& text, const TFont& font, TColor background);

}  // namespace brisklume
