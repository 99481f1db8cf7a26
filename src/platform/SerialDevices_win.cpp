/*
 * The Windows side of serial discovery through SetupAPI and CfgMgr32. listSerialClass enumerates
 * present devices of the Ports setup class as pairs of instance id and PortName.
 * readUsbSerialDevices enumerates again, keeps the devices whose instance id is in the listing,
 * and parses vendor, product and serial out of that id. DeviceChangeMonitor registers a CfgMgr32
 * notification for the COM port interface. Its callback copies the stored change callback under a
 * mutex and calls it outside the lock; fd() and drain are inert here.
 */
#include "platform/SerialDevices.h"
#include "platform/WidePath.h"

#include <windows.h>
// After windows.h.
#include <algorithm>
#include <cfgmgr32.h>
#include <mutex>
#include <setupapi.h>

// Declared by the Windows SDK's cfgmgr32.h (Windows 8 on), not by every MinGW header set.
extern "C" {
CMAPI CONFIGRET WINAPI CM_Register_Notification(PCM_NOTIFY_FILTER filter, PVOID context,
                                                PCM_NOTIFY_CALLBACK callback, PHCMNOTIFICATION notify);
CMAPI CONFIGRET WINAPI CM_Unregister_Notification(HCMNOTIFICATION notify);
}

namespace scope {

namespace {

// The Ports (COM & LPT) setup class and the COM port device interface.
constexpr GUID PortsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
constexpr GUID ComPortInterface = {
    0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};

std::string instanceIdOf(HDEVINFO set, SP_DEVINFO_DATA& info) {
    wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
    // The buffer has one zeroed element more than the length passed, so the id always ends in a
    // terminator. A failure gives empty text.
    if (!::SetupDiGetDeviceInstanceIdW(set, &info, id, MAX_DEVICE_ID_LEN, nullptr))
        return {};
    return utf8OfWide(id);
}

std::string portNameOf(HDEVINFO set, SP_DEVINFO_DATA& info) {
    // DIREG_DEV opens the device's hardware key, where the PortName value is read from.
    const HKEY key = ::SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE)
        return {};
    wchar_t name[64] = {};
    // The size passed is one wide character short of the buffer: 128 bytes of buffer, 126 passed.
    // The zeroed last element therefore always terminates the name, even when the value fills the
    // space.
    DWORD size = sizeof name - sizeof(wchar_t);
    DWORD type = 0;
    const LONG rc =
        ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
    ::RegCloseKey(key);
    // A value that does not fit, is missing, or is not a plain string gives empty text.
    if (rc != ERROR_SUCCESS || type != REG_SZ)
        return {};
    return utf8OfWide(name);
}

std::string friendlyNameOf(HDEVINFO set, SP_DEVINFO_DATA& info) {
    wchar_t name[256] = {};
    DWORD type = 0;
    // As for the port name, the last wide character is held back so the name always stays
    // terminated.
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &info, SPDRP_FRIENDLYNAME, &type,
                                             reinterpret_cast<BYTE*>(name), sizeof name - sizeof(wchar_t),
                                             nullptr))
        return {};
    return utf8OfWide(name);
}

// "USB\VID_0483&PID_5740\0123" -> vendor "0483", product "5740", serial "0123". A composite
// device's interface ("...&MI_00\7&1a2b&0&0000") has no serial of its own: left empty.
void splitInstanceId(const std::string& id, UsbTtyAttributes& a) {
    // Only ids beginning "USB\" are parsed; any other id leaves every field empty.
    if (id.size() < 4 || id.compare(0, 4, "USB\\") != 0)
        return;
    const auto vid = id.find("VID_");
    const auto pid = id.find("PID_");
    // The +8 check needs four characters after "VID_". In the example, VID_ is at 4 and 12 <= 26,
    // so "0483" is taken; PID_ is at 13, giving "5740".
    if (vid != std::string::npos && vid + 8 <= id.size())
        a.vendorId = id.substr(vid + 4, 4);
    if (pid != std::string::npos && pid + 8 <= id.size())
        a.productId = id.substr(pid + 4, 4);
    const auto last = id.rfind('\\');
    const bool composite = id.find("&MI_") != std::string::npos;
    // The last backslash must come after the one in "USB\", and a tail containing '&' is not taken
    // as a serial. In the example the backslash is at 21, giving "0123".
    if (last != std::string::npos && last > 4 && !composite && id.find('&', last) == std::string::npos)
        a.serial = id.substr(last + 1);
}

} // namespace

// The root is ignored. DIGCF_PRESENT limits the listing to devices connected now.
SerialClassListing listSerialClass(const std::string&) {
    SerialClassListing out;
    const HDEVINFO set = ::SetupDiGetClassDevsW(&PortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return out;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    // Enumeration ends when SetupDiEnumDeviceInfo fails past the last index.
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &info); ++i)
        out.emplace_back(instanceIdOf(set, info), portNameOf(set, info));
    ::SetupDiDestroyDeviceInfoList(set);
    // Sorted so that listings can be compared between refreshes.
    std::sort(out.begin(), out.end());
    return out;
}

// No link cache here: every call enumerates the whole class again.
SerialClassListing listSerialClass(const std::string& root, SerialClassLinks&) {
    return listSerialClass(root);
}

std::string defaultSerialClassRoot() {
    return {};
}

std::vector<UsbTtyAttributes> readUsbSerialDevices(const SerialClassListing& listing) {
    std::vector<UsbTtyAttributes> out;
    const HDEVINFO set = ::SetupDiGetClassDevsW(&PortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return out;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    // The set is read again, so a device gone since the listing drops out. A device added since
    // the listing is skipped because its id is not listed.
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &info); ++i) {
        const std::string id = instanceIdOf(set, info);
        const bool listed =
            std::any_of(listing.begin(), listing.end(), [&](const auto& e) { return e.first == id; });
        if (!listed)
            continue;
        UsbTtyAttributes a;
        splitInstanceId(id, a);
        if (a.vendorId.empty())
            continue; // not a USB device
        a.usbSysPath = id;
        a.devNode = portNameOf(set, info);
        a.product = friendlyNameOf(set, info);
        out.push_back(std::move(a));
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return out;
}

bool deviceEventsExpected() {
    return true;
}

bool serialPortExists(const std::string& path) {
    std::string name = path;
    // Drops a "\\.\" prefix, so "\\.\COM12" is looked up as "COM12". A nonzero QueryDosDeviceW
    // result means the name maps to a device.
    if (name.rfind("\\\\.\\", 0) == 0)
        name.erase(0, 4);
    wchar_t target[512];
    return ::QueryDosDeviceW(wideOfUtf8(name).c_str(), target, 512) != 0;
}

struct DeviceChangeMonitor::Registration {
    HCMNOTIFICATION handle = nullptr;
    std::mutex mutex;
    std::function<void()> onChange;
};

// The Registration is allocated before registering because its address is the callback's context,
// and the call writes the notification handle into it.
DeviceChangeMonitor::DeviceChangeMonitor() : registration_(new Registration) {
    CM_NOTIFY_FILTER filter{};
    filter.cbSize = sizeof filter;
    filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
    filter.u.DeviceInterface.ClassGuid = ComPortInterface;
    const CONFIGRET rc = ::CM_Register_Notification(
        &filter, registration_,
        [](HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION action, PCM_NOTIFY_EVENT_DATA, DWORD) -> DWORD {
            // Events other than interface arrival and removal are acknowledged without calling
            // back.
            if (action != CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL &&
                action != CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL)
                return ERROR_SUCCESS;
            auto* r = static_cast<Registration*>(context);
            // The callback is copied under the lock and run outside it. A concurrent setOnChange
            // therefore never sees a half-replaced function and does not block on a running
            // callback.
            std::function<void()> onChange;
            {
                std::lock_guard lock(r->mutex);
                onChange = r->onChange;
            }
            if (onChange)
                onChange();
            return ERROR_SUCCESS;
        },
        &registration_->handle);
    // On failure the Registration stays allocated with a null handle. The destructor then skips
    // unregistering and only deletes it.
    if (rc != CR_SUCCESS) {
        error_ = "device notifications cannot be registered (CONFIGRET " + std::to_string(rc) + ")";
        return;
    }
    valid_ = true;
}

DeviceChangeMonitor::~DeviceChangeMonitor() {
    // Unregistering waits for a callback that runs: the registration outlives every call.
    if (registration_->handle)
        ::CM_Unregister_Notification(registration_->handle);
    delete registration_;
}

int DeviceChangeMonitor::fd() const {
    return -1;
}

int DeviceChangeMonitor::drain(const Event&) {
    return 0;
}

void DeviceChangeMonitor::setOnChange(std::function<void()> onChange) {
    // Takes the same mutex the notification callback holds while copying.
    std::lock_guard lock(registration_->mutex);
    registration_->onChange = std::move(onChange);
}

} // namespace scope
