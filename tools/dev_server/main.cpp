// sheetfold-dev-server: a small, real account service for development, demos and tests.
// It speaks the service interface the application calls, keeps its data in SQLite and
// listens on 127.0.0.1 only.
#include "connection_front.h"
#include "dev_database.h"
#include "service_routes.h"
#include "sheetfold_version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QHttpServer>
#include <QTextStream>

#include <cmath>
#include <cstdio>

using namespace sheetfold::devserver;

namespace
{
// Returns the exit code, so callers can report and leave in one statement.
int fail(const QString &message)
{
    QTextStream(stderr) << "sheetfold-dev-server: " << message << Qt::endl;
    return 1;
}

// Runs the service until the event loop ends and returns the loop's exit code, or 1 at once when
// the port cannot be opened.
int serve(DevDatabase &db, quint16 requested_port, const QString &provider_settings, int idle_timeout_ms)
{
    QHttpServer server;
    // Route handlers such as the login's capture the context by reference, so it has to stay in
    // this frame while exec() runs.
    ServiceContext context{db, provider_settings};
    add_service_routes(server, context);
    // The listening socket reads the requests itself: it refuses oversized ones before their
    // bodies are read, closes idle connections and keeps replies in the order of the requests.
    auto *listener = new ServiceListener(idle_timeout_ms, &server);
    // Listening comes before bind(), which expects a server that is already listening. A port in
    // use ends the program here with a message.
    if (!listener->listen(QHostAddress(QHostAddress::LocalHost), requested_port))
        return fail(QStringLiteral("cannot listen on 127.0.0.1:%1").arg(requested_port));
    server.bind(listener);
    // Read back from the socket because a requested port of 0 lets the system choose; the line
    // printed next is how a caller learns the number. Qt::endl flushes it, so a script reading the
    // output through a pipe gets it before the loop starts.
    const quint16 port = listener->serverPort();
    QTextStream(stdout) << "Sheetfold development service listening on http://127.0.0.1:" << port << Qt::endl;
    return QCoreApplication::exec();
}
} // namespace

int main(int argc, char **argv)
{
    // Has to exist before the parser processes its arguments and before serve() enters the event
    // loop.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("sheetfold-dev-server"));
    // The macro must expand to a string literal, since QStringLiteral accepts nothing else.
    // --version prints this together with the name set above.
    QCoreApplication::setApplicationVersion(QStringLiteral(SHEETFOLD_VERSION));

    QCommandLineParser parser;
    // Written by hand because the parser has no notion of which option belongs to which command; a
    // new command or changed argument has to be described here as well.
    parser.setApplicationDescription(
        QStringLiteral("Local development account service for Sheetfold (127.0.0.1 only).\n\n"
                       "  sheetfold-dev-server --port N --db FILE\n"
                       "      serve; port 0 picks a free port, which is printed\n"
                       "  sheetfold-dev-server --db FILE add-user EMAIL PASSWORD [--unverified]\n"
                       "      add a user, or set a new password for an existing one\n"
                       "  sheetfold-dev-server --db FILE set-latest-version NUMBER [--mandatory]\n"
                       "      set the latest version record of the login reply\n"
                       "  sheetfold-dev-server --port N --db FILE --play-providers SETTINGS\n"
                       "      also play the five sign-in providers on this address, for the clients\n"
                       "      (ids, secrets, redirect addresses) of the application settings file"));
    parser.addHelpOption();
    parser.addVersionOption();
    // The default is a text like any given value, so a missing --port goes through the same number
    // check below as a typed one.
    const QCommandLineOption port_option(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free one)."),
                                         QStringLiteral("N"), QStringLiteral("5000"));
    const QCommandLineOption db_option(QStringLiteral("db"), QStringLiteral("SQLite database file."),
                                       QStringLiteral("FILE"));
    // This flag and --mandatory take no value. The parser accepts them beside any command, but
    // only the branch of their own command reads them.
    const QCommandLineOption unverified_option(QStringLiteral("unverified"),
                                               QStringLiteral("add-user: the e-mail address is not verified."));
    const QCommandLineOption mandatory_option(QStringLiteral("mandatory"),
                                              QStringLiteral("set-latest-version: the update is mandatory."));
    const QCommandLineOption providers_option(QStringLiteral("play-providers"),
                                              QStringLiteral("Also play the sign-in providers for the clients of "
                                                             "this application settings file."),
                                              QStringLiteral("SETTINGS"));
    const QCommandLineOption idle_option(QStringLiteral("idle-timeout"),
                                         QStringLiteral("Seconds after which a connection with no request in work "
                                                        "is closed (default 30)."),
                                         QStringLiteral("SECONDS"), QStringLiteral("30"));
    parser.addOptions({port_option, db_option, unverified_option, mandatory_option, providers_option, idle_option});
    // This only feeds the help text. The number of arguments is checked by the branches below.
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("add-user or set-latest-version"),
                                 QStringLiteral("[command args...]"));
    // Ends the program itself for --help, --version, an unknown option or a missing option value,
    // so in those cases no database is opened.
    parser.process(app);

    if (!parser.isSet(db_option))
        return fail(QStringLiteral("--db FILE is required (see --help)"));
    // Opened before the command is looked at, since serving and both commands need it. It lives in
    // main, so it outlasts the server that serve() runs on it.
    DevDatabase db;
    if (!db.open(parser.value(db_option)))
        return fail(QStringLiteral("cannot open the database: ") + db.error());

    const QStringList args = parser.positionalArguments();
    // No command means serve.
    if (args.isEmpty())
    {
        bool ok = false;
        const uint port = parser.value(port_option).toUInt(&ok);
        // "abc" and "-1" fail to parse, while 65536 parses and is refused by the comparison, so
        // the cast to quint16 below cannot cut a number short.
        if (!ok || port > 65535)
            return fail(QStringLiteral("--port must be a number from 0 to 65535"));
        const double idle_s = parser.value(idle_option).toDouble(&ok);
        if (!ok || !(idle_s > 0) || idle_s > 86'400)
            return fail(QStringLiteral("--idle-timeout must be a number of seconds above 0, at most a day"));
        // Rounding up keeps a tiny timeout above zero: 0.0002 s is 0.2 ms and becomes 1, where a
        // plain cast would give 0.
        return serve(db, static_cast<quint16>(port), parser.value(providers_option),
                     static_cast<int>(std::ceil(idle_s * 1000)));
    }
    // The three arguments are the command, the address and the password. With any other number the
    // code falls through to the last message.
    if (args[0] == QStringLiteral("add-user") && args.size() == 3)
    {
        // Only the address is trimmed; spaces around a password are part of it.
        const QString email = args[1].trimmed();
        if (!email.contains(QLatin1Char('@')) || args[2].isEmpty())
            return fail(QStringLiteral("add-user needs an e-mail address and a non-empty password"));
        // The third argument is "verified", so leaving out --unverified passes true, for an
        // existing address as well as a new one.
        const auto id = db.add_user(email, args[2], !parser.isSet(unverified_option));
        if (!id)
            return fail(QStringLiteral("cannot add the user: ") + db.error());
        QTextStream(stdout) << "user " << *id << ": " << email
                            << (parser.isSet(unverified_option) ? " (unverified)" : "") << Qt::endl;
        return 0;
    }
    if (args[0] == QStringLiteral("set-latest-version") && args.size() == 2)
    {
        // "0" is written when --mandatory is left out, so a "1" stored for an earlier version does
        // not carry over to this one. The second setting is not tried if the first fails.
        const bool ok = db.set_setting(LATEST_VERSION_NUMBER, args[1]) &&
                        db.set_setting(LATEST_VERSION_MANDATORY,
                                       parser.isSet(mandatory_option) ? QStringLiteral("1") : QStringLiteral("0"));
        if (!ok)
            return fail(QStringLiteral("cannot store the setting: ") + db.error());
        return 0;
    }
    // Also reached by a known command with the wrong number of arguments.
    return fail(QStringLiteral("unknown command or wrong arguments (see --help)"));
}
