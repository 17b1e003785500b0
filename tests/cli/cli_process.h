#pragma once
// Shared by the command-line tests: runs the built sheetfold-cli and gives what it did.

#include <QByteArray>
#include <QProcess>
#include <QStringList>

struct Run
{
    int code = -1; // -1 when it crashed or did not finish in time
    QByteArray out;
    QByteArray err;
};

inline Run run_cli(const QStringList &args, int timeout_ms = 120000)
{
    QProcess p;
    p.start(QStringLiteral(SF_BINARY_DIR "/src/cli/sheetfold-cli"), args);
    Run r;
    if (!p.waitForFinished(timeout_ms))
        return r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}
