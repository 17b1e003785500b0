#pragma once

#include "client/service_client.h"
#include "core/worker.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

namespace sheetfold
{

// The reply member that carries the answer's pairs in the order the service wrote them
// (a JSON object read into a map loses that order): a list of two-text lists.
inline constexpr auto ORDERED_ANSWER_KEY = "ordered_answer";

// Posts one JSON body and reads the reply as JSON whatever its HTTP status. A reply whose
// `category` is "success" and whose `message` holds an `answer` object of texts is reported
// by post_request_finished (with the answer's pairs added in order under ORDERED_ANSWER_KEY);
// any other category by post_request_failed with the reply's `message`; a success reply
// without a readable answer, a reply that is no JSON object, a network error and a time-out
// by post_request_failed with their own text.
class PostRequestRunnable : public Worker
{
  public:
    PostRequestRunnable(QUrl url, JsonObject body, HeaderList headers = {}, int timeout_ms = MAPPING_TIMEOUT_MS);

  protected:
    void work() override;
    void fail(const ErrorInfo &error) override;
    QString name() const override { return QStringLiteral("PostRequestRunnable"); }

  private:
    QUrl url;
    JsonObject body;
    HeaderList headers;
    int timeout_ms;
};

// The body of a suggestion request: user_id, then prompt.
JsonObject mapping_body(const QVariant &user_id, const QList<QStringList> &prompt);

// The answer of a success reply's body (`message` -> `answer`), its members in order.
// Throws SheetfoldError when there is no answer object or a key's value is not text.
QList<QPair<QString, QString>> read_answer(const JsonObject &reply);

// The pairs a finished request carried (see ORDERED_ANSWER_KEY).
QList<QPair<QString, QString>> answer_pairs(const QVariantMap &reply);

} // namespace sheetfold
