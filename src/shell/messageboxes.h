#pragma once

#include <QObject>
#include <QString>
#include <functional>

enum class BoxIcon { None, Information, Warning, Question };
enum class BoxButtons { Ok, YesNo, YesNoDefaultNo };
enum class BoxAnswer { Ok, Yes, No };

/// What a box shows. A box with a report also offers "Verslag kopiëren", which puts the
/// report on the clipboard.
struct Box {
    QString text;
    QString title;
    BoxIcon icon = BoxIcon::None;
    BoxButtons buttons = BoxButtons::Ok;
    QString report;
};

/// Message boxes. Every box the program shows goes through this service, so tests can record
/// the boxes and script the answers. A box is opened and the caller goes on at once; nothing
/// waits for the user in a loop of its own.
class MessageBoxes
{
public:
    using Answered = std::function<void(BoxAnswer answer)>;

    virtual ~MessageBoxes() = default;
    /// Opens the box. answered, when given, gets the answer once the box closes, unless
    /// context is gone by then. A box closed without a button means "Nee" (or "OK").
    virtual void open(const Box& box, const QObject* context = nullptr,
                      Answered answered = nullptr) = 0;

    /// A box that only tells.
    void tell(const QString& text, const QString& title, BoxIcon icon,
              const QString& report = QString())
    {
        open({text, title, icon, BoxButtons::Ok, report});
    }
    /// A question; answered gets Yes or No.
    void ask(const QString& text, const QString& title, BoxButtons buttons, const QObject* context,
             Answered answered)
    {
        open({text, title, BoxIcon::Question, buttons, {}}, context, std::move(answered));
    }
};
