// The option pages' values by control name: what the window stores at close
// and restores at an interactive start, and what "Reset options" puts back.
#pragma once

#include <QVariantMap>

class QSettings;
class QWidget;

namespace brisklume::ui {

// Control name -> value: a check box or radio button its state, a spin box,
// track bar, radio group or position grid its number, a drop-down its item
// (an editable one its text, the colour box its colour as "#rrggbb"), a path
// edit or memo its text, the filter grid its nine cells.
using OptionValues = QVariantMap;

// Every named option control under `pages`.
OptionValues ReadOptionControls(const QWidget& pages);

// Sets each control under `pages` that `values` names; a value the control
// cannot take (out of its range, no such item, the wrong kind) leaves the
// control as it is. Check boxes go first, then radio buttons, then the rest,
// so that the panels and fields their handlers show, enable or empty are
// then given their own values.
void ApplyOptionControls(QWidget& pages, const OptionValues& values);

// The values under `group` of `settings`, and storing them there (the group
// is emptied first, so that no value of an older version lingers).
OptionValues ReadStoredOptions(QSettings& settings, const QString& group);
void StoreOptions(QSettings& settings, const QString& group, const OptionValues& values);

}  // namespace brisklume::ui
