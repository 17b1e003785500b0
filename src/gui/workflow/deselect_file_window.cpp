/*
 * Builds a modal popup with a filter box above a multi-select list of file paths, where being
 * selected means the file is included. setData fills the list without reporting anything; after
 * that, a change of selection redraws the box marks and sends the complete split into excluded and
 * included paths, together with the stored sheet name. The receiver therefore gets the whole state
 * each time, not a difference.
 */
#include "gui/workflow/deselect_file_window.h"

#include "client/config.h"
#include "core/signals_manager.h"
#include "gui/widgets/gui_utility.h"
#include "gui/widgets/list_item_marks.h"

#include <QCoreApplication>
#include <QCursor>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace sheetfold
{

DeselectFileWindow::DeselectFileWindow(QWidget *parent) : QWidget(parent, Qt::Window), signals(new SignalsManager(this))
{
    setWindowModality(Qt::ApplicationModal);
    resize(400, 300);
    if (CONF().CLIENT_SYSTEM != QStringLiteral("MacOS"))
        setWindowIcon(QIcon(set_svg_icon(QStringLiteral("icon.svg"))));

    label = new QLabel(QCoreApplication::translate("main", "Deselect file to dissociate with sheet"));
    label->setStyleSheet(QStringLiteral("background: transparent;"));
    search_deselect_file = new QLineEdit;
    search_deselect_file->setObjectName(QStringLiteral("search_deselect_file"));
    search_deselect_file->setClearButtonEnabled(true);
    search_deselect_file->setMaximumWidth(120);
    listwidget_deselect_file = new QListWidget;
    listwidget_deselect_file->setObjectName(QStringLiteral("listwidget_deselect_file"));
    listwidget_deselect_file->setIconSize(QSize(16, 16));
    listwidget_deselect_file->setSelectionMode(QAbstractItemView::MultiSelection);

    auto *row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(search_deselect_file);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(listwidget_deselect_file);

    connect(listwidget_deselect_file, &QListWidget::itemSelectionChanged, this,
            &DeselectFileWindow::onItemSelectionChanged);
    connect(search_deselect_file, &QLineEdit::textChanged, this, &DeselectFileWindow::onItemFilterChanged);
}

// The name is kept because onItemSelectionChanged sends it along with the paths.
void DeselectFileWindow::setData(const QString &sheet_name, const QList<QPair<QString, bool>> &files)
{
    sheetname = sheet_name;
    // Without the blocker, selecting entries during the fill would run onItemSelectionChanged and
    // report a half-filled list. As the handler stays silent, the box marks are set by hand below.
    const QSignalBlocker blocker(listwidget_deselect_file);
    listwidget_deselect_file->clear();
    for (const auto &[path, included] : files)
    {
        auto *item = new QListWidgetItem(path, listwidget_deselect_file);
        item->setSelected(included);
        set_box_mark(item, included);
    }
}

void DeselectFileWindow::onItemSelectionChanged()
{
    QStringList excluded;
    QStringList included;
    // The selection signal does not say which entry changed, so the loop visits all of them,
    // renews each mark and rebuilds both lists from nothing.
    for (int i = 0, n = listwidget_deselect_file->count(); i < n; ++i)
    {
        QListWidgetItem *item = listwidget_deselect_file->item(i);
        const bool selected = item->isSelected();
        set_box_mark(item, selected);
        (selected ? included : excluded).append(item->text());
    }
    Q_EMIT signals->sheet_exl_files_signal(sheetname, excluded, included);
}

void DeselectFileWindow::onItemFilterChanged(const QString &text)
{
    filter_list_items(listwidget_deselect_file, text);
}

void DeselectFileWindow::show_at_mouse()
{
    show();
    // Moved after show(), when the layout has settled the size that the centring uses. A 400 by
    // 300 window with the pointer at (1000, 600) goes to (800, 450).
    const QPoint pointer = QCursor::pos();
    move(pointer.x() - width() / 2, pointer.y() - height() / 2);
}

void DeselectFileWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape)
    {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace sheetfold
