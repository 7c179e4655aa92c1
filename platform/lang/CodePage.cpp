/*
 * Converts text between Windows code pages and UTF-16, doing UTF-8 by hand and every other code
 * page through iconv with UTF-16LE bytes on the other side. TIconv owns one descriptor and
 * converts in 4096-byte chunks. DecodeText and EncodeText loop over TIconv::Convert: at an invalid
 * sequence they write a replacement (U+FFFD, or "?") and step past it, and at an incomplete tail
 * they write one replacement and stop. IconvNameOf turns a code page number into the name iconv
 * needs, and RoundTripThrough chains the encode and the decode.
 */
#include "platform/lang/CodePage.h"

#include <iconv.h>

#include <cerrno>
#include <map>

#include "platform/lang/LanguageErrors.h"

namespace brisklume::ui {

namespace {

constexpr char16_t kReplacementCharacter = 0xFFFD;

// One iconv conversion descriptor, closed with the object.
class TIconv {
 public:
  // The numbers are used only to name the page iconv refused: when converting to UTF-16LE it is
  // the source page, otherwise the target.
  TIconv(int toCodePage, int fromCodePage, const std::string& to, const std::string& from)
      : handle_(iconv_open(to.c_str(), from.c_str())) {
    if (handle_ == reinterpret_cast<iconv_t>(-1)) {
      const int unknown = to == "UTF-16LE" ? fromCodePage : toCodePage;
      throw TTextError(u"Unsupported code page " + Utf8ToUtf16(std::to_string(unknown)));
    }
  }
  ~TIconv() { iconv_close(handle_); }
  TIconv(const TIconv&) = delete;
  TIconv& operator=(const TIconv&) = delete;

  enum class Result { Done, Invalid, Incomplete };

  // Converts as much of [in, in + left) as it can, appending to `out`;
  // on return `in`/`left` point at what was not converted.
  Result Convert(const char*& in, std::size_t& left, std::string& out) {
    char buffer[4096];
    while (left > 0) {
      char* next = buffer;
      std::size_t room = sizeof buffer;
      // iconv advances `in` and lowers `left` itself, so the caller sees exactly what remains
      // unconverted, and `in` sits at the bad sequence.
      const std::size_t rc = iconv(handle_, const_cast<char**>(&in), &left, &next, &room);
      out.append(buffer, next);
      if (rc != static_cast<std::size_t>(-1)) continue;
      // E2BIG only means the chunk buffer filled; it has been appended, so looping continues.
      // EINVAL is input ending mid-sequence; anything else counts as an invalid sequence.
      if (errno == E2BIG) continue;
      return errno == EINVAL ? Result::Incomplete : Result::Invalid;
    }
    char* next = buffer;
    std::size_t room = sizeof buffer;
    // Reached only once all input is consumed, so a stateful encoding's closing reset bytes come
    // last.
    iconv(handle_, nullptr, nullptr, &next, &room);  // shift sequences back to the initial state
    out.append(buffer, next);
    return Result::Done;
  }

 private:
  iconv_t handle_;
};

// Bytes pair up little-endian; an odd trailing byte is dropped. For example, 0x41 0x04 gives
// 0x0441.
std::u16string FromUtf16LeBytes(const std::string& bytes) {
  std::u16string text(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = char16_t(static_cast<unsigned char>(bytes[2 * i]) |
                       (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  return text;
}

std::string ToUtf16LeBytes(std::u16string_view text) {
  std::string bytes(text.size() * 2, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    bytes[2 * i] = char(text[i] & 0xFF);
    bytes[2 * i + 1] = char(text[i] >> 8);
  }
  return bytes;
}

// For example, U+1F600 becomes 0xF600 after the subtraction, then 0xD800+0x3D and 0xDC00+0x200,
// that is D83D DE00.
void AppendUtf16(char32_t code, std::u16string& out) {
  if (code < 0x10000) {
    out += char16_t(code);
  } else {
    code -= 0x10000;
    out += char16_t(0xD800 + (code >> 10));
    out += char16_t(0xDC00 + (code & 0x3FF));
  }
}

}  // namespace

// Always UTF-8, so files without a Codepage header are read as UTF-8.
int SystemAnsiCodePage() { return kCodePageUtf8; }

std::string IconvNameOf(int codePage) {
  static const std::map<int, std::string> kNames = {
      {65001, "UTF-8"},      {20127, "ASCII"},       {20866, "KOI8-R"},      {21866, "KOI8-U"},
      {28591, "ISO-8859-1"}, {28592, "ISO-8859-2"},  {28593, "ISO-8859-3"},  {28594, "ISO-8859-4"},
      {28595, "ISO-8859-5"}, {28596, "ISO-8859-6"},  {28597, "ISO-8859-7"},  {28598, "ISO-8859-8"},
      {28599, "ISO-8859-9"}, {28603, "ISO-8859-13"}, {28605, "ISO-8859-15"},
  };
  const auto found = kNames.find(codePage);
  // Pages outside the table get a "CP" prefix, so 1251 becomes "CP1251"; whether iconv knows that
  // name is only found out in TIconv.
  return found != kNames.end() ? found->second : "CP" + std::to_string(codePage);
}

std::u16string DecodeText(std::string_view bytes, int codePage) {
  // UTF-8 never reaches iconv, so it never throws.
  if (codePage == kCodePageUtf8) return Utf8ToUtf16(bytes);
  TIconv converter(kCodePageUtf8, codePage, "UTF-16LE", IconvNameOf(codePage));
  std::string utf16;
  const char* in = bytes.data();
  std::size_t left = bytes.size();
  for (;;) {
    const TIconv::Result result = converter.Convert(in, left, utf16);
    if (result == TIconv::Result::Done) break;
    utf16 += ToUtf16LeBytes(std::u16string(1, kReplacementCharacter));
    if (result == TIconv::Result::Incomplete) break;
    // Exactly one byte is skipped per invalid sequence, so a multi-byte bad sequence may yield
    // several U+FFFD.
    ++in;  // skip the byte that has no meaning in this code page
    --left;
  }
  return FromUtf16LeBytes(utf16);
}

std::string EncodeText(std::u16string_view text, int codePage) {
  if (codePage == kCodePageUtf8) return Utf16ToUtf8(text);
  TIconv converter(codePage, kCodePageUtf8, IconvNameOf(codePage), "UTF-16LE");
  const std::string utf16 = ToUtf16LeBytes(text);
  std::string out;
  const char* in = utf16.data();
  std::size_t left = utf16.size();
  for (;;) {
    const TIconv::Result result = converter.Convert(in, left, out);
    if (result == TIconv::Result::Done) break;
    out += '?';
    if (result == TIconv::Result::Incomplete) break;
    // Skip the character the code page lacks: one code unit, or a pair.
    const char16_t unit =
        char16_t(static_cast<unsigned char>(in[0]) | (static_cast<unsigned char>(in[1]) << 8));
    // Byte in[3] is the high byte of the next unit; masking with 0xFC checks it lies in
    // 0xDC..0xDF, a low surrogate. A valid pair then yields one "?", not two.
    const bool pair = unit >= 0xD800 && unit < 0xDC00 && left >= 4 &&
                      (static_cast<unsigned char>(in[3]) & 0xFC) == 0xDC;
    const std::size_t skip = pair ? 4 : 2;
    in += skip;
    left -= skip;
  }
  return out;
}

std::u16string RoundTripThrough(std::u16string_view text, int codePage) {
  if (codePage == kCodePageUtf8) return std::u16string(text);
  // The encode step has already turned unrepresentable characters into "?", which decodes back
  // unchanged.
  return DecodeText(EncodeText(text, codePage), codePage);
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    int length = 0;
    char32_t code = 0;
    if (lead < 0x80) {
      length = 1, code = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, code = lead & 0x07;
    }
    // Length stays 0 for a continuation byte or a lead of 0xF8 or above, which makes the lead
    // invalid.
    bool valid = length > 0 && i + length <= text.size();
    for (int k = 1; valid && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    // This rejects overlong forms. For example, C0 80 decodes to 0, which is below 0x80, so it
    // gives U+FFFD; 0x80 then fails as a lead, giving a second U+FFFD.
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && code >= kSmallest[length] && code <= 0x10FFFF &&
            !(code >= 0xD800 && code < 0xE000);
    if (!valid) {
      out += kReplacementCharacter;
      ++i;
      continue;
    }
    AppendUtf16(code, out);
    i += length;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t code = text[i];
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      // For example, D83D DE00 gives 0x10000 + 0xF400 + 0x200, that is U+1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (code >= 0xD800 && code < 0xE000) {
      code = kReplacementCharacter;  // a lone surrogate has no UTF-8 form
    }
    if (code < 0x80) {
      out += char(code);
    } else if (code < 0x800) {
      out += char(0xC0 | (code >> 6));
      out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += char(0xE0 | (code >> 12));
      out += char(0x80 | ((code >> 6) & 0x3F));
      out += char(0x80 | (code & 0x3F));
    } else {
      out += char(0xF0 | (code >> 18));
      out += char(0x80 | ((code >> 12) & 0x3F));
      out += char(0x80 | ((code >> 6) & 0x3F));
      out += char(0x80 | (code & 0x3F));
    }
  }
  return out;
}

}  // namespace brisklume::ui
