#pragma once

#include <QRect>
#include <cmath>

/// Window designs are given in twips; on screen 15 twips make one pixel.
inline int twips(int value)
{
    return int(std::lround(value / 15.0));
}

inline QRect twipsRect(int left, int top, int width, int height)
{
    return QRect(twips(left), twips(top), twips(width), twips(height));
}
