#pragma once

#include "app/ImportChannel.h"

#include <QString>
#include <functional>

namespace scope {

// The modal dialogs behind the window's folder, playback, export, session and screenshot
// actions. An empty member means the platform's own (QFileDialog, QMessageBox); choosers return
// an empty text when the user cancels.
struct FrameDialogs {
    std::function<QString(const QString& title, const QString& startFolder)> chooseFolder;
    std::function<QString(const QString& startFolder, const QString& filter)> openFile;
    std::function<void(const QString& text)> warn;
    // Save-file chooser; sets *chosenFilter to the filter the user picked.
    std::function<QString(const QString& startFolder, const QString& filter, QString* chosenFilter)> saveFile;
    // Which channel of a file with several to play back (ImportChannel::Ask).
    ImportChannel::Ask chooseChannel;
};

} // namespace scope
