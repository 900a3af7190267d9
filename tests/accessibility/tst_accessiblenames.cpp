// Every control of every window has the name a screen reader reads: buttons their caption,
// fields, lists, sliders and progress bars the label beside them (or a name of their own
// where no label stands beside them), banners a description.

#include "design/design.h"
#include "everywindow.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>

namespace
{

/// The controls a user works or reads: the window's own named widgets, not the parts that
/// Qt builds inside them (scroll bars, a combo box's edit field, viewports).
QList<QWidget*> controls(QWidget* window)
{
    QList<QWidget*> found;
    // findChildren searches recursively, so controls nested in group boxes or tabs count too.
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // Unnamed widgets and Qt's own "qt_" children are skipped; scroll bars are excluded
        // explicitly because QScrollBar derives from QAbstractSlider and would otherwise pass the
        // type test below.
        if (w->objectName().isEmpty() || w->objectName().startsWith(u"qt_") ||
            qobject_cast<QScrollBar*>(w))
            continue;
        if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
            qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractItemView*>(w) ||
            qobject_cast<QAbstractSlider*>(w) || qobject_cast<QProgressBar*>(w) ||
            qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QTextEdit*>(w))
            found.append(w);
    }
    return found;
}

QLabel* labelOf(QWidget* window, QWidget* control)
{
    // A label belongs to a control through its buddy; the first such label is returned, or nullptr
    // when there is none.
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (label->buddy() == control)
            return label;
    }
    return nullptr;
}

} // namespace

class tst_AccessibleNames : public QObject
{
    Q_OBJECT
private slots:
    // Rows carry only an index into windows(); the window itself is built in the test function,
    // one fresh window per row.
    void window_data()
    {
        QTest::addColumn<int>("index");
        int index = 0;
        for (const auto& [name, make] : m_windows.windows())
            QTest::newRow(qPrintable(name)) << index++;
    }

    void window()
    {
        QFETCH(int, index);
        // The unique_ptr destroys the window at the end of each row, so rows do not share widgets.
        const std::unique_ptr<QWidget> window = m_windows.windows().at(index).second();
        const QList<QWidget*> named = controls(window.get());
        // A window without any named controls fails, so one whose object names are lost is caught.
        QVERIFY(!named.isEmpty());
        for (QWidget* control : named) {
            const QString what = control->objectName();
            // Buttons are held to their caption and other controls to their buddy label; a control
            // with neither must still carry some non-empty name set on it directly.
            if (auto* button = qobject_cast<QAbstractButton*>(control)) {
                QCOMPARE(control->accessibleName(), accessibleText(button->text()));
            } else if (QLabel* label = labelOf(window.get(), control)) {
                QCOMPARE(control->accessibleName(), accessibleText(label->text()));
            }
            QVERIFY2(!control->accessibleName().isEmpty(), qPrintable(what));
            // What the accessibility bridge hands to the bus.
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
            QVERIFY2(face && face->isValid(), qPrintable(what));
            if (!qobject_cast<QComboBox*>(control)) // named by its label relation instead
                QCOMPARE(face->text(QAccessible::Name), control->accessibleName());
        }
    }

    void banners_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QStringList>("banners");
        const auto windows = m_windows.windows();
        for (int i = 0; i < int(windows.size()); ++i) {
            // Each window is built here once just to find its banners, the labels with scaled
            // contents; windows without any get no row.
            const std::unique_ptr<QWidget> window = windows.at(i).second();
            QStringList names;
            for (QLabel* label : window->findChildren<QLabel*>()) {
                if (label->hasScaledContents())
                    names.append(label->objectName());
            }
            if (!names.isEmpty())
                QTest::newRow(qPrintable(windows.at(i).first)) << i << names;
        }
    }

    void banners()
    {
        QFETCH(int, index);
        QFETCH(QStringList, banners);
        const std::unique_ptr<QWidget> window = m_windows.windows().at(index).second();
        for (const QString& name : banners) {
            // The banner is looked up by name in a freshly built window at the same index.
            auto* banner = window->findChild<QLabel*>(name);
            // Every banner shares this one name; only the description tells them apart, as
            // greenBannerSaysWhy checks for the green one.
            QCOMPARE(banner->accessibleName(), QStringLiteral("Werkplekpoort"));
            QVERIFY(!banner->accessibleDescription().isEmpty());
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(banner);
            // The description must also reach the accessibility interface unchanged.
            QCOMPARE(face->text(QAccessible::Description), banner->accessibleDescription());
        }
    }

    void greenBannerSaysWhy()
    {
        // Built directly, since only this window has the green banner.
        frmConnectPCList main;
        const auto* green = main.findChild<QLabel*>(QStringLiteral("imgGreen"));
        QCOMPARE(green->accessibleDescription(),
                 QStringLiteral("Er staan werkstations klaar om te wekken"));
    }

    void spokenText_data()
    {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("spoken");
        // The rows show the rules: a trailing colon goes, together with the spaces around it; a
        // mnemonic "&" is dropped; "&&" becomes one "&"; a full stop stays.
        QTest::newRow("label with colon")
            << QStringLiteral("Locatie:") << QStringLiteral("Locatie");
        QTest::newRow("mnemonic") << QStringLiteral("&Opslaan") << QStringLiteral("Opslaan");
        QTest::newRow("escaped ampersand")
            << QStringLiteral("Zoeken && vinden") << QStringLiteral("Zoeken & vinden");
        QTest::newRow("sentence") << QStringLiteral("Kies een werkstation.")
                                  << QStringLiteral("Kies een werkstation.");
        QTest::newRow("spaces around colon")
            << QStringLiteral(" Poort : ") << QStringLiteral("Poort");
    }

    void spokenText()
    {
        QFETCH(QString, caption);
        QFETCH(QString, spoken);
        // The global accessibleText is the same function the window test uses to work out expected
        // names.
        QCOMPARE(::accessibleText(caption), spoken);
    }

private:
    EveryWindow m_windows;
};

QTEST_MAIN(tst_AccessibleNames)
#include "tst_accessiblenames.moc"
