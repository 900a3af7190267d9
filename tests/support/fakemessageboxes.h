#pragma once

#include "core/timelimit.h"
#include "shell/messageboxes.h"

#include <QList>
#include <QString>
#include <functional>

/// Records every box and answers from a script (Yes when the script is empty).
class FakeMessageBoxes : public MessageBoxes
{
public:
    struct Box {
        QString text;
        QString title;
        BoxIcon icon;
        BoxButtons buttons;
        QString report;
    };

    BoxAnswer show(const QString& text, const QString& title, BoxIcon icon, BoxButtons buttons,
                   const QString& report = QString()) override
    {
        boxes.append({text, title, icon, buttons, report});
        if (onShow) {
            const BoxHold::Scope open;
            onShow(boxes.last());
        }
        if (buttons == BoxButtons::Ok)
            return BoxAnswer::Ok;
        return answers.isEmpty() ? BoxAnswer::Yes : answers.takeFirst();
    }

    QList<Box> boxes;
    QList<BoxAnswer> answers;
    /// Runs while the box would be open (for tests that act inside a modal box); time
    /// limits stand still meanwhile, as with a real box.
    std::function<void(const Box&)> onShow;
};
