#pragma once
// Stands in for the user's browser on a sign-in page of the providers the development service
// plays (--play-providers): loads the page, then follows its redirect back to the service, or
// sends its form post (Apple). Synchronous, on any thread. Header-only so the GUI tests can
// include it as well.

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <memory>

namespace sheetfold::testing
{

struct PageReply
{
    int status = 0;
    QByteArray location;
    QByteArray body;
};

inline PageReply browse(QNetworkAccessManager &nam, const QUrl &url, const QByteArray &form = {})
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply;
    if (form.isNull())
    {
        reply.reset(nam.get(request));
    }
    else
    {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        reply.reset(nam.post(request, form));
    }
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(20'000, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    PageReply out;
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.location = reply->rawHeader("Location");
    out.body = reply->readAll();
    return out;
}

// The text of an HTML attribute value as the browser reads it.
inline QString html_text(const QString &escaped)
{
    return QString(escaped)
        .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
        .replace(QStringLiteral("&lt;"), QStringLiteral("<"))
        .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
        .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
}

// Gives whether the sign-in reached the service's redirect endpoint and was accepted there.
// `fault` asks the played provider to go wrong later in one way ("sf_test_fault").
inline bool follow_sign_in_page(const QUrl &page, const QString &fault = {})
{
    QUrl url = page;
    url.setFragment({});
    if (!fault.isEmpty())
        url.setQuery(url.query(QUrl::FullyEncoded) + QStringLiteral("&sf_test_fault=") + fault, QUrl::StrictMode);
    QNetworkAccessManager nam;
    const PageReply first = browse(nam, url);
    if (first.status == 302 && !first.location.isEmpty())
        return browse(nam, QUrl::fromEncoded(first.location)).status == 200;
    if (first.status != 200)
        return false;
    // A page that posts a form back (response_mode=form_post).
    static const QRegularExpression form_re(QStringLiteral("<form method=\"post\" action=\"([^\"]*)\""));
    static const QRegularExpression input_re(
        QStringLiteral("<input type=\"hidden\" name=\"([^\"]*)\" value=\"([^\"]*)\""));
    const QString html = QString::fromUtf8(first.body);
    const auto form = form_re.match(html);
    if (!form.hasMatch())
        return false;
    QByteArray fields;
    for (auto it = input_re.globalMatch(html); it.hasNext();)
    {
        const auto m = it.next();
        if (!fields.isEmpty())
            fields += '&';
        fields +=
            QUrl::toPercentEncoding(html_text(m.captured(1))) + '=' + QUrl::toPercentEncoding(html_text(m.captured(2)));
    }
    return browse(nam, QUrl(html_text(form.captured(1))), fields).status == 200;
}

} // namespace sheetfold::testing
