#pragma once

#include "model/DeviceList.h"
#include "support/ProfileValues.h"

#include <QSettings>
#include <QString>
#include <memory>
#include <string>

namespace scope {

// The per-user profile: sections "Account", "Settings", "DeviceName" and "ZeroPos", every value a
// text. An INI file on Linux; a missing value reads as empty.
class Profile : public DeviceNameStore, public ProfileValues {
public:
    // The user's profile (organisation "Scope", application "scope").
    Profile();
    // A profile in the given INI file (tests, portable runs).
    explicit Profile(const QString& iniPath);

    std::string value(const char* section, const std::string& key) const override;
    void setValue(const char* section, const std::string& key, const std::string& value) override;

    std::string storedName(int uniqueId) const override;
    void storeName(int uniqueId, const std::string& name) override;

    // The settings file, for messages and tests.
    QString fileName() const { return settings_->fileName(); }
    void sync() override { settings_->sync(); }
    // Writes what changed here and reads the file again, so that an edit made meanwhile by hand
    // counts; true when it changed a switch of the [Extensions] section.
    bool reload();

private:
    std::unique_ptr<QSettings> settings_;
};

} // namespace scope
