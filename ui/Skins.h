// Skins: Qt style sheets on top of the Fusion style. One skin is compiled in;
// more lie as <name>.qss in the skin folder beside the program.
#pragma once

#include <QObject>
#include <QPalette>
#include <QString>
#include <QStringList>

class QMenu;

namespace brisklume::ui {

inline constexpr char kInternalSkinName[] = "beijing ext (internal)";

// The skin to use for a stored name: the name itself when it is the internal
// skin or <skinFolder>/<name>.qss exists, otherwise the internal skin.
QString ResolveSkinName(const QString& stored, const QString& skinFolder);

// The style sheet of a skin file with its relative url(...) references made
// absolute, so that a skin can bring its own pictures beside it.
QString AnchorSkinUrls(const QString& styleSheet, const QString& skinFolder);

// The application palette a skin asks for in its "@palette" comment block
// ("window: #f4f1ec; text: #22201d; ..."), on top of Fusion's standard
// palette; the palette colours whatever the style sheet leaves alone.
QPalette SkinPalette(const QString& styleSheet);

class TSkinManager : public QObject {
  Q_OBJECT
 public:
  explicit TSkinManager(QObject* parent = nullptr);

  void setSkinFolder(const QString& folder);
  QString skinFolder() const { return folder_; }
  // The internal skin first, then every skin file of the folder by name.
  QStringList skinNames() const;
  // Applies the skin to the whole application at once; a name without a
  // readable skin file applies the internal skin.
  void setSkinName(const QString& name);
  QString skinName() const { return name_; }
  // Fills `menu` with one checkable item per skin (rebuilt each time the
  // menu opens, so new skin files show up); choosing one applies it.
  void makeSkinMenu(QMenu* menu);

  // The compiled-in style sheet.
  static QString InternalStyleSheet();

 signals:
  void skinChanged(const QString& name);

 private:
  void fillSkinMenu(QMenu* menu);
  QString styleSheetOf(const QString& name) const;  // empty when unreadable
  QString folder_;
  QString name_;
  bool fusionSet_ = false;
};

}  // namespace brisklume::ui
