#pragma once

#include "platform/messageboxes.h"

#include <memory>

/// The program's message boxes: QMessageBox, in front of the active window.
std::unique_ptr<MessageBoxes> createMessageBoxes();
