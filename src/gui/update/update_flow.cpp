/*
 * Turns the result of a version check into what the user sees: nothing, a question, the download
 * window or a store page. check_version clears old downloads, asks decide_update for an action and
 * either starts the download at once or shows a box whose answer leads to on_app_update or
 * open_store_page. The boxes do not block, so the rest of the work sits in callbacks that run
 * after check_version has returned. The overloads without settings fill them from the
 * configuration and forward.
 */
#include "gui/update/update_flow.h"

#include "client/config.h"
#include "client/update_download.h"
#include "gui/update/update_window.h"
#include "gui/widgets/dialogs_seam.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <functional>

namespace sheetfold
{

namespace
{

UpdateSettings settings_from_config()
{
    // The values follow the field order of UpdateSettings. Its six fields are all QString, so two
    // swapped values would compile unnoticed.
    const auto &conf = CONF();
    return {conf.APP_BUILD,     conf.APP_VERSION,      conf.APP_NAME,
            conf.CLIENT_SYSTEM, conf.MAC_STORE_APP_ID, conf.WIN_STORE_PRODUCT_ID};
}

// Shows the box without waiting; `answer` gets the standard button that closed it. A
// test hook may answer instead, and then the box is never shown.
void present(QMessageBox *box, const std::function<void(int)> &answer)
{
    // The hook may also return no value, in which case the box is shown as usual.
    if (DialogSeam::message_box)
    {
        if (const std::optional<int> given = DialogSeam::message_box(*box))
        {
            // The box is gone before the callback runs, so an answer callback must not touch it.
            delete box;
            answer(*given);
            return;
        }
    }
    box->setAttribute(Qt::WA_DeleteOnClose);
    // With the box as context, the connection ends when the box is deleted.
    QObject::connect(box, &QDialog::finished, box, answer);
    box->setModal(false);
    box->show();
}

QMessageBox *update_box(QWidget *parent, const QString &informative, bool with_later)
{
    auto *box = new QMessageBox(parent);
    box->setWindowFlags(box->windowFlags() | Qt::FramelessWindowHint);
    box->setIcon(QMessageBox::Information);
    box->setWindowTitle(QCoreApplication::translate("main", "Update"));
    box->setText(QCoreApplication::translate("main", "Update Available"));
    box->setInformativeText(informative);
    // Standard buttons with our own texts: Ok has the accept role, Cancel the reject role.
    box->setStandardButtons(with_later ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok);
    // button() finds a button only after setStandardButtons has created it, so the texts are set
    // afterwards.
    box->button(QMessageBox::Ok)->setText(QCoreApplication::translate("main", "Update"));
    if (with_later)
        box->button(QMessageBox::Cancel)->setText(QCoreApplication::translate("main", "Later"));
    box->setDefaultButton(QMessageBox::Ok);
    return box;
}

} // namespace

void check_version(QWidget *main_window, const LatestVersion &latest)
{
    check_version(main_window, latest, settings_from_config());
}

void check_version(QWidget *main_window, const LatestVersion &latest, const UpdateSettings &settings)
{
    // Done before the switch, because a mandatory update starts its new download inside it.
    remove_update_temp_dir(); // a folder that cannot be removed is left as it is

    // Turns null if the main window is destroyed before a box is answered; the callbacks test it
    // before using the window.
    const QPointer<QWidget> window(main_window);
    switch (decide_update(settings.app_build, settings.app_version, latest))
    {
    case UpdateAction::None:
        return;
    case UpdateAction::DownloadMandatory:
        on_app_update(main_window, latest, true, settings);
        return;
    case UpdateAction::OfferDownload: {
        QMessageBox *box = update_box(main_window,
                                      QCoreApplication::translate("main", "New version {number} is available.")
                                          .replace(QStringLiteral("{number}"), latest.number),
                                      true);
        // latest and settings are captured by value, since the caller's references may no longer
        // be valid when the user answers.
        present(box, [window, latest, settings](int answer) {
            if (answer == QMessageBox::Ok && window)
                on_app_update(window, latest, false, settings);
        });
        return;
    }
    case UpdateAction::StoreMandatory:
    case UpdateAction::StoreOptional: {
        // Both store cases share this body, and this flag rather than the case label picks the
        // text and decides whether Later is offered.
        const bool mandatory = latest.mandatory;
        const QString text =
            mandatory ? QCoreApplication::translate("main", "New version {number} is available. This update is "
                                                            "mandatory. Please go to App Store to update {APP_NAME}.")
                      : QCoreApplication::translate("main", "New version {number} is available. This update is "
                                                            "optional.");
        // Placeholders are filled after translation, so a translation may put them anywhere. The
        // optional text has no {APP_NAME}, and the second replace then changes nothing.
        QMessageBox *box = update_box(main_window,
                                      QString(text)
                                          .replace(QStringLiteral("{number}"), latest.number)
                                          .replace(QStringLiteral("{APP_NAME}"), settings.app_name),
                                      !mandatory);
        present(box, [window, mandatory, settings](int answer) {
            // A mandatory store update has no way around the store page.
            if ((answer == QMessageBox::Ok || mandatory) && window)
                open_store_page(window, settings);
        });
        return;
    }
    }
}

UpdateWindow *on_app_update(QWidget *main_window, const LatestVersion &latest, bool mandatory)
{
    return on_app_update(main_window, latest, mandatory, settings_from_config());
}

UpdateWindow *on_app_update(QWidget *main_window, const LatestVersion &latest, bool mandatory,
                            const UpdateSettings &settings)
{
    const QString file_name = installer_file_name(settings.app_name, settings.client_system, latest.number);
    auto *window = new UpdateWindow(file_name, main_window);
    QObject::connect(window->signals, &DowloadSignals::install_signal, window, &on_upgrade);
    // Declining in the update window closes the main window too, not just the dialog.
    QObject::connect(window->signals, &DowloadSignals::cancel_signal, main_window, &QWidget::close);
    // Hiding the button also blocks Escape, because UpdateWindow::reject checks whether Cancel is
    // hidden.
    if (mandatory)
        window->btn_cancel->hide();
    window->show();
    return window;
}

void on_upgrade(const QString &path)
{
    // The path is handed over before quit(), so it is already known when the application winds
    // down.
    start_file_at_exit(path);
    QCoreApplication::quit();
}

void open_store_page(QWidget *main_window)
{
    open_store_page(main_window, settings_from_config());
}

void open_store_page(QWidget *main_window, const UpdateSettings &settings)
{
    // An empty address skips the browser, but the main window still closes below.
    const QUrl url = store_page_url(settings.app_build, settings.mac_store_app_id, settings.win_store_product_id);
    if (!url.isEmpty())
        QDesktopServices::openUrl(url); // a store that cannot be opened is ignored
    main_window->close();
}

} // namespace sheetfold
