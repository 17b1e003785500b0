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

// Ends the process with `code` at once, once a command has written and printed all it will:
// freeing what it still holds (millions of cells) would only delay the exit. A build with a
// leak checker returns `code` instead, so that the command ends as usual and is checked.
int end_process(int code);

} // namespace sheetfold::cli
