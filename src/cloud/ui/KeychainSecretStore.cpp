/*
 * Maps the SecretStore calls onto QtKeychain jobs. Each of write, read and remove creates a job
 * for `service_`, sets the key with the plain-file fallback off, connects the job's `finished` to
 * a lambda that turns the keyring error into a SecretStore result, and starts the job. The call
 * returns at once; the outcome arrives later through `done`. The jobs delete themselves after
 * reporting, and `context_` is the receiver of every connection, so a job that finishes after the
 * store is gone calls nothing.
 */
#include "cloud/ui/KeychainSecretStore.h"

#include <qt6keychain/keychain.h>

namespace scope {

namespace {
// Folds the keyring errors into four outcomes: success, a missing entry, a keyring that is absent
// or refuses access (Unavailable), and any other error (Failed). This lets the caller tell "no
// keyring" apart from a failed job.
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
} // namespace

KeychainSecretStore::KeychainSecretStore(QString service) : service_(std::move(service)) {}

void KeychainSecretStore::write(const std::string& key, const SecretText& secret, Done done) {
    auto* job = new QKeychain::WritePasswordJob(service_);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(QString::fromStdString(key));
    QByteArray bytes(secret.reveal().data(), qsizetype(secret.size()));
    job->setBinaryData(bytes);
    bytes.fill('\0');
    QObject::connect(job, &QKeychain::Job::finished, context_.get(),
                     [done = std::move(done)](QKeychain::Job* finished) {
                         // An empty callback is allowed; the job still runs and its result is
                         // dropped.
                         if (done)
                             done(resultOf(finished->error()));
                     });
    job->start();
}

void KeychainSecretStore::read(const std::string& key, ReadDone done) {
    auto* job = new QKeychain::ReadPasswordJob(service_);
    job->setAutoDelete(true); // deleted after `finished` has been handled
    job->setInsecureFallback(false);
    job->setKey(QString::fromStdString(key));
    QObject::connect(
        job, &QKeychain::Job::finished, context_.get(), [done = std::move(done)](QKeychain::Job* finished) {
            const Result result = resultOf(finished->error());
            // Stays empty unless the read succeeded, so NotFound, Unavailable and Failed all hand
            // `done` an empty secret.
            SecretText secret;
            if (result == Result::Ok) {
                // The cast holds because this lambda is only connected to the ReadPasswordJob
                // created above.
                QByteArray bytes = static_cast<QKeychain::ReadPasswordJob*>(finished)->binaryData();
                secret = SecretText(std::string_view(bytes.constData(), std::size_t(bytes.size())));
                bytes.fill('\0');
            }
            if (done)
                done(result, std::move(secret));
        });
    job->start();
}

void KeychainSecretStore::remove(const std::string& key, Done done) {
    auto* job = new QKeychain::DeletePasswordJob(service_);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(QString::fromStdString(key));
    QObject::connect(job, &QKeychain::Job::finished, context_.get(),
                     [done = std::move(done)](QKeychain::Job* finished) {
                         if (done)
                             done(resultOf(finished->error()));
                     });
    job->start();
}

} // namespace scope
