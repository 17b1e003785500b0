#pragma once

#include "service_routes.h"

class QHttpServer;

namespace sheetfold::devserver
{

// Usage statistics: POST "/api/stats" stores a user's record (200 with result "success";
// a body it cannot read, or a record of no known user, gets 500). GET "/dev/stats", with an
// optional user_id query, lists what was stored, oldest first, for development checks.
void add_stats_routes(QHttpServer &server, ServiceContext &context);

} // namespace sheetfold::devserver
