// Text in Windows code pages, converted through iconv. Language files name
// their encoding by Windows code page number (1251, 1252, 866, 65001, ...).
#pragma once

#include <string>
#include <string_view>

namespace brisklume::ui {

inline constexpr int kCodePageUtf8 = 65001;

// The system's ANSI code page: files without a Codepage header are read in
// it. Linux has no ANSI code page; its text is UTF-8.
int SystemAnsiCodePage();

// The iconv name of a Windows code page number ("CP1251", "UTF-8", ...).
std::string IconvNameOf(int codePage);

// Bytes in the code page to UTF-16. Bytes that are not valid there become
// U+FFFD. Throws TTextError when the code page is unknown to the system.
std::u16string DecodeText(std::string_view bytes, int codePage);

// UTF-16 to bytes in the code page; characters it cannot represent become
// "?", as the Windows default character. Throws TTextError as above.
std::string EncodeText(std::u16string_view text, int codePage);

// Converts the text into the code page and back, so that characters the
// code page lacks turn into "?". Nothing to do for UTF-8.
std::u16string RoundTripThrough(std::u16string_view text, int codePage);

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace brisklume::ui
