#pragma once

#include "platform/tcptable.h"

#include <QList>

/// A TCP table that tests fill row by row; counts how often it is read.
class FakeTcpTable : public TcpTable
{
public:
    QList<TcpRow> read() const override
    {
        ++reads;
        return rows;
    }

    static constexpr quint32 loopback = 0x7F000001;

    QList<TcpRow> rows;
    mutable int reads = 0;
};
