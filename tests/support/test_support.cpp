/*
 * Runs programs for tests with fork and execve and gathers what they print and how they end,
 * beside small helpers for temporary folders and files. The three runners prepare arguments and
 * environment in an ExecArgs before forking, so the child has only to set up its descriptors and
 * execute. The two that return a ProcessResult report an exit code, or 128 plus the signal number
 * for a program ended by a signal. File helpers split in two: reading a missing file gives an
 * empty string, while copying one throws.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace fs = std::filesystem;

namespace parlaverse::test {

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "parlaverse-test-XXXXXX").string();
    // mkdtemp replaces the X characters inside the string itself, so the path is stored only after
    // the call.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken its own access to the folder away, which would stop the removal. The
    // error_code forms keep the destructor from throwing.
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_path, ec);
}

namespace {

std::vector<std::string> environment_with(const std::map<std::string, std::string>& env) {
    std::map<std::string, std::string> environment;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        // Splits at the first equals sign, so "A=b=c" gives the name A and the value "b=c".
        auto eq = entry.find('=');
        if (eq != std::string::npos) environment[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // Applied after the inherited entries so that the caller's value wins; the map leaves one
    // entry per name.
    for (const auto& [k, v] : env) environment[k] = v;
    std::vector<std::string> out;
    for (const auto& [k, v] : environment) out.push_back(k + "=" + v);
    return out;
}

// A program's arguments and environment as execve takes them, with the texts
// they point into.
struct ExecArgs {
    ExecArgs(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env)
        : args(argv), env_strings(environment_with(env)) {
        // The pointers refer to the strings held in this object, which must not change or go away
        // before execve. The closing null pointers mark the end of each list for it.
        for (auto& a : args) argp.push_back(a.data());
        argp.push_back(nullptr);
        for (auto& e : env_strings) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
    // A copy's pointers would still lead into the strings of the first object.
    ExecArgs(const ExecArgs&) = delete;
    ExecArgs& operator=(const ExecArgs&) = delete;

    std::vector<std::string> args, env_strings;
    std::vector<char*> argp, envp;
};

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                          const std::string& input, const std::optional<fs::path>& cwd) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (::pipe(in_pipe) || ::pipe(out_pipe) || ::pipe(err_pipe)) throw std::runtime_error("pipe failed");

    ExecArgs exec(argv, env);
    char** argp = exec.argp.data();
    char** envp = exec.envp.data();

    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in_pipe[0], 0);
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        // The child drops its extra pipe ends. If it kept the write end of its own input, it would
        // never see end of file there.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
        // Exit code 126 means the folder could not be entered, 127 that execve failed. _exit skips
        // the exit handlers and buffered output inherited from the test process.
        if (cwd && ::chdir(cwd->c_str()) != 0) ::_exit(126);
        ::execve(argp[0], argp, envp);
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (!input.empty()) (void)!::write(in_pipe[1], input.data(), input.size());
    ::close(in_pipe[1]);

    ProcessResult result;
    // Both streams are watched together, because a child blocked on a full error pipe would never
    // finish the output a reader was waiting for.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_count = 2;
    char buf[4096];
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            // A hang-up can come without POLLIN, and the read is still needed to meet the end of
            // the stream.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                ::close(fds[i].fd);
                // poll ignores negative descriptors, so the finished stream stays in its slot and
                // the index still tells output from errors.
                fds[i].fd = -1;
                --open_count;
            } else {
                (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // SIGKILL is signal 9, so a killed program reports 128 + 9 = 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

bool run_and_kill(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                  int after_ms, const std::optional<fs::path>& cwd) {
    ExecArgs exec(argv, env);
    char** argp = exec.argp.data();
    char** envp = exec.envp.data();
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        for (int fd : {0, 1, 2}) ::dup2(null, fd);
        if (cwd && ::chdir(cwd->c_str()) != 0) ::_exit(126);
        ::execve(argp[0], argp, envp);
        ::_exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(after_ms);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        // WNOHANG returns 0 while the program runs, so this checks about every 2 ms. A program
        // that ends by itself gives false, even if a signal ended it.
        if (::waitpid(pid, &status, WNOHANG) == pid) return false;
        ::usleep(2000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    // The program may end between the last check and the kill; its normal exit status then makes
    // this false.
    return WIFSIGNALED(status);
}

ProcessResult run_in_terminal(const std::vector<std::string>& argv,
                              const std::map<std::string, std::string>& env,
                              const std::vector<std::pair<std::string, std::string>>& answers,
                              int timeout_seconds) {
    ExecArgs exec(argv, env);
    char** argp = exec.argp.data();
    char** envp = exec.envp.data();

    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) throw std::runtime_error("forkpty failed");
    if (pid == 0) {
        ::execve(argp[0], argp, envp);
        ::_exit(127);
    }
    ProcessResult result;
    // next is the prompt awaited and searched the offset just past the last one matched, so an
    // answered prompt is not matched again.
    size_t next = 0, searched = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    char buf[4096];
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd fd{master, POLLIN, 0};
        // A timeout or an interrupted wait goes back to the deadline check, which alone decides
        // when to kill.
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        ssize_t n = ::read(master, buf, sizeof buf);
        // On Linux the end shows as a read error rather than as 0, so both end the loop.
        if (n <= 0) break;  // the child closed the terminal
        result.out.append(buf, static_cast<size_t>(n));
        // One read may bring several prompts, and one prompt may be split over two reads, so the
        // whole text is searched. With "User: Password: " the first match moves searched to 6 and
        // the second to 16.
        while (next < answers.size()) {
            size_t at = result.out.find(answers[next].first, searched);
            if (at == std::string::npos) break;
            searched = at + answers[next].first.size();
            std::string line = answers[next].second + "\n";
            (void)!::write(master, line.data(), line.size());
            ++next;
        }
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

void write_file(const fs::path& path, const std::string& text) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

fs::path real_data_dir() {
    const char* env = std::getenv("PARLAVERSE_REAL_DATA");
    // A variable that is set but empty counts as unset.
    return env && *env ? fs::path(env) : fs::path(PARLAVERSE_REAL_DATA_DIR);
}

std::optional<std::string> real_data_missing(const std::string& name) {
    std::error_code ec;
    if (fs::is_regular_file(real_data_dir() / name, ec)) return std::nullopt;
    return "real client data missing: no " + name + " in " + real_data_dir().string() +
           " (the folder CI keeps beside the repository; set PARLAVERSE_REAL_DATA, or the CMake "
           "setting PARLAVERSE_REAL_DATA_DIR, to a copy of it)";
}

fs::path copy_real_file(const std::string& name, const fs::path& folder) {
    fs::path target = folder / name;
    fs::copy_file(real_data_dir() / name, target, fs::copy_options::overwrite_existing);
    // The copy takes over the mode of its source, so a read-only original would give a file the
    // test cannot change.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    return target;
}

}  // namespace parlaverse::test
