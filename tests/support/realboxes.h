#pragma once

#include "shell/messageboxes.h"
#include "shell/qtmessageboxes.h"

#include <QApplication>
#include <QLabel>
#include <QList>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <optional>

/// Shows boxes through the program's real QMessageBox, reads each one while it is open and
/// answers it with a key (Enter: the default button). Needs wpp_shell.
class RealBoxes
{
public:
    struct Seen {
        bool found = false;
        Qt::TextFormat format = Qt::AutoText;
        QString text;
    };

    BoxAnswer show(const QString& text, const QString& title, BoxIcon icon,
                   BoxButtons buttons = BoxButtons::Ok, Qt::Key key = Qt::Key_Return)
    {
        Seen box;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* open = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!open)
                return;
            poll.stop();
            if (const auto* label = open->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
                box = {true, label->textFormat(), label->text()};
            }
            QTest::keyClick(open, key);
        });
        poll.start();
        // A box that is never found would leave the test waiting: it closes after a while.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] {
            if (QWidget* open = QApplication::activeModalWidget())
                open->close();
        });
        guard.start(20000);
        std::optional<BoxAnswer> answer;
        m_boxes->open({text, title, icon, buttons, QString()}, nullptr,
                      [&answer](BoxAnswer given) { answer = given; });
        (void)QTest::qWaitFor([&] { return answer.has_value(); }, 25000);
        seen.append(box);
        return answer.value_or(BoxAnswer::Ok);
    }

    /// What each box showed, in order.
    QList<Seen> seen;

private:
    std::unique_ptr<MessageBoxes> m_boxes = createMessageBoxes();
};
