#pragma once

#include <QString>

class QWidget;

/// What the connect flow needs of the main window.
class ConnectView
{
public:
    virtual ~ConnectView() = default;

    /// The window itself: its place, hiding it, and the owner of the password prompt.
    virtual QWidget& window() = 0;
    /// The location field's text.
    virtual QString locationText() const = 0;
    /// Buttons off while a connect runs; "Sluiten" always stays usable.
    virtual void setBusy() = 0;
    /// Buttons back on, busy frame away.
    virtual void setIdle() = 0;
    /// The "Bezig met zoeken..." frame.
    virtual void showSearching() = 0;
    /// The progress bar that moves while the list is fetched.
    virtual void startSearchProgress() = 0;
    virtual void stopSearchProgress() = 0;
    /// The green banner while a workstation can be woken.
    virtual void showWakeBanner(bool green) = 0;
};
