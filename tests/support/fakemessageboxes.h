#pragma once

#include "shell/messageboxes.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

/// Records every box and answers from a script (Yes when the script is empty): at once, as a
/// user who answers before anything else happens, or, with holdAnswers, only when the test
/// calls answer().
class FakeMessageBoxes : public MessageBoxes
{
public:
    using Box = ::Box;

    void open(const Box& box, const QObject* context, Answered answered) override
    {
        boxes.append(box);
        // Guarded before onShow, which may delete the context.
        Open opened{box, context, context != nullptr, std::move(answered)};
        if (onShow)
            onShow(boxes.last());
        if (holdAnswers) {
            m_open.append(std::move(opened));
            return;
        }
        deliver(opened, scripted(box));
    }

    /// Answers the oldest box still open with answer (or its scripted answer); false when no
    /// box is open.
    bool answer(std::optional<BoxAnswer> answer = std::nullopt)
    {
        if (m_open.isEmpty())
            return false;
        const Open box = m_open.takeFirst();
        deliver(box, answer ? *answer : scripted(box.box));
        return true;
    }
    qsizetype openCount() const { return m_open.size(); }

    QList<Box> boxes;
    QList<BoxAnswer> answers;
    /// Boxes stay open until answer() closes them.
    bool holdAnswers = false;
    /// Runs as each box opens.
    std::function<void(const Box&)> onShow;

private:
    struct Open {
        Box box;
        QPointer<const QObject> context;
        bool bound;
        Answered answered;
    };

    BoxAnswer scripted(const Box& box)
    {
        if (box.buttons == BoxButtons::Ok)
            return BoxAnswer::Ok;
        return answers.isEmpty() ? BoxAnswer::Yes : answers.takeFirst();
    }

    static void deliver(const Open& box, BoxAnswer answer)
    {
        if (box.answered && (!box.bound || box.context))
            box.answered(answer);
    }

    QList<Open> m_open;
};
