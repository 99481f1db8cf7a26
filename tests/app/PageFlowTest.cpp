// The pages without the window: one page at a time over a bare parent widget, the page's
// messages routed to it, and the firmware page's device named from the device list.

#include "app/PageFlow.h"

#include "app/Profile.h"

#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

namespace scope {
namespace {

TEST(PageFlow, OnePageAtATimeAndEachChangeIsReported) {
    // Keep the password away from the user's own keyring: no session bus, so no keyring.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/scope-test-bus");
    QTemporaryDir dir;
    Profile profile(dir.filePath("profile.ini"));
    QWidget window;
    window.resize(1000, 700);
    DeploymentSettings deployment; // no servers: nothing leaves the machine
    int changes = 0;
    PageFlow::Hooks hooks;
    hooks.pageChanged = [&] { ++changes; };
    PageFlow pages(&window, profile, deployment, std::move(hooks));
    pages.start([](int, long long) {});
    pages.place(QRect(200, 60, 780, 600));
    window.show();
    ASSERT_EQ(pages.page(), PageFlow::Page::None);

    pages.openFirmware();
    EXPECT_EQ(pages.page(), PageFlow::Page::Firmware);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(pages.firmwarePage()->shown());

    // The login page closes the firmware page first.
    pages.openLogin();
    EXPECT_EQ(pages.page(), PageFlow::Page::Login);
    EXPECT_FALSE(pages.firmwarePage()->shown());
    EXPECT_TRUE(pages.accountPages()->settingsPanel().isVisible());
    EXPECT_GE(changes, 2);

    // And the firmware page closes the login page.
    pages.openFirmware();
    EXPECT_EQ(pages.page(), PageFlow::Page::Firmware);
    EXPECT_EQ(pages.accountPages()->page(), AccountPages::Page::None);
    EXPECT_FALSE(pages.accountPages()->settingsPanel().isVisible());

    // The pages' worker messages are theirs; a session's is not.
    EXPECT_TRUE(pages.handleWorkerMessage(WorkerMessage::Account));
    EXPECT_TRUE(pages.handleWorkerMessage(WorkerMessage::FirmwareList));
    EXPECT_FALSE(pages.handleWorkerMessage(WorkerMessage::SessionState));
    EXPECT_FALSE(pages.handleWorkerMessage(WorkerMessage::CloudResult));
    pages.stop();
}

TEST(PageFlow, FirmwareDeviceTakesNameAndIdFromTheListedRow) {
    const DeviceKey key{DeviceKind::Usb, "A"};
    const struct {
        const char* listed; // empty: the key is not listed
        const char* name;
        const char* id;
    } rows[] = {
        {"Bench · ID 79", "Bench", "79"},
        {"A · ID 1 · ID 2", "A · ID 1", "2"}, // the last marker splits
        {"Bench", "Bench", "tab-id"},         // no id in the row: the tab's stays
        {"", "tab-title", "tab-id"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.listed);
        std::vector<DeviceEntry> list;
        DeviceEntry other;
        other.key = {DeviceKind::Usb, "B"};
        other.name = "Other · ID 5";
        list.push_back(other);
        if (*r.listed) {
            DeviceEntry e;
            e.key = key;
            e.name = r.listed;
            list.push_back(e);
        }
        FirmwarePage::Device device;
        device.name = "tab-title";
        device.id = "tab-id";
        PageFlow::applyListedName(list, key, device);
        EXPECT_EQ(device.name, r.name);
        EXPECT_EQ(device.id, r.id);
    }
}

} // namespace
} // namespace scope
