#pragma once

#include "platform/clock.h"

#include <QElapsedTimer>

/// A clock that tests move by hand. The tick counter follows real time plus an offset
/// that advance() raises, so waits still end while a test can jump ahead or wrap it.
class FakeClock : public Clock
{
public:
    FakeClock() { m_real.start(); }

    qint32 tickCount() const override
    {
        return qint32(quint32(quint64(m_base) + quint64(m_offset) +
                              quint64(m_frozen ? m_frozenAt : m_real.elapsed())));
    }
    QDateTime now() const override
    {
        return m_time.addMSecs(m_offset + (m_frozen ? m_frozenAt : m_real.elapsed()));
    }

    void setTick(qint32 tick) { m_base = quint32(tick) - quint32(m_offset) - quint32(elapsed()); }
    /// Jumps ahead; timers on this clock that are due by then fire.
    void advance(qint64 ms)
    {
        m_offset += ms;
        emit jumped(ms);
    }
    void setTime(const QDateTime& time) { m_time = time.addMSecs(-m_offset - elapsed()); }
    /// Stops real time from moving the clock; only advance() does then.
    void freeze()
    {
        m_frozenAt = m_real.elapsed();
        m_frozen = true;
    }

private:
    qint64 elapsed() const { return m_frozen ? m_frozenAt : m_real.elapsed(); }

    QElapsedTimer m_real;
    quint32 m_base = 1000;
    qint64 m_offset = 0;
    qint64 m_frozenAt = 0;
    bool m_frozen = false;
    QDateTime m_time = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5));
};
