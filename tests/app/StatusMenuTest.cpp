// The status bar's menus: one open at a time per owner, each gone once it is closed.

#include "app/StatusMenu.h"

#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

namespace scope {
namespace {

TEST(StatusMenu, ANewMenuClosesTheOwnersOpenOneAndEveryMenuIsDeletedOnClose) {
    QWidget window;
    window.resize(400, 300);
    window.show();
    QPointer<QMenu> current;

    QPointer<QMenu> first = newStatusMenu(current, &window);
    first->addAction(QStringLiteral("一"));
    EXPECT_EQ(current, first);
    EXPECT_EQ(first->parent(), &window);
    const QPoint at = window.mapToGlobal(QPoint(20, 20));
    EXPECT_EQ(popUpAt(first, &at), first.data());
    ASSERT_TRUE(QTest::qWaitFor([&] { return first && first->isVisible(); }, 3000))
        << "shown at the position";

    // The next one closes the open one, which deletes itself.
    QPointer<QMenu> second = newStatusMenu(current, &window);
    EXPECT_EQ(current, second);
    EXPECT_TRUE(second->actions().isEmpty()) << "a new, empty menu";
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 3000));

    // Without a position it is only built: not shown, kept until closed.
    EXPECT_EQ(popUpAt(second, nullptr), second.data());
    QTest::qWait(0);
    ASSERT_FALSE(second.isNull());
    EXPECT_FALSE(second->isVisible());
    second->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return second.isNull(); }, 3000));
    EXPECT_TRUE(current.isNull()) << "the owner's pointer follows";
}

} // namespace
} // namespace scope
