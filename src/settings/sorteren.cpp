#include "sorteren.h"

#include <QComboBox>
#include <utility>

void SwapValues(QString& a, QString& b)
{
    std::swap(a, b);
}

void SortStrings(QStringList& texts)
{
    // After each pass element k holds the greatest of the elements up to k.
    for (qsizetype k = texts.size() - 1; k >= 0; --k) {
        for (qsizetype j = 0; j < k; ++j) {
            if (texts[j].compare(texts[k], Qt::CaseSensitive) > 0)
                SwapValues(texts[j], texts[k]);
        }
    }
}

void SortComboBox(QComboBox* list)
{
    QStringList entries;
    for (int i = 0; i < list->count(); ++i)
        entries.append(list->itemText(i));
    entries.append(QString());
    SortStrings(entries);
    list->clear();
    for (const QString& entry : std::as_const(entries)) {
        if (!entry.isEmpty())
            list->addItem(entry);
    }
    if (list->count() > 0)
        list->setCurrentIndex(0);
}
