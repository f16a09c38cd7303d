// Linked into every Qt Test binary, so that one run by hand keeps off the user's files too:
// before main, and so before any QApplication, HOME and each XDG folder that is unset or lies in
// the user's real home or session folder is moved into a private temporary folder, removed at
// exit. What ctest (WENDRIX_TEST_HOME) or a test script set up elsewhere is kept.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path resolved(const fs::path &path) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : p;
}

bool within(const fs::path &path, const fs::path &base) {
    const fs::path p = resolved(path), b = resolved(base);
    auto pi = p.begin();
    for (auto bi = b.begin(); bi != b.end(); ++bi, ++pi) {
        if (bi->empty())
            continue; // the trailing slash of "/home/u/"
        if (pi == p.end() || *pi != *bi)
            return false;
    }
    return true;
}

class PrivateHome {
public:
    PrivateHome() {
        std::vector<fs::path> real;
        if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir)
            real.emplace_back(pw->pw_dir);
        real.emplace_back("/run/user/" + std::to_string(getuid()));
        const char *trusted = std::getenv("WENDRIX_TEST_HOME");

        const struct {
            const char *variable;
            const char *folder;
        } places[] = {{"HOME", "home"},
                      {"XDG_CONFIG_HOME", "config"},
                      {"XDG_DATA_HOME", "data"},
                      {"XDG_CACHE_HOME", "cache"},
                      {"XDG_STATE_HOME", "state"},
                      {"XDG_RUNTIME_DIR", "runtime"}};
        for (const auto &place : places) {
            const char *value = std::getenv(place.variable);
            if (value && *value == '/') {
                if (trusted && *trusted == '/' && within(value, trusted))
                    continue;
                bool isReal = false;
                for (const fs::path &r : real)
                    isReal = isReal || within(value, r);
                if (!isReal)
                    continue;
            }
            const std::string folder = makeRoot() ? root_ + "/" + place.folder : std::string();
            if (folder.empty() || mkdir(folder.c_str(), 0700) != 0) {
                // Rather no test than one that writes into the user's home.
                std::fprintf(stderr, "no private folder for %s in TMPDIR or /tmp\n",
                             place.variable);
                std::exit(1);
            }
            setenv(place.variable, folder.c_str(), 1);
        }
    }

    ~PrivateHome() {
        if (!root_.empty()) {
            std::error_code ec;
            fs::remove_all(root_, ec);
        }
    }

    PrivateHome(const PrivateHome &) = delete;
    PrivateHome &operator=(const PrivateHome &) = delete;

private:
    bool makeRoot() {
        if (!root_.empty())
            return true;
        const char *tmp = std::getenv("TMPDIR");
        std::string name = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/wendrix-test-XXXXXX";
        if (!mkdtemp(name.data()))
            return false;
        root_ = name;
        return true;
    }

    std::string root_;
};

const PrivateHome privateHome;

} // namespace
