#pragma once

#include <QObject>
#include <QTimer>

/// While a message box is open the user is reading or answering it, and the program's
/// time limits stand still: a teacher who takes a minute to compare a host key's
/// fingerprint does not lose the request that waits behind it. The box services report
/// their boxes here.
class BoxHold : public QObject
{
    Q_OBJECT
public:
    static BoxHold& instance();
    bool isOpen() const { return m_open > 0; }

    /// Marks a box as open for its lifetime.
    class Scope
    {
    public:
        Scope() { instance().change(+1); }
        ~Scope() { instance().change(-1); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };

signals:
    void openChanged(bool open);

private:
    void change(int delta);
    int m_open = 0;
};

/// A single-shot time limit that stands still while a box is open.
class TimeLimit : public QObject
{
    Q_OBJECT
public:
    explicit TimeLimit(QObject* parent = nullptr);
    void start(int ms);
    void stop();

signals:
    void timeout();

private:
    void hold(bool open);

    QTimer m_timer;
    int m_left = -1; // milliseconds left while held; -1: not held
};
