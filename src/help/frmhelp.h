#pragma once

#include <QNetworkAccessManager>
#include <QPointer>
#include <QUrl>
#include <QWidget>

class Desktop;
class QNetworkReply;
class QPlainTextEdit;
class QTextBrowser;

/// The help window: the online help page in front, the built-in help text behind it. The
/// text stays in view until the page has arrived, and when it cannot be had at all.
class frmHelp : public QWidget
{
    Q_OBJECT
public:
    /// page: the online help page; an empty URL shows the built-in text only.
    frmHelp(Desktop& desktop, const QUrl& page, QWidget* parent = nullptr);
    ~frmHelp() override;

    /// The built-in help text.
    static QString BuiltInText();

    QTextBrowser* WebBrowser1;
    QPlainTextEdit* txtHelp;

signals:
    /// The online page has been put in the browser view.
    void pageShown();
    /// The online page could not be had; the built-in text stays in view.
    void pageFailed();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Navigate();
    void pageArrived();
    void openLink(const QUrl& link);
    void sizeViews();

    Desktop& m_desktop;
    QUrl m_page;
    QNetworkAccessManager m_network;
    QPointer<QNetworkReply> m_reply;
};
