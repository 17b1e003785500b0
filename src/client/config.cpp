#include "client/config.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QSettings>
#include <QSysInfo>

#include <algorithm>

namespace sheetfold
{

namespace
{
QString client_system()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("Windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("MacOS");
#else
    return QStringLiteral("Linux");
#endif
}

QJsonObject google_defaults(const QString &service)
{
    QJsonObject web;
    web[QStringLiteral("client_id")] = QString();
    web[QStringLiteral("project_id")] = QString();
    web[QStringLiteral("auth_uri")] = QStringLiteral("https://accounts.google.com/o/oauth2/auth");
    web[QStringLiteral("token_uri")] = QStringLiteral("https://oauth2.googleapis.com/token");
    web[QStringLiteral("auth_provider_x509_cert_url")] = QStringLiteral("https://www.googleapis.com/oauth2/v1/certs");
    web[QStringLiteral("client_secret")] = QString();
    web[QStringLiteral("redirect_uris")] =
        QJsonArray{QStringLiteral("http://127.0.0.1:5000/api/google_auth"), QString(service + QStringLiteral("/api/google_auth"))};
    web[QStringLiteral("javascript_origins")] =
        QJsonArray{QStringLiteral("http://127.0.0.1:5000"), QStringLiteral("http://localhost:5000"),
                   QStringLiteral("http://127.0.0.1"),      QStringLiteral("http://localhost"),
                   QStringLiteral("http://127.0.0.1:8000"), QString(service)};
    return QJsonObject{{QStringLiteral("web"), web}};
}
} // namespace

QString deployment_settings_path()
{
#if defined(Q_OS_WIN)
    return deployment_settings_path(QString()); // no system-wide file on Windows
#else
    return deployment_settings_path(QString::fromLatin1(SYSTEM_SETTINGS_PATH));
#endif
}

QString deployment_settings_path(const QString &system_settings)
{
    const QString env = qEnvironmentVariable("SHEETFOLD_SETTINGS");
    if (!env.isEmpty())
        return env;
    const QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    if (!dir.isEmpty())
    {
        const QString beside = QDir(dir).filePath(QStringLiteral("sheetfold.ini"));
        if (QFileInfo::exists(beside))
            return beside;
    }
    if (!system_settings.isEmpty() && QFileInfo::exists(system_settings))
        return system_settings;
    return {};
}

std::optional<QString> lookup_mac_address(bool *failed)
{
    if (failed)
        *failed = false;
    // The first hardware address of a non-loopback interface, by interface name.
    QDir net(QStringLiteral("/sys/class/net"));
    if (!net.exists())
    {
        if (failed)
            *failed = true;
        return QStringLiteral("unknown");
    }
    QStringList names = net.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    std::sort(names.begin(), names.end());
    for (const QString &name : names)
    {
        QFile f(net.filePath(name + QStringLiteral("/address")));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QString addr = QString::fromLatin1(f.readAll()).trimmed().toLower();
        if (addr.size() == 17 && addr != QStringLiteral("00:00:00:00:00:00"))
            return addr;
    }
    return std::nullopt;
}

QString lookup_hostname()
{
    const QString h = QSysInfo::machineHostName();
    return h.isEmpty() ? QStringLiteral("unknown") : h;
}

BaseConfig::BaseConfig()
{
    APP_FOLDER = QDir(QDir::homePath()).filePath(QLatin1Char('.') + APP_NAME.toLower());
    CLIENT_SYSTEM = client_system();
    SYSTEM_BUILD = APP_BUILD == QStringLiteral("none_store") ? CLIENT_SYSTEM : CLIENT_SYSTEM + QStringLiteral(" Store");
    MAC_ADDRESS = lookup_mac_address();
    HOSTNAME = lookup_hostname();
}

void BaseConfig::load_settings(const QString &service)
{
    APP_DOMAIN = service;
    WECHAT_LOGIN_REDIRECT_URL = service + QStringLiteral("/wechat_auth");
    LINKEDIN_LOGIN_REDIRECT_URL = service + QStringLiteral("/linkedin_auth");
    APPLE_LOGIN_REDIRECT_URL = service + QStringLiteral("/api/apple_auth");
    FACEBOOK_LOGIN_REDIRECT_URL = service + QStringLiteral("/api/facebook_auth");
    SERVICE_MAIL_DOMAIN = QStringLiteral("users.sheetfold.invalid");
    GOOGLE_CLIENT_CONFIG = google_defaults(service);

    settings_source = deployment_settings_path();
    if (settings_source.isEmpty())
        return;
    QSettings s(settings_source, QSettings::IniFormat);
    auto take = [&s](const char *key, QString &field) {
        const QString k = QString::fromLatin1(key);
        if (s.contains(k))
            field = s.value(k).toString();
    };
    take("APP_DOMAIN", APP_DOMAIN);
    // Redirect addresses follow a changed service address unless given themselves.
    if (s.contains(QStringLiteral("APP_DOMAIN")))
    {
        WECHAT_LOGIN_REDIRECT_URL = APP_DOMAIN + QStringLiteral("/wechat_auth");
        LINKEDIN_LOGIN_REDIRECT_URL = APP_DOMAIN + QStringLiteral("/linkedin_auth");
        APPLE_LOGIN_REDIRECT_URL = APP_DOMAIN + QStringLiteral("/api/apple_auth");
        FACEBOOK_LOGIN_REDIRECT_URL = APP_DOMAIN + QStringLiteral("/api/facebook_auth");
        GOOGLE_CLIENT_CONFIG = google_defaults(APP_DOMAIN);
    }
    take("MAC_STORE_APP_ID", MAC_STORE_APP_ID);
    take("FACEBOOK_CLIENT_ID", FACEBOOK_CLIENT_ID);
    take("FACEBOOK_CLIENT_SECRET", FACEBOOK_CLIENT_SECRET);
    take("FACEBOOK_LOGIN_REDIRECT_URL", FACEBOOK_LOGIN_REDIRECT_URL);
    take("LINKEDIN_CLIENT_ID", LINKEDIN_CLIENT_ID);
    take("LINKEDIN_CLIENT_SECRET", LINKEDIN_CLIENT_SECRET);
    take("APPLE_CLIENT_ID", APPLE_CLIENT_ID);
    take("WECHAT_CLIENT_ID", WECHAT_CLIENT_ID);
    take("WECHAT_CLIENT_SECRET", WECHAT_CLIENT_SECRET);
    take("WECHAT_LOGIN_REDIRECT_URL", WECHAT_LOGIN_REDIRECT_URL);
    take("LINKEDIN_LOGIN_REDIRECT_URL", LINKEDIN_LOGIN_REDIRECT_URL);
    take("APPLE_LOGIN_REDIRECT_URL", APPLE_LOGIN_REDIRECT_URL);
    take("LINKEDIN_PROXY", LINKEDIN_PROXY);
    take("SERVICE_MAIL_DOMAIN", SERVICE_MAIL_DOMAIN);
    take("GOOGLE_JWKS_URL", GOOGLE_JWKS_URL);
    take("FACEBOOK_WWW_URL", FACEBOOK_WWW_URL);
    take("FACEBOOK_GRAPH_URL", FACEBOOK_GRAPH_URL);
    take("LINKEDIN_WWW_URL", LINKEDIN_WWW_URL);
    take("LINKEDIN_API_URL", LINKEDIN_API_URL);
    take("APPLE_ID_URL", APPLE_ID_URL);
    take("WECHAT_OPEN_URL", WECHAT_OPEN_URL);
    take("WECHAT_API_URL", WECHAT_API_URL);
    take("WIN_STORE_PRODUCT_ID", WIN_STORE_PRODUCT_ID);
    take("UPDATE_BASE_URL", UPDATE_BASE_URL);
    take("PASSTOKEN_SECRET_KEY", passtoken_secret_key_);
    // The Google client: either a whole client-secrets document, or its two settings.
    QString google_json;
    take("GOOGLE_CLIENT_CONFIG", google_json);
    if (!google_json.isEmpty())
    {
        const QJsonDocument doc = QJsonDocument::fromJson(google_json.toUtf8());
        if (doc.isObject())
            GOOGLE_CLIENT_CONFIG = doc.object();
    }
    QJsonObject web = GOOGLE_CLIENT_CONFIG.value(QStringLiteral("web")).toObject();
    for (const char *k : {"GOOGLE_CLIENT_ID", "GOOGLE_PROJECT_ID", "GOOGLE_CLIENT_SECRET"})
    {
        const QString key = QString::fromLatin1(k);
        if (!s.contains(key))
            continue;
        const QString member = key.mid(7).toLower(); // client_id, project_id, client_secret
        web[member] = s.value(key).toString();
    }
    GOOGLE_CLIENT_CONFIG[QStringLiteral("web")] = web;
}

QString BaseConfig::PASSTOKEN_SECRET_KEY() const
{
    if (!passtoken_secret_key_.isEmpty())
        return passtoken_secret_key_;
    // Per-user key kept beside the user's other files, readable by the owner only.
    const QString path = QDir(APP_FOLDER).filePath(QStringLiteral("passtoken_key"));
    QFile f(path);
    if (f.open(QIODevice::ReadOnly))
    {
        const QString key = QString::fromLatin1(f.readAll()).trimmed();
        if (key.size() == 16)
        {
            passtoken_secret_key_ = key;
            return key;
        }
    }
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString key;
    for (int i = 0; i < 16; ++i)
        key += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(62)]);
    make_private_folder(APP_FOLDER);
    QSaveFile out(path);
    if (out.open(QIODevice::WriteOnly))
    {
        out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        out.write(key.toLatin1());
        if (out.commit())
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    passtoken_secret_key_ = key;
    return key;
}

ProductionConfig::ProductionConfig()
{
    load_settings(QStringLiteral("https://account.sheetfold.app"));
}

DevelopmentConfig::DevelopmentConfig()
{
    load_settings(QStringLiteral("http://127.0.0.1:5000"));
}

bool make_private_folder(const QString &path)
{
    if (!QDir().mkpath(path))
        return false;
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}

const ProductionConfig &CONF()
{
    static const ProductionConfig conf;
    return conf;
}

} // namespace sheetfold
