#pragma once

#include "service_routes.h"

namespace sheetfold::devserver
{

// Social sign-in on the service's side:
// - the providers' redirect endpoints ("/api/google_auth", "/api/facebook_auth", "/linkedin_auth",
//   "/api/apple_auth" (a form post), "/wechat_auth"), which keep the code under its state;
// - GET "/api/social_code/<type>/<state>", which hands a kept code out once;
// - POST "/api/register_user", which finds or makes the account of a provider's user and
//   gives its id with the token of a new session (data: user_id, session_token).
void add_social_routes(QHttpServer &server, ServiceContext &context);

// With a provider settings file (--play-providers FILE), the service also plays the five
// providers on its own address: their authorization pages (which redirect straight back with a
// code), token and profile endpoints, and for Google and Apple ID tokens signed with a key made
// at start and published as a key set at "/oauth2/v3/certs". The file is an application
// deployment-settings file; its client ids, secrets and redirect addresses are what the played
// providers accept. An authorization page address may carry "sf_test_fault" to make the later
// replies go wrong in one way (see provider_routes.cpp). "/test/last_registration" shows the
// last registration body as received.
void add_provider_routes(QHttpServer &server, ServiceContext &context);

} // namespace sheetfold::devserver
