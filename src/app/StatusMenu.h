#pragma once

// The menus the status bar opens (long runs, keeping work): one at a time per owner, deleted
// when closed.

#include <QMenu>
#include <QPoint>
#include <QPointer>

namespace scope {

// Closes the owner's menu that is still open (`current`) and gives a new, empty one of parent's
// that deletes itself on close; `current` follows it.
QMenu* newStatusMenu(QPointer<QMenu>& current, QWidget* parent);

// Pops the menu up at globalPos; without a position it is only built (tests read it). The menu.
QMenu* popUpAt(QMenu* menu, const QPoint* globalPos);

} // namespace scope
