#include "hostkeyquestions.h"

#include "shell/messageboxes.h"

namespace
{

QString title()
{
    return QStringLiteral("Werkplekpoort");
}

} // namespace

HostKeyQuestions::HostKeyQuestions(MessageBoxes& boxes, Tunnels& tunnels, QObject* parent)
    : QObject(parent), m_boxes(boxes), m_tunnels(&tunnels)
{
    connect(&tunnels, &Tunnels::hostKeyUnknown, this, &HostKeyQuestions::ask);
    connect(&tunnels, &Tunnels::hostKeyChanged, this,
            [this](Tunnels::Kind, const QString& warning) { warn(warning); });
}

void HostKeyQuestions::ask(Tunnels::Kind tunnel, const QString& question)
{
    // The box is modal: the forwards, and this object with them, may be gone once it closes.
    const QPointer<Tunnels> tunnels = m_tunnels;
    const BoxAnswer answer =
        m_boxes.show(question, title(), BoxIcon::Question, BoxButtons::YesNoDefaultNo);
    if (tunnels)
        tunnels->answerHostKey(tunnel, answer == BoxAnswer::Yes);
}

void HostKeyQuestions::warn(const QString& warning)
{
    m_boxes.show(warning, title(), BoxIcon::Warning);
}
