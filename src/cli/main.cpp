// sheetfold-cli: headless access to the table engine. Every subcommand registers itself
// (see cli_command.h); this file only picks one by name.

#include "cli/cli_command.h"
#include "sheetfold_version.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace sheetfold::cli
{

namespace
{
std::vector<Command> &registry()
{
    static std::vector<Command> list;
    return list;
}
} // namespace

void register_command(const Command &command)
{
    registry().push_back(command);
}

int end_process(int code)
{
#if defined(__SANITIZE_ADDRESS__)
    return code;
#else
    std::fflush(nullptr);
    std::_Exit(code);
#endif
}

QList<Command> commands()
{
    QList<Command> out(registry().begin(), registry().end());
    std::sort(out.begin(), out.end(), [](const Command &a, const Command &b) { return qstrcmp(a.name, b.name) < 0; });
    return out;
}

} // namespace sheetfold::cli

namespace
{
void print_usage(std::FILE *to)
{
    std::fputs("usage: sheetfold-cli COMMAND [ARGS]\n       sheetfold-cli --version\n\ncommands:\n", to);
    for (const auto &c : sheetfold::cli::commands())
        std::fprintf(to, "  %s\n", c.usage);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    if (args.isEmpty() || args.first() == QLatin1String("-h") || args.first() == QLatin1String("--help"))
    {
        print_usage(args.isEmpty() ? stderr : stdout);
        return args.isEmpty() ? 2 : 0;
    }
    if (args.first() == QLatin1String("--version"))
    {
        std::fputs("sheetfold-cli " SHEETFOLD_VERSION "\n", stdout);
        return 0;
    }
    const QString name = args.takeFirst();
    for (const auto &c : sheetfold::cli::commands())
        if (name == QLatin1String(c.name))
            return c.run(args);
    std::fprintf(stderr, "sheetfold-cli: unknown command '%s'\n", qPrintable(name));
    print_usage(stderr);
    return 2;
}
