// A small INI file reader and writer that keeps sections, keys, comments and
// blank lines in file order (QSettings sorts them). Every call opens the file
// anew and does not hold it open; every write replaces the whole file
// atomically, so a failed write never leaves half a file behind. The text is
// UTF-8. Section and key names compare case-insensitively; with a name given
// twice, the first one counts.
#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>

namespace brisklume::ui {

// A file that cannot be read or written, or a name or value that cannot be
// stored in one line.
class IniFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class IniFile {
 public:
  explicit IniFile(QString path) : path_(std::move(path)) {}
  const QString& path() const { return path_; }

  // Section names in file order, each once. A missing file has none.
  QStringList ReadSections() const;
  // The key's value with surrounding spaces removed; `fallback` when the file,
  // the section or the key is missing.
  QString ReadString(const QString& section, const QString& key,
                     const QString& fallback = {}) const;
  // Sets the key, adding the section (at the end of the file) and the key (at
  // the end of its section) when missing; creates the file when missing.
  void WriteString(const QString& section, const QString& key, const QString& value);
  // Removes the section with all its lines; nothing when it is missing.
  void EraseSection(const QString& section);

 private:
  QStringList ReadLines() const;
  void WriteLines(const QStringList& lines);
  QString path_;
};

}  // namespace brisklume::ui
