/*
 * Reads and writes the window's settings through QSettings, under the organisation and application
 * names from AppInfo, opening a fresh settings object for each call. Integers serve as flags, with
 * 0 meaning off, and readers fall back to a default when a value is missing or not a number. The
 * skin starts from the stored name unless the follow-desktop flag is set. In that case it is
 * chosen by whether the desktop looks dark, judged from GTK_THEME, GTK's settings.ini or how light
 * the platform's window colour is.
 */
#include "ui/WindowSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPalette>
#include <QStandardPaths>

#include <filesystem>

#include "platform/ShellIntegration.h"
#include "ui/AppInfo.h"
#include "ui/AppPaths.h"
#include "ui/PictureFileList.h"
#include "ui/Skins.h"
#include "ui/uFreeLocalizer.h"

namespace brisklume::ui {

namespace {

constexpr int kDefaultThreadCount = 4;

}  // namespace

// A temporary QSettings writes its changes when it is destroyed, so the one-line setters below
// need no sync.
QSettings OpenSettings() { return QSettings(kSettingsOrganisation, kSettingsApplication); }

std::optional<int> ReadInteger(const QSettings& settings, const char* name) {
  bool ok = false;
  // toInt fails for a missing value or for text such as "abc", but converts the string "12".
  const int value = settings.value(name).toInt(&ok);
  return ok ? std::optional<int>(value) : std::nullopt;
}

void LoadStoredLanguage(const QString& folder) {
  TFreeLocalizer* localizer = TFreeLocalizer::Installed();
  if (!localizer) return;
  // Turned on even when no language file is found.
  localizer->SetAutoTranslate(true);
  const QString name = OpenSettings().value(kSettingLanguage).toString();
  const QString languages = folder.isEmpty() ? DataFolder() + QStringLiteral("/Languages") : folder;
  const QString file = QDir(languages).filePath(name + QStringLiteral(".lng"));
  if (QFileInfo::exists(file)) localizer->SetLanguageFile(file);
}

QString StoredLanguage() { return OpenSettings().value(kSettingLanguage).toString(); }

// Knows only these two names; every other name gets no Qt translation.
QString QtLanguageCode(const QString& language) {
  if (language == QLatin1String("Russian")) return QStringLiteral("ru");
  if (language == QLatin1String("Belorussian")) return QStringLiteral("be");
  return {};
}

void StoreLanguage(const QString& name) { OpenSettings().setValue(kSettingLanguage, name); }

bool TakeFirstStart() {
  QSettings settings = OpenSettings();
  const std::optional<int> notFirstRun = ReadInteger(settings, kSettingNotFirstRun);
  // Missing, non-numeric or 0 all mean a first start.
  if (notFirstRun && *notFirstRun != 0) return false;
  // Stored as a number, 1 for true; a failed write only means About again.
  settings.setValue(kSettingNotFirstRun, 1);
  return true;
}

int StoredThreadCount() {
  const std::optional<int> stored = ReadInteger(OpenSettings(), kSettingThreadCount);
  // A stored 0 or -2 gives the default of 4.
  return stored && *stored > 0 ? *stored : kDefaultThreadCount;
}

bool StoreThreadCount(int count) {
  QSettings settings = OpenSettings();
  settings.setValue(kSettingThreadCount, count);
  // Synced at once, so the status reports whether this write actually reached storage.
  settings.sync();
  return settings.status() == QSettings::NoError;
}

void SelectStoredSkin(SkinManager& skins, const QString& folder) {
  const QString skinFolder = folder.isEmpty() ? DataFolder() + QStringLiteral("/Skins") : folder;
  skins.setSkinFolder(skinFolder);
  QSettings settings = OpenSettings();
  // A first start follows the desktop, and goes on following it until the
  // user picks a skin.
  if (!settings.contains(kSettingSkinName)) settings.setValue(kSettingSkinFollowsDesktop, 1);
  const std::optional<int> follows = ReadInteger(settings, kSettingSkinFollowsDesktop);
  QString name = settings.value(kSettingSkinName).toString();
  // While following, the stored name is ignored. If no "Graphite" file exists, ResolveSkinName
  // falls back to the internal skin.
  if (follows && *follows != 0)
    name = DesktopPrefersDarkLook() ? QStringLiteral("Graphite")
                                    : QString::fromLatin1(kInternalSkinName);
  skins.setSkinName(ResolveSkinName(name, skinFolder));
}

void StopFollowingDesktopLook() { OpenSettings().setValue(kSettingSkinFollowsDesktop, 0); }

bool PrefersDarkLook(const QString& gtkTheme, const QString& gtkSettings, const QColor& window) {
  if (gtkTheme.contains(QLatin1String("dark"), Qt::CaseInsensitive)) return true;
  for (const QString& line : gtkSettings.split(QLatin1Char('\n'))) {
    // Spaces are dropped, so "gtk-application-prefer-dark-theme = 1" and "gtk-theme-name =
    // Adwaita-dark" both match.
    const QString entry = line.simplified().remove(QLatin1Char(' '));
    if (entry == QLatin1String("gtk-application-prefer-dark-theme=1") ||
        entry == QLatin1String("gtk-application-prefer-dark-theme=true") ||
        (entry.startsWith(QLatin1String("gtk-theme-name=")) &&
         entry.contains(QLatin1String("dark"), Qt::CaseInsensitive)))
      return true;
  }
  // lightness() runs from 0 to 255, so a value below 128 is darker than the middle.
  return window.isValid() && window.lightness() < 128;
}

bool DesktopPrefersDarkLook() {
  // The palette the platform gave the application, before any skin set
  // its own.
  static const QColor platformWindow = QGuiApplication::palette().color(QPalette::Window);
  QString gtkSettings;
  QFile file(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
             QStringLiteral("/gtk-3.0/settings.ini"));
  // Reads at most 64 KiB.
  if (file.open(QIODevice::ReadOnly)) gtkSettings = QString::fromUtf8(file.read(64 << 10));
  return PrefersDarkLook(qEnvironmentVariable("GTK_THEME"), gtkSettings, platformWindow);
}

void StoreSkinName(const QString& name) { OpenSettings().setValue(kSettingSkinName, name); }

void RegisterShellIntegration(const QString& dataHome) {
  const QString executable = QCoreApplication::applicationFilePath();
  // Written at every start, so the stored path follows the program when it moves.
  OpenSettings().setValue(kSettingExePath, executable);
  const std::filesystem::path home =
      dataHome.isEmpty() ? XdgDataHome() : std::filesystem::path(NativePath(dataHome));
  ShellIntegration(home, NativePath(executable)).EnsureRegistered();
}

bool AskBeforeReplacingOriginals() {
  const std::optional<int> ask = ReadInteger(OpenSettings(), kSettingConfirmReplaceOriginals);
  // Only a stored 0 turns the question off; missing or non-numeric values keep asking.
  return !(ask && *ask == 0);
}

void SetAskBeforeReplacingOriginals(bool ask) {
  OpenSettings().setValue(kSettingConfirmReplaceOriginals, ask ? 1 : 0);
}

bool AskBeforeReplacingFiles() {
  const std::optional<int> ask = ReadInteger(OpenSettings(), kSettingConfirmReplaceFiles);
  return !(ask && *ask == 0);
}

void SetAskBeforeReplacingFiles(bool ask) {
  OpenSettings().setValue(kSettingConfirmReplaceFiles, ask ? 1 : 0);
}

}  // namespace brisklume::ui
