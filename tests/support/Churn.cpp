/*
 * Keeps the process table busy with real children: a thread spawns copies of true and sleep under
 * odd names and reaps them, while residents started by the caller run until stop() kills them or
 * their minute is over. prepare() must succeed before anything is spawned from the copies.
 * Children are recorded by PID and start time in own_, which both threads use under a mutex; the
 * churn thread never touches residents_.
 */
#include "Churn.h"
#include "platform/procfs/ProcParse.h"

#include <csignal>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

const std::vector<Churn::Name> &Churn::names() {
    // Replacement character: U+FFFD.
    static const std::vector<Name> list = {
        {"a b", "a b"},
        {"x) (y", "x) (y"},
        {":-) 1 2 3", ":-) 1 2 3"},
        {"new\nline", "new\xEF\xBF\xBDline"},
        {"tab\there\x7f", "tab\xEF\xBF\xBDhere\xEF\xBF\xBD"},
        {"bad\xff utf8", "bad\xEF\xBF\xBD utf8"},
        {"))((", "))(("},
        // Longer than the kernel keeps in comm: the full name comes from cmdline.
        {"long name (with) parens", "long name (with) parens"},
    };
    return list;
}

Churn::Churn(std::size_t maxTotal, std::size_t maxLive) : maxTotal_(maxTotal), maxLive_(maxLive) {}

Churn::~Churn() {
    // The churn thread spawns from the copies, so it must have ended before they are deleted.
    stop();
    if (!dir_.empty()) {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
}

bool Churn::prepare() {
    std::string templ = (fs::temp_directory_path() / "wendrix-churn-XXXXXX").string();
    if (!::mkdtemp(templ.data()))
        return false;
    // Set once the directory exists, so the destructor also removes what a failed copy leaves
    // behind.
    dir_ = templ;
    const fs::path base = dir_;
    trueDir_ = base / "true";
    sleepDir_ = base / "sleep";
    std::error_code ec;
    fs::create_directory(trueDir_, ec);
    fs::create_directory(sleepDir_, ec);
    for (const auto &n : names()) {
        if (!fs::copy_file("/bin/true", fs::path(trueDir_) / n.file, ec) ||
            !fs::copy_file("/bin/sleep", fs::path(sleepDir_) / n.file, ec))
            return false;
    }
    return true;
}

pid_t Churn::spawn(const std::string &path, const char *arg) {
    char *argv[] = {const_cast<char *>(path.c_str()), const_cast<char *>(arg), nullptr};
    char *envp[] = {nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp) != 0)
        return -1;
    return pid;
}

void Churn::own(pid_t pid) {
    // Not reaped yet, so even a child that has exited still has its stat file.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto f = platform::parseStat(text);
    if (!f)
        return;
    const std::lock_guard<std::mutex> lock(ownMutex_);
    own_.emplace(pid, f->startTime);
}

// Entries outlive their children, so the answer stays true for one already reaped, while a later
// process on the same PID differs in start time.
bool Churn::isOwn(int32_t pid, uint64_t startTime) const {
    const std::lock_guard<std::mutex> lock(ownMutex_);
    return own_.count({pid, startTime}) != 0;
}

pid_t Churn::startResident(std::size_t index) {
    const pid_t pid = spawn(sleepDir_ + "/" + names().at(index).file, "60");
    if (pid > 0) {
        residents_.push_back(pid);
        own(pid);
    }
    return pid;
}

const std::array<std::string, 2> &Churn::renamerNames() {
    static const std::array<std::string, 2> list = {"wendrix-renameA", "wendrix-renameB"};
    return list;
}

pid_t Churn::startRenamer() {
    // Fetched before the fork, so that the child neither builds the static list nor allocates.
    const char *const first = renamerNames()[0].c_str();
    const char *const second = renamerNames()[1].c_str();
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only calls that are safe after fork in a process with threads.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl() took effect, no signal would come; the changed parent
        // PID reveals that.
        if (::getppid() != parent)
            ::_exit(0);
        const timespec quarter{0, 250 * 1000 * 1000};
        // 240 steps of 250 ms end the child after about a minute, even if nobody kills it.
        for (int i = 0; i < 4 * 60; ++i) {
            ::prctl(PR_SET_NAME, i % 2 ? second : first);
            ::nanosleep(&quarter, nullptr);
        }
        ::_exit(0);
    }
    if (pid > 0) {
        residents_.push_back(pid);
        own(pid);
    }
    return pid;
}

void Churn::start() {
    // An earlier churn thread must have been joined by stopChurn() first: assigning to a joinable
    // std::thread terminates the program.
    stop_ = false;
    done_ = false;
    thread_ = std::thread([this] { run(); });
}

void Churn::run() {
    // Lifetimes from none to a few refreshes long, so that some children are seen in the list
    // and some are gone before the next refresh.
    static const char *const durations[] = {"0", "0.01", "0.05", "0.2", "0.6"};
    std::deque<pid_t> live;
    std::size_t n = 0;
    while (!stop_ && n < maxTotal_) {
        for (auto it = live.begin(); it != live.end();) {
            int status;
            if (::waitpid(*it, &status, WNOHANG) == *it)
                it = live.erase(it);
            else
                ++it;
        }
        if (live.size() >= maxLive_) {
            int status;
            ::waitpid(live.front(), &status, 0);
            live.pop_front();
            continue;
        }
        // For example, n = 13 takes name 13 % 8 = 5 and, as 13 % 3 is 1, sleeps for durations[4],
        // 0.6 s.
        const auto &name = names()[n % names().size()].file;
        // Every third child exits at once; the others sleep a while.
        const pid_t pid =
            n % 3 == 0 ? spawn(trueDir_ + "/" + name, nullptr)
                       : spawn(sleepDir_ + "/" + name, durations[(n / 3) % std::size(durations)]);
        // Counted even when the spawn fails, so the loop still ends at maxTotal_.
        ++n;
        if (pid > 0) {
            own(pid);
            live.push_back(pid);
            started_ = started_ + 1;
        }
    }
    for (const pid_t pid : live) {
        int status;
        ::waitpid(pid, &status, 0);
    }
    // Set last, so finished() turns true only after the wait for the remaining children.
    done_ = true;
}

void Churn::stopChurn() {
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

void Churn::stop() {
    stopChurn();
    // Still our unreaped children, so their PIDs cannot have passed to anyone else.
    for (const pid_t pid : residents_) {
        ::kill(pid, SIGKILL);
        int status;
        ::waitpid(pid, &status, 0);
    }
    // Emptied so that a second stop(), such as the destructor's, does not signal PIDs that may
    // belong to others by then.
    residents_.clear();
}
