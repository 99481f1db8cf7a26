/*
 * Decides how the player reads a file. choose asks which channel of a multi-channel recording to
 * play, set stores the answer in shared atomics, and reader returns a read function that consults
 * them at each call.
 */
#include "app/ImportChannel.h"

#include "interop/Formats.h"

#include <QCoreApplication>
#include <QInputDialog>
#include <vector>

namespace scope {

PlaybackLoader::ReadFunction ImportChannel::reader() const {
    // The lambda shares ownership of the choice, so it stays valid on the loader's thread and sees
    // the values of the latest set() at read time.
    return [choice = choice_](PlaybackChannel& target, const std::string& path, std::string* error) {
        return choice->interop.load() ? interop::openRecording(target, path, choice->channel.load(), error)
                                      : readCsv(target, path, error);
    };
}

void ImportChannel::set(bool interop, std::size_t channel) {
    choice_->interop.store(interop);
    choice_->channel.store(channel);
}

bool ImportChannel::choose(const std::string& path, const Ask& ask, std::size_t& channel) {
    channel = 0;
    std::vector<std::string> names;
    // A file whose channels cannot be listed, or that has a single channel, leaves channel 0 and
    // counts as chosen.
    if (!interop::recordingChannels(path, names, nullptr) || names.size() < 2)
        return true;
    QStringList items;
    for (const std::string& n : names)
        items << QString::fromStdString(n);
    int index = -1;
    if (ask) {
        index = ask(items);
    } else {
        // Numbered: names may repeat.
        QStringList numbered;
        for (int i = 0; i < items.size(); ++i)
            numbered << QStringLiteral("%1. %2").arg(i + 1).arg(items[i]);
        bool ok = false;
        const QString item = QInputDialog::getItem(
            parent_, QCoreApplication::translate("ImportChannel", "回放"),
            QCoreApplication::translate("ImportChannel", "回放哪个通道："), numbered, 0, false, &ok);
        // The number prefix makes every entry distinct, so indexOf finds the picked position even
        // when names repeat.
        index = ok ? static_cast<int>(numbered.indexOf(item)) : -1;
    }
    // This also rejects an out-of-range answer from ask.
    if (index < 0 || index >= items.size())
        return false;
    channel = static_cast<std::size_t>(index);
    return true;
}

} // namespace scope
