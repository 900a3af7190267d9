#pragma once

#include "shell/messageboxes.h"

#include <memory>

/// The program's message boxes: QMessageBox, in front of the active window, its text shown
/// as plain text.
std::unique_ptr<MessageBoxes> createMessageBoxes();
