#pragma once

#include "service_routes.h"

#include <QJsonArray>
#include <QJsonObject>

class QHttpServer;

namespace sheetfold::devserver
{

// Column-name suggestions worked out offline, so the mapping assistant runs locally.
// Each level of a name ("|" separates levels) is reduced to a key: lower case, every run of
// punctuation and white space one space, camel case split, and common abbreviations written
// out (amt -> amount, qty -> quantity, no/num/nbr -> number, ...). Names with the same level
// count and the same keys are one group; each level takes the spelling that occurs most often
// at that level in the group (counting every list of the prompt; the first seen wins a tie).
// The answer maps every name whose group spelling differs from it. Linear in the names.
QJsonObject suggest_names(const QJsonArray &prompt);

// POST "/mapping": body user_id (the user of the bearer token's live session, else 401) and
// prompt (lists of texts). Success:
// category "success", message {answer: {...}}; otherwise category "failure" with a message.
void add_mapping_routes(QHttpServer &server, ServiceContext &context);

} // namespace sheetfold::devserver
