// Fuzzes resolveTarget, the run dialog's reading of a typed text, against a small tree made at
// start: a working folder with programs (one named like a program of PATH, one in a folder that
// PATH names relatively), a document and a folder, and a PATH folder. And fileUrlPath, the
// decoding of a file: URL, on every input.
#include "Check.h"
#include "platform/desktop/ShellTarget.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string root;
std::string cwd;
std::string bin;
std::string pathEnv;

void touch(const std::string &path, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd >= 0)
        ::close(fd);
    ::chmod(path.c_str(), mode);
}

bool endsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool isFileUrl(std::string_view text) {
    return lowered(text.substr(0, 5)) == "file:";
}

// `path` as a file URL's path: every byte but letters, digits and '/' escaped.
std::string escaped(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : path) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '/' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            out += c;
        else
            out += {'%', hex[b >> 4], hex[b & 15]};
    }
    return out;
}

void checkFileUrl(std::string_view text) {
    const std::optional<std::string> path = platform::fileUrlPath(text);
    if (!path)
        return;
    FUZZ_CHECK(isFileUrl(text));
    FUZZ_CHECK(!path->empty() && path->front() == '/');
    FUZZ_CHECK(path->find('\0') == std::string::npos);
    // Before the fragment: no escaped slash or NUL, and no host but localhost.
    const std::string url = lowered(text.substr(0, text.find('#')));
    FUZZ_CHECK(url.find("%2f") == std::string::npos && url.find("%00") == std::string::npos);
    if (url.compare(5, 2, "//") == 0) {
        const std::string host = url.substr(7, url.find('/', 7) - 7);
        FUZZ_CHECK(host.empty() || host == "localhost");
    }
    // Escaped again, it is the same path, with or without the host.
    FUZZ_CHECK(platform::fileUrlPath("file://" + escaped(*path)) == path);
    FUZZ_CHECK(platform::fileUrlPath("FILE://localhost" + escaped(*path) + "#x") == path);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char tmpl[] = "/tmp/wendrix-fuzz-XXXXXX";
    FUZZ_CHECK(::mkdtemp(tmpl));
    root = tmpl;
    std::atexit([] { std::filesystem::remove_all(root); });
    cwd = root + "/work";
    bin = root + "/bin";
    ::mkdir(cwd.c_str(), 0755);
    ::mkdir(bin.c_str(), 0755);
    ::mkdir((cwd + "/sub").c_str(), 0755);
    ::mkdir((cwd + "/relbin").c_str(), 0755);
    touch(cwd + "/tool", 0755);
    touch(cwd + "/onpath", 0755);
    touch(cwd + "/relbin/relprog", 0755);
    touch(cwd + "/doc.txt", 0644);
    touch(cwd + "/my prog", 0755);
    touch(bin + "/onpath", 0755);
    touch(bin + "/notexec", 0644);
    pathEnv = bin + "::relbin:/nonexistent";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const platform::ShellTarget t = platform::resolveTarget(text, cwd, pathEnv);

    // The same answer every time: it only looks, it changes nothing.
    const platform::ShellTarget again = platform::resolveTarget(text, cwd, pathEnv);
    FUZZ_CHECK(again.kind == t.kind && again.value == t.value);

    struct stat st {};
    switch (t.kind) {
    case platform::TargetKind::None:
        FUZZ_CHECK(t.value.empty());
        break;
    case platform::TargetKind::Url:
        // An address goes over exactly as typed; a file: URL is never one.
        FUZZ_CHECK(platform::hasUrlScheme(text) && !isFileUrl(text));
        FUZZ_CHECK(t.value == text);
        break;
    case platform::TargetKind::Executable:
    case platform::TargetKind::Local:
        if (isFileUrl(text)) {
            // The existing file it names, opened, never run.
            FUZZ_CHECK(t.kind == platform::TargetKind::Local);
            FUZZ_CHECK(platform::fileUrlPath(text) == t.value);
            FUZZ_CHECK(::stat(t.value.c_str(), &st) == 0);
            break;
        }
        // One existing file named exactly by the text: never split, trimmed or expanded.
        FUZZ_CHECK(!platform::hasUrlScheme(text));
        FUZZ_CHECK(text.find('\0') == std::string_view::npos);
        FUZZ_CHECK(!t.value.empty() && t.value.front() == '/');
        FUZZ_CHECK(text.front() == '/' ? t.value == text
                                       : endsWith(t.value, "/" + std::string(text)));
        FUZZ_CHECK(::stat(t.value.c_str(), &st) == 0);
        if (t.kind == platform::TargetKind::Executable)
            FUZZ_CHECK(S_ISREG(st.st_mode) && ::access(t.value.c_str(), X_OK) == 0);
        if (text.find('/') == std::string_view::npos) {
            // A bare name runs only from the one absolute PATH folder that exists, and opens
            // only what the working folder holds that is no program.
            if (t.kind == platform::TargetKind::Executable)
                FUZZ_CHECK(t.value == bin + "/" + std::string(text));
            else
                FUZZ_CHECK(t.value == cwd + "/" + std::string(text) &&
                           !(S_ISREG(st.st_mode) && ::access(t.value.c_str(), X_OK) == 0));
        }
        break;
    }
    if (text.empty())
        FUZZ_CHECK(t.kind == platform::TargetKind::None);
    checkFileUrl(text);
    return 0;
}
