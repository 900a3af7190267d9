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

private:
    void ask(Tunnels::Forward tunnel, const QString& question);
    void warn(const QString& warning);

    MessageBoxes& m_boxes;
    QPointer<Tunnels> m_tunnels;
};
