/*
 * Small widgets built on Qt's own: a window that displays a log file, a spin box whose steps run
 * backwards and a thin styled progress bar. The spin box overrides stepEnabled and stepBy as a
 * pair, and both must stay reversed or its arrows would be disabled at the wrong end.
 */
#include "gui/widgets/custom_widgets.h"

#include <QCoreApplication>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include <limits>

namespace sheetfold
{

// Qt::Window keeps this a separate window even when it has a parent.
LogPage::LogPage(QWidget *parent) : QWidget(parent, Qt::Window), browser(new QTextBrowser(this))
{
    resize(500, 500);
    setWindowTitle(QCoreApplication::translate("main", "Activity Log"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(browser);
}

void LogPage::update_data(const QString &path)
{
    const QUrl url = QUrl::fromLocalFile(path);
    if (browser->source() == url)
        browser->reload(); // the same source would otherwise keep the old content
    else
        browser->setSource(url, QTextDocument::HtmlResource);
}

ReverseSpinBox::ReverseSpinBox(QWidget *parent) : QSpinBox(parent) {}

QAbstractSpinBox::StepEnabled ReverseSpinBox::stepEnabled() const
{
    // When wrapping both directions are open, and when read-only neither is, so there is nothing
    // to swap.
    if (wrapping() || isReadOnly())
        return QSpinBox::stepEnabled();
    StepEnabled enabled = StepNone;
    // Up lowers the value here. In a range of 0 to 10 at value 0, Up is off and Down is on,
    // leading to 1.
    if (value() > minimum())
        enabled |= StepUpEnabled;
    if (value() < maximum())
        enabled |= StepDownEnabled;
    return enabled;
}

void ReverseSpinBox::stepBy(int steps)
{
    // The most negative count has no positive counterpart; the range clamps it anyway.
    QSpinBox::stepBy(steps == std::numeric_limits<int>::min() ? std::numeric_limits<int>::max() : -steps);
}

// The rules match by object name, so a bar takes this look only when its objectName is
// BlueProgressBar.
const QString ProgressBar::style_sheet = QStringLiteral("#BlueProgressBar {"
                                                        " min-height: 5px;"
                                                        " max-height: 5px;"
                                                        " border-radius: 2px;"
                                                        "}"
                                                        "#BlueProgressBar::chunk {"
                                                        " border-radius: 2px;"
                                                        " background-color: pink;"
                                                        "}");

ProgressBar::ProgressBar(QWidget *parent) : QProgressBar(parent)
{
    setStyleSheet(style_sheet);
    // A fresh QProgressBar stands below its minimum, at -1, so 0 is set explicitly.
    setValue(0);
}

} // namespace sheetfold
