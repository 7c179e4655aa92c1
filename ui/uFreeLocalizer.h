// The localizer: applies language files to the program's windows and answers
// message-string requests with their translations.
//
// A language file's section [TForm1] applies to every window whose class,
// without its namespace, is TForm1; the sections of its ancestor classes are
// applied first. Entries name properties by paths of object names
// ("gbResize.rbPercent.Caption"), with the classic names Caption, Hint, Text,
// Items(.Strings) and Lines(.Strings) mapped to their Qt counterparts; any
// other name is a Qt property.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "platform/lang/LocalizerCore.h"

class QWidget;

namespace brisklume::ui {

// A list control with this property set keeps the items a language file
// lists no line for: items that come from the program's own tables after
// those the language files caption.
inline constexpr char kItemsBeyondTranslationStay[] = "itemsBeyondTranslationStay";

class TFreeLocalizer : public QObject {
  Q_OBJECT
 public:
  explicit TFreeLocalizer(QObject* parent = nullptr, int ansiCodePage = SystemAnsiCodePage());
  ~TFreeLocalizer() override;

  // The file last loaded completely (empty at first). Setting it loads the
  // file; when the whole file was read it becomes LanguageFile and, while
  // AutoTranslate is on, every open window is translated.
  QString LanguageFile() const;
  void SetLanguageFile(const QString& name);

  // While on, every window is translated once when it is created, before it
  // is first shown, and a loaded file is applied to every open window.
  bool AutoTranslate() const { return autoTranslate_; }
  void SetAutoTranslate(bool on);

  // While on, message strings are answered from the loaded table.
  bool TranslateResourceStrings() const;
  void SetTranslateResourceStrings(bool on);

  QString LanguageDir() const;
  void SetLanguageDir(const QString& dir);

  TErrorProcessing ErrorProcessing() const { return core_.ErrorProcessing(); }
  void SetErrorProcessing(TErrorProcessing mode) { core_.SetErrorProcessing(mode); }

  // Notifications at the start of a load and after a complete one.
  std::function<void(TFreeLocalizer* sender, const QString& oldLanguageFile,
                     const QString& newLanguageFile)>
      BeforeLanguageLoad;
  std::function<void(TFreeLocalizer* sender, const QString& languageFile)> AfterLanguageLoad;

  // Applies the loaded sections of the root's class and its ancestors to it.
  // An entry that fails is reported and skipped.
  void Translate(QObject* root);
  // Translates every top-level window of the application.
  void TranslateScreen();

  // The translation of message string `id`, if the loaded table has one.
  // Safe from any thread.
  std::optional<QString> TranslatedMessage(int id) const;

  // Every problem reported since creation (or ClearReports), in order.
  QStringList Reports() const;
  void ClearReports() { core_.ClearReports(); }

  const TLocalizerCore& Core() const { return core_; }

  // The program's localizer, which MessageText asks. Install it once at
  // start-up and keep it until every worker has ended; null uninstalls.
  static void Install(TFreeLocalizer* localizer);
  static TFreeLocalizer* Installed();

  // For a window to call right after building its controls: translates it
  // with the installed localizer while AutoTranslate is on, once. Windows
  // that do not call it are translated when first polished or shown.
  static void TranslateAtCreation(QWidget* window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void TranslateOnce(QWidget* window);
  void ApplyForm(QObject* root, const TResForm& form);

  TLocalizerCore core_;
  bool autoTranslate_ = false;
};

// Installs a localizer for the life of the object, then restores the one
// installed before.
class TLocalizerInstallation {
 public:
  explicit TLocalizerInstallation(TFreeLocalizer* localizer)
      : previous_(TFreeLocalizer::Installed()) {
    TFreeLocalizer::Install(localizer);
  }
  ~TLocalizerInstallation() { TFreeLocalizer::Install(previous_); }
  TLocalizerInstallation(const TLocalizerInstallation&) = delete;
  TLocalizerInstallation& operator=(const TLocalizerInstallation&) = delete;

 private:
  TFreeLocalizer* previous_;
};

}  // namespace brisklume::ui
