#include "helplayout.h"

#include <algorithm>

QSize HelpViewSize(const QSize& windowTwips)
{
    const int height = windowTwips.height() - 0 - 448;
    const int width = windowTwips.width() - 120;
    return QSize(std::max(width, 0), std::max(height, 0));
}
