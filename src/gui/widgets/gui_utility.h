#pragma once

#include <QPalette>
#include <QString>
#include <QStringList>

class QLayout;
class QWidget;

namespace sheetfold
{

// Resource path of an icon of the SVG icon folder, e.g. set_svg_icon("icon.svg").
QString set_svg_icon(const QString &file_name);
// Resource path of an icon of the folder of other (bitmap) icons.
QString set_other_icon(const QString &file_name);

// The application's dark palette: every listed role set for all colour groups.
QPalette dark_palette();

// Registers the compiled-in icons and translation catalogue. The resources live in a
// static library; calling this from every executable keeps them from being left out.
void init_resources();

// Fills "{0}", "{1}", ... of a translated text in one pass (a value that itself holds
// "{1}" is not filled again). Unknown or missing indexes stay as written.
QString fill_placeholders(const QString &text, const QStringList &values);

// While `widget` is disabled its tool tip reads `hint` (why it waits); enabled, it shows the
// tool tip it had, or was given, before.
void show_hint_while_disabled(QWidget *widget, const QString &hint);

// Names a control and adds it to a placeholder's layout of a form, which makes the control the
// placeholder's child.
void place_control(QLayout *placeholder_layout, QWidget *control, const char *object_name);

} // namespace sheetfold
