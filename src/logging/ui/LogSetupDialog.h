#pragma once

#include "logging/LogSetup.h"

#include <QDialog>
#include <string>
#include <vector>

class QCheckBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;

namespace scope {

// The measurement log's chooser: which instruments, channels and measurements, every how many
// seconds, and where: into a SQLite file, to an MQTT broker (TLS with a CA file and optionally a
// client certificate and key), or both. "开始" accepts the dialog once the choices make a valid
// configuration; otherwise the reason is shown in it.
class LogSetupDialog : public QDialog {
public:
    struct Instrument {
        std::string key;   // the caller's handle
        std::string label; // as the tab strip names it
    };

    LogSetupDialog(const LogSetup& setup, std::vector<Instrument> instruments,
                   const std::vector<std::string>& channelNames, QWidget* parent = nullptr);

    // The choices as they stand.
    LogSetup setup() const;
    std::vector<std::string> chosenInstruments() const;
    SecretText password() const;
    // A password the keyring gave back (shown only as dots).
    void setPassword(const SecretText& password);
    // Sets the instrument rows' checks by key (tests and the last run's choice).
    void chooseInstruments(const std::vector<std::string>& keys);
    void chooseMeasurements(const std::vector<std::string>& names);

    // Whether the choices make a valid configuration (what "开始" checks); the reason shown otherwise.
    bool validate();
    QString problemText() const;

    QGroupBox* sqliteBox() const { return sqlite_; }
    QLineEdit* databaseEdit() const { return db_; }
    QGroupBox* mqttBox() const { return mqtt_; }
    QLineEdit* brokerEdit() const { return broker_; }
    QLineEdit* userEdit() const { return user_; }
    QLineEdit* passwordEdit() const { return password_; }
    QLineEdit* caEdit() const { return ca_; }
    QLineEdit* certEdit() const { return cert_; }
    QLineEdit* keyEdit() const { return key_; }
    QDoubleSpinBox* everyEdit() const { return every_; }

private:
    std::vector<Instrument> instruments_;
    std::vector<std::string> channelNames_;
    QListWidget* instrumentList_ = nullptr;
    std::vector<QCheckBox*> channelChecks_;
    QListWidget* measurementList_ = nullptr;
    QDoubleSpinBox* every_ = nullptr;
    QGroupBox* sqlite_ = nullptr;
    QLineEdit* db_ = nullptr;
    QGroupBox* mqtt_ = nullptr;
    QLineEdit* broker_ = nullptr;
    QLineEdit* topic_ = nullptr;
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* ca_ = nullptr;
    QLineEdit* cert_ = nullptr;
    QLineEdit* key_ = nullptr;
    QLabel* problem_ = nullptr;
};

} // namespace scope
