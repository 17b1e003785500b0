#pragma once

#include "sheetfold_version.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace sheetfold
{

// Configuration keys every build shares. Secrets, provider identifiers and service
// addresses are deployment settings: they come from the settings file named by
// SHEETFOLD_SETTINGS, else from sheetfold.ini beside the executable, else from
// /etc/sheetfold/sheetfold.ini, else from the non-secret defaults below (empty for secrets).
class BaseConfig
{
  public:
    virtual ~BaseConfig() = default;

    QString APP_VERSION = QStringLiteral(SHEETFOLD_VERSION);
    QString APP_BUILD = QStringLiteral("none_store");
    QString APP_NAME = QStringLiteral("Sheetfold");
    QString APP_FOLDER;
    QString MAC_STORE_APP_ID;
    QString CLIENT_SYSTEM;
    QString SYSTEM_BUILD;
    std::optional<QString> MAC_ADDRESS; // absent when no address was found
    QString HOSTNAME;
    QJsonObject GOOGLE_CLIENT_CONFIG;
    QString FACEBOOK_CLIENT_ID;
    QString FACEBOOK_CLIENT_SECRET;
    QString FACEBOOK_LOGIN_REDIRECT_URL;
    QString LINKEDIN_CLIENT_ID;
    QString LINKEDIN_CLIENT_SECRET;
    QString APPLE_CLIENT_ID;

    QString APP_DOMAIN;
    QString WECHAT_CLIENT_ID;
    QString WECHAT_CLIENT_SECRET;
    QString WECHAT_LOGIN_REDIRECT_URL;
    QString LINKEDIN_LOGIN_REDIRECT_URL;
    QString APPLE_LOGIN_REDIRECT_URL;

    QString LINKEDIN_PROXY;
    QString SERVICE_MAIL_DOMAIN;
    // Base addresses of the sign-in providers' endpoints (Google's come from
    // GOOGLE_CLIENT_CONFIG, its published signing keys from GOOGLE_JWKS_URL).
    QString GOOGLE_JWKS_URL = QStringLiteral("https://www.googleapis.com/oauth2/v3/certs");
    QString FACEBOOK_WWW_URL = QStringLiteral("https://www.facebook.com");
    QString FACEBOOK_GRAPH_URL = QStringLiteral("https://graph.facebook.com");
    QString LINKEDIN_WWW_URL = QStringLiteral("https://www.linkedin.com");
    QString LINKEDIN_API_URL = QStringLiteral("https://api.linkedin.com");
    QString APPLE_ID_URL = QStringLiteral("https://appleid.apple.com");
    QString WECHAT_OPEN_URL = QStringLiteral("https://open.weixin.qq.com");
    QString WECHAT_API_URL = QStringLiteral("https://api.weixin.qq.com");
    QString WIN_STORE_PRODUCT_ID;
    QString UPDATE_BASE_URL;

    // The auto-login token's signing key (16 characters). When the deployment gives
    // none, one is made at random on first use and kept, owner-readable only, in
    // APP_FOLDER, so every user has a key of their own.
    QString PASSTOKEN_SECRET_KEY() const;

    // Where the deployment settings were read from (empty when only defaults apply).
    QString settings_source;

  protected:
    BaseConfig();
    // Applies the deployment settings file over the defaults (service keys included).
    void load_settings(const QString &service_prefix_default);

  private:
    mutable QString passtoken_secret_key_;
};

class ProductionConfig : public BaseConfig
{
  public:
    ProductionConfig();
};

class DevelopmentConfig : public BaseConfig
{
  public:
    DevelopmentConfig();
};

// The one configuration object, made on first use and never changed afterwards.
const ProductionConfig &CONF();

// The system-wide deployment settings file of an installed application.
inline constexpr const char *SYSTEM_SETTINGS_PATH = "/etc/sheetfold/sheetfold.ini";

// Makes a per-user folder (APP_FOLDER or one inside it) with any missing parents, and leaves
// it open to its owner only (0700), also when it existed already. False when it is not there
// afterwards.
bool make_private_folder(const QString &path);

// The deployment settings file that applies: SHEETFOLD_SETTINGS, else sheetfold.ini
// beside the executable, else the system-wide file (`system_settings`, by default
// SYSTEM_SETTINGS_PATH) when it exists, else empty.
QString deployment_settings_path();
QString deployment_settings_path(const QString &system_settings);

// Looked up once by the configuration; exposed for tests.
std::optional<QString> lookup_mac_address(bool *failed = nullptr);
QString lookup_hostname();

} // namespace sheetfold
