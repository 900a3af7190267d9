#pragma once

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QProxyStyle>
#include <QString>
#include <QTranslator>

/// The desktop's own style, with two changes for the whole program: message boxes take
/// their icons from the icon theme where it has them, and dialog buttons ("OK", "Ja",
/// "Nee") carry no icons.
class DesktopStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override
    {
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override
    {
        const QString name = themeName(icon);
        if (!name.isEmpty() && QIcon::hasThemeIcon(name))
            return QIcon::fromTheme(name);
        return QProxyStyle::standardIcon(icon, option, widget);
    }

private:
    static QString themeName(StandardPixmap icon)
    {
        switch (icon) {
        case SP_MessageBoxInformation:
            return QStringLiteral("dialog-information");
        case SP_MessageBoxWarning:
            return QStringLiteral("dialog-warning");
        case SP_MessageBoxCritical:
            return QStringLiteral("dialog-error");
        case SP_MessageBoxQuestion:
            return QStringLiteral("dialog-question");
        default:
            return QString();
        }
    }
};

/// Gives the program the desktop's style, with the changes above.
inline void useDesktopStyle()
{
    QApplication::setStyle(new DesktopStyle);
}

/// Qt's own texts (the buttons of message boxes, the menu of a text field) in Dutch, whatever
/// the desktop's language. They come with the system's Qt or, where the program brings its own
/// Qt (Windows), from the folder "translations" beside it. False when neither has them.
inline bool useDutchQtTexts()
{
    const QLocale dutch(QLocale::Dutch, QLocale::Netherlands);
    auto* texts = new QTranslator(qApp);
    const QStringList folders{QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                              QCoreApplication::applicationDirPath() + u"/translations"};
    for (const QString& folder : folders) {
        if (texts->load(dutch, QStringLiteral("qtbase"), QStringLiteral("_"), folder))
            return QCoreApplication::installTranslator(texts);
    }
    delete texts;
    return false;
}

/// Chooses the icon theme of the message boxes. The platform theme names the desktop's icon
/// theme; where it names none with message-box icons (a desktop Qt does not know, or none at
/// all), the freedesktop default theme is tried. Without it, Qt's own icons stay. Looking
/// through the themes takes milliseconds, so the program does it after its first frame.
inline void chooseIconTheme()
{
    const QString warning = QStringLiteral("dialog-warning");
    if (!QIcon::hasThemeIcon(warning)) {
        const QString desktops = QIcon::themeName();
        QIcon::setThemeName(QStringLiteral("Adwaita"));
        if (!QIcon::hasThemeIcon(warning))
            QIcon::setThemeName(desktops);
    }
}
