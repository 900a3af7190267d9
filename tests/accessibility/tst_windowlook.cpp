// The windows in the desktop's look, at the scale this run is given (CTest runs it at
// QT_SCALE_FACTOR 1 and 2, where the font's advances are not simply twice those at 1):
// every label shows its whole text clear of the controls beside it, fixed-size windows offer
// no maximise or minimise button, message boxes take the icon theme's icons and their buttons
// carry none.

#include "design/desktoplook.h"
#include "everywindow.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStyle>
#include <QTest>
#include <algorithm>

namespace
{

/// The text as the label draws it: a mnemonic's "&" is not drawn.
QString shownText(const QLabel* label)
{
    // Static, so the pattern is compiled once; "&(.)" keeps the character after each "&": "&Naam:"
    // gives "Naam:" and "A&&B" gives "A&B".
    static const QRegularExpression mnemonic(QStringLiteral("&(.)"));
    QString text = label->text();
    // Only a label with a buddy treats "&" as a mnemonic; without one, the "&" is drawn and so is
    // measured.
    return label->buddy() ? text.replace(mnemonic, QStringLiteral("\\1")) : text;
}

bool isRichText(const QLabel* label)
{
    // AutoText counts as rich when Qt::mightBeRichText says so, which is how QLabel itself
    // decides.
    return label->textFormat() == Qt::RichText ||
           (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
}

bool showsText(const QLabel* label)
{
    // A label with a pixmap shows the picture, so its text is not measured.
    return !label->text().isEmpty() && label->pixmap().isNull();
}

/// Where the label's text lands, in its parent's coordinates.
QRect textPlace(const QLabel* label)
{
    // Wrapped or rich text cannot be measured as a single line, so the whole label is taken as the
    // text's place.
    if (label->wordWrap() || isRichText(label))
        return label->geometry();
    const QRect inside = label->contentsRect();
    const QSize text(label->fontMetrics().horizontalAdvance(shownText(label)),
                     label->fontMetrics().height());
    // A 60-pixel text right-aligned in contents spanning x 0..99 lands at 40..99, and is then
    // moved by the label's position into its parent's coordinates.
    const QRect aligned =
        QStyle::alignedRect(label->layoutDirection(), label->alignment(), text, inside);
    return aligned.translated(label->pos());
}

/// A style that gives dialog buttons icons, as Qt's generic desktop theme does.
class ButtonIconsStyle : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        // Only this hint is changed; every other query goes to the base style.
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

bool anyButtonIcon()
{
    // A throwaway box with three standard buttons; the result is true when the current style gave
    // any of them an icon.
    QMessageBox box(QMessageBox::Question, QStringLiteral("Werkplekpoort"), QStringLiteral("Tekst"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok);
    const QList<QAbstractButton*> buttons = box.buttons();
    return std::any_of(buttons.begin(), buttons.end(),
                       [](const QAbstractButton* button) { return !button->icon().isNull(); });
}

QString where(const QWidget* window, const QLabel* label)
{
    const QRect text = textPlace(label);
    return QStringLiteral("%1.%2 \"%3\" at scale %4: text %5..%6")
        .arg(window->objectName(), label->objectName(), label->text())
        .arg(qApp->devicePixelRatio())
        .arg(text.left())
        .arg(text.right());
}

} // namespace

class tst_WindowLook : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The offscreen platform names no icon folders; a desktop's platform theme names
        // these.
        QIcon::setThemeSearchPaths(QIcon::themeSearchPaths() +
                                   QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
                                                             QStringLiteral("icons"),
                                                             QStandardPaths::LocateDirectory));
        useDesktopStyle();
        // The theme is chosen only after the search paths are extended.
        chooseIconTheme();
    }

    // All window tests share one row list, built by windows().
    void labelsFit_data() { windows(); }

    void labelsFit()
    {
        QFETCH(int, index);
        const std::unique_ptr<QWidget> window = m_windows.windows().at(index).second();
        // ensurePolished applies the style and font before measuring, so fontMetrics reflects what
        // the window will draw.
        window->ensurePolished();
        for (const QLabel* label : window->findChildren<QLabel*>()) {
            if (!showsText(label) || !label->isVisibleTo(window.get()))
                continue;
            const QString place = where(window.get(), label);
            if (label->wordWrap()) {
                // A wrapped label must have room for the height its text needs at its current
                // width.
                QVERIFY2(label->heightForWidth(label->width()) <= label->height(),
                         qPrintable(place));
            } else if (isRichText(label)) {
                QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(place));
            } else {
                // Plain text is measured as drawn, with the mnemonic "&" removed, against the
                // contents width.
                QVERIFY2(label->fontMetrics().horizontalAdvance(shownText(label)) <=
                             label->contentsRect().width(),
                         qPrintable(place));
            }

            // At least a pixel between the text and every control beside it.
            const QRect text = textPlace(label).adjusted(-1, 0, 1, 0);
            for (const QWidget* other :
                 label->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                const auto* otherLabel = qobject_cast<const QLabel*>(other);
                if (other == label || !other->isVisibleTo(window.get()) ||
                    (otherLabel && otherLabel->text().isEmpty() && otherLabel->pixmap().isNull()))
                    continue;
                const QRect otherPlace =
                    otherLabel && showsText(otherLabel) ? textPlace(otherLabel) : other->geometry();
                QVERIFY2(!text.intersects(otherPlace),
                         qPrintable(place + QStringLiteral(" touches %1 from %2")
                                                .arg(other->objectName())
                                                .arg(otherPlace.left())));
            }
        }
    }

    void fixedWindowsOfferNoMaximise_data() { windows(); }

    void fixedWindowsOfferNoMaximise()
    {
        QFETCH(int, index);
        const std::unique_ptr<QWidget> window = m_windows.windows().at(index).second();
        // A window whose minimum and maximum sizes differ can be resized and is skipped.
        if (window->minimumSize() != window->maximumSize())
            QSKIP("a window the user may size");
        // Creating the native window makes windowHandle() non-null; before that it returns null.
        window->winId(); // the flags as the window system gets them
        const Qt::WindowFlags flags = window->windowHandle()->flags();
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowFullscreenButtonHint));
    }

    void messageBoxes_data()
    {
        QTest::addColumn<QMessageBox::Icon>("icon");
        QTest::addColumn<QString>("themeIcon");
        QTest::addColumn<QMessageBox::StandardButtons>("buttons");
        QTest::newRow("warning") << QMessageBox::Warning << QStringLiteral("dialog-warning")
                                 << QMessageBox::StandardButtons(QMessageBox::Ok);
        QTest::newRow("information")
            << QMessageBox::Information << QStringLiteral("dialog-information")
            << QMessageBox::StandardButtons(QMessageBox::Ok);
        QTest::newRow("question") << QMessageBox::Question << QStringLiteral("dialog-question")
                                  << (QMessageBox::Yes | QMessageBox::No);
    }

    void messageBoxes()
    {
        QFETCH(QMessageBox::Icon, icon);
        QFETCH(QString, themeIcon);
        QFETCH(QMessageBox::StandardButtons, buttons);
        QMessageBox box(icon, QStringLiteral("Werkplekpoort"), QStringLiteral("Tekst"), buttons);
        // Rows are skipped, not failed, where the icon theme lacks the icon.
        if (!QIcon::hasThemeIcon(themeIcon))
            QSKIP("no icon theme with message-box icons here: Qt's own icons serve");
        // The theme icon is drawn at the style's message-box icon size and the run's pixel ratio,
        // the same size the box's icon must have for the images to compare equal.
        const int size = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
        const QPixmap shown = box.iconPixmap();
        const QPixmap theme =
            QIcon::fromTheme(themeIcon).pixmap(QSize(size, size), qApp->devicePixelRatio());
        QCOMPARE(shown.toImage(), theme.toImage());
        QCOMPARE(shown.devicePixelRatio(), theme.devicePixelRatio());
    }

    // Qt's own buttons speak the program's language, also on a desktop in another one.
    void qtButtonsInDutch()
    {
        // The Dutch texts must load first; the captions then keep their mnemonic "&".
        QVERIFY(useDutchQtTexts());
        QMessageBox box(QMessageBox::Question, QStringLiteral("Werkplekpoort"),
                        QStringLiteral("Tekst"), QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(box.button(QMessageBox::Yes)->text(), QStringLiteral("&Ja"));
        QCOMPARE(box.button(QMessageBox::No)->text(), QStringLiteral("&Nee"));
    }

    void dialogButtonsCarryNoIcons()
    {
        // This first shows that the proxy style does add icons, so the checks after it cannot pass
        // on their own; DesktopStyle wrapped around it must then remove them, and so must the
        // plain desktop style, which is set again and left in place for the tests that follow. The
        // application takes ownership of each new style.
        QApplication::setStyle(new ButtonIconsStyle);
        QVERIFY(anyButtonIcon());
        QApplication::setStyle(new DesktopStyle(new ButtonIconsStyle));
        QVERIFY(!anyButtonIcon());
        useDesktopStyle();
        QVERIFY(!anyButtonIcon());
    }

private:
    // One int column and one row per window, named by its class and in windows()' order, so an
    // index picks the same window in every test.
    void windows()
    {
        QTest::addColumn<int>("index");
        int index = 0;
        for (const auto& [name, make] : m_windows.windows())
            QTest::newRow(qPrintable(name)) << index++;
    }

    EveryWindow m_windows;
};

QTEST_MAIN(tst_WindowLook)

#include "tst_windowlook.moc"
