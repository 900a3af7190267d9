#include "sorteren.h"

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

QStringList SortedEntries(QStringList entries)
{
    entries.append(QString());
    SortStrings(entries);
    entries.removeAll(QString());
    return entries;
}
