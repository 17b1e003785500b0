#pragma once

#include <QString>
#include <QStringList>

namespace sheetfold::cli
{

// One subcommand of sheetfold-cli. Each lives in its own cli_<name>.cpp and registers itself
// with a file-level `const CommandRegistration`, so main.cpp only dispatches.
struct Command
{
    const char *name;
    const char *usage;                     // one line: "dump FILE  print every sheet of FILE as JSON"
    int (*run)(const QStringList &args);   // the arguments after the command name; returns the exit code
};

void register_command(const Command &command);
// The registered commands, sorted by name.
QList<Command> commands();

struct CommandRegistration
{
    explicit CommandRegistration(const Command &command) { register_command(command); }
};

} // namespace sheetfold::cli
