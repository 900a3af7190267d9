#pragma once

#include <QObject>
#include <QString>
#include <memory>

class ConnectView;
class SchoolRequests;
class Shell;
class frmConnectRDP;
struct PcsContext;
struct WebError;

/// Fetches the workstation list again, as the connect does, and rebuilds the list window's
/// lines with the chosen workstation kept and the green banner following. A refresh that
/// fails keeps the old list: the report says why, the user is not bothered.
class PCListRefresh : public QObject
{
    Q_OBJECT
public:
    struct Parts {
        Shell& shell;
        SchoolRequests& channel;
        /// The web forward's local port, as it is when the refresh starts.
        const quint16& PHPpoort;
        const QString& altPath;
        PcsContext& pcs;
        frmConnectRDP& list;
        ConnectView& main;
    };
    explicit PCListRefresh(Parts parts);
    ~PCListRefresh() override;

    /// One request for the list; a refresh that runs already goes on.
    void start();
    /// Drops the running refresh; its answer changes nothing.
    void cancel();
    bool isRunning() const { return m_attempt != nullptr; }

private:
    void arrived(const QString& answer, const WebError& error);
    /// Why the refresh failed, as a late line in the report of the road that started it.
    void note(const QString& step) const;

    Parts m;
    /// Lives as long as one refresh: its answer dies with it.
    std::unique_ptr<QObject> m_attempt;
    int m_road = 0;
};
