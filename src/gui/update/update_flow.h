#pragma once

#include "client/update_check.h"

#include <QString>

class QWidget;

namespace sheetfold
{

class UpdateWindow;

// What the version check reads from the configuration; the overloads taking it let a
// caller (a test) decide the build and system.
struct UpdateSettings
{
    QString app_build;
    QString app_version;
    QString app_name;
    QString client_system;
    QString mac_store_app_id;
    QString win_store_product_id;
};

// The version check the main window runs as the last step of its construction: clears
// the old download folder, then, when `latest` is newer than the running version,
// offers the update (direct build) or the store page (store builds). Message boxes are
// shown without waiting; the main window closes when the user goes to the store.
void check_version(QWidget *main_window, const LatestVersion &latest);
void check_version(QWidget *main_window, const LatestVersion &latest, const UpdateSettings &settings);

// Opens the update window for `latest` over the main window. Install ends the
// application and runs the installer; Cancel closes the main window. A mandatory
// update has no Cancel.
UpdateWindow *on_app_update(QWidget *main_window, const LatestVersion &latest, bool mandatory = true);
UpdateWindow *on_app_update(QWidget *main_window, const LatestVersion &latest, bool mandatory,
                            const UpdateSettings &settings);

// Ends the application; the installer at `path` starts as the process's last act.
void on_upgrade(const QString &path);

// Opens the store page of this store build (a failure to open is ignored) and closes
// the main window.
void open_store_page(QWidget *main_window);
void open_store_page(QWidget *main_window, const UpdateSettings &settings);

} // namespace sheetfold
