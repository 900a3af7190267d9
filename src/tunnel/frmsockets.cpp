#include "frmsockets.h"

#include "app/shell.h"
#include "platform/tcptable.h"
#include "settings/ini.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QShortcut>
#include <QTreeWidget>

namespace
{

constexpr int twips(int pixels)
{
    return pixels * 15;
}

constexpr int pixels(int twips)
{
    return twips / 15;
}

QRect twipRect(int left, int top, int width, int height)
{
    return {pixels(left), pixels(top), pixels(width), pixels(height)};
}

QString trueFalse(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

} // namespace

frmSockets::frmSockets(Shell& shell, TcpTable& table, QWidget* parent)
    : QWidget(parent, Qt::Window), ListView1(new QTreeWidget(this)),
      cmdClear(new QPushButton(QStringLiteral("Clear"), this)),
      Command1(new QPushButton(QStringLiteral("Vernieuwen"), this)),
      Command2(new QPushButton(QStringLiteral("Sluiten"), this)), m_shell(shell), m_table(table)
{
    setObjectName(QStringLiteral("frmSockets"));
    setWindowTitle(QStringLiteral("Sockets"));
    ListView1->setObjectName(QStringLiteral("ListView1"));
    cmdClear->setObjectName(QStringLiteral("cmdClear"));
    Command1->setObjectName(QStringLiteral("Command1"));
    Command2->setObjectName(QStringLiteral("Command2"));

    ListView1->setRootIsDecorated(false);
    ListView1->setUniformRowHeights(true);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setGeometry(twipRect(0, 0, 8295, 1575));
    cmdClear->setGeometry(twipRect(4800, 1680, 1095, 375));
    Command1->setGeometry(twipRect(6000, 1680, 1095, 375));
    Command2->setGeometry(twipRect(7200, 1680, 1095, 375));

    connect(Command1, &QPushButton::clicked, this, &frmSockets::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &frmSockets::Command2_Click);
    // Command2 is both the default and the cancel button.
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::Key_Return),
                                    QKeySequence(Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(key, this);
        connect(shortcut, &QShortcut::activated, Command2, &QPushButton::click);
    }

    setGeometry(twipRect(465, 8010, 8355, 2085));
    Form_Load();
}

void frmSockets::Form_Load()
{
    ListView1->clear();
    ListView1->setColumnCount(5);
    ListView1->setHeaderLabels({QStringLiteral("Local IP Address"), QStringLiteral("Local Port"),
                                QStringLiteral("Remote IP Address"), QStringLiteral("Remote Port"),
                                QStringLiteral("Status ")});
    Command1_Click();
}

void frmSockets::Command1_Click()
{
    m_rows = DecodeTcpTable(m_table.GetTcpTable());
    QList<QTreeWidgetItem*> items;
    items.reserve(m_rows.size());
    for (const SocketRow& row : m_rows) {
        items.append(new QTreeWidgetItem(
            {row.localAddress, row.localPort, row.remoteAddress, row.remotePort, row.status}));
    }
    ListView1->clear();
    ListView1->addTopLevelItems(items);
}

void frmSockets::Command2_Click()
{
    hide();
}

void frmSockets::Timer1_Timer()
{
    Command1_Click();
    repaint();
    ListView1->repaint();
    QCoreApplication::processEvents();

    const PortActivity activity = ListeningFlags(m_rows, PCpoort, PHPpoort);
    pcPortActive = activity.pcPortActive;
    phpPortActive = activity.phpPortActive;
    m_shell.DebugMessage(QStringLiteral("pcPortActive: ") + trueFalse(pcPortActive) +
                             QStringLiteral(", phpPortActive: ") + trueFalse(phpPortActive),
                         false);
}

bool frmSockets::portInList(const QString& portNumber) const
{
    return ::portInList(m_rows, portNumber);
}

QString frmSockets::NextFreePort(const QString& port) const
{
    return ::NextFreePort(m_rows, port);
}

bool frmSockets::ChooseLocalPorts(const QString& settingsFile)
{
    const QString general = QStringLiteral("General");
    const QString key = QStringLiteral("Tunnel");
    const QString tunnel = ReadIniValue(settingsFile, general, key);
    QString firstPort = TunnelPort(tunnel);
    if (tunnel.isEmpty())
        WriteIniValue(settingsFile, general, key, DefaultTunnelPort());
    // A setting that is no port is left as the user wrote it; 40000 stands in for it.
    const bool badTunnel = !tunnel.isEmpty() && firstPort.isEmpty();
    if (firstPort.isEmpty())
        firstPort = DefaultTunnelPort();

    Form_Load();
    const LocalPorts ports = ChoosePorts(m_rows, firstPort);
    PCpoort = ports.PCpoort;
    PHPpoort = ports.PHPpoort;
    m_shell.DebugMessage(QStringLiteral("PCport: ") + PCpoort, false);
    m_shell.DebugMessage(QStringLiteral("PHPport: ") + PHPpoort, false);

    if (badTunnel)
        m_shell.ShowProblem(BadTunnelMessage());
    if (PCpoort.isEmpty()) {
        m_shell.ShowProblem(NoFreePortMessage());
        return false;
    }
    return true;
}

void frmSockets::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Form_Resize();
}

// Works in twips on the outer size, as the layout was designed; a step whose size would
// be negative is skipped and leaves that control as it was.
void frmSockets::Form_Resize()
{
    const QSize outer = frameGeometry().size();
    const int windowHeight = twips(outer.height());
    const int windowWidth = twips(outer.width());
    const auto top = [](QWidget* w) { return twips(w->y()); };
    const auto left = [](QWidget* w) { return twips(w->x()); };
    const auto width = [](QWidget* w) { return twips(w->width()); };
    const auto height = [](QWidget* w) { return twips(w->height()); };

    cmdClear->move(cmdClear->x(), pixels(windowHeight - height(cmdClear) - 440));
    Command1->move(Command1->x(), cmdClear->y());
    Command2->move(Command2->x(), Command1->y());
    Command2->move(pixels(windowWidth - width(Command2) - 120), Command2->y());
    Command1->move(pixels(left(Command2) - width(Command1) - 120), Command1->y());
    cmdClear->move(pixels(left(Command1) - width(cmdClear) - 120), cmdClear->y());
    const int listHeight = top(cmdClear) - 120;
    if (listHeight >= 0)
        ListView1->resize(ListView1->width(), pixels(listHeight));
    const int listWidth = windowWidth - 240;
    if (listWidth >= 0)
        ListView1->resize(pixels(listWidth), ListView1->height());
}
