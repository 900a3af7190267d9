#include "qtmessageboxes.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace
{

/// The window a new box belongs to: the active one, or the window that one belongs to when
/// it is a box itself. A box is deleted when it closes and takes its child windows with it,
/// so a box that belonged to another box would vanish unanswered when that one is closed.
QWidget* owner()
{
    QWidget* window = QApplication::activeWindow();
    while (qobject_cast<QMessageBox*>(window))
        window = window->parentWidget() ? window->parentWidget()->window() : nullptr;
    return window;
}

class QtMessageBoxes : public MessageBoxes
{
public:
    void open(const Box& content, const QObject* context, Answered answered) override
    {
        const bool question = content.buttons != BoxButtons::Ok;
        auto* box = new QMessageBox(toQt(content.icon), content.title, content.text,
                                    question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
                                    owner());
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::ApplicationModal);
        // The text may come from the school, a library or another program: never markup.
        box->setTextFormat(Qt::PlainText);
        if (question) {
            box->setDefaultButton(content.buttons == BoxButtons::YesNo ? QMessageBox::Yes
                                                                       : QMessageBox::No);
        }
        if (!content.report.isEmpty())
            addCopyButton(*box, content.report);
        if (answered) {
            const QPointer<const QObject> guard(context);
            const bool bound = context != nullptr;
            QObject::connect(box, &QMessageBox::finished, box,
                             [box, guard, bound, question, answered = std::move(answered)] {
                                 if (bound && !guard)
                                     return;
                                 if (!question)
                                     answered(BoxAnswer::Ok);
                                 else if (box->standardButton(box->clickedButton()) ==
                                          QMessageBox::Yes)
                                     answered(BoxAnswer::Yes);
                                 else
                                     answered(BoxAnswer::No);
                             });
        }
        box->show();
    }

private:
    /// The box stays open after copying: the button's own click no longer reaches the box.
    static void addCopyButton(QMessageBox& box, const QString& report)
    {
        QPushButton* copy =
            box.addButton(QStringLiteral("Verslag kopiëren"), QMessageBox::ActionRole);
        QObject::disconnect(copy, &QAbstractButton::clicked, nullptr, nullptr);
        // Enter, Esc and the close box keep meaning "OK", also once the copy has the focus.
        copy->setAutoDefault(false);
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
        QObject::connect(copy, &QAbstractButton::clicked, copy,
                         [report] { QGuiApplication::clipboard()->setText(report); });
    }

    static QMessageBox::Icon toQt(BoxIcon icon)
    {
        switch (icon) {
        case BoxIcon::Information:
            return QMessageBox::Information;
        case BoxIcon::Warning:
            return QMessageBox::Warning;
        case BoxIcon::Question:
            return QMessageBox::Question;
        case BoxIcon::None:
            break;
        }
        return QMessageBox::NoIcon;
    }
};

} // namespace

std::unique_ptr<MessageBoxes> createMessageBoxes()
{
    return std::make_unique<QtMessageBoxes>();
}
