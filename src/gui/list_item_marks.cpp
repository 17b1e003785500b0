/*
 * Stores a mark on a list item as an integer under ITEM_MARK_ROLE and sets the matching icon with
 * it; reads go to the stored number, not the icon. Filtering hides rows by text alone.
 */
#include "gui/list_item_marks.h"

#include "gui/gui_utility.h"

#include <QIcon>
#include <QListWidget>

namespace sheetfold
{

namespace
{
QString icon_file(ItemMark mark)
{
    switch (mark)
    {
    case ItemMark::Ticked:
        return QStringLiteral("check_square_regular.svg");
    case ItemMark::Empty:
        return QStringLiteral("square_regular.svg");
    case ItemMark::Broken:
        return QStringLiteral("icon_file_broken.svg");
    case ItemMark::Partial:
        return QStringLiteral("icon_not_full_circle.svg");
    case ItemMark::AllExcluded:
        return QStringLiteral("icon_empty.svg");
    case ItemMark::None:
        break;
    }
    return {};
}
} // namespace

ItemMark item_mark(const QListWidgetItem *item)
{
    // An item with no stored mark gives an invalid variant, which toInt() turns into 0.
    return static_cast<ItemMark>(item->data(ITEM_MARK_ROLE).toInt());
}

void set_item_mark(QListWidgetItem *item, ItemMark mark)
{
    // An unchanged mark returns early, so the icon is not loaded again.
    if (item_mark(item) == mark)
        return;
    item->setData(ITEM_MARK_ROLE, static_cast<int>(mark));
    item->setIcon(mark == ItemMark::None ? QIcon() : QIcon(set_svg_icon(icon_file(mark))));
}

void filter_list_items(QListWidget *list, const QString &text)
{
    for (int i = 0, n = list->count(); i < n; ++i)
    {
        QListWidgetItem *item = list->item(i);
        // Every string contains the empty string, so an empty filter shows all rows again.
        const bool hide = !item->text().contains(text, Qt::CaseInsensitive);
        if (item->isHidden() != hide)
            item->setHidden(hide);
    }
}

} // namespace sheetfold
