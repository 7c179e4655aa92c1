/*
 * Builds the skins and applies them to the whole application. A palette file of "name: value"
 * lines is checked against the placeholders of the compiled-in template, and the template is
 * filled in only when no fault was found. A user's own sheet is read as it is, and its relative
 * url() paths are made absolute. In both cases an application palette is then taken from the
 * sheet's "@palette" comment block. SkinManager keeps the folder and the current name: setSkinName
 * resolves a name, falls back to the internal skin when its file gives nothing, switches to Fusion
 * once, then sets the palette and the sheet. The template and the internal sheet are read once and
 * kept in statics.
 */
#include "ui/Skins.h"

#include <QActionGroup>
#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMenu>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleFactory>

#include <algorithm>
#include <memory>

// The compiled-in skin lives in a static library: its resources are only
// linked in when something names them.
static void InitSkinResources() { Q_INIT_RESOURCE(skins); }

namespace brisklume::ui {

namespace {

// The static's initializer runs InitSkinResources exactly once, on the first call, and C++ makes
// that first run thread-safe. Every reader of ":/skins" calls this before reading.
void EnsureSkinResources() {
  static const bool registered = (InitSkinResources(), true);
  (void)registered;
}

constexpr char kStyleSheetSuffix[] = ".qss";
constexpr char kPaletteSuffix[] = ".palette";
constexpr char kSkinTemplateResource[] = ":/skins/skin-template.qss";
constexpr char kInternalPaletteResource[] = ":/skins/beijing-ext.palette";
constexpr char kSkinMenuGroup[] = "brisklumeSkinMenuGroup";
// The one name of the template whose value is no colour, and its values.
constexpr char kArrowsName[] = "arrows";
// Matched exactly and case-sensitively, so "Dark" is refused.
constexpr const char* kArrowsValues[] = {"dark", "light"};

QString SkinFilePath(const QString& folder, const QString& name, const char* suffix) {
  return QDir(folder).filePath(name + QLatin1String(suffix));
}

// A stored name is a plain file name; anything with a path in it could
// reach outside the skin folder.
bool IsPlainSkinName(const QString& name) {
  // For example "dark", "a/b", "..\x", "." and ".." are all refused here; "dark" alone passes.
  return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
         name != QLatin1String(".") && name != QLatin1String("..");
}

// A file that cannot be opened reads as empty, so callers cannot tell it from an empty file;
// styleSheetOf relies on this. Text mode turns CRLF line ends into "\n".
QString ReadText(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  return QString::fromUtf8(file.readAll());
}

// A null style counts as not Fusion.
bool IsFusion(const QStyle* style) {
  return style && style->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0;
}

// Fusion's own palette, the base every skin starts from.
QPalette FusionPalette() {
  // Built on the first call; the temporary Fusion style is deleted once its palette is copied. If
  // Fusion cannot be created, a default QPalette is used.
  static const QPalette palette = [] {
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    return fusion ? fusion->standardPalette() : QPalette();
  }();
  return palette;
}

// "$" and a name: lower-case words of letters and digits joined by hyphens.
const QRegularExpression& PlaceholderPattern() {
  // "$tool-tip-base" captures "tool-tip-base"; in "$a-" only "a" is captured, because a hyphen
  // must be followed by a letter or digit; "$Window" does not match.
  static const QRegularExpression pattern(QStringLiteral(R"(\$([a-z][a-z0-9]*(?:-[a-z0-9]+)*))"));
  return pattern;
}

QString SkinTemplate() {
  EnsureSkinResources();
  // If the resource is missing, this stays empty for the whole process, and TemplateNames is then
  // empty too.
  static const QString sheet = ReadText(QString::fromLatin1(kSkinTemplateResource));
  return sheet;
}

// The names the template uses, each once, in the order they first appear.
const QStringList& TemplateNames() {
  // A template with "$window … $text … $window" gives ["window", "text"]. The list is computed
  // once and reused by every expansion.
  static const QStringList names = [] {
    QStringList found;
    for (auto it = PlaceholderPattern().globalMatch(SkinTemplate()); it.hasNext();) {
      const QString name = it.next().captured(1);
      if (!found.contains(name)) found << name;
    }
    return found;
  }();
  return names;
}

// What is wrong with `value` for `name`, empty when nothing: "arrows" takes
// a word, every other name a colour written #rrggbb (so nothing else reaches
// the sheet).
QString ValueProblem(const QString& name, const QString& value) {
  if (name == QLatin1String(kArrowsName)) {
    for (const char* word : kArrowsValues)
      if (value == QLatin1String(word)) return {};
    return QStringLiteral("\"%1\" takes dark or light, not \"%2\"").arg(name, value);
  }
  // Exactly six hex digits: "#abc", "#aabbccdd" and "red" are all refused.
  static const QRegularExpression colour(QStringLiteral("^#[0-9a-fA-F]{6}$"));
  if (colour.match(value).hasMatch()) return {};
  return QStringLiteral("\"%1\" is no colour #rrggbb for \"%2\"").arg(value, name);
}

}  // namespace

// Works in two passes: every line is checked and every fault is collected, and only a palette
// without faults is substituted into the template.
QString ExpandSkinTemplate(const QString& palette, QStringList* problems) {
  const QStringList& names = TemplateNames();
  QHash<QString, QString> values;
  QStringList faults;
  // name, ":", the value, then nothing or a comment ("#" and a space: a
  // colour after the value is a mistake, not a comment)
  static const QRegularExpression entry(
      QStringLiteral(R"(^([a-z][a-z0-9]*(?:-[a-z0-9]+)*)\s*:\s*(\S+)(?:\s+#(?:\s.*)?)?$)"));
  // Only a leading mark is dropped, so that it does not spoil the first line's name.
  QStringView text(palette);
  if (text.startsWith(QChar(0xFEFF))) text = text.mid(1);  // a byte-order mark
  // Counts every line, blank and comment lines too, so a fault's line number is the one an editor
  // shows, starting from 1.
  int number = 0;
  for (const QStringView raw : text.split(QLatin1Char('\n'))) {
    ++number;
    // Trimming also drops the "\r" that CRLF files leave after splitting on "\n".
    const QString line = raw.trimmed().toString();
    // A line whose first non-blank character is "#" is a whole-line comment.
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    const QString where = QStringLiteral("line %1: ").arg(number);
    // "window: #f4f1ec # paper" matches with the value "#f4f1ec". "window: #f4f1ec #fff" does not
    // match, because the "#" after the value must be followed by whitespace or the line's end.
    const QRegularExpressionMatch match = entry.match(line);
    if (!match.hasMatch()) {
      faults << where + QStringLiteral("\"%1\" is not \"name: value\"").arg(line);
      continue;
    }
    const QString name = match.captured(1);
    const QString value = match.captured(2);
    if (!names.contains(name)) {
      faults << where + QStringLiteral("\"%1\" is no name of the skin template").arg(name);
      continue;
    }
    // The first value given is kept and each repeat is reported with its own line.
    if (values.contains(name)) {
      faults << where + QStringLiteral("\"%1\" is given twice").arg(name);
      continue;
    }
    if (const QString problem = ValueProblem(name, value); !problem.isEmpty())
      faults << where + problem;
    // A faulty value is still recorded, so the same name is not also reported as missing.
    values.insert(name, value);  // used only when nothing is wrong
  }
  // Missing names come after the line faults, in the template's order, without line numbers.
  for (const QString& name : names)
    if (!values.contains(name)) faults << QStringLiteral("\"%1\" is missing").arg(name);
  // An unreadable template gives no names. Without this fault, a palette with no entries would
  // pass and expand to an empty sheet.
  if (names.isEmpty()) faults << QStringLiteral("the skin template is not there");
  // The list is replaced even when it is empty, so the caller sees no stale faults.
  if (problems) *problems = faults;
  if (!faults.isEmpty()) return {};

  const QString sheetTemplate = SkinTemplate();
  QString sheet;
  sheet.reserve(sheetTemplate.size());
  qsizetype copiedTo = 0;
  // Copies the text between placeholders and puts each value in: with text = #22201d, "color:
  // $text;" becomes "color: #22201d;". Every captured name is in `values`, because the names came
  // from this same pattern over this same template.
  for (auto it = PlaceholderPattern().globalMatch(sheetTemplate); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    sheet += QStringView(sheetTemplate).mid(copiedTo, match.capturedStart() - copiedTo);
    sheet += values.value(match.captured(1));
    copiedTo = match.capturedEnd();
  }
  sheet += QStringView(sheetTemplate).mid(copiedTo);
  return sheet;
}

QPalette SkinPalette(const QString& styleSheet) {
  QPalette palette = FusionPalette();
  static const QRegularExpression block(QStringLiteral(R"(/\*\s*@palette\b(.*?)\*/)"),
                                        QRegularExpression::DotMatchesEverythingOption);
  const QRegularExpressionMatch found = block.match(styleSheet);
  if (!found.hasMatch()) return palette;

  struct RoleName {
    const char* name;
    QPalette::ColorRole role;
  };
  static constexpr RoleName kRoles[] = {
      {"window", QPalette::Window},
      {"window-text", QPalette::WindowText},
      {"base", QPalette::Base},
      {"alternate-base", QPalette::AlternateBase},
      {"text", QPalette::Text},
      {"button", QPalette::Button},
      {"button-text", QPalette::ButtonText},
      {"highlight", QPalette::Highlight},
      {"highlighted-text", QPalette::HighlightedText},
      {"tool-tip-base", QPalette::ToolTipBase},
      {"tool-tip-text", QPalette::ToolTipText},
      {"placeholder-text", QPalette::PlaceholderText},
      {"link", QPalette::Link},
      {"link-visited", QPalette::LinkVisited},
      {"bright-text", QPalette::BrightText},
  };
  // Each entry needs a ";" after it. QColor::fromString also accepts forms such as "#abc" or
  // "red", and entries with invalid colours or unknown names are skipped silently. When a name is
  // repeated, the later entry wins.
  static const QRegularExpression entry(QStringLiteral(R"(([a-z-]+)\s*:\s*([#a-zA-Z0-9]+)\s*;)"));
  const QString body = found.captured(1);
  QColor disabledText;
  for (auto it = entry.globalMatch(body); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    const QString name = match.captured(1);
    const QColor color = QColor::fromString(match.captured(2));
    if (!color.isValid()) continue;
    // Held back until the loop ends, so it applies whatever its place in the block. It touches
    // only the Disabled group of the three text roles.
    if (name == QLatin1String("disabled-text")) {
      disabledText = color;
      continue;
    }
    for (const RoleName& known : kRoles) {
      if (name != QLatin1String(known.name)) continue;
      // Sets the colour in every colour group, so an inactive or disabled window shows the same
      // colour.
      palette.setColor(QPalette::All, known.role, color);
      if (known.role == QPalette::Button) {
        // The bevel shades follow the button colour, as QPalette derives them.
        const QPalette shades(color);
        for (const auto role :
             {QPalette::Light, QPalette::Midlight, QPalette::Mid, QPalette::Dark, QPalette::Shadow})
          palette.setColor(QPalette::All, role, shades.color(role));
      }
    }
  }
  if (disabledText.isValid()) {
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
      palette.setColor(QPalette::Disabled, role, disabledText);
  }
  return palette;
}

// A .qss file is looked for first, then a .palette file; either one is enough. Whether the file
// can be read is left to styleSheetOf.
QString ResolveSkinName(const QString& stored, const QString& skinFolder) {
  const QString internal = QString::fromLatin1(kInternalSkinName);
  if (stored == internal || !IsPlainSkinName(stored)) return internal;
  for (const char* suffix : {kStyleSheetSuffix, kPaletteSuffix})
    if (QFileInfo(SkinFilePath(skinFolder, stored, suffix)).isFile()) return stored;
  return internal;
}

// With the folder "/x/Skins", url(img/arrow.png) becomes url("/x/Skins/img/arrow.png"). The
// closing quote must match the opening one through \1. A skipped match is left in place because
// copiedTo does not move, so its text goes out with the next chunk.
QString AnchorSkinUrls(const QString& styleSheet, const QString& skinFolder) {
  static const QRegularExpression url(QStringLiteral(R"re(url\(\s*(["']?)([^)"']+)\1\s*\))re"));
  const QDir folder(skinFolder);
  QString anchored;
  qsizetype copiedTo = 0;
  for (auto it = url.globalMatch(styleSheet); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    const QString target = match.captured(2).trimmed();
    // Resources (":/...") and absolute paths stay as they are.
    if (target.startsWith(QLatin1Char(':')) || QDir::isAbsolutePath(target)) continue;
    anchored += QStringView(styleSheet).mid(copiedTo, match.capturedStart() - copiedTo);
    anchored += QStringLiteral("url(\"%1\")").arg(folder.absoluteFilePath(target));
    copiedTo = match.capturedEnd();
  }
  anchored += QStringView(styleSheet).mid(copiedTo);
  return anchored;
}

// Starts with the internal name, but nothing is applied until setSkinName is called.
SkinManager::SkinManager(QObject* parent)
    : QObject(parent), name_(QString::fromLatin1(kInternalSkinName)) {}

void SkinManager::setSkinFolder(const QString& folder) { folder_ = folder; }

QStringList SkinManager::skinNames() const {
  const QString internal = QString::fromLatin1(kInternalSkinName);
  // The internal skin is always listed first, even with no folder set.
  QStringList names{internal};
  if (folder_.isEmpty()) return names;
  const QFileInfoList files =
      QDir(folder_).entryInfoList({QStringLiteral("*") + QLatin1String(kStyleSheetSuffix),
                                   QStringLiteral("*") + QLatin1String(kPaletteSuffix)},
                                  QDir::Files | QDir::Readable);
  QStringList found;
  for (const QFileInfo& file : files) {
    // completeBaseName cuts only the last suffix: "soft.blue.qss" lists as "soft.blue". A file
    // named like the internal skin is not listed twice.
    const QString name = file.completeBaseName();
    if (name != internal && !found.contains(name)) found << name;
  }
  // Sorts without case first, and breaks ties with case, so the order stays fixed: "Dark" comes
  // before "dark".
  std::sort(found.begin(), found.end(), [](const QString& a, const QString& b) {
    const int caseless = a.compare(b, Qt::CaseInsensitive);
    return caseless != 0 ? caseless < 0 : a < b;
  });
  return names + found;
}

// Read from the resource on each call; only InternalStyleSheet keeps its result.
QString SkinManager::InternalPalette() {
  EnsureSkinResources();
  return ReadText(QString::fromLatin1(kInternalPaletteResource));
}

// Expanded once and kept. If the palette does not fit, the warning is logged once and the kept
// sheet is empty.
QString SkinManager::InternalStyleSheet() {
  static const QString sheet = [] {
    QStringList problems;
    QString expanded = ExpandSkinTemplate(InternalPalette(), &problems);
    if (!problems.isEmpty())
      qWarning().noquote() << "The internal skin's palette does not fit the skin template:"
                           << problems.join(QStringLiteral("; "));
    return expanded;
  }();
  return sheet;
}

QString SkinManager::styleSheetOf(const QString& name) const {
  if (name == QLatin1String(kInternalSkinName)) return InternalStyleSheet();
  // A style sheet of the name comes first: it is the user's own.
  const QString sheetPath = SkinFilePath(folder_, name, kStyleSheetSuffix);
  // Paths inside a user's sheet are relative to the skin folder, not to the working directory.
  if (QFileInfo(sheetPath).isFile()) return AnchorSkinUrls(ReadText(sheetPath), folder_);
  const QString palettePath = SkinFilePath(folder_, name, kPaletteSuffix);
  const QString palette = ReadText(palettePath);
  // An empty palette file is also treated as unreadable, with no warning.
  if (palette.isEmpty()) return {};  // there but unreadable, as a sheet can be
  QStringList problems;
  const QString sheet = ExpandSkinTemplate(palette, &problems);
  if (!problems.isEmpty())
    qWarning().noquote() << "Skin palette" << QDir::toNativeSeparators(palettePath)
                         << "not used:" << problems.join(QStringLiteral("; "));
  return sheet;
}

void SkinManager::setSkinName(const QString& name) {
  EnsureSkinResources();  // skin files may use its pictures too
  QString chosen = ResolveSkinName(name, folder_);
  QString styleSheet = styleSheetOf(chosen);
  // The fallback is tried only for a skin from the folder; the internal skin's sheet is used as it
  // is.
  if (styleSheet.isEmpty() && chosen != QLatin1String(kInternalSkinName)) {
    chosen = QString::fromLatin1(kInternalSkinName);  // there but unreadable
    styleSheet = InternalStyleSheet();
  }
  // Done at most once per manager, so later skin changes do not reset the style.
  if (!fusionSet_) {
    // Skins are drawn on Fusion whatever the platform's style. While a sheet
    // is set, QApplication::style() is the sheet's wrapper: clear it to see
    // the style beneath.
    qApp->setStyleSheet(QString());
    if (!IsFusion(QApplication::style())) QApplication::setStyle(QStringLiteral("Fusion"));
    fusionSet_ = true;
  }
  // The palette comes from the new sheet's block, so a sheet without one gets Fusion's palette
  // back instead of the previous skin's colours.
  QApplication::setPalette(SkinPalette(styleSheet));
  qApp->setStyleSheet(styleSheet);
  name_ = chosen;
  // Emitted on every call, even when the name is unchanged, and with the skin actually applied,
  // which may be the internal fallback.
  emit skinChanged(name_);
}

void SkinManager::makeSkinMenu(QMenu* menu) {
  if (!menu) return;
  fillSkinMenu(menu);
  // Filled once at once, so the menu has items even before it is first opened.
  connect(menu, &QMenu::aboutToShow, this, [this, menu] { fillSkinMenu(menu); });
}

void SkinManager::fillSkinMenu(QMenu* menu) {
  menu->clear();
  // The previous filling's group is a child of the menu and outlives clear(); without deleting it,
  // one group would pile up each time the menu opens.
  for (QActionGroup* old :
       menu->findChildren<QActionGroup*>(QLatin1String(kSkinMenuGroup), Qt::FindDirectChildrenOnly))
    delete old;
  auto* group = new QActionGroup(menu);
  group->setObjectName(QLatin1String(kSkinMenuGroup));
  group->setExclusive(true);
  for (const QString& name : skinNames()) {
    QAction* action = menu->addAction(name);
    action->setCheckable(true);
    // The tick shows the skin that is current at the moment the menu is filled.
    action->setChecked(name == name_);
    action->setActionGroup(group);
    // The name is captured by value. skinChosen carries the name that was clicked, even when
    // setSkinName fell back to the internal skin.
    connect(action, &QAction::triggered, this, [this, name] {
      setSkinName(name);
      emit skinChosen(name);
    });
  }
}

}  // namespace brisklume::ui
