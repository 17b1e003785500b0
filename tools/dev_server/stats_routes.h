#pragma once

#include "service_routes.h"

class QHttpServer;

namespace sheetfold::devserver
{

// Usage statistics: POST "/api/stats" stores a user's record (200 with result "success";
// a body it cannot read, or a record of no known user, gets 500; a call without a bearer
// token of a live session of that user gets 401). GET "/dev/stats", for development checks,
// lists the records of the session's user, oldest first (a user_id query must name that user).
void add_stats_routes(QHttpServer &server, ServiceContext &context);

} // namespace sheetfold::devserver
