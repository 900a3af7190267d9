#pragma once

#include "ssh/sshtunnel.h"

#include <QList>
#include <QStringList>
#include <functional>

/// Stands in for the user at a forward's host-key reports: records every question and
/// warning, and answers the questions from a script (trust when the script is empty).
class HostKeyAnswers
{
public:
    void attach(SshTunnel& tunnel)
    {
        QObject::connect(&tunnel, &SshTunnel::hostKeyUnknown, &tunnel,
                         [this, &tunnel](const QString& question) {
                             questions.append(question);
                             if (onQuestion)
                                 onQuestion(question);
                             tunnel.answerHostKey(answers.isEmpty() || answers.takeFirst());
                         });
        QObject::connect(&tunnel, &SshTunnel::hostKeyChanged, &tunnel,
                         [this](const QString& warning) { warnings.append(warning); });
    }

    void clear()
    {
        questions.clear();
        warnings.clear();
        answers.clear();
    }

    QStringList questions;
    QStringList warnings;
    QList<bool> answers;
    /// Runs before the answer, as the user would act while the question is open.
    std::function<void(const QString&)> onQuestion;
};
