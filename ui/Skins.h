// Skins: Qt style sheets on top of the Fusion style. One skin is compiled in;
// more lie in the skin folder beside the program, each as <name>.palette (the
// colours of the compiled-in skin template, as the shipped skins come) or as
// <name>.qss (a whole style sheet of the user's own).
#pragma once

#include <QObject>
#include <QPalette>
#include <QString>
#include <QStringList>

class QMenu;

namespace brisklume::ui {

inline constexpr char kInternalSkinName[] = "beijing ext (internal)";

// The skin to use for a stored name: the name itself when it is the internal
// skin or <skinFolder>/<name>.qss or <name>.palette exists, otherwise the
// internal skin.
QString ResolveSkinName(const QString& stored, const QString& skinFolder);

// The style sheet of a skin file with its relative url(...) references made
// absolute, so that a skin can bring its own pictures beside it.
QString AnchorSkinUrls(const QString& styleSheet, const QString& skinFolder);

// The application palette a skin asks for in its "@palette" comment block
// ("window: #f4f1ec; text: #22201d; ..."), on top of Fusion's standard
// palette; the palette colours whatever the style sheet leaves alone.
QPalette SkinPalette(const QString& styleSheet);

// The style sheet of a skin palette: the compiled-in skin template
// (resources/skins/skin-template.qss) with each "$name" in it replaced by the
// value the palette gives that name. A palette is text of "name: value"
// lines; a line starting with "#" is a comment, and so is the rest of a line
// from "# " after the value. A value is a colour #rrggbb, except for
// "arrows": dark or light. The palette must give every name of the template
// once, no other name, and only valid values; otherwise the answer is empty
// (never a sheet with holes or another skin's colours in it) and `problems`,
// when given, gets one line for each fault.
QString ExpandSkinTemplate(const QString& palette, QStringList* problems = nullptr);

class SkinManager : public QObject {
  Q_OBJECT
 public:
  explicit SkinManager(QObject* parent = nullptr);

  void setSkinFolder(const QString& folder);
  QString skinFolder() const { return folder_; }
  // The internal skin first, then every skin of the folder (its .qss and
  // .palette files) by name, each name once.
  QStringList skinNames() const;
  // Applies the skin to the whole application at once. When a name has both
  // files, the style sheet is used (a user's own, or edited, sheet). A name
  // without a readable style sheet or a valid palette (which is reported as a
  // warning) applies the internal skin.
  void setSkinName(const QString& name);
  QString skinName() const { return name_; }
  // Fills `menu` with one checkable item per skin (rebuilt each time the
  // menu opens, so new skin files show up); choosing one applies it.
  void makeSkinMenu(QMenu* menu);

  // The compiled-in skin: its palette, and the template expanded with it.
  static QString InternalPalette();
  static QString InternalStyleSheet();

 signals:
  void skinChanged(const QString& name);
  // The user picked a skin from the menu.
  void skinChosen(const QString& name);

 private:
  void fillSkinMenu(QMenu* menu);
  QString styleSheetOf(const QString& name) const;  // empty when unreadable
  QString folder_;
  QString name_;
  bool fusionSet_ = false;
};

}  // namespace brisklume::ui
