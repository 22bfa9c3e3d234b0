// vellixd: the conversion service over HTTP, one browser in this process.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/vellix_host.h"
#include "log/EngineLog.h"
#include "service/HttpServer.h"
#include "service/NetRanges.h"
#include "service/ServiceLog.h"

namespace {

namespace fs = std::filesystem;

// A self-pipe: the signal handler writes one byte to end [1], and main blocks reading end [0].
int gSignalPipe[2] = {-1, -1};

// The handler calls only write(), which may safely run inside a signal handler. The byte carries
// the signal number, which is logged later when draining starts.
void OnSignal(int signal) {
    unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] ssize_t ignored = ::write(gSignalPipe[1], &byte, 1);
}

// The token file must belong to no one else's eyes: a regular file, no access for group or others.
bool ReadToken(const std::string& path, std::string& token, std::string& error) {
    // O_NONBLOCK lets the open return at once even when the path is a FIFO; the S_ISREG check
    // below then refuses it.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        if (fd >= 0) ::close(fd);
        error = "cannot open the token file " + path;
        return false;
    }
    // The mask 077 covers every permission bit for group and others, so a mode of 0640 is refused
    // and 0600 is accepted.
    if (!S_ISREG(info.st_mode) || (info.st_mode & 077) != 0 || info.st_size > 4096) {
        ::close(fd);
        error = "the token file " + path + " must be a regular file of at most 4096 bytes that only its owner can read";
        return false;
    }
    char buffer[4097];
    // A single read of at most 4096 bytes is enough because the size check above has already
    // capped the file at 4096.
    ssize_t size = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    // Trailing newlines, carriage returns and spaces are trimmed, so a file holding "abc\r\n"
    // gives the token "abc".
    token.assign(buffer, size > 0 ? static_cast<size_t>(size) : 0);
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r' || token.back() == ' ')) token.pop_back();
    if (token.empty()) {
        error = "the token file " + path + " is empty";
        return false;
    }
    return true;
}

std::string ExecutableFolder() {
    char path[PATH_MAX + 1] = {};
    // readlink adds no terminating NUL, so the returned size bounds the string. The fallback is
    // the current folder.
    ssize_t size = ::readlink("/proc/self/exe", path, PATH_MAX);
    if (size <= 0) return ".";
    return fs::path(std::string(path, static_cast<size_t>(size))).parent_path().string();
}

bool MakePrivateFolder(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    // The chmod also tightens a folder that already existed, and it overrides whatever mode the
    // umask gave on creation.
    return !ec && ::chmod(path.c_str(), 0700) == 0;
}

// Every start-up failure after option parsing ends with exit status 1; bad flags end with status 2
// instead.
int Fail(const std::string& message) {
    ServiceLog::Write("error", message);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    ServiceOptions options;
    std::string error;
    if (!ParseServiceOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "vellixd: %s\n%s", error.c_str(), ServiceHelp().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(ServiceHelp().c_str(), stdout);
        return 0;
    }
    ServiceLog::SetJson(options.jsonLog);
    // The settings checks run the option reader here too; its lines are the engine's business.
    EngineLog::SetQuiet(true);

    ServiceState state;
    state.options = options;
    state.policy = {options.allowLocalFiles, options.allowLocalhost, options.requestTimeoutMs};
    // With no token file, the token stays empty, and the start-up log line reports "none" for
    // authentication.
    if (!options.tokenFile.empty() && !ReadToken(options.tokenFile, state.token, error)) return Fail(error);

    std::vector<NetRange> allowed;
    for (const std::string& text : options.allowNets) {
        auto range = ParseNetRange(text);
        if (!range) return Fail("--allow-net: not a network in CIDR form: " + text);
        allowed.push_back(*range);
    }
    // The denied networks are the defaults minus every --allow-net range. They are exported before
    // vlx_engine_init runs, so they are already in the environment when the engine starts.
    std::string denied = JoinNets(SubtractNets(DefaultDeniedNets(options.allowLocalhost), allowed));
    ::setenv("VLX_HOST_DENY_NETS", denied.c_str(), 1);

    // Only a work folder made here is removed at exit; a folder given with --work-dir is left in
    // place.
    bool ownWorkDir = options.workDir.empty();
    std::string workDir = options.workDir;
    if (ownWorkDir) {
        // mkdtemp rewrites the XXXXXX in place through the string's writable buffer.
        std::string pattern = (fs::temp_directory_path() / "vellixd-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return Fail("cannot create a work folder in the temporary folder");
        workDir = pattern;
    }
    state.requestsDir = workDir + "/requests";
    if (!MakePrivateFolder(workDir) || !MakePrivateFolder(state.requestsDir) || !MakePrivateFolder(workDir + "/engine"))
        return Fail("cannot create the work folder " + workDir);

    // The pipe exists before the handlers are installed, so the handler never writes to descriptor
    // -1.
    if (::pipe2(gSignalPipe, O_CLOEXEC) != 0) return Fail("cannot create the signal pipe");
    struct sigaction action {};
    action.sa_handler = OnSignal;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);

    if (vlx_engine_init(ExecutableFolder().c_str(), (workDir + "/engine").c_str(), nullptr, 0, 0,
                        options.maxConcurrent) != 0)
        return Fail(std::string("the engine did not start: ") + vlx_engine_last_error());
    state.conversions = std::make_unique<Conversions>(options.maxConcurrent, options.maxQueue);

    HttpServer server(state);
    if (!server.Start(error)) {
        vlx_engine_shutdown();
        return Fail(error);
    }
    ServiceLog::Write("info", "listening",
                      {{"address", options.listenHost}, {"port", server.Port()}, {"deniedNets", denied},
                       {"maxConcurrent", options.maxConcurrent}, {"maxQueue", options.maxQueue},
                       {"authentication", state.token.empty() ? "none" : "bearer token"}});

    unsigned char signal = 0;
    // The read blocks until a handler writes a byte. An interruption by the signal itself (EINTR)
    // is retried, and any other result ends the wait.
    while (::read(gSignalPipe[0], &signal, 1) < 0 && errno == EINTR) {
    }
    ServiceLog::Write("info", "draining", {{"signal", signal}, {"inFlight", state.conversions->InFlight()},
                                           {"drainSeconds", options.drainSeconds}});
    // The drain waits up to drainSeconds for in-flight conversions to finish on their own.
    bool drained = state.conversions->Drain(std::chrono::seconds(options.drainSeconds));
    // Conversions still running now are cancelled and answered 503; the engine then stops.
    if (!drained) state.conversions->CancelAll();
    int engineState = vlx_engine_shutdown();
    // The server stops only after the engine has shut down, so cancelled requests can still be
    // answered.
    server.Stop();
    if (ownWorkDir) {
        std::error_code ec;
        fs::remove_all(workDir, ec);
    }
    ServiceLog::Write("info", "stopped", {{"drained", drained}, {"engineState", engineState}});
    return 0;
}
