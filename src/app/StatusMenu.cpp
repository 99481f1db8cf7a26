/*
 * Closes the owner's previous status menu before creating a new one that deletes itself on close,
 * and pops a menu up only when a position is given.
 */
#include "app/StatusMenu.h"

namespace scope {

QMenu* newStatusMenu(QPointer<QMenu>& current, QWidget* parent) {
    if (current)
        current->close();
    auto* menu = new QMenu(parent);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    current = menu;
    return menu;
}

QMenu* popUpAt(QMenu* menu, const QPoint* globalPos) {
    if (globalPos)
        menu->popup(*globalPos);
    return menu;
}

} // namespace scope
