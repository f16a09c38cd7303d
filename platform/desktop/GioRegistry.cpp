// GIO's declarations name a struct member `signals`, which Qt's keyword would rewrite: no Qt
// header may come into this file.
#include "DesktopRegistry.h"

#include <gio/gio.h>
#include <memory>

namespace platform {

namespace {

struct Unref {
    void operator()(GAppInfo *app) const { g_object_unref(app); }
};
using AppInfo = std::unique_ptr<GAppInfo, Unref>;

AppInfo defaultFor(const std::string &mimeType) {
    return AppInfo(g_app_info_get_default_for_type(mimeType.c_str(), FALSE));
}

AppInfo defaultForScheme(const std::string &scheme) {
    return AppInfo(g_app_info_get_default_for_uri_scheme(scheme.c_str()));
}

// Starts `app` with the one URI, detached: GIO hands the child to init, so none is left to reap.
bool launch(const AppInfo &app, const std::string &uri) {
    if (!app)
        return false;
    GList uris{};
    uris.data = const_cast<char *>(uri.c_str());
    GError *error = nullptr;
    const bool started = g_app_info_launch_uris(app.get(), &uris, nullptr, &error);
    if (error)
        g_error_free(error);
    return started;
}

class GioRegistry final : public DesktopRegistry {
public:
    bool hasDefaultFor(const std::string &mimeType) override {
        return defaultFor(mimeType) != nullptr;
    }
    bool hasDefaultForScheme(const std::string &scheme) override {
        return defaultForScheme(scheme) != nullptr;
    }
    bool openWithDefaultFor(const std::string &uri, const std::string &mimeType) override {
        return launch(defaultFor(mimeType), uri);
    }
    bool openWithDefaultForScheme(const std::string &uri, const std::string &scheme) override {
        return launch(defaultForScheme(scheme), uri);
    }
};

} // namespace

std::unique_ptr<DesktopRegistry> makeGioRegistry() {
    return std::make_unique<GioRegistry>();
}

} // namespace platform
