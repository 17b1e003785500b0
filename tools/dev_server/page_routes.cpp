// The web pages the application opens in the browser.
#include "http_helpers.h"
#include "service_routes.h"

#include <QHttpServer>

namespace sheetfold::devserver
{

namespace
{
// Holds markup, so the pages insert it without escape(). Being a constant of the file, it can be
// used by the handlers below without a capture.
const QString ADD_USER = QStringLiteral("<code>sheetfold-dev-server --db FILE add-user EMAIL PASSWORD</code>");

// Builds the page anew for each request from the latest version record, which the
// set-latest-version command writes.
QHttpServerResponse release_page(ServiceContext &context)
{
    const QJsonObject latest = context.db.latest_version();
    // A missing or non-boolean "mandatory" counts as false and leaves the sentence out.
    const QString mandatory =
        latest.value(QStringLiteral("mandatory")).toBool() ? QStringLiteral(" It is a mandatory update.") : QString();
    // The number is free text from the command line, so it is escaped: "<2>" shows as typed
    // instead of being read as a tag.
    return html_page(QStringLiteral("Release Notes"),
                     QStringLiteral("<p>The latest version is <b>") +
                         escape(latest.value(QStringLiteral("number")).toString()) + QStringLiteral("</b>.") +
                         escape(mandatory) +
                         QStringLiteral("</p><p>Set it with <code>sheetfold-dev-server --db FILE "
                                        "set-latest-version NUMBER [--mandatory]</code>.</p>"));
}
} // namespace

void add_page_routes(QHttpServer &server, ServiceContext &context)
{
    const auto get = QHttpServerRequest::Method::Get;
    // A page of fixed text; the handler captures nothing and needs no database. It sends the user
    // to add-user because that command also replaces the password of an existing address.
    server.route(QStringLiteral("/reset_password"), get, [] {
        return html_page(QStringLiteral("Reset Password"),
                         QStringLiteral("<p>This development service sends no mail. Set a new password with ") +
                             ADD_USER + QStringLiteral(": for an existing address it replaces the password.</p>"));
    });
    // Explains the flag because, without it, add-user makes an account that counts as verified and
    // can log in at once; with it, a correct password is answered with "unverified email".
    server.route(QStringLiteral("/register"), get, [] {
        return html_page(QStringLiteral("Register"),
                         QStringLiteral("<p>Accounts of this development service are made on its command line: ") +
                             ADD_USER +
                             QStringLiteral(" (add <code>--unverified</code> for an account whose e-mail address "
                                            "is not verified yet).</p>"));
    });
    // The address becomes verified because add-user passes "verified" unless --unverified is
    // given, so running it again also lifts an earlier unverified state.
    server.route(QStringLiteral("/account"), get, [] {
        return html_page(QStringLiteral("Account Settings"),
                         QStringLiteral("<p>Accounts of this development service are managed on its command "
                                        "line; ") +
                             ADD_USER + QStringLiteral(" also marks the address as verified.</p>"));
    });
    // The steps are plain text with nothing read from the application, so a label renamed there
    // has to be changed here by hand.
    server.route(QStringLiteral("/docs"), get, [] {
        return html_page(
            QStringLiteral("Getting Started"),
            QStringLiteral("<ol><li>Import Data: choose a folder or files.</li>"
                           "<li>Select files and sheets; mark the header band and the common word on the "
                           "preview.</li><li>Render Columns, pick the columns (map them in the mapping tool "
                           "if their names differ).</li><li>Start, and save the Fact Table.</li></ol>"));
    });
    server.route(QStringLiteral("/contact"), get, [] {
        return html_page(QStringLiteral("Need Help"),
                         QStringLiteral("<p>This is the local development service; write to the team that "
                                        "runs it.</p>"));
    });
    // The one page here that depends on stored data, hence the captured context, which must
    // outlive the server's handling of requests.
    server.route(QStringLiteral("/release"), get, [&context] { return release_page(context); });
}

} // namespace sheetfold::devserver
