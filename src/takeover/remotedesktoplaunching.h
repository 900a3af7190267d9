#pragma once

#include <QObject>
#include <QString>

/// Starting the remote desktop client for one take-over, as the take-over sees it.
/// RemoteDesktopLauncher does the work; the take-over's tests answer in its place.
class RemoteDesktopLaunching : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    /// server names the school (the SSH server), workstation its name; stored is the
    /// Resolution setting. finished() follows, also after a failure.
    virtual void LaunchRemoteDesktop(const QString& server, const QString& workstation,
                                     quint16 PCpoort, const QString& stored) = 0;
    /// Stops a launch that has not started its client yet; finished() does not follow.
    virtual void cancel() = 0;

    /// The workstation whose remote desktop, started here, is still open; "" when none is.
    virtual QString openDesktop() const = 0;
    /// Ends the open remote desktops; desktopClosed() follows once none is open.
    virtual void closeDesktop() = 0;

signals:
    /// The launch has ended: the client runs, or the user has been told why not.
    void finished();
    /// The remote desktops that closeDesktop() ended are gone.
    void desktopClosed();
};
