// The main window's stored settings and the start-up steps that read them:
// the language file, the first start (About is shown once), the thread
// count, the skin, the file managers' context menus, and whether "Do it!"
// asks before results replace their sources. The keys are those of
// AppInfo.h, which earlier versions wrote too.
#pragma once

#include <QColor>
#include <QSettings>
#include <QString>

#include <optional>

namespace brisklume::ui {

class SkinManager;

QSettings OpenSettings();

// An integer setting; nullopt when missing or not a whole number.
std::optional<int> ReadInteger(const QSettings& settings, const char* name);

// Loads the stored language's file from `folder` (empty: "Languages" in the
// data folder) into the installed localizer; nothing without one, or when
// the file is missing.
void LoadStoredLanguage(const QString& folder);
// The stored language's name ("Russian"); empty when none is stored.
QString StoredLanguage();
// The code of Qt's own translations for a language of the menu ("ru" for
// "Russian"); empty for English and names it does not know.
QString QtLanguageCode(const QString& language);
void StoreLanguage(const QString& name);

// True at the first start, which it records so that the next is not one.
bool TakeFirstStart();

// The stored number of worker threads; 4 when missing or not positive.
int StoredThreadCount();
// False when the count could not be stored.
bool StoreThreadCount(int count);

// Points the manager at `folder` (empty: "Skins" in the data folder) and
// selects the stored skin, or the one that stands in for it. Until the user
// picks a skin, the skin follows the desktop's look at each start: Graphite
// for a dark one, the built-in skin for a light one.
void SelectStoredSkin(SkinManager& skins, const QString& folder);
// The user picked a skin: it is kept from now on.
void StopFollowingDesktopLook();
// Whether the desktop prefers dark windows, from what it tells programs
// that start: a dark variant named by GTK_THEME or GTK's settings
// (`gtkSettings`, the text of gtk-3.0/settings.ini), or a dark window
// colour in the palette the platform gave the application.
bool PrefersDarkLook(const QString& gtkTheme, const QString& gtkSettings, const QColor& window);
bool DesktopPrefersDarkLook();
void StoreSkinName(const QString& name);

// Records where the program is and registers its context-menu entries
// under `dataHome` (empty: XDG_DATA_HOME). Silent either way: a failure is
// tried again at the next start.
void RegisterShellIntegration(const QString& dataHome);

// Whether "Do it!" asks before results replace their sources.
bool AskBeforeReplacingOriginals();
void SetAskBeforeReplacingOriginals(bool ask);
// Whether a run whose results replace files it did not make asks first
// (default: yes); without the question the window's runs replace them.
bool AskBeforeReplacingFiles();
void SetAskBeforeReplacingFiles(bool ask);

}  // namespace brisklume::ui
