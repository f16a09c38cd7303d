// GIO's declarations name a struct member `signals`, which Qt's keyword would rewrite: no Qt
// header may come into this file.
#include "DesktopRegistry.h"

#include <dlfcn.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <memory>

namespace platform {

namespace {

// GIO is loaded when the registry is first asked, not with the program: linking it loads seven
// libraries and runs their set-up before the first window can show. Its headers give the types.
struct Gio {
    decltype(&g_app_info_get_default_for_type) defaultForType = nullptr;
    decltype(&g_app_info_get_default_for_uri_scheme) defaultForScheme = nullptr;
    decltype(&g_desktop_app_info_get_type) desktopAppInfoType = nullptr;
    decltype(&g_type_check_instance_is_a) isA = nullptr;
    decltype(&g_desktop_app_info_launch_uris_as_manager) launchDesktopEntry = nullptr;
    decltype(&g_app_info_launch_uris) launch = nullptr;
    decltype(&g_object_unref) unref = nullptr;
    decltype(&g_error_free) freeError = nullptr;
};

template <typename Function> bool resolve(void *library, const char *name, Function &function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

// Null when GIO cannot be loaded: then no default application is known.
const Gio *gio() {
    static const std::unique_ptr<const Gio> loaded = []() -> std::unique_ptr<const Gio> {
        // Never closed: what it hands out is used until the end of the run.
        void *library = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return nullptr;
        auto g = std::make_unique<Gio>();
        // GObject's and GLib's functions come with GIO, which depends on them.
        const bool all =
            resolve(library, "g_app_info_get_default_for_type", g->defaultForType) &&
            resolve(library, "g_app_info_get_default_for_uri_scheme", g->defaultForScheme) &&
            resolve(library, "g_desktop_app_info_get_type", g->desktopAppInfoType) &&
            resolve(library, "g_type_check_instance_is_a", g->isA) &&
            resolve(library, "g_desktop_app_info_launch_uris_as_manager", g->launchDesktopEntry) &&
            resolve(library, "g_app_info_launch_uris", g->launch) &&
            resolve(library, "g_object_unref", g->unref) &&
            resolve(library, "g_error_free", g->freeError);
        if (!all)
            return nullptr;
        return g;
    }();
    return loaded.get();
}

struct Unref {
    void operator()(GAppInfo *app) const { gio()->unref(app); }
};
using AppInfo = std::unique_ptr<GAppInfo, Unref>;

AppInfo defaultFor(const std::string &mimeType) {
    const Gio *g = gio();
    return AppInfo(g ? g->defaultForType(mimeType.c_str(), FALSE) : nullptr);
}

AppInfo defaultForScheme(const std::string &scheme) {
    const Gio *g = gio();
    return AppInfo(g ? g->defaultForScheme(scheme.c_str()) : nullptr);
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
    // An application was found, so GIO is loaded.
    const Gio &g = *gio();
    GList uris{};
    uris.data = const_cast<char *>(uri.c_str());
    GError *error = nullptr;
    // The search flag is what a plain launch passes; only the child's setup is added. GIO's
    // registry here hands out desktop entries alone; anything else gets the plain launch.
    auto *instance = reinterpret_cast<GTypeInstance *>(app.get());
    const bool started =
        g.isA(instance, g.desktopAppInfoType())
            ? g.launchDesktopEntry(reinterpret_cast<GDesktopAppInfo *>(app.get()), &uris, nullptr,
                                   G_SPAWN_SEARCH_PATH, setUp, const_cast<ChildLimits *>(&limits),
                                   nullptr, nullptr, &error)
            : g.launch(app.get(), &uris, nullptr, &error);
    if (error)
        g.freeError(error);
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
