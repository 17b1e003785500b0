/*
 * Runs the installer download on a pool thread and shows its state in a dialog. The constructor
 * starts the first download, and on_retry starts another after a failure; the worker reports back
 * through signals that move the progress, enable Install or show Retry. Each download has its own
 * cancel flag, shared between worker and window, which is how a retry, the destructor or the end
 * of the application tells a running download to stop. Install and Cancel close the dialog and
 * then emit on the window's own signals object.
 */
#include "gui/update/update_window.h"

#include "gui/widgets/gui_utility.h"
#include "gui/widgets/water_progress.h"

#include <QCoreApplication>
#include <QIcon>
#include <QPointer>
#include <QTextStream>
#include <QThreadPool>

namespace sheetfold
{

UpdateWindow::UpdateWindow(const QString &file_name, QWidget *parent)
    : QDialog(parent), signals(new DowloadSignals(this)), water_progress(nullptr), file_name_(file_name)
{
    setupUi(this);
    setWindowTitle(QCoreApplication::translate("main", "Update"));
#if !defined(Q_OS_MACOS)
    setWindowIcon(QIcon(set_svg_icon(QStringLiteral("icon.svg"))));
#endif
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::FramelessWindowHint);
    setWindowModality(Qt::ApplicationModal);
    btn_install->setEnabled(false);
    btn_retry->hide();

    water_progress = new DWaterProgress(progress_widget);
    water_progress->setFixedSize(200, 200);
    progress_widget_layout->addWidget(water_progress);
    water_progress->setValue(0);
    water_progress->start();

    connect(btn_install, &QPushButton::clicked, this, &UpdateWindow::on_install);
    connect(btn_retry, &QPushButton::clicked, this, &UpdateWindow::on_retry);
    connect(btn_cancel, &QPushButton::clicked, this, &UpdateWindow::on_cancel);
    // When the application ends (Cancel closes it), a download still running stops
    // instead of holding up the exit.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
        if (cancel_download_)
            cancel_download_->store(true);
    });

    // Comes last because it writes to the label, and its worker's signals reach the progress
    // indicator and the buttons set up above.
    start_download();
}

UpdateWindow::~UpdateWindow()
{
    // A download still running has nobody to report to: let it stop.
    if (cancel_download_)
        cancel_download_->store(true);
}

QThreadPool *UpdateWindow::thread_pool()
{
    // Owned by the application, so a running download is waited for before it ends.
    static QPointer<QThreadPool> pool;
    // The pointer becomes null once the application object has deleted the pool, so a later
    // application object in the same process gets a new one.
    if (!pool)
        pool = new QThreadPool(QCoreApplication::instance());
    return pool;
}

void UpdateWindow::start_download()
{
    auto *worker = new WorkerDownloadRequests(file_name_);
    // On a retry this flag belongs to the previous worker; it is set before being replaced, so two
    // downloads do not go on side by side.
    if (cancel_download_)
        cancel_download_->store(true);
    cancel_download_ = worker->cancel_flag();
    // Connected before the worker starts, since a quick failure could otherwise be emitted with
    // nobody listening. Signals emitted on the pool thread are queued to the window's thread,
    // where widgets may be touched.
    connect(worker->signals, &DowloadSignals::general_err_signal, this, &UpdateWindow::on_download_failed);
    connect(worker->signals, &DowloadSignals::download_process_signal, this, &UpdateWindow::on_download_progcess);
    connect(worker->signals, &DowloadSignals::download_finish_signal, this, &UpdateWindow::on_download_finish);
    thread_pool()->start(worker);
    label->setText(
        QCoreApplication::translate("main", "Downloading new version {0}").replace(QStringLiteral("{0}"), file_name_));
}

void UpdateWindow::on_download_progcess(qint64 bytes_received, qint64 total_bytes)
{
    // An unknown or zero total leaves the indicator as it is and avoids dividing by zero. With 30
    // of 120 bytes the value is 25.
    if (total_bytes > 0)
        water_progress->setValue(static_cast<int>(100 * bytes_received / total_bytes));
}

void UpdateWindow::on_download_finish(const QString &path)
{
    label->setText(QCoreApplication::translate(
        "main", "Press install, and wait for around 10 seconds for the program to restart itself."));
    // Kept for on_install, which the button can reach only once it is enabled on the next line.
    path_ = path;
    btn_install->setEnabled(true);
    btn_install->setFocus();
}

void UpdateWindow::on_download_failed(const ErrorInfo &error)
{
    // The full report goes to standard output, while the label shows just a short message.
    QTextStream(stdout) << error.report();
    if (error.kind == ErrorKind::ChecksumError)
        label->setText(QCoreApplication::translate(
            "main", "The downloaded file does not match its published checksum, so it was not opened. "
                    "Please retry."));
    else
        label->setText(QCoreApplication::translate("main", "There is error downloading new version, please retry."));
    btn_install->setEnabled(false);
    btn_retry->show();
    btn_retry->setFocus();
}

void UpdateWindow::on_retry()
{
    btn_retry->hide();
    label->clear();
    water_progress->setValue(0);
    start_download();
}

void UpdateWindow::on_install()
{
    // The dialog closes first, because on_app_update connects install_signal to on_upgrade, which
    // quits the application.
    QDialog::done(QDialog::Accepted);
    Q_EMIT signals->install_signal(path_);
}

void UpdateWindow::on_cancel()
{
    // Calls done() directly: QDialog::reject() is overridden here and leads back to this method,
    // so using it would recurse without end.
    QDialog::done(QDialog::Rejected);
    Q_EMIT signals->cancel_signal();
}

void UpdateWindow::reject()
{
    // isHidden() is true after an explicit hide(), whereas isVisible() would also be false while
    // the dialog itself is not shown.
    if (!btn_cancel->isHidden())
        on_cancel();
}

} // namespace sheetfold
