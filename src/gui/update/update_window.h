#pragma once

#include "core/error_info.h"
#include "ui_update_window.h"
#include "client/update_download.h"

#include <QDialog>
#include <QString>

#include <atomic>
#include <memory>

class QThreadPool;

namespace sheetfold
{

class DWaterProgress;

// Downloads the new version's installer with an animated indicator, then offers to
// install it. States: Downloading (Install disabled, Retry hidden), Downloaded (Install
// enabled) or Failed (Retry shown); Retry goes back to Downloading. Install and Cancel
// hand over to the main window through `signals`.
class UpdateWindow : public QDialog, public Ui_UpdateWindow
{
    Q_OBJECT
  public:
    UpdateWindow(const QString &file_name, QWidget *parent);
    ~UpdateWindow() override;

    void start_download();

    void on_download_progcess(qint64 bytes_received, qint64 total_bytes);
    void on_download_finish(const QString &path);
    void on_download_failed(const sheetfold::ErrorInfo &error);
    void on_retry();
    void on_install();
    void on_cancel();

    // Escape and closing the window count as Cancel while Cancel is offered, and do
    // nothing otherwise (a mandatory update cannot be declined).
    void reject() override;

    // The pool every update window downloads on.
    static QThreadPool *thread_pool();

    DowloadSignals *signals;
    DWaterProgress *water_progress;

  private:
    QString file_name_;
    QString path_;
    std::shared_ptr<std::atomic<bool>> cancel_download_;
};

} // namespace sheetfold
