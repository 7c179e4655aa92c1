/*
 * Works on an INI file as a list of text lines. Every public call reads all lines, finds the
 * section by its header line and the key inside that section's body, and for changes edits the
 * list and writes all of it back. A body runs from the line after its header to the next header or
 * the end of the file, so comments and blank lines keep their places. ReadLines drops a BOM and
 * CRs; WriteLines joins with LF, adds a final line break and writes through QSaveFile. WriteString
 * first checks that what it stores can be read back as the same section, key and value.
 */
#include "ui/IniFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <optional>

namespace brisklume::ui {

namespace {

// The name of a "[name]" line.
std::optional<QString> SectionOf(const QString& line) {
  const QString text = line.trimmed();
  // Only trimmed text that starts with '[' and has a ']' is a header. Text after the ']' is
  // ignored, so "[ Main ] x" gives "Main".
  if (!text.startsWith(u'[')) return std::nullopt;
  const qsizetype close = text.indexOf(u']');
  if (close < 0) return std::nullopt;
  return text.mid(1, close - 1).trimmed();
}

// Only the first character of the trimmed text marks a comment.
bool IsComment(const QString& text) { return text.startsWith(u';') || text.startsWith(u'#'); }

// The key of a "key=value" line.
std::optional<QString> KeyOf(const QString& line) {
  const QString text = line.trimmed();
  // Blank lines, comments and header lines never give a key.
  if (text.isEmpty() || IsComment(text) || text.startsWith(u'[')) return std::nullopt;
  const qsizetype equals = text.indexOf(u'=');
  // A result of -1 means no '='; 0 means an empty key, as in "=x". Neither is a key line.
  if (equals <= 0) return std::nullopt;
  return text.left(equals).trimmed();
}

// Called only on lines that KeyOf accepted, so an '=' is there. The value is everything after the
// first '=': "a=b=c" gives "b=c".
QString ValueOf(const QString& line) { return line.mid(line.indexOf(u'=') + 1).trimmed(); }

bool SameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Lines [begin, end) of a section's body; begin is the line after its header.
struct SectionLines {
  // Index of the "[name]" line itself; the body starts one line after it.
  qsizetype header = -1;
  // One past the last body line: the next header or lines.size().
  qsizetype end = -1;
};

std::optional<SectionLines> FindSection(const QStringList& lines, const QString& section) {
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const auto name = SectionOf(lines[i]);
    // The first section with the name wins; later sections with the same name are never reached.
    if (!name || !SameName(*name, section)) continue;
    qsizetype end = i + 1;
    while (end < lines.size() && !SectionOf(lines[end])) ++end;
    return SectionLines{i, end};
  }
  return std::nullopt;
}

std::optional<qsizetype> FindKey(const QStringList& lines, const SectionLines& section,
                                 const QString& key) {
  // Searches only this section's body, and the first matching key wins.
  for (qsizetype i = section.header + 1; i < section.end; ++i) {
    const auto name = KeyOf(lines[i]);
    if (name && SameName(*name, key)) return i;
  }
  return std::nullopt;
}

bool HasLineBreak(const QString& text) { return text.contains(u'\n') || text.contains(u'\r'); }

void CheckStorable(const QString& section, const QString& key, const QString& value) {
  // A ']' would end the name early, and a line break would split the header. Either would make
  // FindSection miss the section on the next read.
  if (section.trimmed().isEmpty() || section.contains(u']') || HasLineBreak(section))
    throw IniFileError("\"" + section.toStdString() + "\" cannot be an INI section name");
  // An '=' would move the key/value split. A key that starts with ';', '#' or '[' would be read
  // back as a comment or a header.
  if (key.trimmed().isEmpty() || key.contains(u'=') || HasLineBreak(key) ||
      IsComment(key.trimmed()) || key.trimmed().startsWith(u'['))
    throw IniFileError("\"" + key.toStdString() + "\" cannot be an INI key name");
  // An '=' in the value is fine, because ValueOf splits at the first one. Spaces around the value
  // are written but trimmed on read.
  if (HasLineBreak(value)) throw IniFileError("An INI value cannot span several lines");
}

}  // namespace

QStringList IniFile::ReadLines() const {
  QFile file(path_);
  // A missing file reads as no lines rather than as an error, so WriteString creates it.
  if (!file.exists()) return {};
  if (!file.open(QIODevice::ReadOnly))
    throw IniFileError("Cannot read \"" + path_.toStdString() +
                       "\": " + file.errorString().toStdString());
  QString text = QString::fromUtf8(file.readAll());
  // A UTF-8 byte order mark would otherwise become part of the first section's name.
  if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
  QStringList lines = text.split(u'\n');
  // "a\nb\n" splits into "a", "b" and "". Dropping the last empty part keeps two lines, so a
  // rewrite adds no blank line.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();  // the final line break
  for (QString& line : lines)
    if (line.endsWith(u'\r')) line.chop(1);
  return lines;
}

void IniFile::WriteLines(const QStringList& lines) {
  // QSaveFile writes to a temporary file and replaces the target only on commit(), so a failure
  // leaves the old file as it was.
  QSaveFile file(path_);
  QByteArray bytes = lines.join(u'\n').toUtf8();
  // An empty list gives an empty file, without a line break.
  if (!lines.isEmpty()) bytes += '\n';
  // A short write counts as a failure, just like failing to open or commit.
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
    throw IniFileError("Cannot write \"" + path_.toStdString() +
                       "\": " + file.errorString().toStdString());
}

QStringList IniFile::ReadSections() const {
  QStringList sections;
  for (const QString& line : ReadLines()) {
    const auto name = SectionOf(line);
    // A name given again in another case is listed only once, in its first spelling.
    if (name && !sections.contains(*name, Qt::CaseInsensitive)) sections << *name;
  }
  return sections;
}

QString IniFile::ReadString(const QString& section, const QString& key,
                            const QString& fallback) const {
  const QStringList lines = ReadLines();
  const auto found = FindSection(lines, section);
  if (!found) return fallback;
  const auto line = FindKey(lines, *found, key);
  return line ? ValueOf(lines[*line]) : fallback;
}

void IniFile::WriteString(const QString& section, const QString& key, const QString& value) {
  CheckStorable(section, key, value);
  QStringList lines = ReadLines();
  // The key is trimmed, as KeyOf will read it; the value is stored as given.
  const QString entry = key.trimmed() + u'=' + value;
  const auto found = FindSection(lines, section);
  if (!found) {
    // A blank line goes before the new header, unless the file is empty or already ends in a blank
    // line.
    if (!lines.isEmpty() && !lines.last().trimmed().isEmpty()) lines << QString();
    lines << u'[' + section.trimmed() + u']' << entry;
  } else if (const auto line = FindKey(lines, *found, key)) {
    // Replaces the whole first matching line; any later line with the same key stays.
    lines[*line] = entry;
  } else {
    // After the section's last non-blank line, so that blank lines keep
    // separating it from the next section.
    qsizetype at = found->end;
    while (at > found->header + 1 && lines[at - 1].trimmed().isEmpty()) --at;
    lines.insert(at, entry);
  }
  WriteLines(lines);
}

void IniFile::EraseSection(const QString& section) {
  QStringList lines = ReadLines();
  const auto found = FindSection(lines, section);
  if (!found) return;
  // The header goes together with every body line, including the blank lines and comments before
  // the next header. Only the first section with the name is erased.
  lines.erase(lines.begin() + found->header, lines.begin() + found->end);
  WriteLines(lines);
}

}  // namespace brisklume::ui
