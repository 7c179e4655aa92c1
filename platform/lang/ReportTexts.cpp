/*
 * Builds the report texts by joining fixed English phrases with the quoted item. Texts that span
 * several lines put the item on its own line between CR LF breaks.
 */
#include "platform/lang/ReportTexts.h"

namespace brisklume::ui {

namespace {

constexpr std::u16string_view kLineBreak = u"\r\n";

// Form becomes "Form"; any quotes inside the item are left as they are.
std::u16string Quoted(std::u16string_view item) {
  std::u16string text = u"\"";
  text += item;
  text += u'"';
  return text;
}

// Appends the pieces in order. The views must stay alive until the call returns, which the
// temporaries from Quoted do, since they last to the end of the full expression.
std::u16string Join(std::initializer_list<std::u16string_view> pieces) {
  std::u16string text;
  for (std::u16string_view piece : pieces) text += piece;
  return text;
}

}  // namespace

std::u16string BadSignatureText(std::u16string_view path) {
  return Join({u"Bad signature in language file ", Quoted(path)});
}

std::u16string BadCodepageText(std::u16string_view path) {
  return Join({u"Bad codepage in language file ", Quoted(path)});
}

std::u16string DeletedComponentText(std::u16string_view line) {
  // For example, the line [(x)Form] gives three lines: the heading, "[(x)Form]" and the
  // instruction.
  return Join({u"Deleted component in language file:", kLineBreak, Quoted(line), kLineBreak,
               u"You have to remove it!"});
}

std::u16string BadLineText(std::u16string_view line) {
  return Join({u"Bad line in language file: ", Quoted(line)});
}

std::u16string ErrorWhileLoadingText(std::u16string_view path, std::u16string_view error) {
  // The error text follows on a new line without quotes, since it may itself be a report text.
  return Join({u"Error while loading language file ", Quoted(path), kLineBreak, error});
}

std::u16string BadDecodedStringText(std::u16string_view value) {
  return Join({u"Bad decoded string: ", Quoted(value)});
}

std::u16string ObsoleteLineText(std::u16string_view line, TEntryKind kind) {
  return Join({u"Obsolete line in language file:", kLineBreak, Quoted(line), kLineBreak,
               kind == TEntryKind::Window ? u"You have to remove it!" : u"You have to delete it!"});
}

std::u16string UntranslatedLineText(std::u16string_view line) {
  return Join({u"Untranslated line in language file:", kLineBreak, Quoted(line), kLineBreak,
               u"You have to translate it!"});
}

std::u16string BadResourceIdText(std::u16string_view identifier) {
  return Join({u"Bad resource ID in language file: ", Quoted(identifier)});
}

std::u16string UnknownPropertyText(std::u16string_view path, std::u16string_view component) {
  return Join({u"Unknown property ", Quoted(path), u" found in component ", Quoted(component), u".",
               kLineBreak, u"Remove it from language file"});
}

std::u16string TranslationErrorText(std::u16string_view path, std::u16string_view component,
                                    std::u16string_view error) {
  return Join({u"Translation error of property ", Quoted(path), u" in component ",
               Quoted(component), kLineBreak, error});
}

}  // namespace brisklume::ui
