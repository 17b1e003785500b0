#include "main_window.h"
#include "start_up.h"

#include <QApplication>
#include <QVariantMap>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString language = sheetfold::apply_start_up(app);

    // Until the login window exists, the main window opens directly, without version or user record.
    sheetfold::MainWindow window(QVariantMap(), QVariantMap(), language);
    window.show();
    return QApplication::exec();
}
