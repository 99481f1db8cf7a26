/*
 * Wraps QtKeychain jobs for one service name behind synchronous write, read and remove calls. Each
 * call creates a job, runs it to completion in a local event loop that excludes user input, and
 * maps the keychain error to Ok, NotFound, Unavailable or Failed. Secret bytes pass through
 * temporary QByteArrays that are overwritten with zeros after use.
 */
#include "app/SecretStore.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>

namespace scope {

namespace {
// A missing backend, an unimplemented call and denied access all become Unavailable, distinct from
// other errors, which become Failed.
SecretStore::Result resultOf(QKeychain::Error error) {
    switch (error) {
    case QKeychain::NoError:
        return SecretStore::Result::Ok;
    case QKeychain::EntryNotFound:
        return SecretStore::Result::NotFound;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
    case QKeychain::AccessDeniedByUser:
    case QKeychain::AccessDenied:
        return SecretStore::Result::Unavailable;
    default:
        return SecretStore::Result::Failed;
    }
}

// Runs a prepared job to its end. The job deletes itself after `finished`.
QKeychain::Error runJob(QKeychain::Job* job) {
    // Disables QtKeychain's insecure fallback, so a missing backend surfaces as an error.
    job->setInsecureFallback(false);
    QKeychain::Error error = QKeychain::OtherError;
    QEventLoop loop;
    // The loop quits only on finished, so the returned error is always the job's own.
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job* done) {
        error = done->error();
        loop.quit();
    });
    job->start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return error;
}
} // namespace

KeychainSecretStore::KeychainSecretStore(QString service) : service_(std::move(service)) {}

SecretStore::Result KeychainSecretStore::write(const QString& key, const SecretText& secret) {
    auto* job = new QKeychain::WritePasswordJob(service_);
    job->setAutoDelete(true);
    job->setKey(key);
    QByteArray bytes(secret.reveal().data(), qsizetype(secret.size()));
    job->setBinaryData(bytes);
    bytes.fill('\0');
    return resultOf(runJob(job));
}

SecretStore::Result KeychainSecretStore::read(const QString& key, SecretText& out) {
    auto* job = new QKeychain::ReadPasswordJob(service_);
    job->setAutoDelete(false); // the data is read after `finished`
    job->setKey(key);
    const Result result = resultOf(runJob(job));
    if (result == Result::Ok) {
        QByteArray bytes = job->binaryData();
        out = SecretText(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        bytes.fill('\0');
    }
    // deleteLater frees the job once control is back in the event loop.
    job->deleteLater();
    return result;
}

SecretStore::Result KeychainSecretStore::remove(const QString& key) {
    auto* job = new QKeychain::DeletePasswordJob(service_);
    job->setAutoDelete(true);
    job->setKey(key);
    return resultOf(runJob(job));
}

} // namespace scope
