/*
 * Checks the USB serial-port layer from four sides. matchUsbTty turns one tty's attributes into a
 * listed entry or into nothing. enumerateUsbPorts puts configured extra paths after the USB
 * entries. UsbPortScanner counts how often it lists the tty class, reads link targets and reads
 * attributes. DeviceChangeMonitor must drain without waiting. The extra-port list set through
 * setExtraSerialPorts persists between calls, so each test that sets it clears it again at its
 * end. The scanner test builds its own tty class of symlinks in a temporary directory, so its
 * counts do not depend on the host's devices.
 */
#include "links/UsbPorts.h"

#include "PtyPair.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>

using namespace scope;
using scope::test::TempDir;

TEST(UsbPorts, MatchesOnlyOurTtysAndNamesThemStably) {
    // Stands in as the device's identity for the rows without a usable serial.
    const std::string sys = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
    struct Row {
        const char* what;
        UsbTtyAttributes in;
        bool listed;
        std::string instanceId;
        std::string portName;
    } rows[] = {
        {"serial number",
         {"0483", "5740", "ABC123", sys, "/dev/ttyACM0", "Scope"},
         true,
         "USB\\VID_0483&PID_5740\\ABC123",
         "/dev/ttyACM0"},
        {"sysfs line ends",
         {"0483\n", "5740\n", "ABC123\n", sys, "/dev/ttyACM1", ""},
         true,
         "USB\\VID_0483&PID_5740\\ABC123",
         "/dev/ttyACM1"},
        {"no serial: sysfs path",
         {"0483", "5740", "", sys, "/dev/ttyACM2", ""},
         true,
         "USB\\VID_0483&PID_5740\\" + sys,
         "/dev/ttyACM2"},
        {"blank serial: sysfs path",
         {"0483", "5740", "  \n", sys, "/dev/ttyACM3", ""},
         true,
         "USB\\VID_0483&PID_5740\\" + sys,
         "/dev/ttyACM3"},
        {"other vendor", {"0484", "5740", "ABC", sys, "/dev/ttyACM0", ""}, false, "", ""},
        {"other product", {"0483", "5741", "ABC", sys, "/dev/ttyACM0", ""}, false, "", ""},
        {"vendor not padded", {"483", "5740", "ABC", sys, "/dev/ttyACM0", ""}, false, "", ""},
        {"no USB parent", {"", "", "", "", "/dev/ttyS0", ""}, false, "", ""},
        {"no device node", {"0483", "5740", "ABC", sys, "", ""}, false, "", ""},
        {"nothing to name it by", {"0483", "5740", "", "", "/dev/ttyACM0", ""}, false, "", ""},
    };
    // Rows run one after another through matchUsbTty, which keeps no state between them.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto e = matchUsbTty(r.in);
        // ASSERT rather than EXPECT, so a row whose listing is wrong stops before e is
        // dereferenced.
        ASSERT_EQ(e.has_value(), r.listed);
        if (!e)
            continue;
        EXPECT_EQ(e->instanceId, r.instanceId);
        EXPECT_EQ(e->key.kind, DeviceKind::Usb);
        // The key's id repeats the instance id, so a device is keyed by the same text it is named
        // by.
        EXPECT_EQ(e->key.id, r.instanceId);
        EXPECT_EQ(e->portName, r.portName);
        EXPECT_TRUE(e->present);
        // The friendly name is filled even for rows whose last attribute is empty.
        EXPECT_FALSE(e->friendlyName.empty());
    }
}

// Extra paths are appended after all USB entries. The last two entries are therefore a then b,
// whatever USB devices the host has. A configured path that does not exist is left out.
TEST(UsbPorts, ExtraPortsFollowTheUsbOnesWhileTheirPathExists) {
    TempDir dir;
    const std::string a = (dir.path() / "a").string();
    const std::string b = (dir.path() / "b").string();
    const std::string missing = (dir.path() / "missing").string();
    // Writing one byte makes the path exist; its content is not read.
    std::ofstream(a).put('x');
    std::ofstream(b).put('x');
    // The empty string is dropped when the list is set, but missing is kept: existence is checked
    // only when ports are enumerated.
    setExtraSerialPorts({a, "", missing, b});
    EXPECT_EQ(extraSerialPorts(), (std::vector<std::string>{a, missing, b}));

    const auto list = enumerateUsbPorts();
    // At least two, because host USB devices may come before the extra ones.
    ASSERT_GE(list.size(), 2u);
    const auto& last = list[list.size() - 1];
    const auto& before = list[list.size() - 2];
    EXPECT_EQ(before.portName, a);
    EXPECT_EQ(last.portName, b);
    EXPECT_EQ(last.instanceId, "SERIAL\\" + b);
    EXPECT_EQ(last.key, (DeviceKey{DeviceKind::Usb, "SERIAL\\" + b}));
    for (const auto& e : list)
        EXPECT_NE(e.portName, missing) << "a port whose path is gone is not attached";

    EXPECT_EQ(portNameFor("SERIAL\\" + a), a);
    // A configured path whose file is gone maps to no port name, just as an empty id does.
    EXPECT_EQ(portNameFor("SERIAL\\" + missing), "");
    EXPECT_EQ(portNameFor(""), "");
    setExtraSerialPorts({});
    // The file a still exists, but once the list is cleared it is no longer a port.
    EXPECT_EQ(portNameFor("SERIAL\\" + a), "") << "only configured paths are ports";
}

// The once-a-second refresh over a tty class of our own (symlinks like sysfs's): a link target is
// read only for an entry not listed before under its name and inode, the attributes only when the
// listing changed or a hot-plug event said so; with events, the listing itself runs only every
// n-th refresh; extra ports are looked at every time.
TEST(UsbPorts, ScannerReadsAttributesOnlyWhenTheTtyClassChanged) {
    TempDir dir;
    const auto root = dir.path() / "tty";
    std::filesystem::create_directories(root);
    // The targets mimic sysfs. One resolves under a PCI USB path and one under devices/virtual.
    // The counts below show that only the first kind leads to an attribute read.
    std::filesystem::create_symlink("../../devices/pci0000:00/usb1/1-1/tty/ttyACM0", root / "ttyACM0");
    std::filesystem::create_symlink("../../devices/virtual/tty/tty1", root / "tty1");
    // Not created yet, so the first four steps must not list it.
    const std::string extra = (dir.path() / "sim").string();
    setExtraSerialPorts({extra});

    // The scanner is pointed at this directory instead of the system's tty class.
    UsbPortScanner scanner(root.string());
    struct Step {
        const char* what;
        std::function<void()> change;
        // Running totals after the step, not increments.
        int listings, linkReads, attributeReads;
        bool extraListed;
    };
    // Trace: the first refresh reads both links and the attributes once (1, 2, 1). tty2 adds a
    // link read only. ttyACM1 adds a link read and an attribute read. The extra file adds neither.
    // Removing ttyACM0 adds an attribute read but no link read. The replacement adds both. hotPlug
    // adds an attribute read alone.
    const Step steps[] = {
        {"the first refresh reads everything", [] {}, 1, 2, 1, false},
        {"nothing changed: listed, no link or attribute read", [] {}, 2, 2, 1, false},
        {"a virtual terminal came: its link read, not ours, no attributes",
         [&] { std::filesystem::create_symlink("../../devices/virtual/tty/tty2", root / "tty2"); }, 3, 3, 1,
         false},
        {"a hardware tty came: read again",
         [&] {
             std::filesystem::create_symlink("../../devices/pci0000:00/usb1/1-2/tty/ttyACM1",
                                             root / "ttyACM1");
         },
         4, 4, 2, false},
        {"an extra port appeared: found without reading attributes", [&] { std::ofstream(extra).put('x'); },
         5, 4, 2, true},
        {"one went away: read again", [&] { std::filesystem::remove(root / "ttyACM0"); }, 6, 4, 3, true},
        {"a tty replaced under its old name (a new inode): its link and the attributes read again",
         [&] {
             // Creating the link under another name and renaming it over ttyACM1 keeps the name
             // but gives the entry a new inode. That is what makes the scanner read its link
             // again.
             std::filesystem::create_symlink("../../devices/pci0000:00/usb1/1-3/tty/ttyACM1", root / "next");
             std::filesystem::rename(root / "next", root / "ttyACM1");
         },
         7, 5, 4, true},
        {"a hot-plug event: read again though the listing is the same", [&] { scanner.hotPlug(); }, 8, 5, 5,
         true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.change();
        // refresh returns a reference to the scanner's own list, which is read here before the
        // next refresh.
        const auto& ports = scanner.refresh();
        EXPECT_EQ(scanner.listings(), s.listings);
        EXPECT_EQ(scanner.linkReads(), s.linkReads);
        EXPECT_EQ(scanner.attributeReads(), s.attributeReads);
        // Extra ports are checked on every refresh. Step five lists sim while the attribute count
        // stays at 2.
        const bool listed = std::any_of(ports.begin(), ports.end(),
                                        [&](const UsbPortEntry& e) { return e.portName == extra; });
        EXPECT_EQ(listed, s.extraListed);
    }

    // With hot-plug events the listing is the fallback: every third refresh here, or at once
    // after an event.
    scanner.setFallbackEvery(3);
    // From here on counts are relative. With fallback every 3, the first two refreshes skip the
    // listing and the third performs it. A hot-plug then makes the very next refresh list again.
    const int before = scanner.listings();
    scanner.refresh();
    scanner.refresh();
    EXPECT_EQ(scanner.listings(), before);
    scanner.refresh();
    EXPECT_EQ(scanner.listings(), before + 1);
    scanner.hotPlug();
    scanner.refresh();
    EXPECT_EQ(scanner.listings(), before + 2);
    setExtraSerialPorts({});
}

// Where the monitor can be made it must not block or spin; where it cannot, it says so.
TEST(UsbPorts, DeviceChangeMonitorIsQuietOrSaysWhyNot) {
    DeviceChangeMonitor monitor;
    // When the monitor cannot be made, it has no descriptor, it carries an error text, and drain
    // reports no events without calling back.
    if (!monitor.valid()) {
        EXPECT_EQ(monitor.fd(), -1);
        EXPECT_FALSE(monitor.errorText().empty());
        EXPECT_EQ(monitor.drain([](const std::string&, const std::string&) {}), 0);
        return;
    }
    EXPECT_TRUE(monitor.errorText().empty());
    ASSERT_GE(monitor.fd(), 0);
    const auto t0 = std::chrono::steady_clock::now();
    int events = 0;
    // The drain result is ignored; what matters is that it returns within 500 ms whatever is
    // pending.
    monitor.drain([&](const std::string&, const std::string&) { ++events; });
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500))
        << "draining must not wait for events";
    pollfd p{monitor.fd(), POLLIN, 0};
    // A zero-timeout poll returns at once. A negative result would mean the descriptor cannot be
    // polled.
    EXPECT_GE(::poll(&p, 1, 0), 0);
}
