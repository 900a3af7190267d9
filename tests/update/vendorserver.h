#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QUrl>

/// The vendor's web server for one test (tools/https-test-server): HTTPS on 127.0.0.1 with
/// a free port, certificates from a test authority that this test process trusts, files
/// served from a folder of its own. Stopped by the destructor; it ends by itself after a
/// few minutes in any case.
class VendorServer
{
public:
    enum class Certificate { Trusted, Untrusted };

    explicit VendorServer(Certificate certificate = Certificate::Trusted)
    {
        QDir().mkpath(root());
        QStringList arguments = {QStringLiteral("--root"),     root(),
                                 QStringLiteral("--certs"),    certificateFolder(),
                                 QStringLiteral("--lifetime"), QStringLiteral("300")};
        if (certificate == Certificate::Untrusted)
            arguments << QStringLiteral("--untrusted");
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(qEnvironmentVariable("WPP_SOURCE_DIR") +
                            QStringLiteral("/tools/https-test-server/https-test-server"),
                        arguments);
        if (!m_process.waitForStarted(5000))
            return;
        static const QRegularExpression ready(QStringLiteral(R"(^ready port=(\d+))"));
        QByteArray line;
        for (int i = 0; i < 300 && !line.contains('\n'); ++i) {
            m_process.waitForReadyRead(100);
            line += m_process.readAllStandardOutput();
            if (m_process.state() != QProcess::Running)
                break;
        }
        const auto match = ready.match(QString::fromUtf8(line));
        if (match.hasMatch())
            m_port = match.captured(1).toInt();
        trustTestAuthority();
    }

    ~VendorServer()
    {
        if (m_process.state() == QProcess::Running) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

    bool isReady() const { return m_port > 0; }
    int port() const { return m_port; }
    /// The base address, as an administrator would configure it.
    QString base() const { return QStringLiteral("https://127.0.0.1:%1").arg(m_port); }
    QString url(const QString& path) const { return base() + path; }
    QString root() const { return m_dir.filePath(QStringLiteral("root")); }

    /// The paths the server was asked for so far, oldest first.
    QStringList requests() const
    {
        QFile log(m_dir.filePath(QStringLiteral("requests.log")));
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    /// Puts a file under the served folder (path relative to the server's root).
    void put(const QString& path, const QByteArray& content) const
    {
        const QString file = QDir(root()).filePath(path);
        QDir().mkpath(QFileInfo(file).path());
        QFile out(file);
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            out.write(content);
    }

    /// One folder of certificates for the whole test process, so the authority is made once.
    static QString certificateFolder()
    {
        static QTemporaryDir folder;
        return folder.filePath(QStringLiteral("certs"));
    }

private:
    static void trustTestAuthority()
    {
        static bool done = false;
        if (done)
            return;
        const auto authority =
            QSslCertificate::fromPath(QDir(certificateFolder()).filePath(QStringLiteral("ca.pem")));
        if (authority.isEmpty())
            return;
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificates(authority);
        QSslConfiguration::setDefaultConfiguration(configuration);
        done = true;
    }

    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
};
