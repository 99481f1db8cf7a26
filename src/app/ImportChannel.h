#pragma once

// How the window's player reads a file chosen in its dialog: with the interop extension on, a
// WAV file or sigrok session is read too, and one with several channels asks the user which to
// play back, listing them by name; off, every file is a CSV, as without the extension.

#include "record/PlaybackLoader.h"

#include <QStringList>
#include <QWidget>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace scope {

class ImportChannel {
public:
    // The question: the index of the chosen name, or -1 when cancelled. Empty: a list dialog.
    using Ask = std::function<int(const QStringList& names)>;

    explicit ImportChannel(QWidget* parent) : parent_(parent) {}

    // The channel of a WAV file or sigrok session to play back (0 for a file with one); false when
    // the user cancelled. A file whose channels cannot be listed gives 0, so that the read
    // reports what is wrong with it.
    bool choose(const std::string& path, const Ask& ask, std::size_t& channel);
    // How the next load reads (set before each load).
    void set(bool interop, std::size_t channel);
    // The loader's read function (on its thread): what the last set() said.
    PlaybackLoader::ReadFunction reader() const;

private:
    struct Choice {
        std::atomic<bool> interop{false};
        std::atomic<std::size_t> channel{0};
    };
    QWidget* parent_;
    std::shared_ptr<Choice> choice_ = std::make_shared<Choice>();
};

} // namespace scope
