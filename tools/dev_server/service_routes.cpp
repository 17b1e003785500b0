#include "service_routes.h"

namespace sheetfold::devserver
{

void add_service_routes(QHttpServer &server, ServiceContext &context)
{
    add_login_routes(server, context);
    add_page_routes(server, context);
}

} // namespace sheetfold::devserver
