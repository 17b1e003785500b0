#include "gui/widgets/list_item_marks.h"

#include "gui/widgets/gui_utility.h"

#include <QIcon>
#include <QListWidget>

#include <array>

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

// One icon per mark, shared by every item: an icon made from the SVG file for each item would
// parse and draw the file again for each (seconds for a list of thousands). Made on first use,
// once the application exists, and never destroyed (it would outlive the application).
const QIcon &icon_of(ItemMark mark)
{
    static const auto *icons = [] {
        auto *made = new std::array<QIcon, 6>;
        for (ItemMark m : {ItemMark::Ticked, ItemMark::Empty, ItemMark::Broken, ItemMark::Partial,
                           ItemMark::AllExcluded})
            (*made)[static_cast<size_t>(m)] = QIcon(set_svg_icon(icon_file(m)));
        return made;
    }();
    return (*icons)[static_cast<size_t>(mark)];
}
} // namespace

ItemMark item_mark(const QListWidgetItem *item)
{
    return static_cast<ItemMark>(item->data(ITEM_MARK_ROLE).toInt());
}

void set_item_mark(QListWidgetItem *item, ItemMark mark)
{
    if (item_mark(item) == mark)
        return;
    item->setData(ITEM_MARK_ROLE, static_cast<int>(mark));
    item->setIcon(icon_of(mark));
}

void filter_list_items(QListWidget *list, const QString &text)
{
    for (int i = 0, n = list->count(); i < n; ++i)
    {
        QListWidgetItem *item = list->item(i);
        const bool hide = !item->text().contains(text, Qt::CaseInsensitive);
        if (item->isHidden() != hide)
            item->setHidden(hide);
    }
}

} // namespace sheetfold
