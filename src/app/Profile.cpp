/*
 * Keeps every profile value as text in a QSettings INI store under "section/key", either in the
 * user's own profile or in a given INI file. Device names use section DeviceName keyed by the
 * decimal unique id. reload compares the Extensions group before and after a sync to report
 * whether a switch changed.
 */
#include "app/Profile.h"

namespace scope {

namespace {
// The slash makes the section a QSettings group, so ("Settings", "RecordDir") is stored as key
// RecordDir in group [Settings].
QString keyOf(const char* section, const std::string& key) {
    return QString::fromUtf8(section) + QLatin1Char('/') + QString::fromStdString(key);
}
} // namespace

Profile::Profile()
    : settings_(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                            QStringLiteral("Scope"), QStringLiteral("scope"))) {}

Profile::Profile(const QString& iniPath)
    : settings_(std::make_unique<QSettings>(iniPath, QSettings::IniFormat)) {}

std::string Profile::value(const char* section, const std::string& key) const {
    return settings_->value(keyOf(section, key)).toString().toStdString();
}

void Profile::setValue(const char* section, const std::string& key, const std::string& value) {
    settings_->setValue(keyOf(section, key), QString::fromStdString(value));
}

bool Profile::reload() {
    // Captures the Extensions group as a list of "key=value" strings, so two snapshots compare
    // equal only when the same switches hold the same values.
    auto switches = [this] {
        settings_->beginGroup(QStringLiteral("Extensions"));
        QStringList out;
        for (const QString& key : settings_->childKeys())
            out << key + QLatin1Char('=') + settings_->value(key).toString();
        settings_->endGroup();
        return out;
    };
    const QStringList before = switches();
    // sync writes pending changes and rereads the file, so a switch edited by hand shows up in the
    // second snapshot.
    settings_->sync();
    return switches() != before;
}

std::string Profile::storedName(int uniqueId) const {
    return value("DeviceName", std::to_string(uniqueId));
}

void Profile::storeName(int uniqueId, const std::string& name) {
    setValue("DeviceName", std::to_string(uniqueId), name);
}

} // namespace scope
