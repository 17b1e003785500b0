// The main window: its form and placeholders, the settings writer and the Language menu.
#include "client/app_settings.h"
#include "client/config.h"
#include "gui/widgets/activity_log.h"
#include "gui/widgets/custom_widgets.h"
#include "gui/widgets/dialogs_seam.h"
#include "gui/widgets/gui_utility.h"
#include "gui/workflow/header_band_panel.h"
#include "gui/workflow/main_window.h"
#include "gui/workflow/start_up.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTranslator>
#include <QVBoxLayout>
#include <QtTest>

#include <cmath>

using namespace sheetfold;

namespace
{
// A copy of what a message box held, taken by the hook in initTestCase while the box still exists.
// The tests compare these values after the menu action has returned, so nothing here reads the box
// itself; parent is kept only to be compared with the window's address.
struct ShownBox
{
    QString text;
    QString informative;
    QStringList buttons; // "text/role"
    QString default_button;
    // Starts as true, so a check for a non-modal box passes only on a value the hook really
    // stored.
    bool modal = true;
    QObject *parent = nullptr;
};

// Returns the marker "<missing>" when the file can't be opened, which keeps a missing file apart
// from an empty one and shows up readably in a failed comparison.
QByteArray read_all(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Makes the parent folder first, because init removes the application folder before each test. The
// QVERIFY here leaves only this helper: a failure marks the test as failed, but the calling test
// goes on. The bytes are on disk once f is destroyed at the end.
void write_file(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Builds the expected side of the menu comparisons; the items are read as UTF-8.
QStringList texts(std::initializer_list<const char *> items)
{
    QStringList out;
    for (const char *item : items)
        out << QString::fromUtf8(item);
    return out;
}

// Lists a menu's entries by object name, separators as "-".
QStringList entries(const QMenu *menu)
{
    QStringList out;
    for (const QAction *a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("-") : a->objectName());
    return out;
}
} // namespace

// Checks a real MainWindow against a temporary home folder. initTestCase redirects HOME and sets
// the message box hook once; init then empties the record of boxes and the application folder
// before each test, so the tests don't depend on one another's files. Each test builds its own
// window, after it has prepared the settings file that window is meant to find.
class TestMainWindow : public QObject
{
    Q_OBJECT
    QTemporaryDir home;
    // Filled by the message box hook, one entry per box, and emptied by init. Its size tells a
    // test whether an action showed anything at all.
    QList<ShownBox> shown;
    // Derived from the application folder, so it can only be set after HOME has been redirected in
    // initTestCase.
    QString settings_path;

  private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        qputenv("HOME", QFile::encodeName(home.path())); // before the configuration is first made
        init_resources();
        // init deletes this folder recursively, so it has to lie inside the temporary home. A
        // failure here ends initTestCase, and Qt Test then runs none of the tests.
        QCOMPARE(CONF().APP_FOLDER, QDir(home.path()).filePath(QStringLiteral(".sheetfold")));
        settings_path = settings_file_path(CONF().APP_FOLDER);
        // Stands in for the user: it records the box and answers Ok at once, so no test waits for
        // a click. language_message_is_not_modal takes the hook away for its duration to get the
        // real box.
        DialogSeam::message_box = [this](QMessageBox &box) -> std::optional<int> {
            ShownBox s;
            s.text = box.text();
            s.informative = box.informativeText();
            // The role is stored as its number; an accepting OK button gives "OK/0", since
            // AcceptRole is 0.
            for (QAbstractButton *b : box.buttons())
                s.buttons << b->text() + QLatin1Char('/') + QString::number(box.buttonRole(b));
            // A box without a default button gives an empty text instead of a null dereference.
            s.default_button = box.defaultButton() ? box.defaultButton()->text() : QString();
            s.modal = box.isModal();
            s.parent = box.parent();
            shown << s;
            return QMessageBox::Ok;
        };
    }

    // The hook captures this object, so it is dropped before the object goes out of use.
    void cleanupTestCase() { DialogSeam::message_box = nullptr; }

    // Qt Test calls this before each test function, so a test starts with no recorded box, no
    // settings file and no activity log.
    void init()
    {
        shown.clear();
        QDir(CONF().APP_FOLDER).removeRecursively();
        // settings_writer_without_a_folder leaves a plain file at the folder's path.
        // removeRecursively handles only a directory, so the file needs its own removal.
        QFile::remove(CONF().APP_FOLDER);
    }

    // Checks the window as built, without showing it. The placeholders are walked by a table, and
    // the other checks read the state the constructor leaves behind.
    void form_and_placeholders()
    {
        MainWindow w({}, {}, QStringLiteral("en"));
        QCOMPARE(w.objectName(), QStringLiteral("MainWindow"));
        QCOMPARE(w.windowTitle(), QStringLiteral("Sheetfold"));
        QVERIFY(!w.windowIcon().isNull());
        QCOMPARE(w.size(), QSize(1010, 750));
        QCOMPARE(w.centralWidget(), w.centralwidget);
        QCOMPARE(w.content_scrollarea->widget(), w.app_contents);
        QVERIFY(w.content_scrollarea->widgetResizable());
        QCOMPARE(w.statusBar(), w.statusbar);
        QCOMPARE(w.menuBar(), w.menubar);

        // One expected placeholder and the control placed in it. The class is matched with
        // inherits, so a subclass passes too, and a null text means the text isn't checked.
        struct Placed
        {
            const char *placeholder;
            const char *control;
            const char *cls;
            const char *text;
        };
        const Placed placed[] = {
            {"btn_open_file_widget", "btn_open_file", "QPushButton", "Import Data"},
            {"progbar_file_widget", "progbar_file", "QProgressBar", nullptr},
            {"lineedit_file_widget", "lineedit_file", "QLineEdit", nullptr},
            {"listwidget_file_widget", "listwidget_file", "QListWidget", nullptr},
            {"lineedit_sheet_widget", "lineedit_sheet", "QLineEdit", nullptr},
            {"listwidget_sheet_widget", "listwidget_sheet", "QListWidget", nullptr},
            {"spinbox_header_start_widget", "spinbox_header_start", "sheetfold::ReverseSpinBox", nullptr},
            {"spinbox_header_end_widget", "spinbox_header_end", "sheetfold::ReverseSpinBox", nullptr},
            {"lineedit_common_word_widget", "lineedit_common_word", "QLineEdit", nullptr},
            {"tableview_header_widget", "tableview_header", "QTableView", nullptr},
            {"combobox_file_selection_widget", "combobox_file_selection", "QComboBox", nullptr},
            {"combobox_sheet_selection_widget", "combobox_sheet_selection", "QComboBox", nullptr},
            {"btn_render_widget", "btn_render", "QPushButton", "Render Columns"},
            {"progbar_render_widget", "progbar_render", "QProgressBar", nullptr},
            {"lineedit_shared_columns_widget", "lineedit_shared_columns", "QLineEdit", nullptr},
            {"listwidget_shared_columns_widget", "listwidget_shared_columns", "QListWidget", nullptr},
            {"lineedit_other_columns_widget", "lineedit_other_columns", "QLineEdit", nullptr},
            {"listwidget_other_columns_widget", "listwidget_other_columns", "QListWidget", nullptr},
            {"btn_mapping_tool_widget", "btn_mapping_tool", "QPushButton", "Mapping Tool"},
            {"btn_chatgpt_widget", "btn_chatgpt", "QPushButton", "ChatGPT Mapping"},
            {"combobox_miss_widget", "combobox_miss", "QComboBox", nullptr},
            {"btn_append_widget", "btn_append", "QPushButton", "Start"},
            {"btn_open_result_file_widget", "btn_open_result_file", "QPushButton", "Open"},
            {"progbar_append_widget", "progbar_append", "QProgressBar", nullptr},
            {"btn_reset_widget", "btn_reset", "QPushButton", "Reset"},
        };
        for (const Placed &p : placed)
        {
            // The names are tied together: for "btn_render_widget" the layout is
            // "btn_render_widget_layout" and the control inside is "btn_render".
            const QString placeholder = QLatin1StringView(p.placeholder);
            auto *holder = w.app_contents->findChild<QWidget *>(placeholder);
            QVERIFY2(holder, p.placeholder);
            // findChild searches the whole subtree, so the parentWidget check is what proves that
            // this layout is the holder's own and not one nested deeper.
            auto *layout = holder->findChild<QVBoxLayout *>(placeholder + QStringLiteral("_layout"));
            QVERIFY2(layout && layout->parentWidget() == holder, p.placeholder);
            // A default QMargins is zero on each side, so the control fills its placeholder to the
            // edges.
            QCOMPARE(layout->contentsMargins(), QMargins());
            // Exactly one item also makes itemAt(0) below valid to dereference.
            QCOMPARE(layout->count(), 1);
            // widget() gives null for a spacer or a nested layout, hence the null test that
            // follows.
            QWidget *control = layout->itemAt(0)->widget();
            QVERIFY2(control && control->inherits(p.cls), p.control);
            QCOMPARE(control->objectName(), QLatin1StringView(p.control));
            QCOMPARE(control->parentWidget(), holder);
            // The rows with a text are all QPushButton rows and the class has been checked above,
            // so the cast can't give null.
            if (p.text)
                QCOMPARE(qobject_cast<QPushButton *>(control)->text(), QLatin1StringView(p.text));
        }

        // Import menu of the first button.
        QVERIFY(w.btn_open_file->menu());
        // The size is checked before the entries are indexed, because a failed comparison returns
        // from the test.
        const QList<QAction *> import = w.btn_open_file->menu()->actions();
        QCOMPARE(import.size(), 2);
        QCOMPARE(import[0]->text(), QStringLiteral("Open File Folder"));
        QCOMPARE(import[1]->text(), QStringLiteral("Open Files"));
        QVERIFY(!import[0]->icon().isNull() && !import[1]->icon().isNull());

        // Starting state of the controls.
        QVERIFY(w.btn_open_file->isEnabled() && w.btn_render->isEnabled() && w.btn_append->isEnabled() &&
                w.btn_reset->isEnabled());
        // These three depend on a result that doesn't exist yet; their tooltips, checked below,
        // tell the user what has to happen first.
        QVERIFY(!w.btn_open_result_file->isEnabled() && !w.btn_mapping_tool->isEnabled() &&
                !w.btn_chatgpt->isEnabled());
        // Nothing has run yet.
        QCOMPARE(w.progbar_file->value(), 0);
        // A QProgressBar that was never given a value reports -1, so 0 means the value was set
        // while the window was built.
        QCOMPARE(w.progbar_render->value(), 0);
        QCOMPARE(w.progbar_append->value(), 0);
        QCOMPARE(w.btn_mapping_tool->toolTip(), QStringLiteral("Available after Render Columns."));
        QCOMPARE(w.btn_chatgpt->toolTip(), QStringLiteral("Available after Render Columns."));
        QCOMPARE(w.btn_open_result_file->toolTip(), QStringLiteral("Available once the output file is saved."));
        QVERIFY(!w.progbar_file->isTextVisible() && w.progbar_append->isTextVisible());
        // isHidden is used because the window isn't shown: isVisible would be false for each
        // widget here and prove nothing.
        QVERIFY(w.label_miss->isHidden() && w.header_panel->combobox_miss->isHidden());
        QVERIFY(w.label_output->text().isEmpty() && w.label_output->wordWrap());
        QCOMPARE(w.label_shared_columns->text(), QStringLiteral("Shared Columns"));
        QCOMPARE(w.label_miss->text(), QStringLiteral("Missing common word"));
        QVERIFY(w.label_file->text().isEmpty() && w.label_render_summary->text().isEmpty());

        // Menus, their entries in order, and the language actions' run-time texts.
        QList<QMenu *> menus;
        // An action without a submenu adds a null pointer, which makes the comparison with the
        // three menus fail.
        for (QAction *a : w.menubar->actions())
            menus << a->menu();
        QCOMPARE(menus, (QList<QMenu *>{w.menuOptions, w.menuLanguage, w.menuHelp}));
        QCOMPARE(w.menuOptions->title(), QStringLiteral("Options"));
        // The entries are compared by object name, which doesn't change with the display language,
        // and the separators are part of the expected order.
        QCOMPARE(entries(w.menuOptions), texts({"actionAccount_Settings", "-", "action_open_recipe", "action_save_recipe",
                                                "-", "actionLog_Out"}));
        QCOMPARE(entries(w.menuLanguage), texts({"actionEnglish", "-", "actionChinese", "-", "actionJapanese"}));
        QCOMPARE(entries(w.menuHelp), texts({"actionGetting_Started_Guide", "-", "actionNeed_Help", "-",
                                             "actionRelease_Notes", "-", "actionActivity_Log"}));
        QCOMPARE(w.actionEnglish->text(), QStringLiteral("English"));
        QCOMPARE(w.actionChinese->text(), QStringLiteral("中文"));
        QCOMPARE(w.actionJapanese->text(), QStringLiteral("日本語"));
        // Japanese is in the menu's list of actions but hidden. An action's visibility is its own
        // property, so it can be read without showing the window.
        QVERIFY(!w.actionJapanese->isVisible() && w.actionEnglish->isVisible());
        for (QAction *a :
             {w.actionAccount_Settings, w.actionLog_Out, w.actionEnglish, w.actionChinese, w.actionJapanese,
              w.actionGetting_Started_Guide, w.actionNeed_Help, w.actionRelease_Notes, w.actionActivity_Log})
            QVERIFY2(!a->icon().isNull(), qPrintable(a->objectName()));
    }

    // Tab moves along the bands, left to right, whichever panel placed the control.
    void tab_order()
    {
        MainWindow w({}, {}, QStringLiteral("en"));
        // Also serves as the filter for the walk below: a widget whose name isn't listed here is
        // passed over.
        const QStringList expected{QStringLiteral("btn_open_file"),
                                   QStringLiteral("lineedit_file"),
                                   QStringLiteral("listwidget_file"),
                                   QStringLiteral("lineedit_sheet"),
                                   QStringLiteral("listwidget_sheet"),
                                   QStringLiteral("spinbox_header_start"),
                                   QStringLiteral("spinbox_header_end"),
                                   QStringLiteral("lineedit_common_word"),
                                   QStringLiteral("tableview_header"),
                                   QStringLiteral("combobox_file_selection"),
                                   QStringLiteral("combobox_sheet_selection"),
                                   QStringLiteral("btn_render"),
                                   QStringLiteral("lineedit_shared_columns"),
                                   QStringLiteral("listwidget_shared_columns"),
                                   QStringLiteral("lineedit_other_columns"),
                                   QStringLiteral("listwidget_other_columns"),
                                   QStringLiteral("btn_mapping_tool"),
                                   QStringLiteral("btn_chatgpt"),
                                   QStringLiteral("combobox_miss"),
                                   QStringLiteral("btn_append"),
                                   QStringLiteral("btn_open_result_file"),
                                   QStringLiteral("btn_reset")};
        QStringList seen;
        // The focus chain is a ring that also holds containers, labels and inner parts of the
        // controls. The walk starts at the first control, keeps the listed names in the order met
        // and stops once it has as many as expected.
        for (QWidget *next = w.btn_open_file; seen.size() < expected.size(); next = next->nextInFocusChain())
        {
            if (expected.contains(next->objectName()) && !seen.contains(next->objectName()))
                seen << next->objectName();
            // Ends the walk after one full round. Without it a control missing from the chain
            // would keep seen too short and the loop would never end.
            if (next->nextInFocusChain() == w.btn_open_file)
                break;
        }
        QCOMPARE(seen, expected);
    }

    // Checks how the bands share out the space at three window sizes: as opened, much higher, and
    // too small. The window has to be shown, since the frames get their real sizes from an active
    // layout.
    void band_geometry()
    {
        MainWindow w({}, {}, QStringLiteral("en"));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QList<QFrame *> side = {w.frame_5,  w.frame_10, w.frame_11, w.frame_13,
                                      w.frame_16, w.frame_21, w.frame_22, w.frame_24};
        // Run again after each resize, because the side frames must stay 139 pixels wide while
        // frame_6 and frame_9 take at least 300. A failed check leaves only the lambda, but still
        // marks the test as failed.
        const auto check_sides = [&] {
            for (QFrame *f : side)
                QVERIFY2(f->width() == 139, qPrintable(f->objectName()));
            QVERIFY(w.frame_6->width() >= 300 && w.frame_9->width() >= 300);
        };
        check_sides();

        // Extra height goes to the upper bands; the output band keeps its height.
        const int output_height = w.frame_4->height();
        // Both heights are read before the resize; they are the baseline for what may grow and
        // what may not.
        const int files_height = w.frame_1->height();
        w.resize(1010, 1300);
        // The layout follows the resize through the event loop, so the growth is polled for. Once
        // it is seen, the output band can be compared directly.
        QTRY_VERIFY(w.frame_1->height() > files_height);
        QCOMPARE(w.frame_4->height(), output_height);
        check_sides();

        // Too small a window keeps the bands' minimum sizes and scrolls.
        w.resize(500, 300);
        // A maximum above 0 means the content is larger than the viewport, so it scrolls instead
        // of being squeezed.
        QTRY_VERIFY(w.content_scrollarea->verticalScrollBar()->maximum() > 0);
        QVERIFY(w.content_scrollarea->horizontalScrollBar()->maximum() > 0);
        // The window is only 300 pixels high here, so this height can hold only if the frame
        // refuses to shrink.
        QVERIFY(w.frame_5->height() >= 172);
        check_sides();
    }

    // The placeholder texts of the search boxes and of the common word read against their
    // field at a contrast of at least 4.5:1 under the application's palette.
    void placeholder_contrast()
    {
        // The palette belongs to the whole application, so it is saved here and put back at the
        // end for the tests that follow.
        const QPalette old = QApplication::palette();
        // Set before the window is made, so the fields are built under this palette.
        QApplication::setPalette(dark_palette());
        MainWindow w({}, {}, QStringLiteral("en"));
        // Relative luminance: each channel is turned from sRGB into linear light and weighted. The
        // weights add up to 1, so black gives 0 and white gives 1.
        const auto luminance = [](const QColor &c) {
            const auto channel = [](double v) {
                return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
            };
            return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
        };
        // Counts the fields really measured, so the test can't pass by finding none.
        int checked = 0;
        for (QLineEdit *field : w.app_contents->findChildren<QLineEdit *>())
        {
            if (field->placeholderText().isEmpty())
                continue;
            const double text = luminance(field->palette().color(QPalette::PlaceholderText));
            const double base = luminance(field->palette().color(QPalette::Base));
            // Taking the larger value on top makes the ratio the same for light on dark and dark
            // on light. White on black gives 1.05 / 0.05 = 21, and equal colours give 1.
            const double ratio = (std::max(text, base) + 0.05) / (std::min(text, base) + 0.05);
            QVERIFY2(ratio >= 4.5, qPrintable(field->objectName() + QStringLiteral(": ") + QString::number(ratio)));
            ++checked;
        }
        QVERIFY(checked >= 5); // the common word and the four search boxes at least
        QApplication::setPalette(old);
    }

    // On a 1366 x 768 screen (a task bar leaves 728 rows) the window fits and Start is reached by
    // scrolling the content area; the size and place are remembered for the next start.
    void window_fits_and_is_remembered()
    {
        {
            // The inner block closes and destroys this window before the second one is built, so
            // the second can learn the geometry only from what was saved.
            MainWindow w({}, {}, QStringLiteral("en"));
            const QRect screen(0, 0, 1366, 728);
            // The screen is passed in as a rectangle, so the result doesn't depend on the screen
            // the test runs on.
            w.fit_to_screen(screen);
            // The height is cut to 728 - 40 = 688, which uses up the rows exactly. The width of
            // 1010 already fits into 1366 and stays as it is.
            QVERIFY(w.height() + 40 <= screen.height() && w.width() <= screen.width());
            QCOMPARE(w.size(), QSize(1010, 688));
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            // Sets the fitted size once more after showing, so the scrolling checks below hold for
            // a height of 688.
            w.resize(1010, 688);
            w.content_scrollarea->ensureWidgetVisible(w.btn_append);
            // A widget scrolled out of the viewport has an empty visible region. Scrolling takes
            // effect through the event loop, hence the polling.
            QTRY_VERIFY(!w.btn_append->visibleRegion().isEmpty());
            // Reset must be in view at the same scroll position, with no further scrolling.
            QVERIFY(!w.btn_reset->visibleRegion().isEmpty());

            w.setGeometry(40, 30, 700, 500); // within the offscreen screen (800 x 600)
            QTRY_COMPARE(w.geometry(), QRect(40, 30, 700, 500));
            w.close();
        }
        // Read once the first window is closed and gone; the second window relies on this member.
        QVERIFY(read_all(settings_path).contains("\"main_window_geometry\""));
        MainWindow again({}, {}, QStringLiteral("en"));
        // The saved size is already in force before the window is shown.
        QCOMPARE(again.size(), QSize(700, 500));
        again.show();
        QVERIFY(QTest::qWaitForWindowExposed(&again));
        QCOMPARE(again.geometry(), QRect(40, 30, 700, 500)); // not fitted anew
    }

    // Disabling a widget disables its children too. The menu bar and the status bar lie outside
    // app_contents, so they must keep working while the content is locked.
    void menus_stay_usable_while_the_content_is_disabled()
    {
        MainWindow w({}, {}, QStringLiteral("en"));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.app_contents->setEnabled(false);
        QVERIFY(!w.btn_open_file->isEnabled());
        QVERIFY(w.menubar->isEnabled() && w.statusbar->isEnabled());
        for (QMenu *m : {w.menuOptions, w.menuLanguage, w.menuHelp})
        {
            QVERIFY(m->isEnabled());
            // Separators and hidden entries, such as Japanese, are let through; each other entry
            // must be usable.
            for (QAction *a : m->actions())
                QVERIFY2(a->isSeparator() || !a->isVisible() || a->isEnabled(), qPrintable(a->objectName()));
        }
        // init removed the application folder, so there is no log to open and the action answers
        // in the status bar.
        w.actionActivity_Log->trigger();
        QCOMPARE(w.statusbar->currentMessage(), QStringLiteral("There is no activity log yet"));
    }

    // Writing one setting must keep the other members. The file is written anew with sorted keys,
    // an indent of four spaces, non-ASCII text unescaped and no final line break.
    void settings_writer_keeps_other_members()
    {
        write_file(settings_path, QByteArrayLiteral("{\"zeta\": \"über 中文\", \"alpha\": [1, 2]}\n"));
        MainWindow w({}, {}, QStringLiteral("en"));
        QVERIFY(w.on_save_app_settings(QStringLiteral("display_lang"), QStringLiteral("zh")));
        // Compared byte for byte: "zeta" stood first in the input and comes last here, with
        // "display_lang" sorted in between.
        QCOMPARE(read_all(settings_path), QByteArrayLiteral("{\n    \"alpha\": [\n        1,\n        2\n    ],\n"
                                                            "    \"display_lang\": \"zh\",\n"
                                                            "    \"zeta\": \"über 中文\"\n}"));
        // Saving the same key again replaces its value. The comma in the expected text is there
        // because "zeta" still follows.
        QVERIFY(w.on_save_app_settings(QStringLiteral("display_lang"), QStringLiteral("en")));
        QVERIFY(read_all(settings_path).contains("\"display_lang\": \"en\",\n"));
        // A successful save leaves no trace in the activity log.
        QVERIFY(!QFile::exists(activity_log_path(CONF().APP_FOLDER)));
    }

    // The file is valid JSON but not an object, so there is no place for a named member. The
    // writer returns false and leaves the bytes alone instead of replacing the user's file.
    void settings_writer_refuses_an_array_file()
    {
        const QByteArray array = QByteArrayLiteral("[\"display_lang\", \"en\"]");
        write_file(settings_path, array);
        MainWindow w({}, {}, QStringLiteral("en"));
        QVERIFY(!w.on_save_app_settings(QStringLiteral("display_lang"), QStringLiteral("zh")));
        QCOMPARE(read_all(settings_path), array);
        const QByteArray log = read_all(activity_log_path(CONF().APP_FOLDER));
        // The entry names the file concerned, and the closing tag at the end shows that it was
        // written out completely.
        QVERIFY2(log.contains("settings.json") && log.endsWith("\n</div>"), log.constData());

        // The Language menu then shows nothing: the failure is in the log only.
        w.actionChinese->trigger();
        // The message about a restart comes only after a successful save, so a refused one must
        // not announce a change.
        QVERIFY(shown.isEmpty());
        QCOMPARE(read_all(settings_path), array);
    }

    // A plain file takes the place of the application folder, so the settings file can't be
    // created in it. The writer must return false and must not remove the obstacle.
    void settings_writer_without_a_folder()
    {
        write_file(CONF().APP_FOLDER, "a file where the folder should be");
        MainWindow w({}, {}, QStringLiteral("en"));
        QVERIFY(!w.on_save_app_settings(QStringLiteral("display_lang"), QStringLiteral("zh")));
        QCOMPARE(read_all(CONF().APP_FOLDER), QByteArray("a file where the folder should be"));
    }

    // Follows the three cases of the menu handler: another language, the language in effect, and a
    // language that is already saved but not in effect.
    void language_menu_in_an_english_run()
    {
        MainWindow w({}, {}, QStringLiteral("en"));
        w.actionChinese->trigger();
        // init left no settings file, so the file is created with this single member.
        QCOMPARE(read_all(settings_path), QByteArrayLiteral("{\n    \"display_lang\": \"zh\"\n}"));
        // Checked before shown[0] is read, since indexing an empty list would stop the program.
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].text, QStringLiteral("Display Language has been changed to 中文"));
        QCOMPARE(shown[0].informative, QStringLiteral("Restart application to take effect!"));
        QCOMPARE(shown[0].buttons, QStringList{QStringLiteral("OK/%1").arg(int(QMessageBox::AcceptRole))});
        QCOMPARE(shown[0].default_button, QStringLiteral("OK"));
        QVERIFY(!shown[0].modal);
        QCOMPARE(shown[0].parent, &w);

        // English is the language in effect: nothing is written or shown, "zh" stays saved.
        QFile::remove(settings_path);
        write_file(settings_path, QByteArrayLiteral("{\n    \"display_lang\": \"zh\"\n}"));
        // The same bytes written again would pass the content check; the time of the last change
        // is compared to notice that as well.
        const QDateTime written = QFileInfo(settings_path).lastModified();
        // The choice is compared with the language the window runs in, "en", and not with the
        // saved "zh"; otherwise this would save and show a box.
        w.actionEnglish->trigger();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(read_all(settings_path), QByteArrayLiteral("{\n    \"display_lang\": \"zh\"\n}"));
        QCOMPARE(QFileInfo(settings_path).lastModified(), written);

        // Choosing Chinese again saves and tells again.
        w.actionChinese->trigger();
        // "zh" is already in the file, but it still differs from the running language, so the box
        // appears a second time.
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown[1].text, shown[0].text);
    }

    // The same menu with the Chinese catalogue loaded: the window's texts are translated, while
    // the language names stay as they are.
    void language_menu_in_a_chinese_run()
    {
        QTranslator translator;
        QVERIFY(load_catalogue(translator, QStringLiteral("zh")));
        // Installed before the window is made, because its texts are looked up while it is being
        // built.
        QCoreApplication::installTranslator(&translator);
        // Runs even when a failed check returns early. Locals are destroyed in reverse order, so
        // the window goes first, then the translator is removed, and only then is it destroyed.
        const auto cleanup = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });

        MainWindow w({}, {}, QStringLiteral("zh"));
        // The handler tells languages apart by these texts, so they are the same in every language.
        QCOMPARE(w.actionEnglish->text(), QStringLiteral("English"));
        QCOMPARE(w.actionChinese->text(), QStringLiteral("中文"));
        QCOMPARE(w.menuLanguage->title(), QStringLiteral("语言"));
        QCOMPARE(w.btn_open_file->text(), QStringLiteral("导入数据"));

        w.actionChinese->trigger(); // the language in effect
        // Choosing the running language does nothing, and since init removed the settings file,
        // its absence below proves that nothing was saved.
        QVERIFY(shown.isEmpty());
        QVERIFY(!QFile::exists(settings_path));

        w.actionEnglish->trigger();
        QCOMPARE(shown.size(), 1);
        // The sentence is translated, but the language name is inserted as the menu shows it.
        QCOMPARE(shown[0].text, QStringLiteral("程序显示语言已更改为English"));
        QCOMPARE(shown[0].informative, QStringLiteral("需重启程序生效！"));
        QCOMPARE(shown[0].default_button, QStringLiteral("好的"));
        QCOMPARE(read_all(settings_path), QByteArrayLiteral("{\n    \"display_lang\": \"en\"\n}"));

        w.actionJapanese->trigger(); // hidden, but still handled by its text
        QCOMPARE(shown.size(), 2);
        QCOMPARE(read_all(settings_path), QByteArrayLiteral("{\n    \"display_lang\": \"ja\"\n}"));
    }

    // Uses the real box instead of the hook, to check that the main window stays usable while the
    // message is open.
    void language_message_is_not_modal()
    {
        // Takes the hook off and keeps it for the guard below, which puts it back even after a
        // failed check, as the hook is shared by the whole program.
        const auto hook = std::exchange(DialogSeam::message_box, nullptr);
        const auto restore = qScopeGuard([&] { DialogSeam::message_box = hook; });
        MainWindow w({}, {}, QStringLiteral("en"));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.actionChinese->trigger();
        // The box is a child of the window, so it can be found without any pointer from the
        // handler.
        QMessageBox *box = w.findChild<QMessageBox *>();
        QVERIFY(box);
        QTRY_VERIFY(box->isVisible());
        // No active modal widget means the box doesn't block input to the main window.
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        QVERIFY(w.btn_open_file->isEnabled());
        box->close(); // deletes itself
        // The box is deleted through the event loop after closing, so its disappearance is polled
        // for.
        QTRY_VERIFY(!w.findChild<QMessageBox *>());
    }
};

// Creates the QApplication before the test object, as widgets need it. The moc include below is
// required because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
