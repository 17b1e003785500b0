#pragma once

#include <QProgressBar>
#include <QSpinBox>
#include <QString>
#include <QWidget>

class QTextBrowser;

namespace sheetfold
{

// The activity log viewer: a small top-level window showing the log file as HTML.
class LogPage : public QWidget
{
    Q_OBJECT
  public:
    explicit LogPage(QWidget *parent = nullptr);

    // Shows the file at `path`, read anew on every call.
    void update_data(const QString &path);

    QTextBrowser *browser;
};

// An integer spin box that steps in reverse: it shows row numbers, so "up" goes to the
// row above, which has the smaller number.
class ReverseSpinBox : public QSpinBox
{
    Q_OBJECT
  public:
    explicit ReverseSpinBox(QWidget *parent = nullptr);

    void stepBy(int steps) override;

  protected:
    StepEnabled stepEnabled() const override;
};

// A thin progress bar used as a busy indicator; its style applies to bars named
// "BlueProgressBar" (the user sets the name, and minimum = maximum = 0 for busy).
class ProgressBar : public QProgressBar
{
    Q_OBJECT
  public:
    static const QString style_sheet;

    explicit ProgressBar(QWidget *parent = nullptr);
};

} // namespace sheetfold
