#pragma once

#include <QByteArray>
#include <QImage>

/// Reads a picture in the binary netpbm formats that the program's own pictures are kept in:
/// PPM ("P6") and PAM ("P7", tuple type RGB or RGB_ALPHA), eight bits per sample. The result
/// is an RGB32 picture, or a premultiplied ARGB32 one for RGB_ALPHA; null for anything else
/// or for data that ends before its pixels do.
QImage readNetpbm(const QByteArray& data);
