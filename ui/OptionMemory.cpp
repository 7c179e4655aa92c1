/*
 * Reads the values of every named option control under a widget into a name-to-value map, writes
 * such a map back into the controls, and saves or loads the map in a QSettings group. Reading asks
 * ValueOf for each control whose name passes IsOptionControl. Applying parses each value against
 * the control's own range or items first, so a value that does not fit changes nothing. Values are
 * matched by objectName, so renaming a control orphans its stored value.
 */
#include "ui/OptionMemory.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>

#include <array>
#include <optional>
#include <string>

#include "ui/Controls.h"

namespace brisklume::ui {

namespace {

// A value read back from a settings file is text: each is taken only in the
// form it was written in.
std::optional<bool> AsBool(const QVariant& value) {
  // A settings file hands values back as text, while an in-memory map keeps a real bool. Only
  // "true", "1", "false" and "0" are accepted, so "yes" gives nullopt and leaves the box as it is.
  if (value.typeId() == QMetaType::Bool) return value.toBool();
  const QString text = value.toString();
  if (text == QLatin1String("true") || text == QLatin1String("1")) return true;
  if (text == QLatin1String("false") || text == QLatin1String("0")) return false;
  return std::nullopt;
}

// Goes through the text form, so "3.5" or "" fails the parse. A number outside [min, max] is
// refused: with min 0 and max 8, "9" gives nullopt.
std::optional<int> AsInt(const QVariant& value, int min, int max) {
  bool ok = false;
  const int number = value.toString().toInt(&ok);
  if (!ok || number < min || number > max) return std::nullopt;
  return number;
}

std::optional<double> AsDouble(const QVariant& value, double min, double max) {
  bool ok = false;
  const double number = value.toString().toDouble(&ok);
  // Written as a negated range test so that NaN, for which every comparison is false, is refused
  // as well.
  if (!ok || !(number >= min && number <= max)) return std::nullopt;
  return number;
}

// The filter grid's cells as one text, each followed by ";" (a cell holds
// digits and "-" only).
QString GridText(const TMatrixGrid& grid) {
  QString text;
  for (const std::string& cell : grid.cells())
    text += QString::fromStdString(cell) + QLatin1Char(';');
  return text;
}

void SetGridText(TMatrixGrid& grid, const QString& text) {
  QStringList cells = text.split(QLatin1Char(';'));
  // Nine cells, each followed by ";", split into ten pieces with an empty last one. For example,
  // "1;2;3;4;5;6;7;8;9;" gives ten pieces, the tenth empty. Any other shape, or any bad cell
  // below, returns before setCells, so the grid is never partly set.
  if (cells.size() != 10 || !cells.last().isEmpty()) return;
  // Static so the pattern is compiled once. Being anchored, the whole cell must be digits and "-",
  // and an empty cell matches.
  static const QRegularExpression cellCharacters(QRegularExpression::anchoredPattern("[-0-9]*"));
  std::array<std::string, 9> texts;
  for (int i = 0; i < 9; ++i) {
    if (!cellCharacters.match(cells[i]).hasMatch()) return;
    texts[std::size_t(i)] = cells[i].toStdString();
  }
  grid.setCells(texts);
}

// Widgets without a name hold no option. Qt names its own internal child widgets with a "qt_"
// prefix, so those are skipped too.
bool IsOptionControl(const QWidget* widget) {
  const QString name = widget->objectName();
  return !name.isEmpty() && !name.startsWith(QLatin1String("qt_"));
}

// The value of one control; invalid for a widget that holds no option.
QVariant ValueOf(const QWidget* widget) {
  // The qobject_cast tests run in order and the first match wins. TColorBox is tried before
  // QComboBox, so the colour drop-down stores a colour and not an item index.
  if (const auto* box = qobject_cast<const QCheckBox*>(widget)) return box->isChecked();
  if (const auto* button = qobject_cast<const QRadioButton*>(widget)) return button->isChecked();
  if (const auto* group = qobject_cast<const TRadioGroup*>(widget)) return group->itemIndex();
  if (const auto* spin = qobject_cast<const QSpinBox*>(widget)) return spin->value();
  if (const auto* spin = qobject_cast<const QDoubleSpinBox*>(widget)) return spin->value();
  if (const auto* slider = qobject_cast<const QSlider*>(widget)) return slider->value();
  if (const auto* colors = qobject_cast<const TColorBox*>(widget))
    return colors->selectedColor().name(QColor::HexRgb);
  if (const auto* combo = qobject_cast<const QComboBox*>(widget))
    return combo->isEditable() ? QVariant(combo->currentText()) : QVariant(combo->currentIndex());
  if (const auto* grid = qobject_cast<const TPositionGrid*>(widget)) return grid->position();
  if (const auto* grid = qobject_cast<const TMatrixGrid*>(widget)) return GridText(*grid);
  if (const auto* path = qobject_cast<const TPathEdit*>(widget)) return path->text();
  if (const auto* memo = qobject_cast<const QPlainTextEdit*>(widget)) return memo->toPlainText();
  return {};
}

void SetValue(QWidget* widget, const QVariant& value) {
  if (auto* group = qobject_cast<TRadioGroup*>(widget)) {
    // The upper bound is count() - 1. An empty group gives a bound of -1, so no index is accepted.
    if (auto index = AsInt(value, 0, group->count() - 1)) group->setItemIndex(*index);
  } else if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
    if (auto number = AsInt(value, spin->minimum(), spin->maximum())) spin->setValue(*number);
  } else if (auto* doubleSpin = qobject_cast<QDoubleSpinBox*>(widget)) {
    if (auto number = AsDouble(value, doubleSpin->minimum(), doubleSpin->maximum()))
      doubleSpin->setValue(*number);
  } else if (auto* slider = qobject_cast<QSlider*>(widget)) {
    if (auto number = AsInt(value, slider->minimum(), slider->maximum())) slider->setValue(*number);
  } else if (auto* colors = qobject_cast<TColorBox*>(widget)) {
    const QString name = value.toString();
    // Only "#" forms are taken, matching what ValueOf writes. A named colour such as "red" is
    // refused even though QColor knows it.
    if (QColor::isValidColorName(name) && name.startsWith(QLatin1Char('#')))
      colors->setSelectedColor(QColor::fromString(name));
  } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
    // An editable combo takes any text unchecked. A fixed one takes only an existing index.
    if (combo->isEditable())
      combo->setEditText(value.toString());
    else if (auto index = AsInt(value, 0, combo->count() - 1))
      combo->setCurrentIndex(*index);
  } else if (auto* grid = qobject_cast<TPositionGrid*>(widget)) {
    // 0..8 are the nine cells of the position grid.
    if (auto position = AsInt(value, 0, 8)) grid->setPosition(*position);
  } else if (auto* matrix = qobject_cast<TMatrixGrid*>(widget)) {
    SetGridText(*matrix, value.toString());
  } else if (auto* path = qobject_cast<TPathEdit*>(widget)) {
    // Text longer than the line edit's maxLength is refused whole rather than cut to fit.
    if (value.toString().size() <= path->lineEdit()->maxLength()) path->setText(value.toString());
  } else if (auto* memo = qobject_cast<QPlainTextEdit*>(widget)) {
    memo->setPlainText(value.toString());
  }
}

}  // namespace

OptionValues ReadOptionControls(const QWidget& pages) {
  OptionValues values;
  // findChildren searches all descendants, not only direct children. If two controls share a name,
  // the later one's value replaces the earlier one in the map.
  for (const QWidget* widget : pages.findChildren<QWidget*>()) {
    if (!IsOptionControl(widget)) continue;
    if (QVariant value = ValueOf(widget); value.isValid())
      values.insert(widget->objectName(), value);
  }
  return values;
}

void ApplyOptionControls(QWidget& pages, const OptionValues& values) {
  const QList<QWidget*> widgets = pages.findChildren<QWidget*>();
  // Yields an invalid QVariant for an unnamed control or a name that `values` lacks.
  // QVariantMap::value returns a default QVariant for a missing key.
  const auto valueFor = [&](const QWidget* widget) {
    return IsOptionControl(widget) ? values.value(widget->objectName()) : QVariant();
  };
  for (QWidget* widget : widgets)
    if (auto* box = qobject_cast<QCheckBox*>(widget))
      if (auto on = AsBool(valueFor(widget))) box->setChecked(*on);
  // Only a checked button says anything: it unchecks the others of its group.
  for (QWidget* widget : widgets)
    if (auto* button = qobject_cast<QRadioButton*>(widget))
      if (AsBool(valueFor(widget)).value_or(false)) button->setChecked(true);
  // Check boxes and radio buttons were set by the two passes above. SetValue ignores any widget
  // kind it does not know.
  for (QWidget* widget : widgets) {
    if (qobject_cast<QCheckBox*>(widget) || qobject_cast<QRadioButton*>(widget)) continue;
    if (const QVariant value = valueFor(widget); value.isValid()) SetValue(widget, value);
  }
}

OptionValues ReadStoredOptions(QSettings& settings, const QString& group) {
  OptionValues values;
  settings.beginGroup(group);
  // childKeys lists only the group's direct keys, not subgroups. Values come back as stored, which
  // from a file is text, hence the As* parsing on apply.
  for (const QString& key : settings.childKeys()) values.insert(key, settings.value(key));
  settings.endGroup();
  return values;
}

void StoreOptions(QSettings& settings, const QString& group, const OptionValues& values) {
  settings.remove(group);
  settings.beginGroup(group);
  for (auto it = values.begin(); it != values.end(); ++it) settings.setValue(it.key(), it.value());
  settings.endGroup();
}

}  // namespace brisklume::ui
