#include "qtmessageboxes.h"

#include "core/timelimit.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QPushButton>

namespace
{

class QtMessageBoxes : public MessageBoxes
{
public:
    BoxAnswer show(const QString& text, const QString& title, BoxIcon icon, BoxButtons buttons,
                   const QString& report) override
    {
        const bool question = buttons != BoxButtons::Ok;
        QMessageBox box(toQt(icon), title, text,
                        question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
                        QApplication::activeWindow());
        // The text may come from the school, a library or another program: never markup.
        box.setTextFormat(Qt::PlainText);
        if (question)
            box.setDefaultButton(buttons == BoxButtons::YesNo ? QMessageBox::Yes : QMessageBox::No);
        if (!report.isEmpty())
            addCopyButton(box, report);
        const BoxHold::Scope open;
        const int result = box.exec();
        if (!question)
            return BoxAnswer::Ok;
        return result == QMessageBox::Yes ? BoxAnswer::Yes : BoxAnswer::No;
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
