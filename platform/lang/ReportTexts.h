// The texts the localizer reports problems in language files with. Paths,
// lines, values and identifiers are quoted; line breaks are CR LF.
#pragma once

#include <string>
#include <string_view>

namespace brisklume::ui {

std::u16string BadSignatureText(std::u16string_view path);
std::u16string BadCodepageText(std::u16string_view path);
std::u16string DeletedComponentText(std::u16string_view line);
std::u16string BadLineText(std::u16string_view line);
std::u16string ErrorWhileLoadingText(std::u16string_view path, std::u16string_view error);
std::u16string BadDecodedStringText(std::u16string_view value);

enum class TEntryKind { Window, MessageString };
std::u16string ObsoleteLineText(std::u16string_view line, TEntryKind kind);
std::u16string UntranslatedLineText(std::u16string_view line);
std::u16string BadResourceIdText(std::u16string_view identifier);

// Property paths of window entries; `component` is the name of the window
// being translated.
std::u16string UnknownPropertyText(std::u16string_view path, std::u16string_view component);
std::u16string TranslationErrorText(std::u16string_view path, std::u16string_view component,
                                    std::u16string_view error);

}  // namespace brisklume::ui
