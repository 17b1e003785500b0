#pragma once

#include "core/read/data_table.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

namespace sheetfold
{

class SignalsManager;

// The first `count` rows of a sheet, as a copy in which missing cells are empty text.
DataTable preview_rows(const DataTable &sheet, qsizetype count);

// The header preview: the first rows of one sheet, the header band in grey, and the
// common word marked where it stands. The common word is checked over the whole preview
// (not cell by cell as the view draws), so what is accepted never depends on what is
// scrolled into view.
class HeaderModel : public QAbstractTableModel
{
    Q_OBJECT
  public:
    explicit HeaderModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // The key texts of a common word: split at "|", empty parts dropped.
    static QStringList key_texts(const QString &word);
    // A cell as the preview shows it: its text form, with "|" in a text cell shown as "~".
    static QString shown_text(const CellValue &value);

    // Shows another table (a model reset), then checks the common word on it.
    void set_table(const DataTable &rows);
    // Checks the common word again and has the views draw the band and the icons anew.
    // Call it after changing `_head_start`, `_head_end` or `common_word`.
    void refresh();

    // The check both of them run: the common word against the band over every row and
    // column of the preview, with the outcome emitted through `signals`:
    //  - the key texts stand in exactly one row of the band: send_common_word_signal(row, word);
    //  - they stand in several rows of the band: send_common_word_error("Not vertically unique.");
    //  - they stand in no row of the band but elsewhere: send_common_word_error("Must be within header.");
    //  - they stand nowhere (or the word is empty): nothing is sent.
    void check_common_word();

    // The preview rows (in order) in which a key text of `common_word` stands, band or not.
    QList<int> key_rows() const;

    SignalsManager *signals;

    DataTable _data; // the rows shown
    int _head_start = 0;
    int _head_end = 2;
    QString common_word; // the common-word box's text as last typed

  private:
    bool is_key_cell(int row, int col) const;
    bool in_band(int row) const { return row >= _head_start && row <= _head_end; }

    // Set by check_common_word(): the key texts, and the band rows in which one of them stands.
    QStringList keys;
    std::vector<int> band_key_rows;
};

} // namespace sheetfold
