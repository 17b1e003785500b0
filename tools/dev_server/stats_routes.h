#pragma once

#include "service_routes.h"

class QHttpServer;

namespace sheetfold::devserver
{

// Usage statistics: POST "/api/stats" stores a user's record (200 with result "success";
// a call without a bearer token of a live session of that user gets 401; a body that is no
// object with a whole-number user_id and an object stats gets 400; a record of no known user
// gets 500). GET "/dev/stats", for development checks,
// lists the records of the session's user, oldest first (a user_id query must name that user).
void add_stats_routes(QHttpServer &server, ServiceContext &context);

} // namespace sheetfold::devserver
