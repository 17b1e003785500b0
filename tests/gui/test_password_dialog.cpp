// Password-protected files in the main window: after a load one dialog asks for their
// passwords; the files given the right one join the lists, the others stay unreadable with
// their reason; no password reaches a file.
#include "gui/widgets/list_item_marks.h"
#include "gui/workflow/main_window.h"
#include "gui/workflow/password_dialog.h"
#include "gui/workflow/selection_lists.h"
#include "workflow_fixture.h"

#include <QCheckBox>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

using namespace sheetfold;
using namespace workflow_test;

namespace
{
constexpr int WAIT_MS = 30000;
const QString PASSWORD = QStringLiteral("open Sesame-24");
const QString WRONG = QStringLiteral("Wr0ng-Pa55word");

QListWidgetItem *file_item(MainWindow &w, const QString &key)
{
    const auto items = w.selection_lists->listwidget_file->findItems(key, Qt::MatchExactly);
    return items.isEmpty() ? nullptr : items.first();
}

bool unreadable(MainWindow &w, const QString &key)
{
    QListWidgetItem *item = file_item(w, key);
    return item && item_mark(item) == ItemMark::Broken && !(item->flags() & Qt::ItemIsSelectable);
}

// Files below `folder` whose bytes hold the text, as UTF-8 or UTF-16.
QStringList files_holding(const QString &folder, const QString &text)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
    {
        const QString path = it.next();
        const QByteArray bytes = read_all(path);
        const QByteArray utf16(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
        if (bytes.contains(text.toUtf8()) || bytes.contains(utf16))
            found << path;
    }
    return found;
}
} // namespace

class TestPasswordDialog : public QObject
{
    Q_OBJECT
    QTemporaryDir home;
    QTemporaryDir data;
    QString folder;
    Dialogs dialogs;

  private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(home.isValid() && data.isValid());
        use_home(home);
        dialogs.install();
        folder = data.path();
        const QString locked = QStringLiteral(SF_TEST_DATA_DIR "/encrypted/locked.xlsx");
        QVERIFY(QFile::copy(locked, folder + QStringLiteral("/locked.xlsx")));
        QVERIFY(QDir(folder).mkpath(QStringLiteral("sub")));
        QVERIFY(QFile::copy(locked, folder + QStringLiteral("/sub/locked.xlsx")));
        QVERIFY(QFile::copy(QStringLiteral(SF_TEST_DATA_DIR "/workflow/east.csv"), folder + QStringLiteral("/east.csv")));
    }
    void cleanupTestCase() { Dialogs::uninstall(); }

    // One password for both files: both join the file list, and their sheet the sheet list.
    void the_right_password_opens_them()
    {
        MainWindow w({}, {}, QStringLiteral("en"));
        QVERIFY(w.import_paths({folder}));
        QTRY_VERIFY_WITH_TIMEOUT(w.password_dialog, WAIT_MS);
        PasswordDialog *dialog = w.password_dialog;
        const QString sub_key = QStringLiteral("sub") + QDir::separator() + QStringLiteral("locked.xlsx");
        QCOMPARE(dialog->keys, (QStringList{QStringLiteral("locked.xlsx"), sub_key}));
        QVERIFY(dialog->isVisible());
        QVERIFY(unreadable(w, QStringLiteral("locked.xlsx")) && unreadable(w, sub_key));
        QCOMPARE(w.label_file->text(), QStringLiteral("2 corrupt file(s);\n1 good files."));

        QVERIFY(!dialog->btn_open->isEnabled()); // nothing typed yet
        dialog->checkbox_same_password->setChecked(true);
        QVERIFY(!dialog->password_edits[1]->isEnabled());
        dialog->password_edits[0]->setText(PASSWORD);
        QLineEdit *edit = dialog->password_edits[0];
        dialog->btn_open->click();
        QCOMPARE(edit->text(), QString()); // wiped as soon as the reads have their copies

        QTRY_COMPARE_WITH_TIMEOUT(w.label_file->text(), QStringLiteral("Total 3 good files"), WAIT_MS);
        QVERIFY(w.app_contents->isEnabled());
        QVERIFY(!w.password_dialog);
        QVERIFY(!unreadable(w, QStringLiteral("locked.xlsx")) && !unreadable(w, sub_key));
        QCOMPARE(item_mark(file_item(w, sub_key)), ItemMark::Empty);
        // In load order (the folder's files, then the subfolder's).
        QCOMPARE(w.state->dataset_all->keys(),
                 (QStringList{QStringLiteral("east.csv"), QStringLiteral("locked.xlsx"), sub_key}));
        QCOMPARE(w.state->dataset_all->find(sub_key)->keys(), QStringList{QStringLiteral("Harbour")});
        QVERIFY(w.statusbar->currentMessage().startsWith(QStringLiteral("Opened 2 of 2")));

        file_item(w, sub_key)->setSelected(true);
        QTRY_COMPARE(w.selection_lists->listwidget_sheet->count(), 1);
        QCOMPARE(w.selection_lists->listwidget_sheet->item(0)->text(), QStringLiteral("Harbour"));

        // The activity log has the load's errors, but no password is in it or in any file.
        QVERIFY(activity_log_path(CONF().APP_FOLDER).startsWith(home.path()));
        QVERIFY(log_entries() > 0);
        QCOMPARE(files_holding(home.path(), PASSWORD), QStringList());
    }

    // A wrong password is asked for again, with its reason; Skip leaves the file unreadable.
    void a_wrong_password_then_skip()
    {
        MainWindow w({}, {}, QStringLiteral("en"));
        QVERIFY(w.import_paths({folder}));
        QTRY_VERIFY_WITH_TIMEOUT(w.password_dialog, WAIT_MS);
        QPointer<PasswordDialog> first = w.password_dialog;
        first->password_edits[0]->setText(WRONG); // the second file gets none: not read again
        first->btn_open->click();

        QTRY_VERIFY_WITH_TIMEOUT(w.password_dialog && w.password_dialog != first, WAIT_MS);
        PasswordDialog *again = w.password_dialog;
        QCOMPARE(again->keys, QStringList{QStringLiteral("locked.xlsx")});
        QVERIFY(again->checkbox_same_password->isHidden());
        bool reason_shown = false;
        for (const QLabel *label : again->findChildren<QLabel *>())
            reason_shown = reason_shown || label->text() == QStringLiteral("Wrong password");
        QVERIFY(reason_shown);
        QCOMPARE(file_item(w, QStringLiteral("locked.xlsx"))->toolTip(), QStringLiteral("locked.xlsx: wrong password"));

        again->btn_skip->click();
        QTRY_VERIFY(!w.password_dialog);
        QVERIFY(w.app_contents->isEnabled());
        QVERIFY(unreadable(w, QStringLiteral("locked.xlsx")));
        QVERIFY(unreadable(w, QStringLiteral("sub") + QDir::separator() + QStringLiteral("locked.xlsx")));
        QCOMPARE(w.label_file->text(), QStringLiteral("2 corrupt file(s);\n1 good files."));
        QCOMPARE(w.state->dataset_all->keys(), QStringList{QStringLiteral("east.csv")});
        QCOMPARE(files_holding(home.path(), WRONG), QStringList());
    }
};

QTEST_MAIN(TestPasswordDialog)
#include "test_password_dialog.moc"
