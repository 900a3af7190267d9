#pragma once

#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRect>
#include <cmath>

// Window designs are given in twips; on screen 15 twips make one pixel.

inline int twips(int value)
{
    return int(std::lround(value / 15.0));
}

inline QRect twipsRect(int left, int top, int width, int height)
{
    return QRect(twips(left), twips(top), twips(width), twips(height));
}

/// A control with its design name and place.
template <typename T> T* control(QWidget* parent, const char* name, const QRect& place)
{
    auto* widget = new T(parent);
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(place);
    return widget;
}

/// A button. As on Windows, Enter presses the button that has the focus; the window's
/// default button takes Enter only while the focus is on a control that is no button.
inline QPushButton* button(QWidget* parent, const char* name, const QString& caption,
                           const QRect& place)
{
    auto* b = control<QPushButton>(parent, name, place);
    b->setText(caption);
    b->setAutoDefault(true);
    return b;
}

/// The banner picture across the top of a window, stretched to the design size.
inline QLabel* banner(QWidget* parent, const char* name, const QString& picture)
{
    auto* label = control<QLabel>(parent, name, twipsRect(0, 0, 6345, 1065));
    label->setPixmap(QPixmap(picture));
    label->setScaledContents(true);
    return label;
}

/// A fixed-size window with the program's icon, its design name and caption.
inline void designWindow(QWidget* window, const char* name, const QString& caption, int width,
                         int height)
{
    window->setObjectName(QLatin1String(name));
    window->setWindowTitle(caption);
    window->setWindowIcon(QIcon(QStringLiteral(":/icon.png")));
    window->setFixedSize(twips(width), twips(height));
}
