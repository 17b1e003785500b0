#include "gui/login_window.h"
#include "gui/start_up.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString language = sheetfold::apply_start_up(app);

    // The login window opens the main window once the user has signed in.
    sheetfold::LoginWindow window(language);
    window.show();
    return QApplication::exec();
}
