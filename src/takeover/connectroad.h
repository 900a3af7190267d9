#pragma once

#include "platform/clock.h"
#include "school/schoolrequests.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

class ForwardOpener;
class PasswordStore;
class PortState;
class Shell;
class Tunnels;
class TunnelCheck;
struct ConnectValues;
struct Location;
struct PcsContext;
struct SettingsPaths;

/// How a connect ended. text is what the user is told; it is "" when the list arrived.
struct ConnectOutcome {
    enum class Verdict {
        Listed,
        NoLocationText,
        BadPort,
        NoPassword,
        NoFreePort,
        KeyNotTrusted,
        ForwardUnusable,
        ListNotFetched,
        NoData,
        BadLine,
        NoWorkstations,
        NoTypeMark,
    };
    Verdict verdict = Verdict::Listed;
    QString text;
    /// For Listed: the number of lines of the list.
    qint16 count = 0;
};

/// "Verbinden" without a window: from a location to the workstation list. Reads the
/// location, opens the web forward, checks it and fetches the list. Each step moves on when
/// its answer, its pause or the user's answer arrives. The main window and `--check` are its
/// two faces: they answer passwordNeeded() and show what the road ends with.
class ConnectRoad : public QObject
{
    Q_OBJECT
public:
    struct Parts {
        Shell& shell;
        PasswordStore& passwords;
        const SettingsPaths& paths;
        PortState& ports;
        Tunnels& tunnels;
        ConnectValues& current;
        TunnelCheck& check;
        SchoolRequests& channel;
        PcsContext& pcs;
        const QString& altPath;
    };
    enum class Step {
        Idle,
        ReadingLocation,
        AskingPassword,
        OpeningForward,
        CheckingForward,
        FetchingList,
        BannerBefore,
        BannerAfter,
    };

    explicit ConnectRoad(Parts parts);
    ~ConnectRoad() override;

    /// Connects to a saved location, or to a server address when text names none, adding its
    /// steps to the report the face has begun; the road's end closes it. strict:
    /// every failing step ends the road; otherwise (as without debug mode) a failing list
    /// request counts as an empty answer.
    void start(const QString& text, bool strict);
    /// The answer to passwordNeeded(): the password, or "" when the user gave none.
    void VerbindenDeel2(const QString& lvWachtwoord);
    /// Ends the running connect at once; finished() does not follow.
    void cancel();
    bool isRunning() const { return m_step != Step::Idle; }
    Step step() const { return m_step; }

signals:
    void stepChanged(ConnectRoad::Step step);
    /// The location holds no password: the face asks and answers with VerbindenDeel2().
    void passwordNeeded();
    /// The forward is being opened.
    void searching();
    /// The list is being fetched.
    void fetchingList();
    /// Between the pauses after the list: whether a workstation can be woken.
    void wakeBanner(bool green);
    /// A notice after which the connect goes on.
    void notice(const QString& text);
    /// The connect has ended; the report is still open while this is told.
    void finished(const ConnectOutcome& outcome);

private:
    void setStep(Step step);
    void locationRead(const QString& text, const std::optional<Location>& location);
    void forwardOpened();
    void verdictReached(const QString& verdict);
    /// Fetches the workstation list.
    void ShowPCList();
    void listArrived(const QString& answer, const WebError& error);
    void pauseOver();
    void listChecked();
    /// A line in the report of this road.
    void note(const QString& step) const;
    void end(ConnectOutcome::Verdict verdict, const QString& text = QString(), qint16 count = 0);

    Parts m;
    std::unique_ptr<ForwardOpener> m_opener;
    ClockTimer m_pause;
    Step m_step = Step::Idle;
    /// Lives as long as one connect: its late answers die with it.
    std::unique_ptr<QObject> m_attempt;
    bool m_strictAlways = false;
    // What the list fetch found, for the steps after the banner's pauses.
    bool m_strict = false;
    std::optional<qint16> m_parsed;
};
