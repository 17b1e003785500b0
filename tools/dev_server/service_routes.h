#pragma once

#include "dev_database.h"

class QHttpServer;

namespace sheetfold::devserver
{

// What every group of routes works with. The server owns it for its whole life.
struct ServiceContext
{
    DevDatabase &db;
    // The settings file of the played sign-in providers (--play-providers); empty: none.
    QString provider_settings = {};
};

// Each group of endpoints lives in a file of its own and registers its routes here;
// add_service_routes calls every group (statistics, AI mapping, social codes and
// registration join the list as they are built).
void add_login_routes(QHttpServer &server, ServiceContext &context);
void add_page_routes(QHttpServer &server, ServiceContext &context);

void add_service_routes(QHttpServer &server, ServiceContext &context);

} // namespace sheetfold::devserver
