#pragma once

#include "core/error_info.h"

#include <QObject>
#include <QRunnable>
#include <QString>
#include <QUrl>

#include <atomic>
#include <memory>

namespace sheetfold
{

// The signals of the update download and of the update window: the worker sends the
// first three, the window the last two.
class DowloadSignals : public QObject
{
    Q_OBJECT
  public:
    explicit DowloadSignals(QObject *parent = nullptr);

  Q_SIGNALS:
    void download_process_signal(qint64 bytes_received, qint64 total_bytes);
    void download_finish_signal(const QString &path);
    void general_err_signal(const sheetfold::ErrorInfo &error);
    void install_signal(const QString &path);
    void cancel_signal();
};

// Where and how the installer is fetched. `defaults()` takes the bucket address from the
// configuration, the system's temporary directory, and the checksum rule of this system.
struct DownloadOptions
{
    QString base_url;
    QString temp_root;
    bool verify_checksum = true;
    // A transfer that receives nothing for this long is given up.
    int inactivity_timeout_ms = 60'000;
    // When set (from any thread), a running download stops soon and reports a failure.
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);

    static DownloadOptions defaults();
};

// Fetches one installer from the update bucket into "sf_temp". The file is written
// under a temporary name and only takes the installer's name once it is complete and,
// where required, matches the SHA-256 published beside it as "<file name>.sha256".
// A reply with an error status, an unsafe address or an incomplete body is a failure.
class WorkerDownloadRequests : public QRunnable
{
  public:
    explicit WorkerDownloadRequests(const QString &file_name);
    WorkerDownloadRequests(const QString &file_name, DownloadOptions options);
    ~WorkerDownloadRequests() override;
    WorkerDownloadRequests(const WorkerDownloadRequests &) = delete;
    WorkerDownloadRequests &operator=(const WorkerDownloadRequests &) = delete;

    void run() override;

    // Setting it (from any thread) makes the running download stop soon with a failure.
    std::shared_ptr<std::atomic<bool>> cancel_flag() const { return options_.cancelled; }

    // Created on the constructing thread; deleted there after the worker is gone.
    DowloadSignals *signals;

  private:
    void work();

    QString file_name_;
    DownloadOptions options_;
};

// "sf_temp" in the given directory (the system's temporary directory by default).
QString update_temp_dir(const QString &temp_root = QString());
// Deletes "sf_temp" with everything in it; false when something could not be removed.
bool remove_update_temp_dir(const QString &temp_root = QString());

// Installers come over verified HTTPS; plain HTTP is accepted only from this machine.
bool is_allowed_download_url(const QUrl &url);

// The lower-case hex digest of a "<file name>.sha256" listing ("<hex>  <name>" or just
// "<hex>"); empty when the text holds no SHA-256 digest.
QString parse_sha256_listing(const QByteArray &listing);

// Starts an installer the way the platform needs: a signed setup program with "/SILENT"
// on Windows, the signed package through the system installer with administrator rights
// on macOS (waiting for it), the desktop's handler ("xdg-open") elsewhere. An installer
// whose signature check fails is not run. False when nothing was started.
bool start_file(const QString &path);

// Runs start_file(path) as the last thing the process does, after the application has
// ended. A later call replaces the path; an empty path cancels.
void start_file_at_exit(const QString &path);
QString pending_start_file();

} // namespace sheetfold
