// SPDX-License-Identifier: GPL-3.0-or-later
// "tarnwick-cli batch" end to end: the binary (env TARNWICK_CLI) is run on
// small trees made here, and its output, exit code, files and log are checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#ifdef _WIN32
#include <condition_variable>
#include <cwchar>
#include <mutex>
#include <stdexcept>
#include <thread>
#include "core/platform/windows_api.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
// Runs the tarnwick-cli binary as a child process and checks what a script would see of "batch".
// Two Child classes, one per platform, share one surface: the constructor starts the process,
// read_stdout_line follows it live, and finish collects the exit code and the output not yet read.
// Most tests go through the fixture's batch, which puts the log in the temporary folder, then
// through run_cli. Tests that must act while a batch is running hold a Child themselves, since a
// signal or kill has to come between reading events and calling finish.
extern char** environ;
#endif

#include "core/pipeline/conversion.h"
#include "core/platform/paths.h"
#include "support/test_support.h"

namespace tarnwick {
namespace {

using test::read_text;
using test::TempDir;
using test::write_file;
using test::write_image;
using Json = nlohmann::json;

// What a finished run leaves behind. The out field has only the stdout that read_stdout_line had
// not already handed over, so a test that reads lines live must join the two parts itself.
struct RunResult {
    // Stays -1 until finish fills it in. Off Windows a child ended by a signal gives 128 plus the
    // signal number, so SIGKILL (9) reads as 137.
    int exit_code = -1;
    std::string out;
    std::string err;
};

// The binary under test: TARNWICK_CLI, else tarnwick-cli in the build folder
// above this test executable.
std::string cli_binary() {
    // A variable that is set but empty counts as unset and falls through to the search beside the
    // test.
    if (const char* cli = std::getenv("TARNWICK_CLI"); cli != nullptr && *cli != '\0') return cli;
    std::error_code ec;
#ifdef _WIN32
    wchar_t self_name[32768];
    // The return value is the number of characters copied, without the terminating null. It is 0
    // on failure, which makes self empty and leads to the throw at the end.
    const DWORD n = ::GetModuleFileNameW(nullptr, self_name, 32768);
    const fs::path self(std::wstring(self_name, n));
    const fs::path beside = self.parent_path().parent_path() / L"tarnwick-cli.exe";
#else
    // With an error code passed in, a failed read gives an empty path instead of throwing.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    // Two parent steps go from the executable to its folder and then to the folder above:
    // build/tests/cli_tests looks for build/tarnwick-cli.
    const fs::path beside = self.parent_path().parent_path() / "tarnwick-cli";
#endif
    // The test for an empty self matters because its parent is empty too. The name beside would
    // then be relative and could match a file in the current folder.
    if (!self.empty() && fs::is_regular_file(beside, ec)) return path_text(beside);
    throw std::runtime_error("TARNWICK_CLI is not set and no tarnwick-cli was found");
}

#ifndef _WIN32

// A running tarnwick-cli with its stderr on a pipe and its stdout on a pipe,
// or on a pseudo-terminal when `stdout_terminal` is set.
class Child {
  public:
    // Everything that posix_spawn needs (descriptors, signal defaults, arguments, environment) is
    // laid out first, because its pointers must stay valid until the call returns. Throws when a
    // pipe, the terminal or the process itself cannot be made.
    explicit Child(const std::vector<std::string>& args,
                   const std::vector<std::string>& env_overrides = {},
                   bool stdout_terminal = false) {
        const std::string cli_path = cli_binary();
        const char* cli = cli_path.c_str();
        // In both pairs index 0 is the end this process reads and index 1 the end given to the
        // child. With a terminal, index 0 is its master side and index 1 its slave side.
        int out_pipe[2], err_pipe[2];
        // O_CLOEXEC keeps the original descriptors out of the started program. The copies made by
        // dup2 do not carry the flag, so the child has just its stdout and stderr from these
        // pairs.
        if (::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        if (stdout_terminal) {
            // O_NOCTTY stops the new terminal from becoming the controlling terminal of the test
            // process. grantpt and unlockpt must both come before the slave side can be opened.
            out_pipe[0] = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (out_pipe[0] < 0 || ::grantpt(out_pipe[0]) != 0 || ::unlockpt(out_pipe[0]) != 0)
                throw std::runtime_error("no pseudo-terminal");
            out_pipe[1] = ::open(::ptsname(out_pipe[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (out_pipe[1] < 0) throw std::runtime_error("cannot open the terminal side");
        } else if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // These run in the child before the program starts, so the binary finds the pipe or
        // terminal already in place as descriptors 1 and 2.
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // An ignored signal stays ignored across exec. If the test runner was started with SIGINT
        // ignored, as a shell does for background jobs, the child would inherit that, so SIGINT is
        // put back to its default for it.
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

        // The strings are all in place before their data() pointers are taken below. Adding one
        // later could move the vector's storage and leave argv pointing at freed memory. The first
        // entry is the program's own path, as argv[0] is by convention.
        std::vector<std::string> argv_text = {cli};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);

        // Built in two passes: first the inherited entries whose names are not overridden, then
        // the overrides. Each overridden name therefore appears once, with the new value.
        std::vector<std::string> env_text;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            // The name is what stands before the first '=', so a value that contains '=' itself
            // does not disturb the comparison.
            const std::string name = entry.substr(0, entry.find('='));
            bool overridden = false;
            for (const auto& o : env_overrides)
                overridden = overridden || o.substr(0, o.find('=')) == name;
            if (!overridden) env_text.push_back(entry);
        }
        // An override is added unless its first '=' is its last character. "HOME=/tmp/x" has it at
        // 4 with size 11 and is added; "HOME=" has it at 4 with size 5 and is dropped, after the
        // pass above has already left out the inherited HOME.
        for (const auto& o : env_overrides)
            if (o.find('=') != o.size() - 1) env_text.push_back(o);  // "NAME=" removes NAME
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);

        // posix_spawn returns its error number instead of setting errno. The result is kept and
        // checked only after the write ends are closed. That closing is also what lets the reads
        // see an end of output: a write end still open here would keep the pipes alive after the
        // child exits.
        const int rc = posix_spawn(&pid_, cli, &actions, &attr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        ::close(out_pipe[1]);
        ::close(err_pipe[1]);
        out_fd_ = out_pipe[0];
        err_fd_ = err_pipe[0];
        if (rc != 0) throw std::runtime_error("cannot start " + std::string(cli));
    }

    // Cleans up after a test that leaves early, for example on a failed ASSERT. A child not yet
    // collected by finish is killed and then waited for, so no process outlives the test and none
    // stays behind as a zombie.
    ~Child() {
        if (out_fd_ >= 0) ::close(out_fd_);
        if (err_fd_ >= 0) ::close(err_fd_);
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }

    // The next line of stdout, without its end; nothing at the end of output.
    // Stderr is read meanwhile so the child never blocks on it.
    std::optional<std::string> read_stdout_line() {
        // Text already buffered is searched before more is read, because one read can bring
        // several lines. A last piece without a newline is not returned as a line; it stays
        // unconsumed and turns up in finish's out.
        for (;;) {
            if (const auto nl = out_.find('\n', consumed_); nl != std::string::npos) {
                std::string line = out_.substr(consumed_, nl - consumed_);
                consumed_ = nl + 1;
                return line;
            }
            if (!pump()) return std::nullopt;
        }
    }

    // Sends what Ctrl-C would send, but to this one process only. True means the signal was sent,
    // not that the child has acted on it.
    bool interrupt() { return ::kill(pid_, SIGINT) == 0; }
    void kill_hard() { ::kill(pid_, SIGKILL); }

    // Both pipes are read to their end before waitpid. In the other order a child with more output
    // than a pipe holds would block on writing while this process blocks on waiting. Call it once:
    // it collects the process.
    RunResult finish() {
        while (pump()) {
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Keeps the destructor from signalling a process id that the system may since have given
        // to another process.
        reaped_ = true;
        RunResult result;
        // A normal exit gives its own code, and a death by signal follows the shell's rule of 128
        // plus the signal number.
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.out = out_.substr(consumed_);
        result.err = err_;
        return result;
    }

  private:
    // Reads what is available from either pipe; false once stdout is closed
    // and stderr too.
    bool pump() {
        // poll skips an entry with a negative descriptor and sets its revents to 0, so a stream
        // that is already closed can stay in the array.
        pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
        const int open_count = (out_fd_ >= 0) + (err_fd_ >= 0);
        if (open_count == 0) return false;
        // Waits without a time limit. An interrupted wait counts as progress, so the caller tries
        // again; any other error ends the reading.
        if (::poll(fds, 2, -1) < 0) return errno == EINTR;
        read_from(fds[0], out_fd_, out_);
        read_from(fds[1], err_fd_, err_);
        return true;
    }

    // Takes at most one buffer of text from a stream that poll marked as ready. What does not fit
    // is still there at the next poll, so nothing is lost. The descriptor comes by reference
    // because it is reset here at the end of the stream.
    static void read_from(const pollfd& fd, int& owned, std::string& into) {
        // POLLHUP and POLLERR count as ready too: when the writer is gone there may be no POLLIN,
        // and only a read then shows the end.
        if (owned < 0 || (fd.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
        char buffer[4096];
        const ssize_t n = ::read(owned, buffer, sizeof buffer);
        if (n > 0) {
            // An end of file or a real error finishes the stream, while an interrupted read leaves
            // it open for the next pass. On Linux the master side of a pseudo-terminal reports the
            // end as the error EIO once the slave side is closed, so errors have to count as an
            // end here.
            into.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            ::close(owned);
            // The value -1 marks the stream as finished for poll, for pump's count and for the
            // destructor, which would otherwise close the descriptor again.
            owned = -1;
        }
    }

    pid_t pid_ = -1;
    bool reaped_ = false;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
    // Offset in out_ of the first character not yet returned by read_stdout_line. The text before
    // it is kept but not handed out again.
    std::size_t consumed_ = 0;
};

#else  // _WIN32

// A running tarnwick-cli.exe with its stdout and stderr on pipes, each read by
// a thread of its own so the child never blocks on a full pipe.
class Child {
  public:
    // Order matters: pipes, environment, process, closing of the child's ends, and the reader
    // threads last. The threads capture this, so the object must stay where it is; its mutex
    // already rules out copying and moving.
    explicit Child(const std::vector<std::string>& args,
                   const std::vector<std::string>& env_overrides = {}) {
        // CreatePipe makes both ends inheritable with this. The read ends are then taken out of
        // inheritance below, so the child receives just the ends it writes to.
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
        if (!::CreatePipe(&out_read, &out_write, &inherit, 0) ||
            !::CreatePipe(&err_read, &err_write, &inherit, 0))
            throw std::runtime_error("CreatePipe failed");
        ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
        ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
        // STARTF_USESTDHANDLES replaces all three standard handles, so stdin needs one as well.
        // NUL gives an immediate end of input.
        HANDLE input = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);

        // This process's environment with the overrides ("NAME=" removes NAME).
        std::vector<std::wstring> entries;
        if (wchar_t* block = ::GetEnvironmentStringsW()) {
            // The block is a run of null-terminated strings closed by an empty one, so each step
            // skips a string and its null.
            for (const wchar_t* e = block; *e; e += std::wcslen(e) + 1) entries.emplace_back(e);
            ::FreeEnvironmentStringsW(block);
        }
        for (const auto& o : env_overrides) {
            const std::wstring wide = path_from_utf8(o).wstring();
            // The name keeps its '=', so that "HOME=" removes "HOME=C:\x" but not "HOMEPATH=\x".
            // The comparison ignores case, as Windows does for variable names.
            const std::wstring name = wide.substr(0, wide.find(L'=') + 1);
            std::erase_if(entries, [&](const std::wstring& e) {
                return e.size() >= name.size() &&
                       ::_wcsnicmp(e.c_str(), name.c_str(), name.size()) == 0;
            });
            // For "NAME=" the name is the whole text, so nothing is added back and the variable
            // stays removed.
            if (wide.size() > name.size()) entries.push_back(wide);
        }
        std::wstring environment;
        // Each entry gets its own null, and the one added after the loop closes the block, as
        // CreateProcessW expects.
        for (const auto& e : entries) environment += e + L'\0';
        environment += L'\0';

        // Must be a modifiable string, because CreateProcessW may write into the command line
        // buffer. No separate program name is passed, so the program is taken from the first part
        // of this text.
        std::wstring command = test::windows_command_line(path_from_utf8(cli_binary()), args);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = input;
        startup.hStdOutput = out_write;
        startup.hStdError = err_write;
        // Handle inheritance has to be on for the pipe ends to reach the child. The write ends are
        // closed here right after, whether the start worked or not: the readers get their end of
        // pipe only when no writer is left.
        const BOOL started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                                              CREATE_UNICODE_ENVIRONMENT, environment.data(),
                                              nullptr, &startup, &process_);
        ::CloseHandle(out_write);
        ::CloseHandle(err_write);
        if (input != INVALID_HANDLE_VALUE) ::CloseHandle(input);
        if (!started) {
            ::CloseHandle(out_read);
            ::CloseHandle(err_read);
            throw std::runtime_error("cannot start " + cli_binary());
        }
        // Started only after the last throw. A constructor that throws does not run this
        // destructor, and destroying a std::thread that is still joinable ends the whole program.
        out_reader_ = std::thread([this, out_read] { _read(out_read, out_, out_done_); });
        err_reader_ = std::thread([this, err_read] { _read(err_read, err_, err_done_); });
    }

    ~Child() {
        // The process is ended before the joins, because the readers stop only when the child's
        // ends of the pipes are closed. After finish the threads are no longer joinable, and just
        // the handles are left to close.
        if (!reaped_) {
            ::TerminateProcess(process_.hProcess, 1);
            ::WaitForSingleObject(process_.hProcess, INFINITE);
        }
        if (out_reader_.joinable()) out_reader_.join();
        if (err_reader_.joinable()) err_reader_.join();
        ::CloseHandle(process_.hThread);
        ::CloseHandle(process_.hProcess);
    }

    // The next line of stdout, without its end; nothing at the end of output.
    std::optional<std::string> read_stdout_line() {
        // Held while out_ and consumed_ are used, since the reader thread appends to the same
        // string. The wait below releases it, which lets the reader add more.
        std::unique_lock lock(mutex_);
        for (;;) {
            if (const auto nl = out_.find('\n', consumed_); nl != std::string::npos) {
                std::string line = out_.substr(consumed_, nl - consumed_);
                consumed_ = nl + 1;
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return line;
            }
            // Checked after the search, so complete lines that arrived before the end are still
            // returned first. A last piece without a newline is left for finish.
            if (out_done_) return std::nullopt;
            changed_.wait(lock);
        }
    }

    // Ends the process with code 137, the number that SIGKILL gives through the rule of 128 plus
    // signal on the other platforms.
    void kill_hard() { ::TerminateProcess(process_.hProcess, 137); }

    // Waiting for the process first cannot block on a full pipe here, because the two threads keep
    // emptying both. Call it once, as it joins those threads.
    RunResult finish() {
        ::WaitForSingleObject(process_.hProcess, INFINITE);
        DWORD code = 255;
        ::GetExitCodeProcess(process_.hProcess, &code);
        reaped_ = true;
        // Both threads have to end before the texts are used below: the last output may still be
        // in a pipe when the process exits. After the joins no lock is needed.
        out_reader_.join();
        err_reader_.join();
        RunResult result;
        result.exit_code = static_cast<int>(code);
        result.out = lf_line_ends(out_.substr(consumed_));
        result.err = lf_line_ends(err_);
        return result;
    }

  private:
    // Text-mode output ends its lines with CR LF on Windows; the tests read
    // LF. A lone CR (a live line's redraw) stays.
    static std::string lf_line_ends(const std::string& text) {
        std::string out;
        // Leaves out a CR only when an LF follows it: "a\r\nb\rc" becomes "a\nb\rc". It runs on
        // the collected text, so a pair split between two reads is still seen whole.
        for (std::size_t i = 0; i < text.size(); ++i)
            if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
        return out;
    }

    // Body of a reader thread, which owns the pipe handle and closes it. ReadFile fails once the
    // last write end is closed, and that ends the loop. The lock is taken only after a read
    // returns, so a silent child does not keep read_stdout_line from the buffer.
    void _read(HANDLE pipe, std::string& into, bool& done) {
        char buffer[4096];
        DWORD n = 0;
        while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
            std::lock_guard lock(mutex_);
            into.append(buffer, n);
            changed_.notify_all();
        }
        ::CloseHandle(pipe);
        std::lock_guard lock(mutex_);
        // Set under the lock and then announced. Otherwise a waiter could check the flag, miss the
        // notification and sleep on with no more output to come.
        done = true;
        changed_.notify_all();
    }

    PROCESS_INFORMATION process_{};
    bool reaped_ = false;
    // Guards the texts, the end flags and consumed_ while the reader threads run.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string out_;
    std::string err_;
    bool out_done_ = false;
    bool err_done_ = false;
    std::size_t consumed_ = 0;
    std::thread out_reader_;
    std::thread err_reader_;
};

#endif  // _WIN32

// Runs the binary to its end and returns all of its output, for tests that need not act while it
// runs. Asking for a terminal on Windows throws std::logic_error, as the Child there has no such
// mode.
RunResult run_cli(const std::vector<std::string>& args,
                  const std::vector<std::string>& env_overrides = {},
                  bool stdout_terminal = false) {
#ifdef _WIN32
    if (stdout_terminal) throw std::logic_error("no pseudo-terminal on Windows");
    Child child(args, env_overrides);
#else
    Child child(args, env_overrides, stdout_terminal);
#endif
    return child.finish();
}

// Parses one JSON value per line and skips empty lines. Json::parse throws on anything else, so a
// stray plain line on stdout fails the test that called this.
std::vector<Json> json_lines(const std::string& out) {
    std::vector<Json> events;
    std::size_t start = 0;
    while (start < out.size()) {
        const auto nl = out.find('\n', start);
        // Without a final newline nl is npos, and the count becomes a huge number that substr cuts
        // back to the rest of the text. The last line is therefore parsed before the loop breaks.
        const std::string line = out.substr(start, nl - start);
        if (!line.empty()) events.push_back(Json::parse(line));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return events;
}

// Reduces events to their kinds so that a whole sequence can be compared at once. An event without
// a kind makes at() throw.
std::vector<std::string> kinds_of(const std::vector<Json>& events) {
    std::vector<std::string> kinds;
    for (const auto& e : events) kinds.push_back(e.at("kind").get<std::string>());
    return kinds;
}

// Source paths of the PROGRESS events, in order.
std::vector<std::string> progress_paths(const std::vector<Json>& events) {
    std::vector<std::string> paths;
    for (const auto& e : events)
        if (e.at("kind") == "PROGRESS") paths.push_back(e.at("path").get<std::string>());
    return paths;
}

std::string text(const fs::path& path) { return path_text(path); }

// A small tree:
//   in/a.jpg  in/B.PNG  in/c.psd  in/notes.txt  in/sub/d.png  in/converted/old.jpg
class CliBatchTest : public testing::Test {
  protected:
    // Apart from a.jpg, B.PNG and sub/d.png, the entries are there to be left out: c.psd and
    // notes.txt are no supported images, and converted/old.jpg lies in an output folder. Runs on
    // the folder thus expect 2 files, or 3 with --recursive.
    void SetUp() override {
        write_image(dir / "in" / "a.jpg", "JPEG", 64, 48);
        write_image(dir / "in" / "B.PNG", "PNG", 30, 20);
        write_file(dir / "in" / "c.psd", "8BPS");
        write_file(dir / "in" / "notes.txt", "hello");
        write_image(dir / "in" / "sub" / "d.png", "PNG", 20, 30);
        write_image(dir / "in" / "converted" / "old.jpg", "JPEG", 16, 16);
    }

    // Every run logs into the temporary folder.
    RunResult batch(std::vector<std::string> args,
                    const std::vector<std::string>& env_overrides = {}) {
        // Put in front so that a test's own arguments may end in an option that lacks its value.
        // Appended at the end, "--log-dir" would be taken up as that value.
        args.insert(args.begin(), {"batch", "--log-dir", text(dir / "logs")});
        return run_cli(args, env_overrides);
    }

    // GoogleTest builds a new fixture object for each test, so no test sees another's tree,
    // outputs or log.
    TempDir dir;
};

// The count of 2 shows that c.psd, notes.txt and the two subfolders are not taken. a.jpg comes
// before B.PNG, which a plain byte order would reverse, since capitals sort first there.
TEST_F(CliBatchTest, FolderWithoutRecursiveTakesItsOwnImagesOnly) {
    const auto r = batch({text(dir / "in")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(dir / "in" / "converted" / "a.webp"));
    EXPECT_TRUE(fs::is_regular_file(dir / "in" / "converted" / "B.webp"));
    EXPECT_FALSE(fs::exists(dir / "in" / "sub" / "converted"));
    EXPECT_FALSE(fs::exists(dir / "in" / "converted" / "old.webp"));
    // Not a terminal: one plain line per file, then the summary.
    EXPECT_NE(r.out.find("[1/2] converted " + text(dir / "in" / "a.jpg") + " -> " +
                         text(dir / "in" / "converted" / "a.webp") + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Done: converted 2, failed 0, skipped 0 of 2 files"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find('\r'), std::string::npos) << "no live line when not on a terminal";
}

// A pseudo-terminal exists only off Windows: the console's live line is not
// tested there.
#ifndef _WIN32
TEST_F(CliBatchTest, OnATerminalProgressIsOneLiveLineThenTheSummary) {
    // Sorts after a.jpg and B.PNG, so two files are already converted when it fails as the third.
    write_file(dir / "in" / "broken.png", "not a png");
    // Calls run_cli directly, because batch has no way to ask for a terminal; the log folder must
    // then be given here.
    const auto r = run_cli({"batch", "--log-dir", text(dir / "logs"), text(dir / "in")}, {}, true);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    // Each state redraws the same line: back to its start, text, erase the rest.
    EXPECT_NE(r.out.find("\r[1/3] a.jpg  0.0%  converted 0, failed 0, skipped 0\x1b[K"),
              std::string::npos)
        << r.out;
    // The percentage counts finished files, not the one being worked on: with the third file under
    // way it is 2 of 3, or 66.7.
    EXPECT_NE(r.out.find("\r[3/3] broken.png  66.7%  converted 2, failed 0, skipped 0\x1b[K"),
              std::string::npos)
        << r.out;
    // Stops before the time taken, which differs from run to run. The expected texts in this test
    // hold no "\n" because a terminal turns it into CR LF on output by default.
    EXPECT_NE(r.out.find("Done: converted 2, failed 1, skipped 0 of 3 files in "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Log: " + text(dir / "logs" / "tarnwick.log")), std::string::npos);
    EXPECT_EQ(r.out.find("converted " + text(dir / "in" / "a.jpg")), std::string::npos)
        << "no plain per-file lines on a terminal";
    // The failure stays readable above the live line.
    EXPECT_NE(r.err.find("failed: " + text(dir / "in" / "broken.png") +
                         " - Cannot identify image file: "),
              std::string::npos)
        << r.err;
}
#endif  // _WIN32

TEST_F(CliBatchTest, RecursiveTakesSubfoldersButNeverConvertedFolders) {
    const auto r = batch({"--recursive", "--json", text(dir / "in")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Compares the whole list, so the order is checked too: the folder's own files come before
    // those of its subfolder, and converted/old.jpg does not appear.
    EXPECT_EQ(progress_paths(json_lines(r.out)),
              (std::vector<std::string>{text(dir / "in" / "a.jpg"), text(dir / "in" / "B.PNG"),
                                        text(dir / "in" / "sub" / "d.png")}));
    EXPECT_TRUE(fs::is_regular_file(dir / "in" / "sub" / "converted" / "d.webp"));
}

TEST_F(CliBatchTest, OutputFolderInsideTheInputFolderIsLeftOutOfTheScan) {
    // Holds images at two depths before the first run, so a scan that entered the output folder
    // would pick them up.
    const fs::path out = dir / "in" / "out";
    write_image(out / "earlier.jpg", "JPEG", 16, 16);
    write_image(out / "deep" / "earlier2.png", "PNG", 16, 16);

    // One layout of the output: whether --preserve-structure is given, and where the file from the
    // subfolder must then land.
    struct Case {
        const char* name;
        bool preserve;
        fs::path expected_d;
    };
    // Both cases use the same output folder, so the second run also finds the first run's WebP
    // files there and must still leave them out.
    const Case cases[] = {
        {"flat", false, out / "d.webp"},
        {"mirrored", true, out / "sub" / "d.webp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--recursive", "--json", "--output", text(out)};
        if (c.preserve) args.push_back("--preserve-structure");
        args.push_back(text(dir / "in"));
        const auto r = batch(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const auto paths = progress_paths(json_lines(r.out));
        // These are a.jpg, B.PNG and sub/d.png. The loop after it makes sure that none of them
        // comes from inside the output folder.
        EXPECT_EQ(paths.size(), 3u);
        for (const auto& p : paths) EXPECT_EQ(p.find(text(out)), std::string::npos) << p;
        EXPECT_TRUE(fs::is_regular_file(c.expected_d));
        EXPECT_FALSE(fs::exists(dir / "in" / "converted" / "a.webp")) << "nothing beside sources";
    }
    EXPECT_FALSE(fs::exists(out / "earlier.webp"));
}

// a.jpg is given through ".", through "sub/..", through a linked folder and by way of its own
// folder, and B.PNG by name and by folder. Six mentions come down to a total of 2.
TEST_F(CliBatchTest, DuplicatesUnderOtherSpellingsAreTakenOnceInTheOrderGiven) {
    TARNWICK_REQUIRE_SYMLINKS();
    fs::create_directory_symlink(dir / "in", dir / "link");
    const auto r = batch({"--json", text(dir / "in" / "B.PNG"), text(dir / "in" / "." / "a.jpg"),
                          text(dir / "in" / "sub" / ".." / "a.jpg"), text(dir / "link" / "a.jpg"),
                          text(dir / "in")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto events = json_lines(r.out);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().at("total"), 2);
    // B.PNG stays first because it was named first, even though the folder given last lists a.jpg
    // before it. The path reported for a.jpg has lost the "." of its first spelling.
    EXPECT_EQ(progress_paths(events),
              (std::vector<std::string>{text(dir / "in" / "B.PNG"), text(dir / "in" / "a.jpg")}));
}

TEST_F(CliBatchTest, NamedFilesThatAreNoSupportedImageAreReportedAndLeftOut) {
    // One file exists but has an unsupported type, the other does not exist. Each is named on
    // stderr, yet the exit code stays 0, because neither became part of the batch.
    const auto r = batch({"--json", text(dir / "in" / "c.psd"), text(dir / "in" / "missing.jpg"),
                          text(dir / "in" / "a.jpg")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find(text(dir / "in" / "c.psd")), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(text(dir / "in" / "missing.jpg")), std::string::npos) << r.err;
    EXPECT_EQ(progress_paths(json_lines(r.out)),
              (std::vector<std::string>{text(dir / "in" / "a.jpg")}));
}

TEST_F(CliBatchTest, CorruptJpegFailsInTheBatchWithExitOneAndTheRestIsConverted) {
    // Both names end in .jpg, so the folder scan takes them and the failure comes only when their
    // content is read. One has the wrong content, the other none at all.
    write_file(dir / "bad" / "not_a_jpeg_inside.jpg", "this is text, not a JPEG");
    write_file(dir / "bad" / "zero_byte.jpg", "");
    const auto r = batch({"--json", text(dir / "bad"), text(dir / "in" / "a.jpg")});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const auto events = json_lines(r.out);
    int errors = 0;
    for (const auto& e : events) {
        if (e.at("kind") != "ERROR") continue;
        ++errors;
        const std::string path = e.at("path");
        EXPECT_EQ(e.at("result").at("status"), "failed");
        EXPECT_EQ(e.at("result").at("error_message"), "Cannot identify image file: " + path);
    }
    EXPECT_EQ(errors, 2);
    // The last event carries the totals for the whole batch: two failures and one success out of
    // three files.
    EXPECT_EQ(events.back().at("failure"), 2);
    EXPECT_EQ(events.back().at("success"), 1);
    EXPECT_TRUE(fs::is_regular_file(dir / "in" / "converted" / "a.webp"));
    // The log has the failures at level ERROR.
    const std::string log = read_text(dir / "logs" / "tarnwick.log");
    // The first ERROR in the pattern is the log level; the second begins the message itself.
    EXPECT_NE(log.find(" | ERROR | ERROR " + text(dir / "bad" / "zero_byte.jpg") +
                       " - Cannot identify image file: "),
              std::string::npos)
        << log;
}

TEST_F(CliBatchTest, SkipLargerFromTheOptionOrTheSettingsFile) {
    // A 1x1 PNG of 70 bytes: its WebP is larger.
    test::RawPng dot;
    // In PNG, colour type 6 is RGB with alpha, so the single pixel needs four samples.
    dot.color_type = 6;
    dot.samples = {200, 30, 30, 128};
    write_file(dir / "dots" / "dot.png", test::make_raw_png(dot));
    write_file(dir / "skip.json", std::string_view(R"({"skip_larger": true})"));
    const fs::path output = dir / "dots" / "converted" / "dot.webp";
    const std::string source = text(dir / "dots" / "dot.png");

    // One way of asking for the skip, or of not asking, and whether dot.png must then be skipped.
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool skipped;
    };
    const Case cases[] = {
        {"written without the option", {}, false},
        {"option", {"--skip-larger"}, true},
        {"settings file", {"--settings", text(dir / "skip.json")}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's output; otherwise the file written by the first case would
        // still be found in the cases that must not write one.
        fs::remove_all(output.parent_path());
        std::vector<std::string> args = c.options;
        args.push_back(source);
        // A second file that is converted in every case, which shows that the skip concerns
        // dot.png alone.
        args.push_back(text(dir / "in" / "a.jpg"));
        const auto r = batch(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;  // a skipped file is no failure
        EXPECT_EQ(fs::exists(output), !c.skipped);
        // Compares two truth values, so the line has to be present when the file is skipped and
        // absent when it is not.
        EXPECT_EQ(r.out.find("[1/2] skipped " + source +
                             " - Output would be larger than the source") != std::string::npos,
                  c.skipped)
            << r.out;
        EXPECT_NE(r.out.find(c.skipped ? "converted 1, failed 0, skipped 1 of 2"
                                       : "converted 2, failed 0, skipped 0 of 2"),
                  std::string::npos)
            << r.out;
    }
}

// The number of jobs changes nothing a script can see but the time taken.
TEST_F(CliBatchTest, JobsOptionGivesTheSameEventsAndFiles) {
    // One entry per run. The files text joins the output paths in the order of the SUCCESS events,
    // so it checks both the names and their order.
    std::vector<std::string> outputs;
    std::vector<std::vector<std::string>> kinds;
    write_image(dir / "in" / "a.png", "PNG", 40, 30);  // the same stem as a.jpg
    for (const char* jobs : {"1", "4"}) {
        // Without this the second run would meet the first run's files and number its own
        // differently, and the lists could not match.
        fs::remove_all(dir / "in" / "converted");
        const auto r = batch({"--json", "--jobs", jobs, text(dir / "in" / "a.jpg"),
                              text(dir / "in" / "B.PNG"), text(dir / "in" / "a.png")});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const auto events = json_lines(r.out);
        kinds.push_back(kinds_of(events));
        std::string files;
        for (const auto& e : events)
            if (e.at("kind") == "SUCCESS")
                files += e.at("result").at("output_path").get<std::string>() + "\n";
        outputs.push_back(files);
    }
    EXPECT_EQ(kinds[0], kinds[1]);
    EXPECT_EQ(outputs[0], outputs[1]);
    // a.jpg and a.png both want a.webp, so one of them must get the number. The equality above
    // shows that it is the same one with four jobs as with one.
    EXPECT_NE(outputs[0].find("a_1.webp"), std::string::npos) << outputs[0];
}

TEST_F(CliBatchTest, JsonGivesOneObjectPerWorkerEvent) {
    const auto r = batch({"--json", text(dir / "in" / "a.jpg"), text(dir / "in" / "B.PNG")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto events = json_lines(r.out);
    EXPECT_EQ(kinds_of(events), (std::vector<std::string>{"START", "PROGRESS", "SUCCESS",
                                                          "PROGRESS", "SUCCESS", "FINISHED"}));
    // The complete set of keys for each event, whatever its kind. Fields that do not apply are
    // present with null, as START shows below, so a script can read them without testing for them
    // first.
    const std::vector<std::string> fields = {"kind",    "index",   "total",    "path",
                                             "result",  "success", "failure",  "skipped",
                                             "percent", "elapsed", "cancelled"};
    for (const auto& e : events) {
        std::vector<std::string> keys;
        for (auto it = e.begin(); it != e.end(); ++it) keys.push_back(it.key());
        // Both lists are sorted first, so that only the set of names counts and not the order in
        // which either is written.
        std::sort(keys.begin(), keys.end());
        std::vector<std::string> expected = fields;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(keys, expected);
    }
    EXPECT_EQ(events[0].at("total"), 2);
    EXPECT_TRUE(events[0].at("path").is_null());
    EXPECT_TRUE(events[0].at("result").is_null());
    EXPECT_EQ(events[1].at("index"), 1);
    // PROGRESS comes before its file is converted, so the first of two stands at 0 percent; the
    // SUCCESS that follows raises it to 1 of 2, or 50.
    EXPECT_EQ(events[1].at("percent"), 0.0);
    EXPECT_TRUE(events[1].at("result").is_null());
    const Json& first = events[2];
    EXPECT_EQ(first.at("percent"), 50.0);
    EXPECT_EQ(first.at("success"), 1);
    EXPECT_EQ(first.at("result").at("input_path"), text(dir / "in" / "a.jpg"));
    EXPECT_EQ(first.at("result").at("output_path"), text(dir / "in" / "converted" / "a.webp"));
    EXPECT_EQ(first.at("result").at("output_format"), "webp");
    EXPECT_EQ(first.at("result").at("original_format"), "jpg");
    EXPECT_EQ(first.at("result").at("status"), "done");
    // The readable text is Korean, next to the fixed word "done" in the status field.
    EXPECT_EQ(first.at("result").at("status_text"), "완료");
    const Json& finished = events.back();
    EXPECT_EQ(finished.at("index"), 2);
    EXPECT_EQ(finished.at("percent"), 100.0);
    EXPECT_EQ(finished.at("cancelled"), false);
    EXPECT_GE(finished.at("elapsed").get<double>(), 0.0);
    EXPECT_EQ(r.err, "");
}

TEST_F(CliBatchTest, SettingsFileGivesTheBaseAndExplicitOptionsWin) {
    // Twice as wide as high, so the long side is the width: the 600 and 200 expected below are
    // widths directly.
    write_image(dir / "big" / "wide.jpg", "JPEG", 600, 300);
    const fs::path from_settings = dir / "from-settings";
    // The folder path goes through Json's dump, which adds the quotes and escapes backslashes;
    // pasted in raw, a Windows path would break the JSON.
    const std::string settings_json =
        R"({"output_folder_mode": "custom", "custom_output_folder": )" +
        Json(text(from_settings)).dump() +
        R"(, "preserve_structure": false, "conversion": {"mode": "both", "output_format": "png",)"
        R"( "resolution": {"preset": "original"}, "quality": {"preset": "low"}}})";
    write_file(dir / "settings.json", settings_json);

    // Options added on top of the same settings file, with the output path, format and width they
    // must lead to.
    struct Case {
        const char* name;
        std::vector<std::string> options;
        fs::path expected_output;
        const char* expected_format;
        int expected_width;
    };
    // The order of the cases matters, as they share one folder: wide.png from the first is still
    // there when the third runs, so that one gets wide_1.png.
    const Case cases[] = {
        {"settings alone", {}, from_settings / "wide.png", "png", 600},
        {"format option wins", {"--format", "jpg"}, from_settings / "wide.jpg", "jpg", 600},
        {"size option wins", {"--long-side=200"}, from_settings / "wide_1.png", "png", 200},
        {"output option wins",
         {"--output", text(dir / "other")},
         dir / "other" / "wide.png",
         "png",
         600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--json", "--settings", text(dir / "settings.json")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(text(dir / "big" / "wide.jpg"));
        const auto r = batch(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const auto events = json_lines(r.out);
        // With one input file the events are START, PROGRESS and SUCCESS, so index 2 is the one
        // that holds the result.
        const Json& result = events.at(2).at("result");
        EXPECT_EQ(result.at("output_path"), text(c.expected_output));
        EXPECT_EQ(result.at("output_format"), c.expected_format);
        EXPECT_EQ(result.at("output_resolution").at(0), c.expected_width);
    }
    // The quality of the settings file ("low", 75) applied to the JPEG output.
    const std::string log = read_text(dir / "logs" / "tarnwick.log");
    EXPECT_NE(log.find("quality=QualitySettings(preset=<QualityPreset.LOW: 'low'>, quality=75)"),
              std::string::npos);
}

// A preset travels as its own number from the command line too, as from the
// window's form: the record, the log line and the encoder all say 90.
TEST_F(CliBatchTest, APresetQualityTravelsAsItsNumber) {
    const auto r =
        batch({"--json", "--quality", "high", "--format", "jpg", text(dir / "in" / "a.jpg")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(json_lines(r.out).at(2).at("result").at("applied_quality"), 90);
    const std::string log = read_text(dir / "logs" / "tarnwick.log");
    EXPECT_NE(log.find("quality=QualitySettings(preset=<QualityPreset.HIGH: 'high'>, quality=90)"),
              std::string::npos)
        << log;
}

// "--quality auto": each file gets the quality it measured, in the result
// and on its log line.
TEST_F(CliBatchTest, TheAutomaticQualityReportsWhatItChose) {
    const auto r =
        batch({"--json", "--quality", "auto", "--format", "webp", text(dir / "in" / "a.jpg")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto events = json_lines(r.out);
    // Checked before index 2 is used, so that a short run fails here and shows its output instead
    // of throwing.
    ASSERT_GE(events.size(), 3u) << r.out;
    const Json& result = events.at(2).at("result");
    ASSERT_TRUE(result.is_object()) << r.out;
    ASSERT_TRUE(result.at("applied_quality").is_number_integer());
    ASSERT_TRUE(result.at("quality_score").is_number());
    // The chosen number is not fixed in advance. It is taken from the result, and the log must
    // then name the same one.
    const int quality = result.at("applied_quality").get<int>();
    const std::string log = read_text(dir / "logs" / "tarnwick.log");
    EXPECT_NE(log.find("preset=<QualityPreset.AUTO: 'auto'>"), std::string::npos) << log;
    EXPECT_NE(log.find("(auto quality " + std::to_string(quality) + ", score "), std::string::npos)
        << log;
}

// "--png-colors": a graphic is written as a palette and a photo-like noise
// in its full colours; each result and log line says which, and why.
TEST_F(CliBatchTest, PngColoursReportWhatEachFileGot) {
    fs::create_directories(dir / "shots");
    test::write_file(dir / "shots" / "a_graphic.png",
                     test::encode_as(*test::make_flat_graphic(PixelLayout::Rgb, 240, 160), "PNG"));
    test::write_file(dir / "shots" / "b_noise.png",
                     test::encode_as(*test::make_noise(PixelLayout::Rgb, 120, 90), "PNG"));
    // One job keeps the results in the order of the arguments, which the two indexes below rely
    // on: 0 is the graphic, 1 the noise.
    const auto r =
        batch({"--json", "--jobs", "1", "--format", "png", "--png-colors",
               text(dir / "shots" / "a_graphic.png"), text(dir / "shots" / "b_noise.png")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<Json> results;
    // Events without a finished file have null as their result, so the check for an object leaves
    // one entry per converted file.
    for (const Json& event : json_lines(r.out))
        if (event.contains("result") && event.at("result").is_object())
            results.push_back(event.at("result"));
    ASSERT_EQ(results.size(), 2u) << r.out;
    const Json& graphic = results[0].at("palette");
    const Json& noise = results[1].at("palette");
    EXPECT_TRUE(graphic.at("kept").get<bool>()) << r.out;
    EXPECT_FALSE(noise.at("kept").get<bool>()) << r.out;
    EXPECT_FALSE(graphic.at("larger").get<bool>()) << r.out;
    EXPECT_FALSE(noise.at("larger").get<bool>()) << r.out;
    const int colours = graphic.at("colors").get<int>();
    EXPECT_LE(colours, 256);
    const std::string log = read_text(dir / "logs" / "tarnwick.log");
    EXPECT_NE(log.find("(palette " + std::to_string(colours) + " colours, score "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("(palette not used: score "), std::string::npos) << log;
}

// "--max-size": each result says where the search ended, in the JSON and on
// its log line; a unit in small letters is taken too.
TEST_F(CliBatchTest, ASizeLimitReportsWhatEachFileGot) {
    // Noise hardly compresses: 300 x 200 pixels of 3 bytes are 180000 raw bytes, more than four
    // times the limit of 40960.
    test::write_file(dir / "noise.png",
                     test::encode_as(*test::make_noise(PixelLayout::Rgb, 300, 200), "PNG"));
    const auto r =
        batch({"--json", "--format", "jpg", "--max-size", "40kb", text(dir / "noise.png")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto events = json_lines(r.out);
    ASSERT_GE(events.size(), 3u) << r.out;
    const Json& result = events.at(2).at("result");
    const Json& limit = result.at("size_limit");
    EXPECT_EQ(limit.at("limit"), 40 * 1024);
    EXPECT_TRUE(limit.at("fits").get<bool>());
    const int quality = limit.at("quality").get<int>();
    // The quality found by the search, the one in the result and the one in the log line must be
    // the same number; likewise the byte count of the limit record and the size of the output.
    EXPECT_EQ(result.at("applied_quality"), quality);
    EXPECT_LE(result.at("output_size").get<int>(), 40 * 1024);
    EXPECT_EQ(limit.at("bytes"), result.at("output_size"));
    const std::string log = read_text(dir / "logs" / "tarnwick.log");
    // 300x200 is the size of the source, so the limit has to be met through quality alone, without
    // making the picture smaller.
    EXPECT_NE(log.find("(size limit 40.0 KB: quality " + std::to_string(quality) + ", 300x200, "),
              std::string::npos)
        << log;
}

TEST_F(CliBatchTest, WithoutSettingsTheUsersOwnSettingsFileIsNotRead) {
    // A user settings file that asks for PNG into a custom folder.
    const std::string user_settings =
        R"({"output_folder_mode": "custom", "custom_output_folder": )" +
        Json(text(dir / "user-out")).dump() + R"(, "conversion": {"output_format": "png"}})";
    // Written in both places and paired with overrides of APPDATA and HOME below, so that a user
    // settings file lies in wait on either platform.
    write_file(dir / "appdata" / "Tarnwick" / "settings.json", user_settings);
    write_file(dir / "home" / ".Tarnwick" / "settings.json", user_settings);
    const auto r = batch({"--json", text(dir / "in" / "a.jpg")},
                         {"APPDATA=" + text(dir / "appdata"), "HOME=" + text(dir / "home")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto events = json_lines(r.out);
    const Json& result = events.at(2).at("result");
    // Each check goes against that file: WebP instead of PNG, beside the source instead of in
    // user-out, with the default quality of 85.
    EXPECT_EQ(result.at("output_path"), text(dir / "in" / "converted" / "a.webp"));
    EXPECT_EQ(result.at("applied_quality"), 85);
    EXPECT_FALSE(fs::exists(dir / "user-out"));
}

TEST_F(CliBatchTest, UsageErrorsExitWithTwoAndConvertNothing) {
    // A command line that must be refused, and a part of the message that has to appear on stderr.
    struct Case {
        std::vector<std::string> args;
        std::string message_part;
    };
    write_file(dir / "custom-without-folder.json", R"({"output_folder_mode": "custom"})");
    // Settings files that cannot be used as a whole: the window would take the
    // defaults, a script that names one gets an error naming the file and why.
    const fs::path damaged = dir / "damaged.json";
    // The comma before the closing brace is on the second line, which is the line the message has
    // to name.
    write_file(damaged, "{\n  \"conversion\": {\"output_format\": \"png\",}\n}\n");
    const fs::path unusable_section = dir / "unusable-section.json";
    write_file(unusable_section, R"({"conversion": {"resolution": 7}})");
    const fs::path folder = dir / "settings-folder.json";
    fs::create_directories(folder);
    // Valid JSON padded with spaces to one byte over the limit.
    const fs::path oversized = dir / "oversized.json";
    std::string padded = R"({"conversion": {"output_format": "png"}})";
    // 1024 x 1024 + 1 is 1048577 bytes. Spaces after the value are allowed in JSON, so the size is
    // the only reason left to refuse the file.
    padded.resize(1024 * 1024 + 1, ' ');
    write_file(oversized, padded);
    const fs::path nul_byte = dir / "nul-byte.json";
    // The length of 3 is given because a string built from the literal alone would end at the null
    // and hold just "{}".
    write_file(nul_byte, std::string("{}\0", 3));

    // The empty first case still becomes "batch" with a log folder, so what it lacks is a path.
    // For --jobs both ends are tried: 0 and 5 are refused here, while the test of the jobs option
    // runs with 1 and 4. "2x" shows that a number followed by other text is refused too.
    const Case cases[] = {
        {{}, "PATH"},
        {{"--settings", text(dir / "custom-without-folder.json"), text(dir / "in")},
         "output folder"},
        {{"--frobnicate", text(dir / "in")}, "--frobnicate"},
        {{"--quality", "0", text(dir / "in")}, "--quality"},
        {{"--format", "gif", text(dir / "in")}, "--format"},
        {{"--json=yes", text(dir / "in")}, "--json"},
        {{text(dir / "in"), "--output"}, "--output"},
        {{"--settings", text(dir / "no-such-settings.json"), text(dir / "in")},
         "settings file not found: " + text(dir / "no-such-settings.json")},
        {{"--settings", text(damaged), text(dir / "in")},
         "cannot use settings file " + text(damaged) + ": it is not valid JSON (line 2)"},
        {{"--settings", text(unusable_section), text(dir / "in")},
         "cannot use settings file " + text(unusable_section) +
             ": its \"conversion.resolution\" section is not a JSON object"},
        {{"--settings", text(folder), text(dir / "in")},
         "cannot use settings file " + text(folder) + ": it is a folder, not a file"},
        {{"--settings=" + text(oversized), text(dir / "in")},
         "cannot use settings file " + text(oversized) +
             ": it is larger than 1 MiB (1048577 bytes)"},
        {{"--settings", text(nul_byte), text(dir / "in")},
         "cannot use settings file " + text(nul_byte) + ": it contains a NUL byte"},
        {{"--jobs", "0", text(dir / "in")}, "--jobs"},
        {{"--jobs=5", text(dir / "in")}, "--jobs"},
        {{"--jobs", "two", text(dir / "in")}, "--jobs"},
        {{"--jobs", "2x", text(dir / "in")}, "--jobs"},
        {{text(dir / "in"), "--jobs"}, "--jobs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message_part);
        const auto r = batch(c.args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(r.err.find(c.message_part), std::string::npos) << r.err;
        // Nothing may reach stdout, so a script that reads it does not take an error message for a
        // result.
        EXPECT_EQ(r.out, "");
    }
    // PNG names are looked for as well, because several of the settings files above ask for that
    // format.
    for (const char* name : {"a.webp", "B.webp", "a.png", "B.png"})
        EXPECT_FALSE(fs::exists(dir / "in" / "converted" / name)) << name;
    // batch passes --log-dir on every call, so the missing folder shows that the errors are found
    // before the log is opened.
    EXPECT_FALSE(fs::exists(dir / "logs")) << "no batch, no log";
}

// Only a file that cannot be used as a whole stops the batch: a bad single
// value takes its own default, as in the window.
TEST_F(CliBatchTest, SettingsFileWithBadValuesStillRunsWithThoseDefaults) {
    // Each value has the wrong type or is unknown: a number as a folder, an unsupported format,
    // words in place of numbers. The sections themselves are objects, which separates this file
    // from the one refused for "resolution": 7.
    write_file(dir / "odd-values.json",
               R"({"custom_output_folder": 5, "conversion": {"output_format": "gif",)"
               R"( "resolution": {"max_width": "wide"}, "quality": {"quality": "lots"}}})");
    const auto r =
        batch({"--json", "--settings", text(dir / "odd-values.json"), text(dir / "in" / "a.jpg")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto events = json_lines(r.out);
    const Json& result = events.at(2).at("result");
    EXPECT_EQ(result.at("output_path"), text(dir / "in" / "converted" / "a.webp"));
    EXPECT_EQ(result.at("applied_quality"), 85);
}

// Off Windows only: Wine refuses GenerateConsoleCtrlEvent (error 12) even with
// a console allocated, so Ctrl-Break could not be tested where the Windows
// build's tests run.
#ifndef _WIN32
TEST_F(CliBatchTest, CtrlCLetsTheCurrentFileFinishThenStops) {
    // Enough files, each 1600 by 1200 and kept at that size, for the signal to arrive well before
    // the last one.
    constexpr int kFiles = 12;
    // A full command line with "batch" and the log folder, because Child is used directly here
    // instead of the fixture's batch.
    std::vector<std::string> args = {"batch",  "--log-dir",    text(dir / "logs"),
                                     "--json", "--resolution", "original"};
    for (int i = 0; i < kFiles; ++i) {
        const fs::path file = dir / "many" / ("p" + std::to_string(i) + ".jpg");
        write_image(file, "JPEG", 1600, 1200);
        args.push_back(text(file));
    }

    Child child(args);
    std::vector<Json> events;
    // Wait for the first finished file, then press Ctrl-C.
    while (auto line = child.read_stdout_line()) {
        events.push_back(Json::parse(*line));
        if (events.back().at("kind") == "SUCCESS") break;
    }
    ASSERT_FALSE(events.empty());
    // Also covers a child that ended early: the loop then stops at the end of output, and the last
    // event is some other kind.
    ASSERT_EQ(events.back().at("kind"), "SUCCESS");
    ASSERT_TRUE(child.interrupt());
    const RunResult r = child.finish();
    // The events read before the signal are already in the list; finish returns only the later
    // ones, so together they make the complete sequence.
    for (const auto& e : json_lines(r.out)) events.push_back(e);

    EXPECT_EQ(r.exit_code, 0) << "no file failed\n" << r.err;
    const auto kinds = kinds_of(events);
    ASSERT_GE(kinds.size(), 3u);
    EXPECT_EQ(kinds[kinds.size() - 2], "CANCELLED");
    EXPECT_EQ(kinds.back(), "FINISHED");
    const Json& finished = events.back();
    EXPECT_EQ(finished.at("cancelled"), true);
    // Files completed, not files given. If the second file was under way at the signal and no
    // other had begun, it is 2 out of 12.
    const int handled = finished.at("index");
    EXPECT_LT(handled, kFiles);
    EXPECT_EQ(finished.at("success"), handled) << "the file under way finished";
    int converted = 0;
    for (const auto& entry : fs::directory_iterator(dir / "many" / "converted")) {
        EXPECT_EQ(entry.path().extension(), ".webp") << "no partial file left";
        ++converted;
    }
    // The files on disk have to agree with the reported count, so nothing was written without
    // being counted, or counted without being written.
    EXPECT_EQ(converted, handled);
    EXPECT_FALSE(
        fs::exists(dir / "many" / "converted" / ("p" + std::to_string(kFiles - 1) + ".webp")));
    const std::string log = read_text(dir / "logs" / "tarnwick.log");
    EXPECT_NE(log.find("CANCELLED completed=" + std::to_string(handled) +
                       " total=" + std::to_string(kFiles)),
              std::string::npos);
    EXPECT_NE(log.find("cancelled=True"), std::string::npos);
}
#endif  // _WIN32

TEST_F(CliBatchTest, ABatchKilledMidFileLeavesNoHalfWrittenOutput) {
    // Large enough that the kill lands while the file is being converted.
    write_image(dir / "big" / "p.jpg", "JPEG", 2400, 1800);
    // Started directly, since the kill has to come between the first PROGRESS event and finish.
    Child child({"batch", "--log-dir", text(dir / "logs"), "--json", "--format", "png",
                 "--resolution", "original", text(dir / "big" / "p.jpg")});
    while (auto line = child.read_stdout_line()) {
        // PROGRESS is sent before the conversion of its file, so leaving the loop here puts the
        // kill into the work itself.
        if (Json::parse(*line).at("kind") == "PROGRESS") break;
    }
    child.kill_hard();
    const RunResult r = child.finish();
#ifdef _WIN32
    EXPECT_EQ(r.exit_code, 137);  // kill_hard's TerminateProcess code
#else
    EXPECT_EQ(r.exit_code, 128 + SIGKILL);
#endif

    // Whatever the moment of the kill: a complete output, or only the partial file.
    const fs::path converted = dir / "big" / "converted";
    // The folder may not exist yet if the kill came before anything was written, and that is an
    // acceptable outcome too.
    if (fs::exists(converted)) {
        for (const auto& entry : fs::directory_iterator(converted)) {
            const std::string name = entry.path().filename().string();
            // The partial file ends in .png as well, so it is told apart by its full name. Its
            // content is not checked, because it may stop anywhere.
            if (name == "p.partial.png") continue;
            EXPECT_EQ(name, "p.png");
            // Decoding the whole file shows that it is complete, which its name alone would not.
            EXPECT_NO_THROW(decode_image(test::read_file(entry.path())))
                << "complete, not half-written";
        }
    }
    // The next save to that name clears a leftover partial file.
    const auto image = test::make_gradient(PixelLayout::Rgb, 32, 24);
    const fs::path target = converted / "again.png";
    // Puts the leftover there by hand, so that this part does not depend on the moment at which
    // the kill above landed.
    write_file(partial_path_for(target), "left over by a killed save");
    safe_save_bytes(target, [&] { return encode_image(*image, PngEncodeOptions{}); });
    EXPECT_FALSE(fs::exists(partial_path_for(target)));
    // The width of 32 is that of the gradient, so the target holds the new image and not the
    // leftover text.
    EXPECT_EQ(decode_image(test::read_file(target))->width(), 32);
}

}  // namespace
}  // namespace tarnwick
