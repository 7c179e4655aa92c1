/*
 * Builds a text error that keeps its UTF-16 text and gives what() the same text in UTF-8.
 */
#include "platform/lang/LanguageErrors.h"

#include "platform/lang/CodePage.h"

namespace brisklume::ui {

TTextError::TTextError(std::u16string text)
    : std::runtime_error(Utf16ToUtf8(text)), text_(std::move(text)) {}

}  // namespace brisklume::ui
