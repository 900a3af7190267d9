#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class Clock;

/// The step log of one road, for the school's ICT: one line per step, each with the
/// milliseconds since the road began. Texts from outside are kept to one line; a step that
/// holds a known English text of a library gets a Dutch line after it. No secret is ever
/// given to it: steps name where a password came from, never the password.
class RoadReport
{
public:
    explicit RoadReport(const Clock& clock) : m_clock(clock) {}

    /// Starts a new report for road; the lines of the last one go.
    void begin(const QString& road);
    /// The road has ended; its lines stay readable until the next begin.
    void close() { m_open = false; }
    bool isOpen() const { return m_open; }
    /// Which road the report holds: a new number at every begin.
    int road() const { return m_road; }
    /// Takes steps again for a late failure of road, when no other road began since.
    bool reopen(int road);

    /// A closed report takes no more steps.
    void add(const QString& step);

    QStringList lines() const;
    /// The lines, each ended by a newline.
    QString text() const;

private:
    struct Step {
        quint32 ms;
        QString text;
    };

    const Clock& m_clock;
    qint32 m_begun = 0;
    bool m_open = false;
    int m_road = 0;
    QList<Step> m_steps;
};

/// The Dutch meaning of the first known English text of a library (libssh, Qt's network,
/// FreeRDP, the system's socket errors) that text holds; "" when it holds none.
QString DutchMeaning(const QString& text);

/// The first line of an outside text, without control characters and at most 200
/// characters long; "(leeg)" when there is none.
QString FirstLine(const QString& text);
