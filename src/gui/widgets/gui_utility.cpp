/*
 * Provides small helpers for the windows: resource paths and registration, the dark palette,
 * placeholder filling, tool tips for disabled widgets and placing controls in forms. Most are
 * independent functions without state. The exception is the tool tip helper, which leaves an event
 * filter on the widget that swaps the tip whenever the widget is enabled or disabled. Icon paths
 * lead to a picture only once the resources are registered.
 */
#include "gui/widgets/gui_utility.h"

#include <QColor>
#include <QDir>
#include <QEvent>
#include <QLayout>
#include <QWidget>
#include <QtGlobal>

// The resource initialisers generated for the static resource library.
static void init_icon_resources()
{
    // Q_INIT_RESOURCE declares a function at its point of use, so it must stay outside any
    // namespace or the link fails.
    Q_INIT_RESOURCE(icons);
}
static void init_translation_resources()
{
    Q_INIT_RESOURCE(sheetfold_resources_translations);
}

namespace sheetfold
{

QString set_svg_icon(const QString &file_name)
{
    return QDir::cleanPath(QStringLiteral(":/icons/svg_icons/") + file_name);
}

QString set_other_icon(const QString &file_name)
{
    return QDir::cleanPath(QStringLiteral(":/icons/other_icons/") + file_name);
}

QPalette dark_palette()
{
    const QColor grey(53, 53, 53);
    const QColor blue(42, 130, 218);
    QPalette p;
    // QPalette::All covers the active, inactive and disabled groups, so disabled widgets get the
    // same colours as enabled ones.
    const auto set = [&p](QPalette::ColorRole role, const QColor &colour) { p.setColor(QPalette::All, role, colour); };
    set(QPalette::Window, grey);
    set(QPalette::WindowText, Qt::white);
    set(QPalette::Base, QColor(25, 25, 25));
    set(QPalette::AlternateBase, grey);
    set(QPalette::ToolTipBase, Qt::white);
    set(QPalette::ToolTipText, Qt::black);
    set(QPalette::Text, Qt::white);
    // Readable on the fields' dark background (contrast above 4.5:1), yet dimmer than typed text.
    set(QPalette::PlaceholderText, QColor(160, 160, 160));
    set(QPalette::Button, grey);
    set(QPalette::ButtonText, Qt::white);
    set(QPalette::BrightText, Qt::red);
    set(QPalette::Link, blue);
    set(QPalette::Highlight, blue);
    set(QPalette::HighlightedText, Qt::black);
    return p;
}

void init_resources()
{
    init_icon_resources();
    init_translation_resources();
}

// Values go straight to `out` and only `text` is scanned: "{0} of {1}" with the values "{1}" and
// "5" gives "{1} of 5".
QString fill_placeholders(const QString &text, const QStringList &values)
{
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size())
    {
        if (text.at(i) == QLatin1Char('{'))
        {
            const qsizetype close = text.indexOf(QLatin1Char('}'), i + 1);
            // False both for "{}" and for a missing closing brace, where `close` is -1.
            if (close > i + 1)
            {
                bool ok = false;
                const int index = QStringView(text).mid(i + 1, close - i - 1).toInt(&ok);
                if (ok && index >= 0 && index < values.size())
                {
                    out += values.at(index);
                    i = close + 1;
                    continue;
                }
            }
        }
        // When no value fits, only this one character is copied and the scan goes on right behind
        // it. So "{{0}" with the value "a" gives "{a".
        out += text.at(i);
        ++i;
    }
    return out;
}

namespace
{
// Owned by the widget it watches, so it goes when the widget goes. `enabled_tip` holds the tip to
// restore while `showing_hint` is true.
class DisabledHint : public QObject
{
  public:
    DisabledHint(QWidget *widget, const QString &hint) : QObject(widget), hint(hint) { apply(widget); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::EnabledChange)
            apply(static_cast<QWidget *>(watched));
        else if (event->type() == QEvent::ToolTipChange && !setting)
        {
            // Code gave the widget a tool tip of its own: it shows from now on, and comes back
            // after the next spell of waiting.
            enabled_tip = static_cast<QWidget *>(watched)->toolTip();
            showing_hint = false;
        }
        return false;
    }

  private:
    void apply(QWidget *widget)
    {
        // setToolTip sends ToolTipChange at once, back into eventFilter. Without this flag the
        // hint would be saved as the widget's own tip.
        setting = true;
        if (!widget->isEnabled() && !showing_hint)
        {
            enabled_tip = widget->toolTip();
            widget->setToolTip(hint);
            showing_hint = true;
        }
        else if (widget->isEnabled() && showing_hint)
        {
            widget->setToolTip(enabled_tip);
            showing_hint = false;
        }
        setting = false;
    }

    QString hint;
    QString enabled_tip;
    bool showing_hint = false;
    bool setting = false;
};
} // namespace

void show_hint_while_disabled(QWidget *widget, const QString &hint)
{
    // The constructor already applies the hint, so a widget that is disabled now shows it without
    // waiting for a change.
    widget->installEventFilter(new DisabledHint(widget, hint));
}

void place_control(QLayout *placeholder_layout, QWidget *control, const char *object_name)
{
    control->setObjectName(QLatin1StringView(object_name));
    placeholder_layout->addWidget(control);
}

} // namespace sheetfold
