#include "ui/WindowSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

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

QSettings OpenSettings() { return QSettings(kSettingsOrganisation, kSettingsApplication); }

std::optional<int> ReadInteger(const QSettings& settings, const char* name) {
  bool ok = false;
  const int value = settings.value(name).toInt(&ok);
  return ok ? std::optional<int>(value) : std::nullopt;
}

void LoadStoredLanguage(const QString& folder) {
  TFreeLocalizer* localizer = TFreeLocalizer::Installed();
  if (!localizer) return;
  localizer->SetAutoTranslate(true);
  const QString name = OpenSettings().value(kSettingLanguage).toString();
  const QString languages = folder.isEmpty() ? DataFolder() + QStringLiteral("/Languages") : folder;
  const QString file = QDir(languages).filePath(name + QStringLiteral(".lng"));
  if (QFileInfo::exists(file)) localizer->SetLanguageFile(file);
}

QString StoredLanguage() { return OpenSettings().value(kSettingLanguage).toString(); }

QString QtLanguageCode(const QString& language) {
  if (language == QLatin1String("Russian")) return QStringLiteral("ru");
  if (language == QLatin1String("Belorussian")) return QStringLiteral("be");
  return {};
}

void StoreLanguage(const QString& name) { OpenSettings().setValue(kSettingLanguage, name); }

bool TakeFirstStart() {
  QSettings settings = OpenSettings();
  const std::optional<int> notFirstRun = ReadInteger(settings, kSettingNotFirstRun);
  if (notFirstRun && *notFirstRun != 0) return false;
  // Stored as a number, 1 for true; a failed write only means About again.
  settings.setValue(kSettingNotFirstRun, 1);
  return true;
}

int StoredThreadCount() {
  const std::optional<int> stored = ReadInteger(OpenSettings(), kSettingThreadCount);
  return stored && *stored > 0 ? *stored : kDefaultThreadCount;
}

bool StoreThreadCount(int count) {
  QSettings settings = OpenSettings();
  settings.setValue(kSettingThreadCount, count);
  settings.sync();
  return settings.status() == QSettings::NoError;
}

void SelectStoredSkin(SkinManager& skins, const QString& folder) {
  const QString skinFolder = folder.isEmpty() ? DataFolder() + QStringLiteral("/Skins") : folder;
  skins.setSkinFolder(skinFolder);
  const QString stored = OpenSettings().value(kSettingSkinName).toString();
  skins.setSkinName(ResolveSkinName(stored, skinFolder));
}

void StoreSkinName(const QString& name) { OpenSettings().setValue(kSettingSkinName, name); }

void RegisterShellIntegration(const QString& dataHome) {
  const QString executable = QCoreApplication::applicationFilePath();
  OpenSettings().setValue(kSettingExePath, executable);
  const std::filesystem::path home =
      dataHome.isEmpty() ? XdgDataHome() : std::filesystem::path(NativePath(dataHome));
  ShellIntegration(home, NativePath(executable)).EnsureRegistered();
}

bool AskBeforeReplacingOriginals() {
  const std::optional<int> ask = ReadInteger(OpenSettings(), kSettingConfirmReplaceOriginals);
  return !(ask && *ask == 0);
}

void StopAskingBeforeReplacingOriginals() {
  OpenSettings().setValue(kSettingConfirmReplaceOriginals, 0);
}

}  // namespace brisklume::ui
