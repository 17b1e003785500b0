#pragma once

#include <QString>
#include <QtCore/qnamespace.h>

class QListWidget;
class QListWidgetItem;

namespace sheetfold
{

// The icon a selection-list item carries. The mark is kept in the item (ITEM_MARK_ROLE), so
// a handler sets an icon only when it changes and can tell an exclusion icon from a box.
enum class ItemMark
{
    None,        // no icon set through these helpers
    Ticked,      // check_square_regular.svg: selected
    Empty,       // square_regular.svg: not selected
    Broken,      // icon_file_broken.svg: a file that failed to load
    Partial,     // icon_not_full_circle.svg: a sheet left out for some of the chosen files
    AllExcluded, // icon_empty.svg: a sheet left out for all of the chosen files
};

inline constexpr int ITEM_MARK_ROLE = Qt::UserRole + 1;

ItemMark item_mark(const QListWidgetItem *item);
void set_item_mark(QListWidgetItem *item, ItemMark mark);
// The ticked box for a selected item, the empty box otherwise.
inline void set_box_mark(QListWidgetItem *item, bool selected)
{
    set_item_mark(item, selected ? ItemMark::Ticked : ItemMark::Empty);
}

// Shows every item of a list whose text contains `text` (ignoring case) and hides the rest.
// An empty text shows every item; the selection is never changed.
void filter_list_items(QListWidget *list, const QString &text);

} // namespace sheetfold
