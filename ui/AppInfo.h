// The product's name, version and home page as the windows show them.
#pragma once

namespace brisklume::ui {

inline constexpr char kProductName[] = "Brisklume";
inline constexpr char kVersionText[] = "2.9";
inline constexpr char kHomePageUrl[] = "https://brisklume.org/";

// Settings: organisation and application of QSettings, and the value names.
inline constexpr char kSettingsOrganisation[] = "Brisklume";
inline constexpr char kSettingsApplication[] = "Brisklume";
inline constexpr char kSettingLanguage[] = "Language";
inline constexpr char kSettingExePath[] = "ExePath";
inline constexpr char kSettingNotFirstRun[] = "NotFirstRun29";
inline constexpr char kSettingThreadCount[] = "ThreadCount";
inline constexpr char kSettingSkinName[] = "SkinName";
// 1 while the skin follows the desktop's dark or light look: from a first
// start until the user picks a skin (then 0).
inline constexpr char kSettingSkinFollowsDesktop[] = "SkinFollowsDesktop";
// 0 once the user chose not to be asked again before results replace their
// sources (the question's check box, or the title menu); missing or anything
// else: ask.
inline constexpr char kSettingConfirmReplaceOriginals[] = "ConfirmReplaceOriginals";
inline constexpr char kSettingConfirmReplaceFiles[] = "ConfirmReplaceFiles";
// What the window was left with, restored at an interactive start: every
// option of the pages (a group of values named by control), the folders the
// pickers used last, and the window's size and place.
inline constexpr char kSettingOptionsGroup[] = "Options";
inline constexpr char kSettingFoldersGroup[] = "Folders";
inline constexpr char kSettingWindowGeometry[] = "WindowGeometry";

}  // namespace brisklume::ui
