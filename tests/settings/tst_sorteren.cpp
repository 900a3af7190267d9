#include "settings/sorteren.h"

#include <QApplication>
#include <QComboBox>
#include <QTest>

class TestSorteren : public QObject
{
    Q_OBJECT

private slots:
    void sortStrings_data();
    void sortStrings();
    void sortedEntries_data();
    void sortedEntries();
    void sortComboBox();
    void sortEmptyComboBox();
};

void TestSorteren::sortStrings_data()
{
    QTest::addColumn<QStringList>("input");
    QTest::addColumn<QStringList>("sorted");

    QTest::newRow("upper case first, empty first, duplicates kept")
        << QStringList{"b", "", "A", "a", "b"} << QStringList{"", "A", "a", "b", "b"};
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

void TestSorteren::sortComboBox()
{
    QComboBox list;
    list.setEditable(true);
    list.addItems({"b", "", "A", "a", "b"});
    list.setCurrentIndex(4);
    SortComboBox(&list);
    QStringList entries;
    for (int i = 0; i < list.count(); ++i)
        entries.append(list.itemText(i));
    QCOMPARE(entries, (QStringList{"A", "a", "b", "b"}));
    QCOMPARE(list.currentIndex(), 0);
    QCOMPARE(list.currentText(), QStringLiteral("A"));
}

void TestSorteren::sortEmptyComboBox()
{
    QComboBox list;
    list.setEditable(true);
    SortComboBox(&list);
    QCOMPARE(list.count(), 0);
    QCOMPARE(list.currentIndex(), -1);
}

QTEST_MAIN(TestSorteren)
#include "tst_sorteren.moc"
