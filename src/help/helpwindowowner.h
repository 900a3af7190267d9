#pragma once

#include "help/frmhelp.h"

#include <QPointer>
#include <QString>

class Desktop;

/// Owns the one help window that both "Help" buttons show.
class HelpWindowOwner
{
public:
    /// vendorBase: the vendor's base address; empty means the built-in text only.
    HelpWindowOwner(Desktop& desktop, const QString& vendorBase);
    ~HelpWindowOwner();

    /// Creates the window (which loads the page) on first use, or after it was closed;
    /// otherwise brings the open window to the front without loading the page again.
    void Show();
    /// The open help window, or nullptr.
    frmHelp* window() const { return m_window; }

private:
    Desktop& m_desktop;
    QString m_vendorBase;
    QPointer<frmHelp> m_window;
};
