#pragma once

#include <string>

class QWidget;

namespace scope {

// Saves the window's client area as a PNG file. The window renders itself into the image
// (children included), so a covered or partly off-screen window is captured whole. On failure
// `error` receives the text for the message box.
bool captureWindowPng(QWidget* window, const std::string& path, std::string* error);

} // namespace scope
