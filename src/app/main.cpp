#include "gui/login/login_window.h"
#include "gui/workflow/start_up.h"
#include "sheetfold_version.h"

#include <QApplication>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <memory>

namespace
{
// With SHEETFOLD_QUIT_WHEN_SHOWN set (the package check does this on the offscreen platform),
// the application quits with status 0 as soon as the login window is on screen, after
// printing one line that names it; status 1 when it is not shown within a minute.
void quit_when_shown(const QWidget &window, const QString &language)
{
    auto *timer = new QTimer(QCoreApplication::instance());
    auto waited = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [&window, language, timer, waited] {
        const QWindow *handle = window.windowHandle();
        if (window.isVisible() && handle && handle->isExposed())
        {
            timer->stop();
            std::printf("login window shown: %s (language %s)\n", qPrintable(window.windowTitle()),
                        qPrintable(language));
            std::fflush(stdout);
            QCoreApplication::exit(0);
        }
        else if ((*waited += timer->interval()) >= 60000)
        {
            timer->stop();
            std::fputs("the login window was not shown\n", stderr);
            QCoreApplication::exit(1);
        }
    });
    timer->start(20);
}
} // namespace

int main(int argc, char *argv[])
{
    // --help and --version are answered before the application object needs a display.
    {
        QStringList raw;
        for (int i = 1; i < argc; ++i)
            raw << QString::fromLocal8Bit(argv[i]);
        const sheetfold::StartArguments early = sheetfold::parse_start_arguments(raw);
        if (early.help)
        {
            std::fputs(qPrintable(sheetfold::start_usage()), stdout);
            return 0;
        }
        if (early.version)
        {
            std::fputs("sheetfold " SHEETFOLD_VERSION "\n", stdout);
            return 0;
        }
    }

    QApplication app(argc, argv);
    // Matches the window to the menu entry (and its icon) on Wayland.
    QGuiApplication::setDesktopFileName(QStringLiteral("app.sheetfold.Sheetfold"));
    // Qt has taken its own options (-platform, -style, ...) out of the arguments by now.
    const sheetfold::StartArguments args = sheetfold::parse_start_arguments(QApplication::arguments().mid(1));
    if (!args.error.isEmpty())
    {
        std::fprintf(stderr, "sheetfold: unknown option '%s'\n%s", qPrintable(args.error),
                     qPrintable(sheetfold::start_usage()));
        return 2;
    }
    const QString language = sheetfold::apply_start_up(app);

    // The login window opens the main window once the user has signed in; files and folders
    // given on the command line are imported there.
    sheetfold::LoginWindow window(language);
    sheetfold::import_after_sign_in(window, args.paths);
    window.show();
    if (qEnvironmentVariableIsSet("SHEETFOLD_QUIT_WHEN_SHOWN"))
        quit_when_shown(window, language);
    return QApplication::exec();
}
