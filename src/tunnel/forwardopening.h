#pragma once

#include <QObject>
#include <QString>

/// Opening one of the two forwards, as the roads see it. ForwardOpener does the work; the
/// roads' tests answer in its place.
class ForwardOpening : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    /// Opens the web forward on PHPpoort.
    virtual void openWeb() = 0;
    /// Opens the desktop forward on PCpoort to ip.
    virtual void openDesktop(const QString& ip) = 0;
    /// Stops the attempts; finished() does not follow.
    virtual void cancel() = 0;

signals:
    /// The attempts are over, whether the forward listens or not.
    void finished();
    /// No free port is left up to 65535 for the next attempt; the caller shows
    /// NoFreePortMessage(). finished() does not follow.
    void noFreePort();
};
