/*
 * Tests SortStrings, which sorts a list in place, and SortedEntries, which returns a sorted list
 * without its empty entries. The rows expect both to order by plain character codes rather than
 * the locale, to keep duplicates and to put a prefix before any longer string that starts with it.
 */
#include "settings/sorteren.h"

#include <QApplication>
#include <QTest>

class TestSorteren : public QObject
{
    Q_OBJECT

private slots:
    void sortStrings_data();
    void sortStrings();
    void sortedEntries_data();
    void sortedEntries();
};

void TestSorteren::sortStrings_data()
{
    QTest::addColumn<QStringList>("input");
    QTest::addColumn<QStringList>("sorted");

    QTest::newRow("upper case first, empty first, duplicates kept")
        << QStringList{"b", "", "A", "a", "b"} << QStringList{"", "A", "a", "b", "b"};
    // By code, "10" precedes "9" because '1' < '9', capitals precede small letters, and "école"
    // comes last because é (U+00E9) lies above every ASCII letter.
    QTest::newRow("plain codes, not the locale")
        << QStringList{"zeta", "Zeta", "école", "Ecole", "10", "9"}
        << QStringList{"10", "9", "Ecole", "Zeta", "zeta", "école"};
    QTest::newRow("prefix before longer")
        << QStringList{"abc", "ab", "a"} << QStringList{"a", "ab", "abc"};
    QTest::newRow("empty array") << QStringList{} << QStringList{};
    QTest::newRow("one element") << QStringList{"x"} << QStringList{"x"};
}

void TestSorteren::sortStrings()
{
    QFETCH(QStringList, input);
    QFETCH(QStringList, sorted);
    SortStrings(input);
    QCOMPARE(input, sorted);
}

void TestSorteren::sortedEntries_data()
{
    QTest::addColumn<QStringList>("input");
    QTest::addColumn<QStringList>("sorted");

    // The same order as SortStrings, except that empty strings are dropped rather than placed
    // first.
    QTest::newRow("empty entries dropped, duplicates kept")
        << QStringList{"b", "", "A", "a", "b"} << QStringList{"A", "a", "b", "b"};
    QTest::newRow("nothing") << QStringList{} << QStringList{};
    QTest::newRow("only empty") << QStringList{"", ""} << QStringList{};
}

void TestSorteren::sortedEntries()
{
    QFETCH(QStringList, input);
    QFETCH(QStringList, sorted);
    QCOMPARE(SortedEntries(input), sorted);
}

QTEST_MAIN(TestSorteren)
#include "tst_sorteren.moc"
