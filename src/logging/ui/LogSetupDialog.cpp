/*
 * Builds the dialog from a LogSetup and reads the widgets back into one on request. Instrument and
 * measurement rows are checkable list items that carry their key under KeyRole, apart from the
 * shown text. Channels are plain check boxes kept in step with channelNames_, and the SQLite and
 * MQTT parts are checkable group boxes. The start button runs validate(), which shows the reason
 * for an invalid configuration in problem_; the dialog is accepted only when there is no reason.
 * The password travels apart from setup(), as SecretText through password() and setPassword().
 */
#include "logging/ui/LogSetupDialog.h"

#include "logging/InstrumentMeter.h"
#include "views/Theme.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace scope {

namespace {

// Linear search by exact string equality.
bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// The key sits one role above Qt::UserRole, apart from the display text, so lookups match keys and
// not labels.
constexpr int KeyRole = Qt::UserRole + 1;

} // namespace

LogSetupDialog::LogSetupDialog(const LogSetup& setup, std::vector<Instrument> instruments,
                               const std::vector<std::string>& channelNames, QWidget* parent)
    : QDialog(parent), instruments_(std::move(instruments)), channelNames_(channelNames) {
    setWindowTitle(QCoreApplication::translate("LogSetupDialog", "记录测量"));
    instrumentList_ = new QListWidget(this);
    for (const auto& inst : instruments_) {
        auto* item = new QListWidgetItem(theme::toQString(inst.label), instrumentList_);
        item->setData(KeyRole, theme::toQString(inst.key));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // Each instrument row starts checked; chooseInstruments() can change that afterwards.
        item->setCheckState(Qt::Checked);
    }
    auto* channelRow = new QHBoxLayout;
    for (const auto& name : channelNames_) {
        auto* check = new QCheckBox(theme::toQString(name), this);
        // An empty channel list stands for every channel, so it checks all boxes; setup() turns
        // all-checked back into an empty list.
        check->setChecked(setup.channels.empty() || contains(setup.channels, name));
        channelChecks_.push_back(check);
        channelRow->addWidget(check);
    }
    channelRow->addStretch();
    measurementList_ = new QListWidget(this);
    for (const LogMeasurement& m : logMeasurements()) {
        auto* item = new QListWidgetItem(
            QStringLiteral("%1 (%2)").arg(QLatin1String(m.name), QLatin1String(m.unit)), measurementList_);
        item->setData(KeyRole, QLatin1String(m.name));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(contains(setup.measurements, m.name) ? Qt::Checked : Qt::Unchecked);
    }
    every_ = new QDoubleSpinBox(this);
    // The range runs from a tenth of a second to one day. It is set before the value, so setValue
    // clamps a stored value that lies outside it; 0 shows as 0.1.
    every_->setRange(0.1, 86400);
    every_->setDecimals(1);
    every_->setSuffix(QCoreApplication::translate("LogSetupDialog", " 秒"));
    every_->setValue(setup.everySeconds);
    sqlite_ = new QGroupBox(QCoreApplication::translate("LogSetupDialog", "写入 SQLite 文件"), this);
    sqlite_->setCheckable(true);
    sqlite_->setChecked(setup.sqlite);
    db_ = new QLineEdit(theme::toQString(setup.dbPath), sqlite_);
    auto* browse = new QPushButton(QCoreApplication::translate("LogSetupDialog", "浏览…"), sqlite_);
    // Choosing an existing file asks no overwrite question. A cancelled file dialog returns an
    // empty path, and the edit keeps its text.
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(
            this, QCoreApplication::translate("LogSetupDialog", "记录文件"), db_->text(),
            QStringLiteral("SQLite (*.db *.sqlite)"), nullptr, QFileDialog::DontConfirmOverwrite);
        if (!path.isEmpty())
            db_->setText(path);
    });
    auto* dbRow = new QHBoxLayout;
    dbRow->addWidget(db_, 1);
    dbRow->addWidget(browse);
    auto* sqliteForm = new QFormLayout(sqlite_);
    sqliteForm->addRow(QCoreApplication::translate("LogSetupDialog", "记录文件"), dbRow);

    mqtt_ = new QGroupBox(QCoreApplication::translate("LogSetupDialog", "发布到 MQTT"), this);
    mqtt_->setCheckable(true);
    mqtt_->setChecked(setup.mqtt);
    broker_ = new QLineEdit(theme::toQString(setup.broker), mqtt_);
    broker_->setPlaceholderText(QStringLiteral("127.0.0.1:1883"));
    topic_ = new QLineEdit(theme::toQString(setup.topic), mqtt_);
    user_ = new QLineEdit(theme::toQString(setup.user), mqtt_);
    // The constructor does not fill the password; setPassword() does, and setup() leaves it out.
    password_ = new QLineEdit(mqtt_);
    password_->setEchoMode(QLineEdit::Password);
    ca_ = new QLineEdit(theme::toQString(setup.caFile), mqtt_);
    ca_->setPlaceholderText(QCoreApplication::translate("LogSetupDialog", "不用 TLS 时留空"));
    cert_ = new QLineEdit(theme::toQString(setup.certFile), mqtt_);
    key_ = new QLineEdit(theme::toQString(setup.keyFile), mqtt_);
    for (QLineEdit* e : {cert_, key_})
        e->setPlaceholderText(QCoreApplication::translate("LogSetupDialog", "可不填"));
    auto* mqttForm = new QFormLayout(mqtt_);
    mqttForm->addRow(QCoreApplication::translate("LogSetupDialog", "服务器"), broker_);
    mqttForm->addRow(QCoreApplication::translate("LogSetupDialog", "主题前缀"), topic_);
    mqttForm->addRow(QCoreApplication::translate("LogSetupDialog", "用户名"), user_);
    mqttForm->addRow(QCoreApplication::translate("LogSetupDialog", "密码"), password_);
    mqttForm->addRow(QCoreApplication::translate("LogSetupDialog", "CA 证书"), ca_);
    mqttForm->addRow(QCoreApplication::translate("LogSetupDialog", "客户端证书"), cert_);
    mqttForm->addRow(QCoreApplication::translate("LogSetupDialog", "客户端私钥"), key_);

    problem_ = new QLabel(this);
    problem_->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(this);
    // The box's accepted() signal is not connected, so this button accepts only through the lambda
    // below once validate() passes. Cancel still rejects directly.
    QPushButton* start = buttons->addButton(QCoreApplication::translate("LogSetupDialog", "开始"),
                                            QDialogButtonBox::AcceptRole);
    buttons->addButton(QCoreApplication::translate("LogSetupDialog", "取消"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(start, &QPushButton::clicked, this, [this] {
        if (validate())
            accept();
    });

    auto* form = new QFormLayout;
    form->addRow(QCoreApplication::translate("LogSetupDialog", "仪器"), instrumentList_);
    form->addRow(QCoreApplication::translate("LogSetupDialog", "通道"), channelRow);
    form->addRow(QCoreApplication::translate("LogSetupDialog", "测量"), measurementList_);
    form->addRow(QCoreApplication::translate("LogSetupDialog", "间隔"), every_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(sqlite_);
    layout->addWidget(mqtt_);
    layout->addWidget(problem_);
    layout->addWidget(buttons);
}

LogSetup LogSetupDialog::setup() const {
    LogSetup s;
    // all stays true when every box is checked or there are no boxes. Example: CH1 and CH2 both
    // checked give an empty list; CH1 alone gives {"CH1"}.
    bool all = true;
    for (std::size_t i = 0; i < channelChecks_.size(); ++i) {
        if (channelChecks_[i]->isChecked())
            s.channels.push_back(channelNames_[i]);
        else
            all = false;
    }
    if (all)
        s.channels.clear(); // every shown channel
    // Names come from KeyRole, so the label's unit suffix does not end up in the setup.
    for (int i = 0; i < measurementList_->count(); ++i)
        if (measurementList_->item(i)->checkState() == Qt::Checked)
            s.measurements.push_back(measurementList_->item(i)->data(KeyRole).toString().toStdString());
    s.everySeconds = every_->value();
    s.sqlite = sqlite_->isChecked();
    // Text fields are trimmed, so " a.db " becomes "a.db".
    s.dbPath = db_->text().trimmed().toStdString();
    s.mqtt = mqtt_->isChecked();
    s.broker = broker_->text().trimmed().toStdString();
    s.topic = topic_->text().trimmed().toStdString();
    s.user = user_->text().trimmed().toStdString();
    s.caFile = ca_->text().trimmed().toStdString();
    s.certFile = cert_->text().trimmed().toStdString();
    s.keyFile = key_->text().trimmed().toStdString();
    return s;
}

std::vector<std::string> LogSetupDialog::chosenInstruments() const {
    std::vector<std::string> keys;
    for (int i = 0; i < instrumentList_->count(); ++i)
        if (instrumentList_->item(i)->checkState() == Qt::Checked)
            keys.push_back(instrumentList_->item(i)->data(KeyRole).toString().toStdString());
    return keys;
}

SecretText LogSetupDialog::password() const {
    // Unlike the fields in setup(), the password is not trimmed, so leading or trailing spaces are
    // kept.
    return SecretText(password_->text().toStdString());
}

void LogSetupDialog::setPassword(const SecretText& password) {
    // The explicit size makes Qt read exactly that many UTF-8 bytes.
    password_->setText(QString::fromUtf8(password.reveal().data(), static_cast<qsizetype>(password.size())));
}

// Keys absent from the list are ignored, and rows whose key is not given become unchecked.
void LogSetupDialog::chooseInstruments(const std::vector<std::string>& keys) {
    for (int i = 0; i < instrumentList_->count(); ++i) {
        QListWidgetItem* item = instrumentList_->item(i);
        item->setCheckState(contains(keys, item->data(KeyRole).toString().toStdString()) ? Qt::Checked
                                                                                         : Qt::Unchecked);
    }
}

void LogSetupDialog::chooseMeasurements(const std::vector<std::string>& names) {
    for (int i = 0; i < measurementList_->count(); ++i) {
        QListWidgetItem* item = measurementList_->item(i);
        item->setCheckState(contains(names, item->data(KeyRole).toString().toStdString()) ? Qt::Checked
                                                                                          : Qt::Unchecked);
    }
}

// Having no instrument checked is reported first, without building a configuration. Otherwise only
// the reason logConfigOf leaves in why is used; the config built here is discarded.
bool LogSetupDialog::validate() {
    std::string why;
    MeasurementLogConfig config;
    if (chosenInstruments().empty())
        why = QCoreApplication::translate("LogSetupDialog", "请至少选一台仪器").toStdString();
    else
        logConfigOf(setup(), password(), {}, config, why);
    // An empty reason clears an earlier message, so the label shows only the latest result.
    problem_->setText(theme::toQString(why));
    return why.empty();
}

QString LogSetupDialog::problemText() const {
    return problem_->text();
}

} // namespace scope
