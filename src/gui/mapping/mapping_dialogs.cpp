/*
 * Builds the small windows for renaming or pegging a column, toggling tables and looking at an
 * original name or a raw sheet. A column name is one string with its levels separated by '|':
 * set_data splits it into one line edit per level, and on_apply joins the texts again for the
 * submitted signal. The rename and peg windows need set_data before use, since it creates those
 * fields. ToggleTablesWindow reports each change at once and sends the opening state again unless
 * the user accepts. The raw sheet window only displays, through a model that is replaced with each
 * set_data.
 */
#include "gui/mapping/mapping_dialogs.h"

#include "core/engine/mapping_operations.h"
#include "gui/widgets/gui_utility.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace sheetfold
{

namespace
{
QIcon svg_icon(const char *name)
{
    return QIcon(set_svg_icon(QString::fromLatin1(name)));
}

// Does nothing on macOS, so callers need no platform check of their own.
void set_app_icon(QWidget *window)
{
#if !defined(Q_OS_MACOS)
    window->setWindowIcon(svg_icon("icon.svg"));
#else
    Q_UNUSED(window);
#endif
}

QString level_title(int levels)
{
    return fill_placeholders(QCoreApplication::translate("main", "Column Level - {0}"), {QString::number(levels)});
}

QStringList field_texts(const QList<QLineEdit *> &fields)
{
    QStringList out;
    for (const QLineEdit *e : fields)
        out << e->text();
    return out;
}

// Deleting a line edit also takes it out of its parent and layout. The list is cleared at once, so
// that no dangling pointers remain for fields_filled or field_texts to read.
void remove_fields(QList<QLineEdit *> &fields)
{
    for (QLineEdit *e : fields)
        delete e;
    fields.clear();
}
} // namespace

// The order of show and move differs by case, because a position that depends on the window's size
// can be worked out only once that size is settled.
void show_placed(QWidget *window, Placement placement)
{
    switch (placement)
    {
    case Placement::Default:
        window->show();
        break;
    case Placement::CentredOnCursor:
        // Shown first, so that width and height are the final ones when half of each is subtracted
        // from the cursor position.
        window->show();
        window->move(QCursor::pos() - QPoint(window->width() / 2, window->height() / 2));
        break;
    case Placement::AtCursorCorner:
        // Needs no size, as the top left corner goes to the cursor; moving before showing avoids a
        // visible jump.
        window->move(QCursor::pos());
        window->show();
        break;
    case Placement::CentredOnParent: {
        const QWidget *parent = window->parentWidget() ? window->parentWidget()->window() : nullptr;
        // Gives the window the size its contents ask for before it is measured. With the parent's
        // centre at (600, 400) and a frame of 300 by 200, the window moves to (450, 300). Without
        // a parent it is only shown.
        window->adjustSize();
        if (parent)
        {
            const QRect frame = window->frameGeometry();
            window->move(parent->frameGeometry().center() - QPoint(frame.width() / 2, frame.height() / 2));
        }
        window->show();
        break;
    }
    }
}

// The fields are owned by the parent widget; the returned list only refers to them, and
// remove_fields is what deletes them.
QList<QLineEdit *> add_level_fields(QHBoxLayout *layout, QWidget *parent, int count)
{
    QList<QLineEdit *> out;
    // Keeps the user from typing the level separator: "Net|Gross" in one field would turn into two
    // levels once the fields are joined. The validator limits typing and pasting, not setText.
    static const QRegularExpression no_bar(QStringLiteral("[^|]*"));
    for (int i = 0; i < count; ++i)
    {
        auto *edit = new QLineEdit(parent);
        edit->setValidator(new QRegularExpressionValidator(no_bar, edit));
        layout->addWidget(edit);
        out << edit;
    }
    return out;
}

// A field with only spaces counts as empty, but the text itself is not trimmed for the name. An
// empty list counts as filled, so callers must have created their fields.
bool fields_filled(const QList<QLineEdit *> &fields)
{
    return std::all_of(fields.begin(), fields.end(), [](const QLineEdit *e) { return !e->text().trimmed().isEmpty(); });
}

// ---- rename ----

RenameColumn::RenameColumn(QWidget *parent) : QWidget(parent)
{
    setupUi(this);
    // A dialog of its parent's window with the window system's frame, so it can be moved and
    // is seen as part of the tool.
    setWindowFlags(Qt::Dialog);
    setWindowModality(Qt::ApplicationModal);
    btn_accept_rename->setEnabled(false);
    connect(btn_accept_rename, &QPushButton::clicked, this, &RenameColumn::on_apply);
    connect(btn_cancel_rename, &QPushButton::clicked, this, &QWidget::close);
}

// Can be called again for another column: the old fields are deleted and new ones made.
// "Price|Net" gives two fields and the title level 2; an empty name still gives one field, since
// split returns one empty part.
void RenameColumn::set_data(const QString &name)
{
    const QStringList levels = name.split(QLatin1Char('|'));
    groupBox->setTitle(level_title(static_cast<int>(levels.size())));
    remove_fields(line_edits);
    line_edits = add_level_fields(groupbox_layout, groupBox, static_cast<int>(levels.size()));
    for (qsizetype i = 0; i < levels.size(); ++i)
    {
        line_edits[i]->setText(levels[i]);
        // Connected after setText, so that filling in the current name does not count as an edit.
        connect(line_edits[i], &QLineEdit::textChanged, this, &RenameColumn::on_field_edited);
    }
    // Stays off until something is edited, as the unchanged name is no rename.
    btn_accept_rename->setEnabled(false);
}

void RenameColumn::on_field_edited()
{
    btn_accept_rename->setEnabled(fields_filled(line_edits));
}

void RenameColumn::on_apply()
{
    // Repeats the button's condition, so that no name with an empty level is submitted however
    // this is called.
    if (!fields_filled(line_edits))
        return;
    Q_EMIT submitted(field_texts(line_edits).join(QLatin1Char('|')));
    close();
}

// A plain QWidget does not close on Escape as a QDialog does, so it is done here.
void RenameColumn::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape)
    {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- peg ----

PegPage::PegPage(QWidget *parent) : QWidget(parent)
{
    setupUi(this);
    setWindowFlags(Qt::Dialog);
    setWindowModality(Qt::ApplicationModal);
    connect(combobox_existing_column, &QComboBox::currentIndexChanged, this, &PegPage::on_combobox_changed);
    connect(btn_accept_peg, &QPushButton::clicked, this, &PegPage::on_apply);
    connect(btn_cancel_peg, &QPushButton::clicked, this, &QWidget::close);
}

// Starts with no existing column chosen and the selected name in the fields, so the name can be
// accepted as it is if all its levels are filled.
void PegPage::set_data(const QStringList &mapping_columns, int level, const QString &selected_name)
{
    {
        // Without the blocker, filling the box would select its first entry and call
        // on_combobox_changed, which clears the fields.
        const QSignalBlocker blocker(combobox_existing_column);
        combobox_existing_column->clear();
        combobox_existing_column->addItems(mapping_columns);
        combobox_existing_column->setCurrentIndex(-1);
    }
    // At least one field is made, even for a level of 0 or less.
    level = std::max(level, 1);
    groupBox->setTitle(level_title(level));
    remove_fields(line_edits);
    line_edits = add_level_fields(groupbox_layout, groupBox, level);
    // A name with fewer levels than the fields (only after an import) leaves the rest empty.
    const QStringList levels = selected_name.split(QLatin1Char('|'));
    for (int i = 0; i < level; ++i)
    {
        // value returns an empty string past the end of the list: "Price" with level 2 gives
        // "Price" and an empty field. Levels beyond the number of fields are not shown.
        line_edits[i]->setText(levels.value(i));
        connect(line_edits[i], &QLineEdit::textChanged, this, &PegPage::on_field_edited);
    }
    btn_accept_peg->setEnabled(fields_filled(line_edits));
}

// The box and the fields exclude each other: choosing an entry empties the fields, and editing a
// field resets the box. Index -1 is that reset and must not clear what is being typed.
void PegPage::on_combobox_changed(int index)
{
    if (index < 0)
        return;
    for (QLineEdit *e : line_edits)
    {
        // Without the blocker, clearing a field would call on_field_edited, which would undo the
        // choice just made in the box.
        const QSignalBlocker blocker(e);
        e->clear();
    }
    btn_accept_peg->setEnabled(true);
}

void PegPage::on_field_edited()
{
    {
        // Blocked so that the reset stays silent; the accept button then depends on the fields
        // alone.
        const QSignalBlocker blocker(combobox_existing_column);
        combobox_existing_column->setCurrentIndex(-1);
    }
    btn_accept_peg->setEnabled(fields_filled(line_edits));
}

void PegPage::on_apply()
{
    // A chosen entry comes first, then the fields if all are filled. If neither gives a name,
    // nothing is submitted and the window stays open.
    QString name;
    if (combobox_existing_column->currentIndex() >= 0)
        name = combobox_existing_column->currentText();
    else if (fields_filled(line_edits))
        name = field_texts(line_edits).join(QLatin1Char('|'));
    if (name.isEmpty())
        return;
    Q_EMIT submitted(name);
    close();
}

// ---- Manage Tables ----

ToggleTablesWindow::ToggleTablesWindow(QWidget *parent) : QDialog(parent)
{
    resize(400, 300);
    set_app_icon(this);
    setWindowModality(Qt::ApplicationModal);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    label = new QLabel(QCoreApplication::translate("main", "Toggle the tables for combination"), this);
    label->setStyleSheet(QStringLiteral("background: transparent;"));
    toggle_table_lineedit = new QLineEdit(this);
    toggle_table_lineedit->setObjectName(QStringLiteral("toggle_table_lineedit"));
    toggle_table_lineedit->setClearButtonEnabled(true);
    toggle_table_lineedit->setMaximumWidth(120);
    toggle_table_listwidget = new QListWidget(this);
    toggle_table_listwidget->setObjectName(QStringLiteral("toggle_table_listwidget"));
    // itemEntered is sent only with mouse tracking on, or while a button is held down.
    toggle_table_listwidget->setMouseTracking(true);
    toggle_table_listwidget->setIconSize(QSize(16, 16));
    // A click toggles one table and leaves the others as they are.
    toggle_table_listwidget->setSelectionMode(QAbstractItemView::MultiSelection);
    button_box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);

    auto *top = new QHBoxLayout;
    top->addWidget(label);
    top->addWidget(toggle_table_lineedit);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(toggle_table_listwidget);
    layout->addWidget(button_box);

    connect(button_box, &QDialogButtonBox::accepted, this, &ToggleTablesWindow::accept);
    connect(button_box, &QDialogButtonBox::rejected, this, &ToggleTablesWindow::reject);
    connect(toggle_table_listwidget, &QListWidget::itemSelectionChanged, this,
            &ToggleTablesWindow::on_selection_changed);
    connect(toggle_table_listwidget, &QListWidget::itemEntered, this,
            [this](QListWidgetItem *item) { on_item_hovered(item->text()); });
    connect(toggle_table_lineedit, &QLineEdit::textChanged, this, &ToggleTablesWindow::on_filter_changed);
}

// Keeps two tables: the opening one for cancelling and the working one that follows the ticks.
// List item i stands for table row i, so the list must keep the order of the table.
void ToggleTablesWindow::setData(const DataTable &toggle)
{
    df_toggle_opening = toggle;
    df_toggle_working = toggle;
    // Setting the initial ticks would otherwise send toggle_table_signal for a half-filled list.
    const QSignalBlocker blocker(toggle_table_listwidget);
    toggle_table_listwidget->clear();
    for (qsizetype r = 0; r < toggle.rows(); ++r)
    {
        // The item is created inside the list because setSelected has no effect on an item that
        // belongs to none.
        auto *item = new QListWidgetItem(toggle.row_labels().text(r), toggle_table_listwidget);
        const bool included = is_included(toggle, r);
        item->setSelected(included);
        item->setIcon(svg_icon(included ? "check_square_regular.svg" : "square_regular.svg"));
    }
}

// Rewrites every row from the list, since the signal does not say which item changed. Column 0 of
// the working table holds the tick, and the whole table is sent so that listeners can follow
// before the dialog is accepted.
void ToggleTablesWindow::on_selection_changed()
{
    const QIcon ticked = svg_icon("check_square_regular.svg");
    const QIcon empty = svg_icon("square_regular.svg");
    for (int i = 0; i < toggle_table_listwidget->count() && i < df_toggle_working.rows(); ++i)
    {
        QListWidgetItem *item = toggle_table_listwidget->item(i);
        const bool selected = item->isSelected();
        item->setIcon(selected ? ticked : empty);
        df_toggle_working.set(i, 0, CellValue::boolean(selected));
    }
    Q_EMIT toggle_table_signal(df_toggle_working);
}

// Changes only what is visible. Rows filtered out keep their index and are still read by
// on_selection_changed. An empty filter shows them all, since every text contains the empty
// string.
void ToggleTablesWindow::on_filter_changed(const QString &text)
{
    for (int i = 0; i < toggle_table_listwidget->count(); ++i)
    {
        QListWidgetItem *item = toggle_table_listwidget->item(i);
        item->setHidden(!item->text().contains(text, Qt::CaseInsensitive));
    }
}

void ToggleTablesWindow::on_item_hovered(const QString &label_text)
{
    Q_EMIT hover_item_signal(label_text);
}

// With no table ticked the dialog stays open, so an empty combination cannot be accepted.
void ToggleTablesWindow::accept()
{
    bool any = false;
    for (qsizetype r = 0; r < df_toggle_working.rows() && !any; ++r)
        any = is_included(df_toggle_working, r);
    if (!any)
        return;
    // Must be set before QDialog::accept, which calls done, where the flag decides whether the
    // opening state is sent.
    accepted_by_user = true;
    QDialog::accept();
}

// Accepting, cancelling, Escape and the window's close button all end here, so the clean-up has
// one place. The hover signal with an empty name ends the last hover; without acceptance the
// opening table then overrides the changes already sent.
void ToggleTablesWindow::done(int result)
{
    QDialog::done(result);
    Q_EMIT hover_item_signal(QString());
    if (!accepted_by_user)
        Q_EMIT toggle_table_signal(df_toggle_opening);
}

// ---- origin ----

OriginalColumnName::OriginalColumnName(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(QCoreApplication::translate("main", "Origin"));
    setWindowModality(Qt::ApplicationModal);
    resize(200, 100);
    auto *layout = new QVBoxLayout(this);
    groupbox = new QGroupBox(QCoreApplication::translate("main", "Original Column"), this);
    groupbox->setMinimumHeight(80);
    groupbox_layout = new QHBoxLayout(groupbox);
    layout->addWidget(groupbox);
}

// Puts a vertical line before each level but the first: "Price|Net|EUR" gives three labels and two
// lines.
void OriginalColumnName::set_groupbox(const QString &origin_name)
{
    const QStringList levels = origin_name.split(QLatin1Char('|'));
    for (qsizetype i = 0; i < levels.size(); ++i)
    {
        if (i > 0)
        {
            auto *line = new QFrame(groupbox);
            line->setFrameShape(QFrame::VLine);
            line->setFrameShadow(QFrame::Sunken);
            line->setMaximumHeight(25);
            groupbox_layout->addWidget(line);
        }
        auto *level = new QLabel(levels[i], groupbox);
        level->setFixedHeight(25);
        groupbox_layout->addWidget(level);
    }
}

void OriginalColumnName::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape)
    {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- raw sheet ----

RawSheetModel::RawSheetModel(const DataTable &table, const QString &key, int header_start, int header_end,
                             QObject *parent)
    : QAbstractTableModel(parent), table_(table), key_words_(key.split(QLatin1Char('|'), Qt::SkipEmptyParts)),
      header_start_(header_start), header_end_(header_end), key_icon_(svg_icon("icon_key.svg"))
{
}

int RawSheetModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(table_.rows());
}

int RawSheetModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(table_.cols());
}

// A '|' inside a text cell is shown as '~', because '|' separates levels and key words. The cell
// "Net|Gross" appears as "Net~Gross", and data compares key words with that form.
QString RawSheetModel::shown_text(int row, int col) const
{
    const CellValue &v = table_.at(row, col);
    if (v.kind() == CellValue::Kind::Text)
        return QString(v.text_value()).replace(QLatin1Char('|'), QLatin1Char('~'));
    return v.to_text();
}

QVariant RawSheetModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    switch (role)
    {
    case Qt::DisplayRole:
        return shown_text(index.row(), index.column());
    case Qt::BackgroundRole:
        // Both ends belong to the band: from 2 to 4, rows 2, 3 and 4 are grey.
        if (index.row() >= header_start_ && index.row() <= header_end_)
            return QColor(QStringLiteral("grey"));
        return {};
    case Qt::DecorationRole:
        // The whole cell text must equal a key word, with the same case. This holds for cells
        // anywhere in the sheet, not just in the header band.
        if (!key_words_.isEmpty() && key_words_.contains(shown_text(index.row(), index.column())))
            return key_icon_;
        return {};
    default:
        return {};
    }
}

QVariant RawSheetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section < table_.cols())
        return table_.col_labels().text(section);
    // Row labels are also given as tooltips, so that one cut off by a narrow header can still be
    // read.
    if (orientation == Qt::Vertical && (role == Qt::DisplayRole || role == Qt::ToolTipRole) && section < table_.rows())
        return table_.row_labels().text(section);
    return {};
}

ViewRawSheet::ViewRawSheet(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setWindowModality(Qt::ApplicationModal);
    set_app_icon(this);
    resize(800, 600);
    tableview_raw_sheet = new QTableView(this);
    tableview_raw_sheet->setObjectName(QStringLiteral("tableview_raw_sheet"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(tableview_raw_sheet);
}

// The old model is deleted only at the end, when the view has the new one or none, so the view
// never refers to a deleted model.
void ViewRawSheet::set_data(const DataTable &rows, const QString &key, int header_start, int header_end)
{
    RawSheetModel *old = model;
    try
    {
        model = new RawSheetModel(rows, key, header_start, header_end, this);
        tableview_raw_sheet->setModel(model);
        // Keeps the row inside the table: with 10 rows, a header start of 15 becomes 9 and -1
        // becomes 0. The inner max keeps the upper limit from falling below 0 for an empty table,
        // which std::clamp does not allow.
        const int top = std::clamp(header_start, 0, std::max(0, model->rowCount() - 1));
        // The view knows its row positions only once it is laid out.
        QTimer::singleShot(0, tableview_raw_sheet, [view = tableview_raw_sheet, top] {
            // Checked again because the model may have been replaced or removed before the timer
            // fires. An empty table fails here too, as 0 is not below 0 rows. If the view is
            // destroyed first, the timer call is dropped.
            if (view->model() && top < view->model()->rowCount())
                view->scrollTo(view->model()->index(top, 0), QAbstractItemView::PositionAtTop);
        });
    }
    catch (...)
    {
        // On failure the view is left empty instead of showing the previous sheet as if it were
        // the new one.
        tableview_raw_sheet->setModel(nullptr);
        model = nullptr;
    }
    delete old;
}

// The window deletes itself when closed, so the returned pointer is valid only until then. The
// sheet is cut down by raw_sheet_head before it is shown.
ViewRawSheet *show_raw_sheet_window(QWidget *parent, const DataTable &sheet, const QString &title)
{
    auto *window = new ViewRawSheet(parent);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->set_data(raw_sheet_head(sheet, 200, true));
    window->setWindowTitle(title);
    window->show();
    return window;
}

} // namespace sheetfold
