// A notice on the desktop, for what happens while the window is in the
// background: a freedesktop notification (org.freedesktop.Notifications
// over the session bus). Where the desktop has no notification service it
// is not shown; nothing waits for it either way.
#pragma once

#include <QString>

namespace brisklume::ui {

void NotifyDesktop(const QString& title, const QString& text);

}  // namespace brisklume::ui
