#pragma once

#include "tunnel/localports.h"

#include <QList>
#include <QString>
#include <QWidget>

class QPushButton;
class QTreeWidget;
class Shell;
class TcpTable;

/// The hidden diagnostics window with the machine's TCP table. It also holds the two
/// local ports of the forwards and whether the last check found them listening.
/// Constructing it loads it (Form_Load): columns and the first table.
class frmSockets : public QWidget
{
    Q_OBJECT

public:
    frmSockets(Shell& shell, TcpTable& table, QWidget* parent = nullptr);

    /// Local listen port of the desktop forward, decimal text; "" when none is free.
    QString PCpoort;
    /// Local listen port of the web forward, decimal text; "" when none is free.
    QString PHPpoort;
    /// Set only by Timer1_Timer.
    bool pcPortActive = false;
    bool phpPortActive = false;

    /// Rebuilds the five columns and reloads the table.
    void Form_Load();
    /// "Vernieuwen": replaces the list with the current table.
    void Command1_Click();
    /// "Sluiten": hides the window; it keeps its list.
    void Command2_Click();
    /// Reloads the list and sets pcPortActive and phpPortActive.
    void Timer1_Timer();

    /// True when some row of the list as last reloaded has this local port text.
    bool portInList(const QString& portNumber) const;
    /// The first free port from port on, in the list as last reloaded; "" when none is
    /// left up to 65535: the caller then shows NoFreePortMessage() with ShowProblem.
    QString NextFreePort(const QString& port) const;

    /// Startup choice of PCpoort and PHPpoort from the "Tunnel" setting of the settings
    /// file (written as 40000 when missing). Tells the user and returns false when no
    /// free pair is left; both ports are "" then.
    bool ChooseLocalPorts(const QString& settingsFile);

    QTreeWidget* ListView1;
    QPushButton* cmdClear;
    QPushButton* Command1;
    QPushButton* Command2;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Form_Resize();

    Shell& m_shell;
    TcpTable& m_table;
    QList<SocketRow> m_rows;
};
