#pragma once

#include "tunnel/tunnels.h"

#include <QObject>
#include <QPointer>

class MessageBoxes;

/// Asks the user about the forwards' host keys: the first-contact question (default No),
/// whose answer goes back to the forward that asked, and the warning about a changed key.
class HostKeyQuestions : public QObject
{
    Q_OBJECT
public:
    HostKeyQuestions(MessageBoxes& boxes, Tunnels& tunnels, QObject* parent = nullptr);

signals:
    /// A question is open (true) or the last one is answered (false): requests that wait
    /// behind it keep their time meanwhile.
    void questionOpen(bool open);

private:
    void ask(Tunnels::Forward tunnel, const QString& question);
    void warn(const QString& warning);

    MessageBoxes& m_boxes;
    QPointer<Tunnels> m_tunnels;
    int m_open = 0;
};
