// GIO's declarations name a struct member `signals`, which Qt's keyword would rewrite: no Qt
// header may come into this file.
#include "DesktopRegistry.h"

#include <gio/gdesktopappinfo.h>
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

// Runs in the started child between fork and exec. GIO leaves it this program's session,
// signal mask and ignored signals; its own descriptors it closes already.
void setUp(gpointer limits) {
    setUpChild(*static_cast<const ChildLimits *>(limits));
}

// Starts `app` with the one URI, detached: GIO hands the child to init, so none is left to reap.
// An application that D-Bus starts is a child of the bus, which never had this program's limits.
bool launch(const AppInfo &app, const std::string &uri, const ChildLimits &limits) {
    if (!app)
        return false;
    GList uris{};
    uris.data = const_cast<char *>(uri.c_str());
    GError *error = nullptr;
    // The search flag is what a plain launch passes; only the child's setup is added. GIO's
    // registry here hands out desktop entries alone; anything else gets the plain launch.
    const bool started =
        G_IS_DESKTOP_APP_INFO(app.get())
            ? g_desktop_app_info_launch_uris_as_manager(
                  G_DESKTOP_APP_INFO(app.get()), &uris, nullptr, G_SPAWN_SEARCH_PATH, setUp,
                  const_cast<ChildLimits *>(&limits), nullptr, nullptr, &error)
            : g_app_info_launch_uris(app.get(), &uris, nullptr, &error);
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
    bool openWithDefaultFor(const std::string &uri, const std::string &mimeType,
                            const ChildLimits &limits) override {
        return launch(defaultFor(mimeType), uri, limits);
    }
    bool openWithDefaultForScheme(const std::string &uri, const std::string &scheme,
                                  const ChildLimits &limits) override {
        return launch(defaultForScheme(scheme), uri, limits);
    }
};

} // namespace

std::unique_ptr<DesktopRegistry> makeGioRegistry() {
    return std::make_unique<GioRegistry>();
}

} // namespace platform
