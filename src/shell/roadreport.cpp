/*
 * Keeps the timed step log of one road and turns texts from outside into short readable lines.
 * begin clears the steps, stamps the start tick, opens the report and takes a new road number. add
 * appends each step with the milliseconds since begin, folding line breaks to spaces, and follows
 * a step that holds a known library text with a Dutch "Betekenis" line from the Meanings table.
 * close stops further steps; reopen lets a late failure of the same road add to it again, as long
 * as no begin has raised the road number since. lines and text render the steps for a box or the
 * clipboard.
 */
#include "roadreport.h"

#include "platform/clock.h"

#include <QRegularExpression>

namespace
{

// FirstLine cuts a longer line to this many characters and appends "…", so the result holds at
// most 201 characters.
constexpr int FirstLineLength = 200;

// One table entry: the library text searched for and the Dutch sentence shown for it.
struct Meaning {
    const char* english;
    const char* dutch;
};

// Searched in order, without regard to case: a specific text before a general one it holds.
constexpr Meaning Meanings[] = {
    // FreeRDP's connection errors and the Windows statuses it passes on
    {"ERRCONNECT_WRONG_PASSWORD", "het wachtwoord is onjuist"},
    {"ERRCONNECT_PASSWORD_EXPIRED", "het wachtwoord is verlopen"},
    {"ERRCONNECT_PASSWORD_MUST_CHANGE", "het wachtwoord moet eerst worden gewijzigd"},
    {"ACCOUNT_LOCKED_OUT", "het account is geblokkeerd"},
    {"ACCOUNT_DISABLED", "het account is uitgeschakeld"},
    {"LOGON_FAILURE", "het werkstation weigert de gebruikersnaam of het wachtwoord"},
    {"SEC_E_LOGON_DENIED", "het werkstation weigert de gebruikersnaam of het wachtwoord"},
    {"ERRCONNECT_AUTHENTICATION_FAILED", "de aanmelding bij het werkstation is mislukt"},
    {"ERRCONNECT_TLS_CONNECT_FAILED",
     "de beveiligde verbinding (TLS) met het werkstation is mislukt, bijvoorbeeld door een "
     "ander certificaat"},
    {"ERRCONNECT_SECURITY_NEGO_CONNECT_FAILED",
     "werkstation en client zijn het niet eens geworden over de beveiliging"},
    {"ERRCONNECT_CONNECT_TRANSPORT_FAILED",
     "de verbinding met het werkstation is mislukt of verbroken"},
    {"ERRCONNECT_CONNECT_FAILED", "de verbinding met het werkstation is mislukt"},
    {"ERRCONNECT_CONNECT_CANCELLED", "de client heeft het verbinden afgebroken"},
    // libssh
    {"Access denied", "de aanmelding is geweigerd (gebruikersnaam of wachtwoord)"},
    {"Too many authentication failures", "te veel mislukte aanmeldingen"},
    {"administratively prohibited", "de SSH-server staat deze doorverbinding niet toe"},
    {"kex error", "server en programma hebben geen versleuteling gemeen"},
    {"no match for method", "server en programma hebben geen versleuteling gemeen"},
    {"Socket error: disconnected", "de server heeft de verbinding gesloten"},
    {"Timeout connecting", "de server antwoordde niet op tijd"},
    // the system's socket and name errors, as libssh and Qt's network pass them on
    {"Temporary failure in name resolution", "de naamserver is nu niet te bereiken"},
    {"Failed to resolve", "de naam van de server is niet gevonden"},
    {"Name or service not known", "de naam van de server is niet gevonden"},
    {"Host not found", "de naam van de server is niet gevonden"},
    {"Connection refused", "de verbinding is geweigerd: op dat adres en die poort luistert niets"},
    {"Connection reset", "de verbinding is door de andere kant afgebroken"},
    {"remote host closed", "de andere kant heeft de verbinding gesloten"},
    {"Broken pipe", "de verbinding was al gesloten"},
    {"No route to host", "de computer is via het netwerk niet te bereiken"},
    {"Host unreachable", "de computer is via het netwerk niet te bereiken"},
    {"Network is unreachable", "het netwerk is niet bereikbaar"},
    {"Network unreachable", "het netwerk is niet bereikbaar"},
    {"Address already in use", "het adres of de poort is al in gebruik"},
    {"Permission denied", "geen toestemming"},
    {"timed out", "er kwam geen antwoord binnen de gestelde tijd (time-out)"},
};

} // namespace

QString DutchMeaning(const QString& text)
{
    // The first matching entry wins. For example, "Connection refused after the attempt timed out"
    // gets the meaning of "Connection refused", because that entry comes before "timed out".
    for (const Meaning& meaning : Meanings) {
        // Case is ignored, so "ACCESS DENIED" also matches "Access denied". QLatin1String suits
        // these texts because every English entry is plain ASCII.
        if (text.contains(QLatin1String(meaning.english), Qt::CaseInsensitive))
            return QString::fromUtf8(meaning.dutch);
    }
    return {};
}

QString FirstLine(const QString& text)
{
    static const QRegularExpression control(QStringLiteral("[\\x00-\\x1f\\x7f]"));
    const QString trimmed = text.trimmed();
    // indexOf gives -1 when there is no newline, and left(-1) keeps the whole text. The second
    // trim drops a "\r" before the newline: "  \nFout\r\nmeer" becomes "Fout".
    QString line = trimmed.left(trimmed.indexOf(QLatin1Char('\n'))).trimmed();
    // Any control character still inside the line, such as a tab, becomes a space.
    line.replace(control, QStringLiteral(" "));
    if (line.size() > FirstLineLength)
        line = line.left(FirstLineLength) + QStringLiteral("…");
    return line.isEmpty() ? QStringLiteral("(leeg)") : line;
}

void RoadReport::begin(const QString& road)
{
    m_steps.clear();
    // The start tick must be stamped before add(road), because that first step measures its
    // milliseconds from it.
    m_begun = m_clock.tickCount();
    m_open = true;
    // The new number makes every reopen for an earlier road fail.
    ++m_road;
    add(road);
}

bool RoadReport::reopen(int road)
{
    // The steps are not cleared, so a late failure appends to the road's earlier lines.
    if (road != m_road)
        return false;
    m_open = true;
    return true;
}

void RoadReport::add(const QString& step)
{
    if (!m_open)
        return;
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n]+"));
    // The tick count wraps; the difference of the two counts does not.
    const quint32 ms = quint32(m_clock.tickCount()) - quint32(m_begun);
    // Each run of CR and LF characters becomes one space, so one step always renders as one line.
    m_steps.append({ms, QString(step).replace(breaks, QStringLiteral(" "))});
    // The English text stays: the ICT person may search for it.
    const QString meaning = DutchMeaning(step);
    if (!meaning.isEmpty())
        m_steps.append({ms, QStringLiteral("Betekenis: ") + meaning});
}

QStringList RoadReport::lines() const
{
    QStringList lines;
    for (const Step& step : m_steps)
        lines.append(QStringLiteral("%1 ms  %2").arg(step.ms, 7).arg(step.text));
    return lines;
}

QString RoadReport::text() const
{
    QString all;
    for (const QString& line : lines())
        all += line + QLatin1Char('\n');
    return all;
}
