// The Windows backends of the OS services, run under Wine (or Windows).

#include "answer.h"
#include "platform/keychain.h"
#include "platform/privatefiles.h"
#include "platform/processstart.h"
#include "platform/program.h"
#include "platform/rdpclient.h"
#include "platform/socketuser.h"
#include "platform/systemsettings.h"
#include "platform/tcptable.h"
#include "platform/watchedprocess.h"

// windows.h first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <wincred.h>
// clang-format on

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <cstdio>
#include <vector>

namespace
{

constexpr quint32 Loopback = 0x7F000001;

/// The access list of a file or folder: whether it is protected from its folder's rules, and
/// the SIDs its entries allow, as text.
struct Access {
    // Set when SE_DACL_PROTECTED is on, that is, the list takes no entries inherited from the
    // folder above.
    bool isProtected = false;
    QStringList allowed;
    // False when the security information could not be read at all; the other fields are then left
    // at their defaults.
    bool read = false;
};

// Gives the "S-1-..." text of a SID, or an empty string if the conversion fails; the buffer the
// API allocates is freed with LocalFree.
QString sidText(PSID sid)
{
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text))
        return {};
    const QString result = QString::fromWCharArray(text);
    ::LocalFree(text);
    return result;
}

// Only access-allowed entries are collected; deny and other entry types are skipped. A null DACL
// leaves allowed empty while read is still true.
Access accessOf(const QString& path)
{
    Access access;
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(QDir::toNativeSeparators(path).toStdWString().c_str(),
                                SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                                nullptr, &descriptor) != ERROR_SUCCESS)
        return access;
    access.read = true;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(descriptor, &control, &revision);
    access.isProtected = control & SE_DACL_PROTECTED;
    for (DWORD i = 0; acl && i < acl->AceCount; ++i) {
        void* ace = nullptr;
        if (::GetAce(acl, i, &ace) &&
            static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE)
            access.allowed << sidText(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart);
    }
    ::LocalFree(descriptor);
    return access;
}

const QString Everyone = QStringLiteral("S-1-1-0");

// Wine's ntdll exports wine_get_version and the one on Windows does not, so the lookup tells the
// two apart.
bool underWine()
{
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

// The first GetTokenInformation call only reports the size needed; the second fills a buffer of
// that size. Returns an empty string if the token cannot be opened.
QString currentUserSid()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<char> user(size);
    ::GetTokenInformation(token, TokenUser, user.data(), size, &size);
    ::CloseHandle(token);
    return sidText(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads a DWORD below HKEY_CURRENT_USER; RRF_RT_REG_DWORD makes a value of another type fail like
// a missing one, giving nullopt.
std::optional<quint32> registryDword(const wchar_t* key, const wchar_t* value)
{
    DWORD data = 0;
    DWORD size = sizeof data;
    if (::RegGetValueW(HKEY_CURRENT_USER, key, value, RRF_RT_REG_DWORD, nullptr, &data, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return data;
}

// Creates the key below HKEY_CURRENT_USER, or opens it if it is already there, and closes it again
// at once.
bool makeKey(const wchar_t* path)
{
    HKEY key = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                          nullptr) != ERROR_SUCCESS)
        return false;
    ::RegCloseKey(key);
    return true;
}

// Table bytes in the layout GetExtendedTcpTable fills.
void putDword(QByteArray& bytes, quint32 value)
{
    // Count, state and process fields are little-endian DWORDs.
    char raw[4];
    qToLittleEndian(value, raw);
    bytes.append(raw, 4);
}

void putAddress(QByteArray& bytes, quint32 hostOrder)
{
    char raw[4];
    // Addresses go in network byte order: Loopback becomes the bytes 7F 00 00 01.
    qToBigEndian(hostOrder, raw);
    bytes.append(raw, 4);
}

void putPort(QByteArray& bytes, quint16 port)
{
    // A port fills a 4-byte field: its two bytes big-endian, then two zero bytes, e.g. 40001
    // (0x9C41) gives 9C 41 00 00.
    char raw[4] = {};
    qToBigEndian(port, raw);
    bytes.append(raw, 4);
}

QByteArray ipv4Row(quint32 state, quint32 local, quint16 localPort, quint32 remote,
                   quint16 remotePort, quint32 pid)
{
    // Six 4-byte fields, 24 bytes in all: state, local address, local port, remote address, remote
    // port, process id.
    QByteArray row;
    putDword(row, state);
    putAddress(row, local);
    putPort(row, localPort);
    putAddress(row, remote);
    putPort(row, remotePort);
    putDword(row, pid);
    return row;
}

QByteArray ipv6Row(QByteArray local, quint16 localPort, quint32 state, quint32 pid)
{
    // 56 bytes: local address and scope id, local port, a zero remote address and scope id, remote
    // port 0, then state and process id; local must hold exactly 16 bytes.
    QByteArray row = local;
    putDword(row, 0);
    putPort(row, localPort);
    row += QByteArray(16, '\0');
    putDword(row, 0);
    putPort(row, 0);
    putDword(row, state);
    putDword(row, pid);
    return row;
}

QByteArray table(const QList<QByteArray>& rows)
{
    QByteArray bytes;
    // A row count followed by the rows back to back, with no padding between them.
    putDword(bytes, quint32(rows.size()));
    for (const QByteArray& row : rows)
        bytes += row;
    return bytes;
}

QByteArray ipv6(std::initializer_list<int> bytes)
{
    QByteArray address;
    for (const int b : bytes)
        address.append(char(b));
    return address;
}

} // namespace

class tst_WinPlatform : public QObject
{
    Q_OBJECT
private slots:
    void tcpTableDecodesBothTables();
    void tcpTableCutShortIsUnreadable();
    void realTableShowsOurListenerAndItsProcess();
    void ownConnectionIsOfThisProgram();
    void childConnectionIsOfThisProgram();
    void privateFolderAndFiles();
    void saveKeepsTheAccessOfAnExistingFile();
    void dataFolder();
    void instanceLock();
    void credentialStore();
    void goneCallerIsNotAnswered();
    void registryValues();
    void remoteDesktopClient();
    void detachedStart();
    void watchedProcess();
};

void tst_WinPlatform::tcpTableDecodesBothTables()
{
    // States 2 and 5 are the table's listen and established values and 99 is none it knows, so
    // they come out as Listen, Established and Unknown.
    const QByteArray v4 =
        table({ipv4Row(5, Loopback, 40001, Loopback, 50000, 77), ipv4Row(2, 0, 135, 0, 0, 4),
               ipv4Row(99, Loopback, 40000, 0, 0, 8)});
    const QByteArray any = QByteArray(16, '\0');
    const QByteArray loopback6 = ipv6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    const QByteArray mapped = ipv6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1});
    const QByteArray global = ipv6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5});
    const QByteArray v6 = table({ipv6Row(any, 445, 2, 4), ipv6Row(loopback6, 40002, 2, 9),
                                 ipv6Row(mapped, 40003, 2, 10), ipv6Row(global, 80, 2, 11),
                                 ipv6Row(loopback6, 40004, 5, 12)});
    const auto rows = TcpTableFromOwnerTables(v4, v6);
    QVERIFY(rows);
    auto row = [](TcpState state, quint32 local, quint16 localPort, quint32 remote,
                  quint16 remotePort, quint32 pid, bool loopback = false) {
        TcpRow r{state, local, localPort, remote, remotePort, loopback};
        r.process = pid;
        return r;
    };
    // Sorted as the IPv4 table is; of IPv6 only the listeners that hold an IPv4 port or ::1.
    const QList<TcpRow> expected{
        row(TcpState::Listen, 0, 135, 0, 0, 4),
        row(TcpState::Listen, 0, 445, 0, 0, 4),
        row(TcpState::Unknown, Loopback, 40000, 0, 0, 8),
        row(TcpState::Established, Loopback, 40001, Loopback, 50000, 77),
        row(TcpState::Listen, Loopback, 40003, 0, 0, 10),
        row(TcpState::Listen, 0, 40002, 0, 0, 9, true),
    };
    QCOMPARE(*rows, expected);
    // Two empty tables give an empty list, not an unreadable result.
    QCOMPARE(TcpTableFromOwnerTables(table({}), table({})), std::optional(QList<TcpRow>()));
}

void tst_WinPlatform::tcpTableCutShortIsUnreadable()
{
    const QByteArray v4 = table({ipv4Row(2, 0, 135, 0, 0, 4)});
    // Each malformed input is refused as a whole: a table one byte short, an IPv6 buffer too small
    // to hold even its count, and a count of 2 with only one row behind it.
    QVERIFY(!TcpTableFromOwnerTables(v4.left(v4.size() - 1), table({})));
    QVERIFY(!TcpTableFromOwnerTables(v4, QByteArray(3, '\0')));
    QByteArray claimsMore = v4;
    claimsMore[0] = 2;
    QVERIFY(!TcpTableFromOwnerTables(claimsMore, table({})));
}

void tst_WinPlatform::realTableShowsOurListenerAndItsProcess()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    // Reads the live system table, where the listener just opened must show up.
    const auto rows = createTcpTable()->read();
    QVERIFY(!rows.isEmpty());
    const auto found = std::find_if(rows.cbegin(), rows.cend(), [&](const TcpRow& r) {
        return r.localPort == server.serverPort() && r.localAddress == Loopback;
    });
    QVERIFY(found != rows.cend());
    QCOMPARE(found->state, TcpState::Listen);
    // Wine names the owner of a socket only while a process of its own holds it open;
    // a listener's descriptor stays with Wine's server, so there it names none.
    if (!underWine() || found->process != 0)
        QCOMPARE(found->process, quint32(::GetCurrentProcessId()));
}

void tst_WinPlatform::ownConnectionIsOfThisProgram()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(client.waitForConnected(5000));
    QVERIFY(server.waitForNewConnection(5000));
    const SocketUser user =
        TcpSocketUser(Loopback, client.localPort(), Loopback, server.serverPort());
    QCOMPARE(user.verdict, SocketUser::Verdict::ThisUser);
    QVERIFY(!user.self.isEmpty());
    // No such socket: nobody's.
    QCOMPARE(TcpSocketUser(Loopback, 1, Loopback, 2).verdict, SocketUser::Verdict::Unknown);
}

void tst_WinPlatform::childConnectionIsOfThisProgram()
{
    // This program started with a port connects there and waits until its input closes.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--connect"), QString::number(server.serverPort())});
    QVERIFY(child.waitForStarted(30000));
    QVERIFY(server.waitForNewConnection(60000));
    QTcpSocket* accepted = server.nextPendingConnection();
    // The child's port must be looked up while it still holds the connection; closing its input
    // next lets it exit and drop the socket.
    const SocketUser user =
        TcpSocketUser(Loopback, accepted->peerPort(), Loopback, server.serverPort());
    child.closeWriteChannel();
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(user.verdict, SocketUser::Verdict::ThisUser);
}

void tst_WinPlatform::privateFolderAndFiles()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString user = currentUserSid();
    QVERIFY(!user.isEmpty());

    // What a folder or file made the ordinary way allows: under Wine everyone, as the Unix
    // mode a new file gets shows it.
    QVERIFY(QDir().mkdir(dir.filePath(QStringLiteral("gewoon"))));
    // Kept for the Wine branch below, which compares each private item against this ordinary
    // folder.
    const Access ordinary = accessOf(dir.filePath(QStringLiteral("gewoon")));
    QVERIFY(ordinary.read);

    const QString folder = dir.filePath(QStringLiteral("config/Zelvo/Werkplekpoort"));
    QVERIFY(PrivateFiles::makeFolder(folder));
    // A folder that is already there counts as success.
    QVERIFY(PrivateFiles::makeFolder(folder)); // a second time: it is there
    const QString file = QDir(folder).filePath(QStringLiteral("settings.ini"));
    QVERIFY(PrivateFiles::save(file, "[General]\r\nTunnel=40000\r\n"));
    QCOMPARE(readAll(file), QByteArray("[General]\r\nTunnel=40000\r\n"));
    // Checks the inner folder, the "config" folder that makeFolder made on the way, and the saved
    // file.
    for (const QString& made : {folder, dir.filePath(QStringLiteral("config")), file}) {
        const Access access = accessOf(made);
        QVERIFY2(access.read, qPrintable(made));
        if (underWine()) {
            // Wine keeps no access list of its own here: it turns the list into the Unix mode
            // (0700, 0600) and shows that mode as entries for the user and the system.
            QVERIFY2(ordinary.allowed.contains(Everyone), qPrintable(ordinary.allowed.join(u' ')));
            QVERIFY2(!access.allowed.contains(Everyone), qPrintable(access.allowed.join(u' ')));
            QVERIFY(access.allowed.contains(user));
        } else {
            QVERIFY(access.isProtected);
            // On Windows the list must hold exactly one allowed entry, the current user's, and
            // must not inherit from the folder above.
            QCOMPARE(access.allowed, QStringList{user});
        }
    }
    QVERIFY(PrivateFiles::save(file, "[General]\r\n"));
    QCOMPARE(readAll(file), QByteArray("[General]\r\n"));
    // After the second save only settings.ini is in the folder, so saving left no temporary file
    // behind.
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("settings.ini")});

    const QString hosts = QDir(folder).filePath(QStringLiteral("known_hosts"));
    QVERIFY(PrivateFiles::createIfMissing(hosts));
    QVERIFY(!accessOf(hosts).allowed.contains(Everyone));
    // A second call on the existing file still succeeds.
    QVERIFY(PrivateFiles::createIfMissing(hosts));
    QVERIFY(!PrivateFiles::createIfMissing(folder)); // a folder is no file
    QVERIFY(!PrivateFiles::makeFolder(hosts));       // nor a file a folder
}

// A file made without PrivateFiles keeps its protected flag through save, and its access list does
// not come out empty.
void tst_WinPlatform::saveKeepsTheAccessOfAnExistingFile()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("gedeeld.ini"));
    {
        QFile made(file);
        QVERIFY(made.open(QIODevice::WriteOnly));
        made.write("oud");
    }
    const Access before = accessOf(file);
    QVERIFY(before.read);
    QVERIFY(PrivateFiles::save(file, "nieuw"));
    QCOMPARE(readAll(file), QByteArray("nieuw"));
    QCOMPARE(accessOf(file).isProtected, before.isProtected);
    QVERIFY(!accessOf(file).allowed.isEmpty());
}

void tst_WinPlatform::dataFolder()
{
    QTemporaryDir portable;
    QVERIFY(portable.isValid());
    QFile settings(portable.filePath(QStringLiteral("settings.ini")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.close();
    // A settings.ini beside the folder makes it the data folder, with no notice.
    const Program::DataFolder own = Program::dataFolderFor(portable.path());
    QCOMPARE(own.path, portable.path());
    QCOMPARE(own.notice, QString());

    // A folder that Everyone may change is passed over, with the folder named.
    EXPLICIT_ACCESSW everyone{};
    // Grants Everyone full access on the portable folder, making it a folder others may change.
    everyone.grfAccessPermissions = GENERIC_ALL;
    everyone.grfAccessMode = GRANT_ACCESS;
    everyone.grfInheritance = NO_INHERITANCE;
    wchar_t world[] = L"EVERYONE";
    ::BuildTrusteeWithNameW(&everyone.Trustee, world);
    PACL current = nullptr;
    PACL widened = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring folder = QDir::toNativeSeparators(portable.path()).toStdWString();
    QCOMPARE(::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                     nullptr, nullptr, &current, nullptr, &descriptor),
             DWORD(ERROR_SUCCESS));
    // SetEntriesInAclW builds a new list from the current one plus the grant; the system allocates
    // it, hence the LocalFree after it is applied.
    QCOMPARE(::SetEntriesInAclW(1, &everyone, current, &widened), DWORD(ERROR_SUCCESS));
    QCOMPARE(::SetNamedSecurityInfoW(folder.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                     nullptr, nullptr, widened, nullptr),
             DWORD(ERROR_SUCCESS));
    ::LocalFree(widened);
    ::LocalFree(descriptor);
    const Program::DataFolder shared = Program::dataFolderFor(portable.path());
    // The notice names the folder in native form, with backslashes.
    QCOMPARE(shared.notice, QStringLiteral("De map ") + QDir::toNativeSeparators(portable.path()) +
                                QStringLiteral(" wordt niet gebruikt voor de instellingen: "
                                               "anderen mogen de map wijzigen."));
    QVERIFY(shared.path != portable.path());

    QTemporaryDir installed;
    const QString appData = QDir::fromNativeSeparators(qEnvironmentVariable("APPDATA"));
    QVERIFY(!appData.isEmpty());
    const QString expected = appData + QStringLiteral("/Zelvo/Werkplekpoort");
    QCOMPARE(Program::userDataFolder(), expected);
    // A folder without settings.ini falls back to the user's folder under APPDATA, and
    // dataFolderFor creates that folder, as the isDir check below requires.
    QCOMPARE(Program::dataFolderFor(installed.path()).path, expected);
    QVERIFY(QFileInfo(expected).isDir());

    // The environment variable wins even for a folder without settings.ini; it is unset again so
    // later tests see the default.
    qputenv("WERKPLEKPOORT_HOME", QFile::encodeName(installed.path()));
    QCOMPARE(Program::dataFolder().path, installed.path());
    qunsetenv("WERKPLEKPOORT_HOME");
}

void tst_WinPlatform::instanceLock()
{
    auto first = InstanceLock::acquire();
    QVERIFY(first);
    // A second acquire in the same process fails while first is held.
    QVERIFY(!InstanceLock::acquire());

    // Another process of this user is refused as well.
    QProcess second;
    second.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--lock")});
    QVERIFY(second.waitForFinished(60000));
    // The child in the --lock role exits 1 when its acquire fails.
    QCOMPARE(second.exitCode(), 1);

    // Releasing the lock lets it be taken again.
    first.reset();
    QVERIFY(InstanceLock::acquire());
}

void tst_WinPlatform::credentialStore()
{
    // The test's Wine prefix has a credential store of its own.
    auto store = createPasswordStore();
    // The name is read back below in other letter case and found, and the credential is stored
    // with a lowercase target, so names are compared without regard to case.
    const QString location = QStringLiteral("Tst-Locatie");
    // Non-ASCII letters, a character outside the Basic Multilingual Plane, quotes and '=' must all
    // come back unchanged.
    const QString password = QStringLiteral(u"geheim €ł \U0001F511 \"'=");
    bool answeredAtOnce = false;
    auto write = [&](const QString& name, const QString& pw) {
        Answer<KeyringStatus> answer;
        store->write(name, pw, this, answer.callback());
        // Records any answer that arrived before write() returned; the check at the end requires
        // every answer to come later, from the event loop.
        answeredAtOnce = answeredAtOnce || answer.calls != 0; // only from the event loop
        // Waits up to 10 s for exactly one answer; a timeout returns Unavailable, which fails the
        // compare that follows.
        return QTest::qWaitFor([&] { return answer.calls == 1; }, 10000)
                   ? *answer.value
                   : KeyringStatus::Unavailable;
    };
    auto read = [&](const QString& name) {
        Answer<PasswordStore::Read> answer;
        store->read(name, this, answer.callback());
        return QTest::qWaitFor([&] { return answer.calls == 1; }, 10000)
                   ? *answer.value
                   : PasswordStore::Read{KeyringStatus::Unavailable, QStringLiteral("<geen>")};
    };
    auto remove = [&](const QString& name) {
        Answer<KeyringStatus> answer;
        store->remove(name, this, answer.callback());
        return QTest::qWaitFor([&] { return answer.calls == 1; }, 10000)
                   ? *answer.value
                   : KeyringStatus::Unavailable;
    };

    QCOMPARE(write(location, password), KeyringStatus::Ok);
    auto stored = read(QStringLiteral("TST-locatie"));
    QCOMPARE(stored.status, KeyringStatus::Ok);
    QCOMPARE(stored.password, password);
    QCOMPARE(write(location, QStringLiteral("ander")), KeyringStatus::Ok);
    QCOMPARE(read(location).password, QStringLiteral("ander"));
    QCOMPARE(read(QStringLiteral("Tst-Andere")).status, KeyringStatus::NotFound);

    // Stored under the program's name and the location, for the user to find.
    PCREDENTIALW credential = nullptr;
    QVERIFY(::CredReadW(L"Werkplekpoort/tst-locatie", CRED_TYPE_GENERIC, 0, &credential));
    ::CredFree(credential);

    QCOMPARE(remove(location), KeyringStatus::Ok);
    stored = read(location);
    QCOMPARE(stored.status, KeyringStatus::NotFound);
    QCOMPARE(stored.password, QString());
    // Removing an entry that is gone still reports Ok.
    QCOMPARE(remove(location), KeyringStatus::Ok); // nothing left to remove
    QVERIFY(!answeredAtOnce);
}

void tst_WinPlatform::goneCallerIsNotAnswered()
{
    auto store = createPasswordStore();
    int answers = 0;
    auto caller = std::make_unique<QObject>();
    store->write(QStringLiteral("Tst-Weg"), QStringLiteral("pw"), caller.get(),
                 [&answers](KeyringStatus) { ++answers; });
    // The caller is destroyed before its answer can arrive.
    caller.reset();
    Answer<PasswordStore::Read> read;
    store->read(QStringLiteral("Tst-Weg"), this, read.callback());
    QTRY_COMPARE(read.calls, 1);
    // The read sees the password, so the write still went through even though its caller is gone.
    QCOMPARE(read.value->password, QStringLiteral("pw")); // the write went through
    QCOMPARE(answers, 0);
    Answer<KeyringStatus> removed;
    store->remove(QStringLiteral("Tst-Weg"), this, removed.callback());
    // Removes the test credential again.
    QTRY_COMPARE(removed.calls, 1);
}

void tst_WinPlatform::registryValues()
{
    const wchar_t* client = L"Software\\Microsoft\\Terminal Server Client";
    const wchar_t* internet = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    ::RegDeleteKeyW(HKEY_CURRENT_USER, client);
    // A missing key is not made.
    SystemSettings::WriteAtStartup();
    HKEY key = nullptr;
    QCOMPARE(::RegOpenKeyExW(HKEY_CURRENT_USER, client, 0, KEY_READ, &key),
             LONG(ERROR_FILE_NOT_FOUND));

    QVERIFY(makeKey(client));
    QVERIFY(makeKey(internet));
    SystemSettings::WriteAtStartup();
    // Once both keys exist, the startup writes put 1 in PinConnectionBar and 60000 in
    // ReceiveTimeout.
    QCOMPARE(registryDword(client, L"PinConnectionBar"), std::optional<quint32>(1));
    QCOMPARE(registryDword(internet, L"ReceiveTimeout"), std::optional<quint32>(60000));

    // Paths that name no key of the registry write nothing.
    for (const char* path : {"HKEY_CURRENT_USER\\Software\\", "HKCU\\Software",
                             "HKEY_current_user\\Software", "Software\\Wpp"})
        QVERIFY2(!SystemSettings::SetDWordValue(QLatin1String(path), QStringLiteral("X"), 1), path);
    // The full root name in capitals with a real subkey is accepted and writes the value.
    QVERIFY(SystemSettings::SetDWordValue(QStringLiteral("HKEY_CURRENT_USER\\Software"),
                                          QStringLiteral("WppTest"), 7));
    QCOMPARE(registryDword(L"Software", L"WppTest"), std::optional<quint32>(7));
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software", L"WppTest");
}

void tst_WinPlatform::remoteDesktopClient()
{
    QCOMPARE(RdpClient::DefaultPrograms(), QStringList{QStringLiteral("mstsc.exe")});
    QCOMPARE(RdpClient::DialectOf(QStringLiteral("mstsc.exe")), RdpClient::Dialect::Mstsc);
    QCOMPARE(RdpClient::DialectOf(QStringLiteral("C:\\Windows\\System32\\MSTSC.EXE")),
             RdpClient::Dialect::Mstsc);
    QCOMPARE(RdpClient::DialectOf(QStringLiteral("C:/Program Files/FreeRDP/wfreerdp.exe")),
             RdpClient::Dialect::FreeRdp);
}

void tst_WinPlatform::detachedStart()
{
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("gestart met spatie.txt"));
    // An empty string means the start worked; the marker path holds spaces, so the argument must
    // reach the child whole.
    QCOMPARE(ProcessStart::StartDetached(QCoreApplication::applicationFilePath(),
                                         {QStringLiteral("--touch"), marker}),
             QString());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 60000);
    // A program that does not exist gives a non-empty error text.
    QVERIFY(!ProcessStart::StartDetached(dir.filePath(QStringLiteral("geen.exe")), {}).isEmpty());
}

void tst_WinPlatform::watchedProcess()
{
    // The child writes its input back to standard error and ends with code 3.
    WatchedProcess process;
    QSignalSpy ended(&process, &WatchedProcess::ended);
    // The --echo role reads "geheim\n" from its input, writes it back to standard error and exits
    // with code 3.
    process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--echo")}, "geheim\n");
    QVERIFY(ended.wait(60000));
    QCOMPARE(ended.at(0).at(0).toInt(), 3);
    QCOMPARE(ended.at(0).at(1).toBool(), false);
    // The error lines come back without the trailing newline.
    QCOMPARE(process.errorLines(), QStringList{QStringLiteral("invoer: geheim")});

    WatchedProcess missing;
    QSignalSpy failed(&missing, &WatchedProcess::failedToStart);
    missing.start(QStringLiteral("Z:\\geen\\programma.exe"), {}, {});
    // Told during the start already, or from the event loop.
    QVERIFY(failed.size() == 1 || failed.wait(30000));
    QVERIFY(!failed.at(0).at(0).toString().isEmpty());
}

// The roles this program plays for the tests above, as a child of itself.
int childRole(int argc, char* argv[])
{
    // main only calls this when argv[1] starts with "--".
    const QString role = QString::fromLocal8Bit(argv[1]);
    if (role == u"--lock")
        return InstanceLock::acquire() ? 0 : 1;
    if (role == u"--touch" && argc > 2) {
        QFile marker(QString::fromLocal8Bit(argv[2]));
        return marker.open(QIODevice::WriteOnly) ? 0 : 1;
    }
    if (role == u"--echo") {
        // fgets reads one line of at most 255 characters and keeps its newline, so standard error
        // gets "invoer: geheim\n".
        char line[256] = {};
        if (!std::fgets(line, sizeof line, stdin))
            return 1;
        std::fprintf(stderr, "invoer: %s", line);
        return 3;
    }
    if (role == u"--connect" && argc > 2) {
        QCoreApplication app(argc, argv);
        QTcpSocket socket;
        // The port comes from the second argument; a text that is not a number gives port 0 and
        // the connect then fails.
        socket.connectToHost(QHostAddress::LocalHost, quint16(QByteArray(argv[2]).toUInt()));
        if (!socket.waitForConnected(30000))
            return 1;
        char rest[16];
        // Reads the input until it closes, keeping the connection open until the parent calls
        // closeWriteChannel.
        while (std::fgets(rest, sizeof rest, stdin)) {
        }
        return 0;
    }
    // Any other role, or a role without its argument, exits with 2.
    return 2;
}

int main(int argc, char* argv[])
{
    // A first argument starting with "--" selects a child role instead of running the tests, so
    // QTest's own options, which take one dash, still reach qExec.
    if (argc > 1 && argv[1][0] == '-' && argv[1][1] == '-')
        return childRole(argc, argv);
    QCoreApplication app(argc, argv);
    // These two names make up the tail of the user data folder that dataFolder expects below
    // APPDATA.
    QCoreApplication::setApplicationName(QStringLiteral("Werkplekpoort"));
    QCoreApplication::setOrganizationName(QStringLiteral("Zelvo"));
    tst_WinPlatform test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_winplatform.moc"
