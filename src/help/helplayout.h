#pragma once

#include <QSize>

/// The size of both help views for a window of the given outer size (frame and title bar
/// included), all in twips: 120 narrower and 448 lower than the window, never below zero.
QSize HelpViewSize(const QSize& windowTwips);
