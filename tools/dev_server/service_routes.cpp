#include "service_routes.h"
#include "mapping_routes.h"
#include "social_routes.h"
#include "stats_routes.h"
#include "update_bucket.h"

namespace sheetfold::devserver
{

void add_service_routes(QHttpServer &server, ServiceContext &context)
{
    add_login_routes(server, context);
    add_page_routes(server, context);
    add_social_routes(server, context);
    add_provider_routes(server, context);
    add_stats_routes(server, context);
    add_mapping_routes(server, context);
    add_update_bucket_routes(server, update_bucket_folder());
}

} // namespace sheetfold::devserver
