#include "ui/Skins.h"

#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleFactory>

#include <memory>

// The compiled-in skin lives in a static library: its resources are only
// linked in when something names them.
static void InitSkinResources() { Q_INIT_RESOURCE(skins); }

namespace brisklume::ui {

namespace {

void EnsureSkinResources() {
  static const bool registered = (InitSkinResources(), true);
  (void)registered;
}

constexpr char kSkinSuffix[] = ".qss";
constexpr char kInternalSkinResource[] = ":/skins/beijing-ext.qss";
constexpr char kSkinMenuGroup[] = "brisklumeSkinMenuGroup";

QString SkinFilePath(const QString& folder, const QString& name) {
  return QDir(folder).filePath(name + QLatin1String(kSkinSuffix));
}

// A stored name is a plain file name; anything with a path in it could
// reach outside the skin folder.
bool IsPlainSkinName(const QString& name) {
  return !name.isEmpty() && !name.contains(QLatin1Char('/')) &&
         !name.contains(QLatin1Char('\\')) && name != QLatin1String(".") &&
         name != QLatin1String("..");
}

QString ReadText(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  return QString::fromUtf8(file.readAll());
}

bool IsFusion(const QStyle* style) {
  return style && style->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0;
}


// Fusion's own palette, the base every skin starts from.
QPalette FusionPalette() {
  static const QPalette palette = [] {
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    return fusion ? fusion->standardPalette() : QPalette();
  }();
  return palette;
}

}  // namespace

QPalette SkinPalette(const QString& styleSheet) {
  QPalette palette = FusionPalette();
  static const QRegularExpression block(
      QStringLiteral(R"(/\*\s*@palette\b(.*?)\*/)"),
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
  static const QRegularExpression entry(
      QStringLiteral(R"(([a-z-]+)\s*:\s*([#a-zA-Z0-9]+)\s*;)"));
  const QString body = found.captured(1);
  QColor disabledText;
  for (auto it = entry.globalMatch(body); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    const QString name = match.captured(1);
    const QColor color = QColor::fromString(match.captured(2));
    if (!color.isValid()) continue;
    if (name == QLatin1String("disabled-text")) {
      disabledText = color;
      continue;
    }
    for (const RoleName& known : kRoles) {
      if (name != QLatin1String(known.name)) continue;
      palette.setColor(QPalette::All, known.role, color);
      if (known.role == QPalette::Button) {
        // The bevel shades follow the button colour, as QPalette derives them.
        const QPalette shades(color);
        for (const auto role : {QPalette::Light, QPalette::Midlight, QPalette::Mid,
                                QPalette::Dark, QPalette::Shadow})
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

QString ResolveSkinName(const QString& stored, const QString& skinFolder) {
  const QString internal = QString::fromLatin1(kInternalSkinName);
  if (stored == internal || !IsPlainSkinName(stored)) return internal;
  return QFileInfo(SkinFilePath(skinFolder, stored)).isFile() ? stored : internal;
}

QString AnchorSkinUrls(const QString& styleSheet, const QString& skinFolder) {
  static const QRegularExpression url(
      QStringLiteral(R"re(url\(\s*(["']?)([^)"']+)\1\s*\))re"));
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

TSkinManager::TSkinManager(QObject* parent)
    : QObject(parent), name_(QString::fromLatin1(kInternalSkinName)) {}

void TSkinManager::setSkinFolder(const QString& folder) { folder_ = folder; }

QStringList TSkinManager::skinNames() const {
  const QString internal = QString::fromLatin1(kInternalSkinName);
  QStringList names{internal};
  if (folder_.isEmpty()) return names;
  const QFileInfoList files =
      QDir(folder_).entryInfoList({QStringLiteral("*") + QLatin1String(kSkinSuffix)},
                                  QDir::Files | QDir::Readable, QDir::Name | QDir::IgnoreCase);
  for (const QFileInfo& file : files) {
    const QString name = file.completeBaseName();
    if (name != internal) names << name;
  }
  return names;
}

QString TSkinManager::InternalStyleSheet() {
  EnsureSkinResources();
  return ReadText(QString::fromLatin1(kInternalSkinResource));
}

QString TSkinManager::styleSheetOf(const QString& name) const {
  if (name == QLatin1String(kInternalSkinName)) return InternalStyleSheet();
  return AnchorSkinUrls(ReadText(SkinFilePath(folder_, name)), folder_);
}

void TSkinManager::setSkinName(const QString& name) {
  EnsureSkinResources();  // skin files may use its pictures too
  QString chosen = ResolveSkinName(name, folder_);
  QString styleSheet = styleSheetOf(chosen);
  if (styleSheet.isEmpty() && chosen != QLatin1String(kInternalSkinName)) {
    chosen = QString::fromLatin1(kInternalSkinName);  // there but unreadable
    styleSheet = InternalStyleSheet();
  }
  if (!fusionSet_) {
    // Skins are drawn on Fusion whatever the platform's style. While a sheet
    // is set, QApplication::style() is the sheet's wrapper: clear it to see
    // the style beneath.
    qApp->setStyleSheet(QString());
    if (!IsFusion(QApplication::style())) QApplication::setStyle(QStringLiteral("Fusion"));
    fusionSet_ = true;
  }
  QApplication::setPalette(SkinPalette(styleSheet));
  qApp->setStyleSheet(styleSheet);
  name_ = chosen;
  emit skinChanged(name_);
}

void TSkinManager::makeSkinMenu(QMenu* menu) {
  if (!menu) return;
  fillSkinMenu(menu);
  connect(menu, &QMenu::aboutToShow, this, [this, menu] { fillSkinMenu(menu); });
}

void TSkinManager::fillSkinMenu(QMenu* menu) {
  menu->clear();
  for (QActionGroup* old :
       menu->findChildren<QActionGroup*>(QLatin1String(kSkinMenuGroup), Qt::FindDirectChildrenOnly))
    delete old;
  auto* group = new QActionGroup(menu);
  group->setObjectName(QLatin1String(kSkinMenuGroup));
  group->setExclusive(true);
  for (const QString& name : skinNames()) {
    QAction* action = menu->addAction(name);
    action->setCheckable(true);
    action->setChecked(name == name_);
    action->setActionGroup(group);
    connect(action, &QAction::triggered, this, [this, name] { setSkinName(name); });
  }
}

}  // namespace brisklume::ui
