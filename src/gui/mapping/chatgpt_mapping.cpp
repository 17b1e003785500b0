/*
 * Sends the prompt data to the service off the GUI thread and turns each outcome into a table and
 * a set of button states. make_request posts the data, and its reply or error comes back by signal
 * to on_request_finished or on_request_failed. Both rebuild df and pass it to show_list, which
 * puts a fresh model in the view. The dialog is disabled while an answer is awaited. on_apply
 * hands on df and not what the view holds, so the two must be set together.
 */
#include "gui/mapping/chatgpt_mapping.h"

#include "client/config.h"
#include "client/post_request.h"
#include "client/service_client.h"
#include "client/session.h"
#include "gui/widgets/custom_widgets.h"
#include "gui/widgets/gui_utility.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QThreadPool>

namespace sheetfold
{

ChatgptModel::ChatgptModel(DataTable data, QObject *parent) : QAbstractTableModel(parent), table(std::move(data)) {}

// The table is flat: a valid parent is a cell, and a cell has no children.
int ChatgptModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(table.rows());
}

int ChatgptModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(table.cols());
}

// The bounds are tested before table.at is reached. Roles other than display get an empty
// QVariant, so the view uses its defaults for them.
QVariant ChatgptModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole || index.row() >= table.rows() || index.column() >= table.cols())
        return {};
    return table.at(index.row(), index.column()).to_text();
}

// The limit depends on the orientation: with 5 rows and 2 columns, section 3 has a row label but
// no column label.
QVariant ChatgptModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || section < 0)
        return {};
    if (orientation == Qt::Horizontal)
        return section < table.cols() ? QVariant(table.col_labels().text(section)) : QVariant();
    return section < table.rows() ? QVariant(table.row_labels().text(section)) : QVariant();
}

ChatgptMapping::ChatgptMapping(const BaseConfig &config, const QVariantMap &user_, PromptData prompt_, bool is_main_,
                               QWidget *parent)
    : QDialog(parent), app_domain(config.APP_DOMAIN), user(user_), prompt(std::move(prompt_)), is_main(is_main_)
{
    setupUi(this);
    // Closing deletes the dialog, so it must be created with new and not be used once it has
    // closed.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QCoreApplication::translate("mapping_tool", "ChatGPT Mapping"));
    setWindowModality(Qt::ApplicationModal);
    if (config.CLIENT_SYSTEM != QStringLiteral("MacOS"))
        setWindowIcon(QIcon(set_svg_icon(QStringLiteral("icon.svg"))));

    apply_button = buttonBox->button(QDialogButtonBox::Ok);
    apply_button->setText(QCoreApplication::translate("mapping_tool", "Apply"));
    cancel_button = buttonBox->button(QDialogButtonBox::Cancel);
    cancel_button->setText(QCoreApplication::translate("mapping_tool", "Cancel"));
    retry_button =
        buttonBox->addButton(QCoreApplication::translate("mapping_tool", "Retry"), QDialogButtonBox::ActionRole);
    retry_button->hide();
    connect(apply_button, &QPushButton::clicked, this, &ChatgptMapping::on_apply);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    connect(retry_button, &QPushButton::clicked, this, &ChatgptMapping::make_request);

    progress_bar = new ProgressBar;
    progress_bar->setObjectName(QStringLiteral("BlueProgressBar"));
    // Equal minimum and maximum make a busy indicator, as the length of a request is not known.
    progress_bar->setMinimum(0);
    progress_bar->setMaximum(0);
    progress_bar_layout->addWidget(progress_bar);

    df = make_suggestion_list({});
    show_list(df);
    show();
    // Comes last because make_request uses the label, the progress bar and the request counter set
    // up before it.
    make_request();
}

ChatgptMapping::~ChatgptMapping() = default;

void ChatgptMapping::make_request()
{
    label->setText(QCoreApplication::translate("mapping_tool", "Making request to ChatGPT..."));
    // Each request remembers its own number. If request 2 is under way when the reply to request 1
    // arrives, 1 no longer equals request_number and the reply is dropped.
    const int number = ++request_number;
    // The body and the session token are put together anew for each request, so a retry uses the
    // token that is current then.
    auto *worker = new PostRequestRunnable(service_url(app_domain, QStringLiteral("/mapping")),
                                           mapping_body(user.value(QStringLiteral("id")), prompt),
                                           HeaderList{{"Content-Type", "application/json"}} +
                                               bearer_header(session_token(user.value(QStringLiteral("id")))),
                                           MAPPING_TIMEOUT_MS);
    // With the dialog as context object these connections end when it is destroyed, so a late
    // reply cannot reach a dead dialog.
    connect(worker->signals, &SignalsManager::post_request_finished, this, [this, number](const QVariantMap &reply) {
        if (number == request_number)
            on_request_finished(reply);
    });
    connect(worker->signals, &SignalsManager::post_request_failed, this, [this, number](const ErrorInfo &error) {
        if (number == request_number)
            on_request_failed(error);
    });
    // A pool of its own for every request. It is not the dialog's child, so closing the dialog
    // never waits for a request; the pool goes once its request has reported.
    auto *pool = new QThreadPool;
    // One thread is enough, since the pool runs a single worker.
    pool->setMaxThreadCount(1);
    // The pool is its own context object, so this works even after the dialog is gone and runs in
    // the thread that created the pool. Deleting it from its own worker would deadlock, because a
    // QThreadPool waits for its threads when destroyed.
    connect(worker->signals, &SignalsManager::post_request_finished, pool, [pool] { pool->deleteLater(); });
    connect(worker->signals, &SignalsManager::post_request_failed, pool, [pool] { pool->deleteLater(); });
    progress_bar->show();
    // Blocks Apply and Retry during the request; both result handlers must enable the dialog
    // again.
    setEnabled(false);
    // Started only after all signals are connected, or a quick answer could be missed.
    pool->start(worker);
}

void ChatgptMapping::on_request_finished(const QVariantMap &reply)
{
    progress_bar->hide();
    setEnabled(true);
    label->setText(QCoreApplication::translate("mapping_tool", "Retrived data from ChatGPT"));
    df = make_suggestion_list(answer_pairs(reply));
    show_list(df);
    tableView->resizeColumnsToContents();
    tableView->resizeRowsToContents();
    apply_button->setEnabled(true);
    retry_button->hide();
}

// Leaves only Retry and Cancel usable. The old suggestions are replaced by a list made from no
// pairs, and Apply stays off until a later request succeeds.
void ChatgptMapping::on_request_failed(const ErrorInfo &error)
{
    progress_bar->hide();
    retry_button->show();
    apply_button->setEnabled(false);
    setEnabled(true);
    label->setText(QCoreApplication::translate("mapping_tool", "Error: ") + error.message);
    df = make_suggestion_list({});
    show_list(df);
}

// The signal goes out before accept, because accepting closes the dialog and so leads to its
// deletion.
void ChatgptMapping::on_apply()
{
    if (is_main)
        Q_EMIT chatgpt_finished_main(df);
    else
        Q_EMIT chatgpt_finished(df);
    accept();
}

void ChatgptMapping::show_list(const DataTable &list)
{
    // Both must be fetched before setModel, which gives the view a new selection model but deletes
    // neither the old one nor the old model. On the first call the model is null, and deleting
    // null does nothing.
    QItemSelectionModel *old_selection = tableView->selectionModel();
    QAbstractItemModel *old_model = tableView->model();
    tableView->setModel(new ChatgptModel(list, tableView));
    delete old_selection;
    delete old_model;
}

} // namespace sheetfold
