#pragma once

#include <QDialog>
#include <QString>

class QPushButton;
class QTreeWidget;
class PortState;

/// The hidden diagnostics window with the machine's TCP table, as the run's port state
/// last read it. Constructing it loads it (Form_Load): columns and the first table.
class frmSockets : public QDialog
{
    Q_OBJECT

public:
    explicit frmSockets(PortState& ports, QWidget* parent = nullptr);

    /// Rebuilds the five columns and reloads the table.
    void Form_Load();
    /// "Vernieuwen": replaces the list with the current table.
    void Command1_Click();
    /// "Sluiten": hides the window; it keeps its list.
    void Command2_Click();

    QTreeWidget* ListView1;
    QPushButton* cmdClear;
    QPushButton* Command1;
    QPushButton* Command2;

protected:
    void reject() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Form_Resize();
    void showRows();

    PortState& m_ports;
};
