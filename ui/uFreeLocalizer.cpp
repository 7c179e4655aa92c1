/*
 * Applies a language file's window texts and properties to Qt objects, wrapping the core localizer
 * for the Qt side. For each class in a window's own class chain, the core's section of that name
 * supplies path=value entries. ApplyEntry walks each dotted path through child names,
 * object-valued properties and indexed items. It then sets the last part either through the
 * classic property setters or through Qt's meta-object properties, converting the value from text.
 * A failing entry throws TEntryError, which ApplyForm turns into a report without stopping the
 * other entries. With auto-translation on, an application event filter translates each top-level
 * window once, and a dynamic property marks it as done.
 */
#include "ui/uFreeLocalizer.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolBox>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <vector>

#include "platform/lang/ReportTexts.h"

namespace brisklume::ui {

namespace {

// The localizer that TranslateAtCreation uses. The destructor clears it only if it still points to
// that localizer.
std::atomic<TFreeLocalizer*> installedLocalizer{nullptr};

// Marks a window as translated at creation, so that it is done only once.
constexpr char kTranslatedMark[] = "_brisklume_translated";

QString FromU16(std::u16string_view text) {
  // Reinterprets the UTF-16 units as QChars; both are 16-bit code units, so no conversion takes
  // place.
  return QString(reinterpret_cast<const QChar*>(text.data()), qsizetype(text.size()));
}
std::u16string ToU16(const QString& text) { return text.toStdU16String(); }

// Language files break lines with CR (window texts) or CR LF (message
// strings); Qt's texts break with LF.
QString WithQtLineBreaks(QString text) {
  // CR LF is replaced first so that it becomes one LF, not two.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

// ---------------------------------------------------------------------------
// Window classes

QString UnqualifiedName(const QMetaObject* meta) {
  const QString name = QString::fromLatin1(meta->className());
  const qsizetype colons = name.lastIndexOf(QLatin1String("::"));
  // Example: brisklume::ui::TfrmAbout gives TfrmAbout, the name Translate looks up as a section.
  return colons < 0 ? name : name.mid(colons + 2);
}

// Qt's own classes (QWidget, QDialog, QMainWindow, ...) have no sections.
bool IsQtClass(const QMetaObject* meta) {
  const char* name = meta->className();
  // A name counts as Qt's when it starts with Q and contains no namespace, so a namespaced class
  // starting with Q is still the program's own.
  return name[0] == 'Q' && std::strstr(name, "::") == nullptr;
}

// The object's own classes, oldest ancestor first, up to the first Qt class.
std::vector<const QMetaObject*> OwnClassChain(const QMetaObject* meta) {
  std::vector<const QMetaObject*> chain;
  // Example: TfrmX derived from TfrmBase derived from QDialog gives TfrmBase, then TfrmX after
  // reversal. The derived class's section is applied last, so its entries win.
  for (; meta != nullptr && !IsQtClass(meta); meta = meta->superClass()) chain.push_back(meta);
  std::reverse(chain.begin(), chain.end());
  return chain;
}

QString ComponentName(const QObject* root) {
  // Reports name the object by its object name, or by its class name when it has none.
  return root->objectName().isEmpty() ? UnqualifiedName(root->metaObject()) : root->objectName();
}

bool IsTranslatableWindow(const QWidget* widget) {
  if (!widget->isWindow()) return false;
  const Qt::WindowType type = widget->windowType();
  // Popups, tool tips and the desktop are not translated.
  return type != Qt::Popup && type != Qt::ToolTip && type != Qt::Desktop;
}

// ---------------------------------------------------------------------------
// Entries

// A window entry that could not be applied. Without a text of its own it is
// reported as an unknown property.
struct TEntryError {
  QString text;
};

// Throwing ends only the current entry, because ApplyForm catches the error for each entry
// separately.
[[noreturn]] void FailUnknown() { throw TEntryError{}; }
[[noreturn]] void Fail(const QString& text) { throw TEntryError{text}; }

bool SameName(const QString& name, const char* other) {
  return name.compare(QLatin1String(other), Qt::CaseInsensitive) == 0;
}

// Property names, like the classic names, are matched regardless of case;
// an exact match wins.
int IndexOfProperty(const QMetaObject* meta, const QString& name) {
  // Tries the exact name first, then scans all properties, inherited ones included, without regard
  // to case.
  const int exact = meta->indexOfProperty(name.toUtf8().constData());
  if (exact >= 0) return exact;
  for (int i = 0; i < meta->propertyCount(); ++i)
    if (SameName(name, meta->property(i).name())) return i;
  return -1;
}

int ParseInteger(const QString& value) {
  bool ok = false;
  // Surrounding spaces are allowed, so " 120 " gives 120; any other non-number fails the entry.
  const int number = value.trimmed().toInt(&ok);
  if (!ok) Fail(QStringLiteral("'%1' is not a valid integer value").arg(value));
  return number;
}

// Items of a container addressed as "(n)": pages, or actions of menus and
// tool bars.
QObject* ItemOf(QObject* container, const QString& segment) {
  // A valid segment needs at least three characters: both brackets and one digit.
  if (segment.size() < 3 || !segment.startsWith(QLatin1Char('(')) ||
      !segment.endsWith(QLatin1Char(')')))
    return nullptr;
  bool ok = false;
  const int n = segment.mid(1, segment.size() - 2).toInt(&ok);
  if (!ok || n < 0) return nullptr;
  // For a tab widget, stack or tool box this returns page n; an index out of range gives null.
  if (auto* tabs = qobject_cast<QTabWidget*>(container)) return tabs->widget(n);
  if (auto* stack = qobject_cast<QStackedWidget*>(container)) return stack->widget(n);
  if (auto* box = qobject_cast<QToolBox*>(container)) return box->widget(n);
  // For any other widget this returns its n-th action, for example "(0)" of a menu is its first
  // action.
  if (auto* widget = qobject_cast<QWidget*>(container)) {
    const QList<QAction*> actions = widget->actions();
    if (n < actions.size()) return actions[n];
  }
  return nullptr;
}

// One step of a path: a descendant of that name, an object-valued property,
// or an item.
QObject* ResolveSegment(QObject* from, const QString& segment) {
  if (segment.isEmpty()) return nullptr;
  // findChild searches all descendants, not only direct children, and the first object found with
  // the name is taken.
  if (QObject* child = from->findChild<QObject*>(segment)) return child;
  const QMetaObject* meta = from->metaObject();
  if (const int index = IndexOfProperty(meta, segment); index >= 0) {
    const QMetaProperty property = meta->property(index);
    // Only properties holding a QObject pointer are followed. A null value falls through to the
    // item lookup.
    if (property.metaType().flags() & QMetaType::PointerToQObject)
      if (QObject* object = property.read(from).value<QObject*>()) return object;
  }
  return ItemOf(from, segment);
}

template <typename Container>
Container* AncestorHolding(QWidget* page) {
  // The nearest ancestor of the container type decides. If that ancestor does not hold the widget
  // as one of its pages, the result is null and the caption falls through to the other cases.
  for (QWidget* parent = page->parentWidget(); parent != nullptr; parent = parent->parentWidget())
    if (auto* container = qobject_cast<Container*>(parent))
      return container->indexOf(page) >= 0 ? container : nullptr;
  return nullptr;
}

// -- classic property names --------------------------------------------------

bool SetCaption(QObject* object, const QString& value) {
  if (auto* menu = qobject_cast<QMenu*>(object)) {
    menu->setTitle(value);
    return true;
  }
  if (auto* action = qobject_cast<QAction*>(object)) {
    action->setText(value);
    return true;
  }
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget == nullptr) return false;
  // Pages are checked before windows and other widget types, so the caption of a tab page names
  // its tab rather than the page itself.
  if (auto* tabs = AncestorHolding<QTabWidget>(widget)) {
    tabs->setTabText(tabs->indexOf(widget), value);
    return true;
  }
  if (auto* box = AncestorHolding<QToolBox>(widget)) {
    box->setItemText(box->indexOf(widget), value);
    return true;
  }
  if (widget->isWindow()) {
    widget->setWindowTitle(value);
    return true;
  }
  if (auto* group = qobject_cast<QGroupBox*>(widget)) {
    group->setTitle(value);
    return true;
  }
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    button->setText(value);
    return true;
  }
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    label->setText(value);
    return true;
  }
  return false;
}

bool SetHint(QObject* object, const QString& value) {
  if (auto* widget = qobject_cast<QWidget*>(object)) {
    widget->setToolTip(value);
    return true;
  }
  if (auto* action = qobject_cast<QAction*>(object)) {
    action->setToolTip(value);
    return true;
  }
  return false;
}

bool SetPlainText(QObject* object, const QString& value) {
  if (auto* edit = qobject_cast<QPlainTextEdit*>(object)) {
    edit->setPlainText(value);
    return true;
  }
  if (auto* edit = qobject_cast<QTextEdit*>(object)) {
    edit->setPlainText(value);
    return true;
  }
  return false;
}

bool SetText(QObject* object, const QString& value) {
  if (auto* combo = qobject_cast<QComboBox*>(object)) {
    combo->setCurrentText(value);  // the edit text, or the matching item of a fixed list
    return true;
  }
  if (SetPlainText(object, value)) return true;
  const QMetaObject* meta = object->metaObject();
  const int index = meta->indexOfProperty("text");
  // Otherwise any writable Qt property named text is used, as on a QLineEdit.
  return index >= 0 && meta->property(index).isWritable() &&
         meta->property(index).write(object, value);
}

// The value's lines replace a list's: line i is replaced or appended, lines
// beyond the value's last are deleted; an empty value empties the list.
bool SetListLines(QObject* object, const QString& value) {
  // Example: "A\nB" on a combo with items X, Y and Z gives A and B. Z is removed unless the
  // combo's kItemsBeyondTranslationStay property is true.
  const QStringList lines = value.isEmpty() ? QStringList() : value.split(QLatin1Char('\n'));
  if (auto* combo = qobject_cast<QComboBox*>(object)) {
    for (int i = 0; i < lines.size(); ++i)
      i < combo->count() ? combo->setItemText(i, lines[i]) : combo->addItem(lines[i]);
    if (!combo->property(kItemsBeyondTranslationStay).toBool())
      while (combo->count() > lines.size()) combo->removeItem(combo->count() - 1);
    return true;
  }
  if (auto* list = qobject_cast<QListWidget*>(object)) {
    for (int i = 0; i < lines.size(); ++i)
      i < list->count() ? list->item(i)->setText(lines[i]) : list->addItem(lines[i]);
    while (list->count() > lines.size()) delete list->takeItem(list->count() - 1);
    return true;
  }
  const QMetaObject* meta = object->metaObject();
  const int index = meta->indexOfProperty("items");  // our own list controls
  if (index < 0) return false;
  const QMetaProperty property = meta->property(index);
  // Only a writable QStringList property is accepted.
  if (property.metaType() != QMetaType::fromType<QStringList>() || !property.isWritable())
    return false;
  return property.write(object, lines);
}

bool SetLines(QObject* object, const QString& value) {
  // Text editors take the value whole; other objects get it split into list lines.
  return SetPlainText(object, value) || SetListLines(object, value);
}

bool SetWidth(QObject* object, const QString& value) {
  auto* widget = qobject_cast<QWidget*>(object);
  // A value that is not an integer throws from ParseInteger before the widget changes.
  if (widget != nullptr) widget->resize(ParseInteger(value), widget->height());
  return widget != nullptr;
}

bool SetHeight(QObject* object, const QString& value) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget != nullptr) widget->resize(widget->width(), ParseInteger(value));
  return widget != nullptr;
}

bool SetLeft(QObject* object, const QString& value) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget != nullptr) widget->move(ParseInteger(value), widget->y());
  return widget != nullptr;
}

bool SetTop(QObject* object, const QString& value) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget != nullptr) widget->move(widget->x(), ParseInteger(value));
  return widget != nullptr;
}

// The names language files use for the common properties. Each setter
// answers false when the object has no such property, which leaves the name
// to the object's Qt properties.
struct TClassicProperty {
  const char* name;
  bool (*set)(QObject* object, const QString& value);
};
// Names are matched without regard to case, in table order. Dotted names such as "Items.Strings"
// are why ApplyEntry offers the whole rest of the path as a single name.
constexpr TClassicProperty kClassicProperties[] = {
    {"Caption", SetCaption},
    {"Hint", SetHint},
    {"Text", SetText},
    {"Items", SetListLines},
    {"Items.Strings", SetListLines},
    {"Lines", SetLines},
    {"Lines.Strings", SetLines},
    {"Width", SetWidth},
    {"Height", SetHeight},
    {"Left", SetLeft},
    {"Top", SetTop},
};

bool SetClassicProperty(QObject* object, const QString& name, const QString& value) {
  for (const TClassicProperty& classic : kClassicProperties)
    if (SameName(name, classic.name)) return classic.set(object, value);
  return false;
}

// -- Qt properties ------------------------------------------------------------

QVariant EnumValue(const QMetaEnum& enumeration, const QString& value) {
  bool ok = false;
  int number = 0;
  if (enumeration.isFlag()) {
    // A set: "[AlignLeft,AlignTop]" or "AlignLeft|AlignTop".
    QString keys = value.trimmed();
    if (keys.startsWith(QLatin1Char('[')) && keys.endsWith(QLatin1Char(']')))
      keys = keys.mid(1, keys.size() - 2);
    // Commas become bars and spaces are removed, so "[AlignLeft, AlignTop]" reaches keysToValue as
    // "AlignLeft|AlignTop".
    keys.replace(QLatin1Char(','), QLatin1Char('|')).remove(QLatin1Char(' '));
    number =
        keys.isEmpty() ? (ok = true, 0) : enumeration.keysToValue(keys.toUtf8().constData(), &ok);
  } else {
    number = enumeration.keyToValue(value.trimmed().toUtf8().constData(), &ok);
  }
  // If the text is not a key, it may be given as a number.
  if (!ok) number = value.trimmed().toInt(&ok);
  if (!ok) Fail(QStringLiteral("Invalid property value"));
  return number;
}

// The value text converted to the property's type.
QVariant ValueFor(const QMetaProperty& property, const QString& value) {
  if (property.isEnumType()) return EnumValue(property.enumerator(), value);
  const QString trimmed = value.trimmed();
  bool ok = true;
  QVariant converted;
  switch (property.metaType().id()) {
    case QMetaType::QString:
      // Strings are not trimmed, so leading and trailing spaces in a text are kept.
      return value;
    case QMetaType::QStringList:
      // The value is split at LF, which WithQtLineBreaks has produced from the file's CR and CR
      // LF.
      return value.isEmpty() ? QStringList() : value.split(QLatin1Char('\n'));
    case QMetaType::Bool:
      // Only True or False are accepted, in any case. Fail never returns, so this case does not
      // fall through.
      if (SameName(trimmed, "True")) return true;
      if (SameName(trimmed, "False")) return false;
      Fail(QStringLiteral("'%1' is not a valid boolean value").arg(value));
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
      // The text is parsed as a 64-bit number and then converted to the property's exact type
      // below.
      converted = trimmed.toLongLong(&ok);
      if (!ok) Fail(QStringLiteral("'%1' is not a valid integer value").arg(value));
      break;
    case QMetaType::Double:
    case QMetaType::Float:
      // The C locale makes a point the decimal separator whatever the system language, so "1.5" is
      // read as one and a half.
      converted = QLocale::c().toDouble(trimmed, &ok);
      if (!ok) Fail(QStringLiteral("'%1' is not a valid floating point value").arg(value));
      break;
    default:
      converted = value;
      break;
  }
  // A value from the default case, such as a colour or a size, is accepted only if QVariant can
  // convert the text to that type.
  if (!converted.convert(property.metaType()))
    Fail(QStringLiteral("Properties of type %1 cannot be set from text")
             .arg(QLatin1String(property.metaType().name())));
  return converted;
}

void SetQtProperty(QObject* object, const QString& name, const QString& value) {
  const QMetaObject* meta = object->metaObject();
  const int index = IndexOfProperty(meta, name);
  // An error without text is reported as an unknown property.
  if (index < 0) FailUnknown();
  const QMetaProperty property = meta->property(index);
  if (!property.isWritable())
    Fail(QStringLiteral("Property %1 is read-only").arg(QLatin1String(property.name())));
  if (!property.write(object, ValueFor(property, value)))
    Fail(QStringLiteral("Invalid property value"));
}

// Resolves the path from the root and sets the property its last segment
// names. A segment not found from the object reached is looked for again
// from the root, so paths may name a control directly or through its
// containers.
void ApplyEntry(QObject* root, const QString& path, const QString& value) {
  const QStringList segments = path.split(QLatin1Char('.'));
  QObject* current = root;
  for (qsizetype i = 0;; ++i) {
    // At each step the whole rest of the path is tried first as a classic name. So "lblX.Caption"
    // resolves lblX and then sets Caption, while "cbX.Items.Strings" sets Items.Strings on cbX.
    if (SetClassicProperty(current, segments.mid(i).join(QLatin1Char('.')), value)) return;
    // A last segment that no classic setter handled must be a Qt property, or the entry fails.
    if (i == segments.size() - 1) return SetQtProperty(current, segments[i], value);
    QObject* next = ResolveSegment(current, segments[i]);
    // Example: in "pnlTop.btnOk.Caption", btnOk is still found from the root when it does not lie
    // below pnlTop.
    if (next == nullptr && current != root) next = ResolveSegment(root, segments[i]);
    if (next == nullptr) FailUnknown();
    current = next;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TFreeLocalizer

TFreeLocalizer::TFreeLocalizer(QObject* parent, int ansiCodePage)
    : QObject(parent), core_(ansiCodePage) {
  // Each report appears in a modal critical message box over the active window, and exec blocks
  // until the box is closed.
  core_.ShowReport = [](const std::u16string& text) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Velmorin Error"), FromU16(text),
                    QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
  };
}

TFreeLocalizer::~TFreeLocalizer() {
  TFreeLocalizer* self = this;
  // Clears the installed pointer only if it points to this localizer, so destroying another
  // localizer leaves the installed one in place.
  installedLocalizer.compare_exchange_strong(self, nullptr);
}

QString TFreeLocalizer::LanguageFile() const { return FromU16(core_.LanguageFile()); }

void TFreeLocalizer::SetLanguageFile(const QString& name) {
  // The callback gets the old and new file names before loading. A failed load stops here, with no
  // translation and no AfterLanguageLoad.
  if (BeforeLanguageLoad) BeforeLanguageLoad(this, LanguageFile(), name);
  if (!core_.Load(ToU16(name))) return;
  if (autoTranslate_) TranslateScreen();
  if (AfterLanguageLoad) AfterLanguageLoad(this, LanguageFile());
}

void TFreeLocalizer::SetAutoTranslate(bool on) {
  if (on == autoTranslate_) return;
  autoTranslate_ = on;
  // With no application object the flag is stored but no filter is installed. The early return
  // above keeps installing and removing in step with the flag.
  if (QCoreApplication* application = QCoreApplication::instance()) {
    if (on)
      application->installEventFilter(this);
    else
      application->removeEventFilter(this);
  }
}

bool TFreeLocalizer::TranslateResourceStrings() const { return core_.ResStrings().Translate(); }
void TFreeLocalizer::SetTranslateResourceStrings(bool on) { core_.ResStrings().SetTranslate(on); }

QString TFreeLocalizer::LanguageDir() const { return FromU16(core_.LanguageDir()); }
void TFreeLocalizer::SetLanguageDir(const QString& dir) { core_.SetLanguageDir(ToU16(dir)); }

void TFreeLocalizer::Translate(QObject* root) {
  if (root == nullptr) return;
  // Base classes come first, so a derived window's section can override its base's entries.
  for (const QMetaObject* meta : OwnClassChain(root->metaObject()))
    if (const TResForm* form = core_.FindResForm(ToU16(UnqualifiedName(meta))))
      ApplyForm(root, *form);
}

void TFreeLocalizer::ApplyForm(QObject* root, const TResForm& form) {
  // The component name is worked out once for the reports of all entries.
  const QString component = ComponentName(root);
  for (std::size_t i = 0; i < form.Props.size(); ++i) {
    try {
      ApplyEntry(root, FromU16(form.Props[i]), WithQtLineBreaks(FromU16(form.Values[i])));
    } catch (const TEntryError& error) {
      const std::u16string path = form.Props[i];
      core_.Report(error.text.isEmpty()
                       ? UnknownPropertyText(path, ToU16(component))
                       : TranslationErrorText(path, ToU16(component), ToU16(error.text)));
    }
  }
}

void TFreeLocalizer::TranslateScreen() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!IsTranslatableWindow(window)) continue;
    // The mark stops the event filter from translating the window again at its next polish or
    // show.
    window->setProperty(kTranslatedMark, true);
    Translate(window);
  }
}

void TFreeLocalizer::TranslateOnce(QWidget* window) {
  if (window->property(kTranslatedMark).toBool()) return;
  window->setProperty(kTranslatedMark, true);  // first, as translating may polish it again
  Translate(window);
}

void TFreeLocalizer::TranslateAtCreation(QWidget* window) {
  TFreeLocalizer* localizer = Installed();
  // Does nothing when no localizer is installed or auto-translation is off.
  if (localizer != nullptr && localizer->AutoTranslate()) localizer->TranslateOnce(window);
}

bool TFreeLocalizer::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  // Polish comes before a window's first show, so windows are translated before they appear. Show
  // also covers a window polished before the filter was installed.
  if ((type == QEvent::Polish || type == QEvent::Show) && watched->isWidgetType()) {
    auto* widget = static_cast<QWidget*>(watched);
    if (IsTranslatableWindow(widget) && !widget->property(kTranslatedMark).toBool()) {
      // Event handlers must not throw; a raised report is already recorded.
      try {
        TranslateOnce(widget);
      } catch (const std::exception& error) {
        qWarning("Translating %s: %s", watched->metaObject()->className(), error.what());
      }
    }
  }
  // The event is passed on and never consumed here.
  return QObject::eventFilter(watched, event);
}

std::optional<QString> TFreeLocalizer::TranslatedMessage(int id) const {
  // Line breaks are converted as for window texts. An id without a translation gives nullopt.
  if (std::optional<std::u16string> text = core_.ResStrings().Find(id))
    return WithQtLineBreaks(FromU16(*text));
  return std::nullopt;
}

QStringList TFreeLocalizer::Reports() const {
  QStringList reports;
  for (const std::u16string& report : core_.Reports()) reports << FromU16(report);
  return reports;
}

// Replaces any earlier installed localizer; passing null leaves none installed.
void TFreeLocalizer::Install(TFreeLocalizer* localizer) { installedLocalizer.store(localizer); }
TFreeLocalizer* TFreeLocalizer::Installed() { return installedLocalizer.load(); }

}  // namespace brisklume::ui
