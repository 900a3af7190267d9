#pragma once

#include "design/netpbm.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPixmapCache>
#include <QPushButton>
#include <QRect>
#include <algorithm>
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

/// What a caption or label says without its mnemonic marks and closing colon, as a screen
/// reader should read it: "&Locatie:" reads "Locatie".
inline QString accessibleText(const QString& caption)
{
    // "&" marks the character after it; "&&" stands for "&" itself.
    QString text;
    text.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption.at(i) == u'&' && i + 1 < caption.size())
            ++i;
        text += caption.at(i);
    }
    text = text.trimmed();
    if (text.endsWith(u':'))
        text.chop(1);
    return text.trimmed();
}

/// A button or check box is named for screen readers by its visible caption.
inline void nameByCaption(QAbstractButton* control)
{
    control->setAccessibleName(accessibleText(control->text()));
}

/// The label standing beside a control names it for screen readers and takes the focus
/// there on its mnemonic.
inline void labelFor(QLabel* label, QWidget* control)
{
    label->setBuddy(control);
    const QString name = accessibleText(label->text());
    control->setAccessibleName(name);
    // Typing in an editable combo box goes to its own field, which is read by this name too.
    if (auto* combo = qobject_cast<QComboBox*>(control); combo && combo->lineEdit())
        combo->lineEdit()->setAccessibleName(name);
}

/// A picture of the program's own. They are kept as netpbm files (PPM, PAM where they have
/// transparency) and read here rather than by Qt's image readers, which list every image
/// plugin installed before their first picture.
inline QImage picture(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? readNetpbm(file.readAll()) : QImage();
}

/// A picture as sharp as the screens allow: a "name@2x.pam" (or .ppm) beside it serves screens
/// with more than one pixel per point (the sharpest screen counts; Qt scales down on the
/// others). Only the file that serves is decoded, once, and then shared.
inline QPixmap sharpPixmap(const QString& path)
{
    const qreal ratio = qApp->devicePixelRatio();
    const QString key = QStringLiteral("sharp:%1@%2").arg(path).arg(ratio);
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        QString file = path;
        qreal fileRatio = 1.0;
        if (ratio > 1.0) {
            const QString sharp = QString(path).insert(path.lastIndexOf(u'.'), u"@2x");
            if (QFile::exists(sharp)) {
                file = sharp;
                fileRatio = 2.0;
            }
        }
        pixmap = QPixmap::fromImage(picture(file));
        pixmap.setDevicePixelRatio(fileRatio);
        QPixmapCache::insert(key, pixmap);
    }
    return pixmap;
}

/// The program's icon, as sharp as the screens allow.
inline QIcon programIcon()
{
    return QIcon(sharpPixmap(QStringLiteral(":/icon.pam")));
}

/// A button. As on Windows, Enter presses the button that has the focus; the window's
/// default button takes Enter only while the focus is on a control that is no button.
inline QPushButton* button(QWidget* parent, const char* name, const QString& caption,
                           const QRect& place)
{
    auto* b = control<QPushButton>(parent, name, place);
    b->setText(caption);
    nameByCaption(b);
    b->setAutoDefault(true);
    return b;
}

/// A banner picture and what it says, for screen readers.
struct BannerPicture {
    const char* path;
    const char* description;
};
inline constexpr BannerPicture NormalBanner{":/banner.ppm", "Zelvo, uw werkplek op school, thuis"};
inline constexpr BannerPicture GreenBanner{":/banner-green.ppm",
                                           "Er staan werkstations klaar om te wekken"};

/// A label that shows a picture, read only when the label is to be seen: when its window is
/// polished, or for a label hidden then, when it is first shown. A banner that stays hidden
/// costs nothing.
class PictureLabel : public QLabel
{
public:
    PictureLabel(const QString& path, QWidget* parent) : QLabel(parent), m_path(path) {}

protected:
    bool event(QEvent* event) override
    {
        const bool seen =
            (event->type() == QEvent::Polish && !isHidden()) || event->type() == QEvent::Show;
        if (seen && pixmap().isNull())
            setPixmap(sharpPixmap(m_path));
        return QLabel::event(event);
    }

private:
    QString m_path;
};

/// The banner picture across the top of a window, stretched to the design size.
inline QLabel* banner(QWidget* parent, const char* name, const BannerPicture& picture)
{
    auto* label = new PictureLabel(QLatin1String(picture.path), parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(twipsRect(0, 0, 6345, 1065));
    label->setScaledContents(true);
    label->setAccessibleName(QStringLiteral("Werkplekpoort"));
    label->setAccessibleDescription(QLatin1String(picture.description));
    return label;
}

/// A fixed-size window with its design name and caption. (Its icon is the program's.)
inline void designWindow(QWidget* window, const char* name, const QString& caption, int width,
                         int height)
{
    window->setObjectName(QLatin1String(name));
    window->setWindowTitle(caption);
    window->setFixedSize(twips(width), twips(height));
}

/// Turns controls off while a road runs, and on again. The keyboard focus does not move on
/// from a control that goes off (it would land on the next button, where Enter presses it):
/// the window itself holds it, also when the window is activated later, so that Enter meets
/// the default button, which is off too. Back on, the first control takes the focus.
inline void lockControls(QWidget* window, std::initializer_list<QWidget*> controls, bool locked)
{
    QWidget* focus = window->focusWidget();
    const bool onControl = std::find(controls.begin(), controls.end(), focus) != controls.end();
    if (locked && (!focus || onControl))
        window->setFocus();
    for (QWidget* control : controls)
        control->setEnabled(!locked);
    if (!locked && (!focus || focus == window) && controls.size() > 0)
        (*controls.begin())->setFocus();
}
