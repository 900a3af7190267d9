/*
 * Turns how a FreeRDP client ended into words for the user. ClassifyClientExit sorts an exit code
 * into a ClientEnd group, and ClientExitMeaning gives a short Dutch meaning for a single code.
 * LastClientError picks the most telling line from the client's standard error. ClientEndMessage
 * joins a group, the code and that line into the message, so a caller classifies first and then
 * builds the message with LastClientError's result.
 */
#include "clientexit.h"

#include <QRegularExpression>

namespace
{

// FreeRDP's client exit codes: 0-15 end a session the usual way, 128 and up are the
// client's own connection errors.
constexpr int NormalEnds[] = {0, 1, 2, 3, 4, 5, 11};
// Codes in none of these groups fall to Other: 6 lies in 0-15 but is not in NormalEnds, so it is
// Other.
constexpr int LoginRefused[] = {132, 134, 154};
constexpr int NegotiationFailed = 133;
constexpr int TlsFailed = 143;
constexpr int ConnectionFailed[] = {131, 139, 140, 141, 147};

// N is deduced from the array, so a group can grow without a count being changed.
template <std::size_t N> bool among(const int (&codes)[N], int code)
{
    for (const int candidate : codes) {
        if (candidate == code)
            return true;
    }
    return false;
}

// Caps a returned line, so one long standard-error line cannot flood the message.
constexpr qsizetype LongestLine = 300;

} // namespace

ClientEnd ClassifyClientExit(int exitCode, bool crashed)
{
    // Crash is checked first, because the exit code of a crashed client carries no cause.
    if (crashed)
        return ClientEnd::Other;
    if (among(NormalEnds, exitCode))
        return ClientEnd::Normal;
    if (among(LoginRefused, exitCode))
        return ClientEnd::Login;
    if (exitCode == NegotiationFailed)
        return ClientEnd::Security;
    // Certificates are pinned: the TLS handshake fails on any other one.
    if (exitCode == TlsFailed)
        return ClientEnd::Certificate;
    if (among(ConnectionFailed, exitCode))
        return ClientEnd::Connection;
    return ClientEnd::Other;
}

QString ClientExitMeaning(int exitCode)
{
    // The codes named here are those in the groups above; any other code gets "onbekende code".
    switch (exitCode) {
    case 0:
        return QStringLiteral("normaal beëindigd");
    case 1:
        return QStringLiteral("verbinding verbroken");
    case 2:
        return QStringLiteral("afgemeld op het werkstation");
    case 3:
        return QStringLiteral("gestopt na een tijd zonder gebruik");
    case 4:
        return QStringLiteral("aanmelden duurde te lang");
    case 5:
        return QStringLiteral("sessie overgenomen door een andere verbinding");
    case 11:
        return QStringLiteral("verbroken door de gebruiker");
    case 131:
    case 141:
        return QStringLiteral("verbinding mislukt");
    case 132:
        return QStringLiteral("aanmelding mislukt");
    case 133:
        return QStringLiteral("beveiliging niet overeengekomen");
    case 134:
        return QStringLiteral("aanmelding geweigerd");
    case 139:
    case 140:
        return QStringLiteral("naam niet gevonden");
    case 143:
        return QStringLiteral("beveiligde verbinding (TLS) mislukt, bijvoorbeeld door een ander "
                              "certificaat");
    case 147:
        return QStringLiteral("verbinding met het werkstation mislukt of verbroken");
    case 154:
        return QStringLiteral("verkeerd wachtwoord");
    default:
        return QStringLiteral("onbekende code");
    }
}

QString LastClientError(const QStringList& lines)
{
    // "[time] [pid:thread] [ERROR][category] - [function]: text"; the function is FreeRDP 3's.
    static const QRegularExpression error(
        QStringLiteral(R"(\[(?:ERROR|FATAL)\]\[([^\]]*)\] - (?:\[[^\]]*\]: )?(.*)$)"));
    QString last;
    // Walks from the end, so the latest error line wins and the search stops there.
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const QString text = line->trimmed();
        if (text.isEmpty())
            continue;
        const QRegularExpressionMatch match = error.match(text);
        // The password prompt complains when standard input is no terminal: not the cause.
        if (match.hasMatch() && match.captured(1) != QLatin1String("com.freerdp.utils.passphrase"))
            return match.captured(2).trimmed().left(LongestLine);
        // Only the latest non-error line becomes the fallback; a skipped passphrase error never
        // does, so lines holding only such errors give "".
        if (last.isEmpty() && !match.hasMatch())
            last = text.left(LongestLine);
    }
    return last;
}

QString ClientEndMessage(ClientEnd end, const QString& workstation, int exitCode,
                         const QString& lastError)
{
    switch (end) {
    case ClientEnd::Normal:
        // An empty message makes ClientWatch::finish emit no failed().
        return {};
    case ClientEnd::Login:
        return QStringLiteral("De gebruikersnaam of het wachtwoord is niet geaccepteerd door "
                              "werkstation %1.")
            .arg(workstation);
    case ClientEnd::Security:
        return QStringLiteral("Werkstation %1 vraagt een andere beveiliging dan Werkplekpoort "
                              "aanbiedt.")
            .arg(workstation);
    case ClientEnd::Certificate:
        return QStringLiteral("Werkstation %1 toonde een ander certificaat dan het certificaat "
                              "dat u vertrouwt; er is geen verbinding gemaakt.\r\n\r\n"
                              "Meld dit aan uw ict-er.")
            .arg(workstation);
    case ClientEnd::Connection:
        return QStringLiteral("Werkstation %1 geeft geen antwoord meer op de verbinding voor het "
                              "externe bureaublad.")
            .arg(workstation);
    case ClientEnd::Other:
        break;
    }
    // Other falls through to here: with no error line, code 6 gives "foutcode 6".
    const QString cause =
        lastError.isEmpty() ? QStringLiteral("foutcode %1").arg(exitCode) : lastError;
    // Multi-argument arg fills both places in one pass, so a "%2" inside the workstation name
    // stays as written.
    return QStringLiteral("Het externe bureaublad van werkstation %1 is met een fout gestopt:"
                          "\r\n%2")
        .arg(workstation, cause);
}
