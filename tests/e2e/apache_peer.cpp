// tests/e2e/apache_peer.cpp: a private Apache 2.4 on one loopback address,
// started, read and stopped by a test.
#include "tests/e2e/apache_peer.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The test process's own environment, handed unchanged to the spawned server so that it runs with
// the same variables.
extern char **environ;

namespace apache {

namespace {

using Clock = std::chrono::steady_clock;

// Used three ways: for the executable check in start(), as the path posix_spawn runs, and as the
// server's argv[0].
constexpr const char *kServer = "/usr/sbin/apache2";
constexpr const char *kModules = "/usr/lib/apache2/modules";
// Apache refuses to run its children as root; the package's own user.
constexpr const char *kServerUser = "www-data";
// Each of stop()'s waits has its own limit: the reap, the reap after SIGKILL and the group check.
// A stuck server can therefore hold stop() for about three times this.
constexpr int kStartLimitMs = 10000;
constexpr int kStopLimitMs = 10000;
// Written by the server once it listens and its children are on their way.
constexpr const char *kReadyMark = "resuming normal operations";

// Reads the whole file as bytes. A missing file yields "" rather than an error, which is why
// start() can poll the error log before the server has created it.
std::string file_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file the server reads is read by its children, which run as
// kServerUser: readable by all, as the folder itself.
bool write_file(const std::string &path, const std::string &text)
{
    // Truncates any earlier content. The ofstream creates the file under the umask, so the mode is
    // set explicitly afterwards.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    // good() after close() catches a failed write or a failed final flush. Only then is the mode
    // set to 0644.
    return out.good() && chmod(path.c_str(), 0644) == 0;
}

std::string make_folder()
{
    // mkdtemp replaces the trailing six X in place, so the pattern must be a writable buffer and
    // becomes the folder's name.
    std::string pattern = (std::filesystem::temp_directory_path() / "nuv-apache-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        return "";
    // mkdtemp creates the folder as 0700. Opening it to 0755 lets children running as kServerUser
    // enter it. If that fails, the folder is removed so that nothing is left behind and the caller
    // sees "".
    if (chmod(pattern.c_str(), 0755) != 0) {
        std::filesystem::remove_all(pattern);
        return "";
    }
    return pattern;
}

// md5(user:realm:password) in hexadecimal, by coreutils' md5sum rather
// than by the program's own MD5, so that a fault there cannot hide in the
// server's password file too.
std::string digest_ha1(const std::string &folder, const Options &o)
{
    std::string out = folder + "/ha1";
    // md5sum reads the text on its standard input and writes "<32 hex digits>  -" into a file in
    // the folder. pclose returns its exit status, and any nonzero status counts as failure.
    FILE *sum = popen(("md5sum > '" + out + "'").c_str(), "w");
    if (sum == nullptr)
        return "";
    std::string text = o.user + ":" + o.realm + ":" + o.password;
    std::fwrite(text.data(), 1, text.size(), sum);
    if (pclose(sum) != 0)
        return "";
    std::string line = file_text(out);
    // The scratch file is removed so that the folder holds only the server's own files.
    std::remove(out.c_str());
    // Only the hash itself is kept. An output shorter than 32 characters means md5sum produced
    // nothing usable.
    return line.size() >= 32 ? line.substr(0, 32) : "";
}

std::string page_html(const Page &p)
{
    // Labels paired with pointers into the Page, so the table's row order is fixed here.
    const std::pair<const char *, const std::string *> rows[] = {
        {"Product Name:", &p.product_name},         {"MAC Address:", &p.mac_address},
        {"Software Version:", &p.software_version}, {"Hardware Version:", &p.hardware_version},
        {"Serial Number:", &p.serial_number},
    };
    std::string html =
        "<!DOCTYPE html>\n<html><head><title>Advanced Settings</title></head>\n"
        "<body>\n<h1>Advanced Settings</h1>\n<table border=\"1\" cellpadding=\"2\">\n";
    for (const auto &[label, value] : rows)
        html += std::string("<tr><td>") + label + "</td><td><b>" + *value + "</b></td></tr>\n";
    return html + "</table>\n</body></html>\n";
}

std::string configuration(const std::string &folder, const Options &o, bool as_root)
{
    std::string c;
    c += "ServerRoot \"" + folder + "\"\n";
    c += "ServerName nuv-device\n";
    // Only this one address is bound, so the other loopback addresses stay free for other cases
    // and for port_holder's check.
    c += "Listen " + o.address + ":80\n";
    c += "PidFile \"" + folder + "/httpd.pid\"\n";
    c += "ErrorLog \"" + folder + "/error.log\"\n";
    // auth_digest at info so that its reasons for refusing credentials reach error.log, where the
    // tests look for them.
    c += "LogLevel notice auth_digest:info\n";
    // Shared memory of mod_auth_digest and every lock in the folder, where
    // nothing outlives the test.
    c += "DefaultRuntimeDir \"" + folder + "\"\n";
    // Every lock file goes into the folder and disappears with it.
    c += "Mutex file:" + folder + " default\n";
    if (as_root)
        c += std::string("User ") + kServerUser + "\nGroup " + kServerUser + "\n";
    // The prefork MPM and just the chain that Digest authentication with a file provider and
    // "Require valid-user" needs.
    for (const char *module :
         {"mpm_prefork", "authn_core", "authn_file", "authz_core", "authz_user", "auth_digest"})
        c += std::string("LoadModule ") + module + "_module " + kModules + "/mod_" + module +
             ".so\n";
    // A single child at start and at most eight workers, which is enough for one client.
    c += "StartServers 1\nMinSpareServers 1\nMaxSpareServers 2\nMaxRequestWorkers 8\n";
    // Connections kept open as Apache ships (on, 5 s): the program reads a
    // reply up to the end of its connection, so only its own
    // "Connection: close" lets the server close at once.
    c += "KeepAlive On\nKeepAliveTimeout 5\n";
    c += "DocumentRoot \"" + folder + "/docs\"\n";
    // Seven tab-separated fields, in the order requests() reads them: client address, status,
    // user, request line, the request's Authorization, the reply's WWW-Authenticate, and the
    // request's Connection. Apache escapes special characters in them, so a tab within a value
    // does not split it.
    c += "LogFormat "
         "\"%a\\t%s\\t%u\\t%r\\t%{Authorization}i\\t%{WWW-Authenticate}o\\t%{Connection}i\" "
         "digest\n";
    c += "CustomLog \"" + folder + "/access.log\" digest\n";
    // Covers both /admin/advanced and /admin/upgrade?…. The upgrade path has no file, so once
    // authenticated it is answered 404.
    c += "<Location \"/admin/\">\n";
    c += "    AuthType Digest\n";
    c += "    AuthName \"" + o.realm + "\"\n";
    c += "    AuthDigestProvider file\n";
    c += "    AuthUserFile \"" + folder + "/htdigest\"\n";
    c += "    AuthDigestNonceLifetime " + std::to_string(o.nonce_lifetime) + "\n";
    c += std::string("    AuthDigestNcCheck ") + (o.nc_check ? "On" : "Off") + "\n";
    c += "    Require valid-user\n";
    // The page file has no extension, so its type is forced here.
    c += "    ForceType text/html\n";
    c += "</Location>\n";
    return c;
}

pid_t spawn_server(const std::string &folder)
{
    std::string output = folder + "/stderr.log";
    // -DFOREGROUND keeps the main server process as the direct child, so its pid can be signalled
    // and reaped.
    std::vector<std::string> args = {kServer, "-f", folder + "/httpd.conf", "-DFOREGROUND"};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file actions run in the child in this order. Standard output must be opened before it is
    // duplicated onto standard error, so both streams land in stderr.log.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // A process group of its own, so that its children can be ended with
    // it should it die without ending them.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child's own pid its group id. That is why pid_ also names the group in
    // stop().
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    // posix_spawn reports failure through its return value rather than errno. Any nonzero value
    // becomes -1.
    if (posix_spawn(&pid, kServer, &actions, &attributes, argv.data(), environ) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Reaps `pid` within `limit_ms`; false if it still runs.
bool reap(pid_t pid, int limit_ms)
{
    // Polls with WNOHANG every 10 ms; a limit of 10000 ms means roughly 1000 polls. ECHILD counts
    // as gone, so a pid that was already reaped returns at once.
    auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD))
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Whether any process of group `group` is left, within `limit_ms`.
bool group_gone(pid_t group, int limit_ms)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
    // Signal 0 sent to -group only probes whether the group exists. Any error other than ESRCH
    // counts as processes still being present, so this returns true only once the group is empty.
    while (kill(-group, 0) == 0 || errno != ESRCH) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::vector<std::string> split_tabs(const std::string &line)
{
    std::vector<std::string> fields;
    // Empty fields are kept: n tabs give n+1 fields. For example, "a\t\tb" becomes {"a", "", "b"},
    // so requests() can rely on the field count.
    size_t at = 0;
    for (;;) {
        size_t tab = line.find('\t', at);
        fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos)
            return fields;
        at = tab + 1;
    }
}

// The log writes "-" for what a request or reply lacks.
std::string field(const std::string &logged) { return logged == "-" ? "" : unescape(logged); }

}  // namespace

std::string port_holder(const std::string &address, unsigned port)
{
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1)
        return address + " is not an IPv4 address";
    // A throwaway socket that only tries the bind and is closed at once, so the probe holds
    // nothing afterwards.
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return std::string("socket: ") + std::strerror(errno);
    // As the server binds: a closed connection waiting out its time does
    // not count, a listener does.
    int on = 1;
    // Same option as the server, so a connection lingering in TIME_WAIT does not count as taken,
    // while a listener does.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int result = bind(s, reinterpret_cast<const sockaddr *>(&where), sizeof where);
    // errno is saved before close(), which could overwrite it.
    int error = errno;
    close(s);
    if (result == 0)
        return "";
    std::string at = address + ":" + std::to_string(port);
    // The test ApachePeer.RefusesAnAddressAnotherServerHolds looks for this exact "…:80 is already
    // in use" wording.
    if (error == EADDRINUSE)
        return at +
               " is already in use: another server listens there or on every address (an "
               "apache2 daemon started by its package? see `ss -ltnp`)";
    return "cannot bind " + at + ": " + std::strerror(error);
}

std::string unescape(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        // A lone backslash at the very end is copied as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char next = text[++i];
        switch (next) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'v': out += '\v'; break;
        case 'x':
            // i + 2 < size guarantees that both hex digits exist. For example, "\\x2C" becomes
            // ','. A \x without two hex digits stays as written.
            if (i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
                out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                out += "\\x";
            }
            break;
        // Any other escaped character is kept and its backslash dropped; for example, \" becomes
        // ".
        default: out += next; break;  // the quote and the backslash
        }
    }
    return out;
}

Peer::Peer(const Options &options)
{
    // Whatever start() got done before failing (a folder, a running server) is undone by stop(),
    // and stop()'s own report is appended to the reason.
    failure_ = start(options);
    if (!failure_.empty()) {
        std::string left = stop();
        if (!left.empty())
            failure_ += "\n" + left;
    }
}

// stop()'s report is dropped here. After an explicit stop() this does nothing, since pid_ is -1
// and folder_ is empty.
Peer::~Peer() { stop(); }

std::string Peer::start(const Options &o)
{
    // The checks come first because they create nothing, so failing them leaves nothing to clean
    // up.
    if (access(kServer, X_OK) != 0)
        return std::string(kServer) +
               " is missing: apache2 is not installed (run scripts/setup test as root)";
    std::string holder = port_holder(o.address, 80);
    if (!holder.empty())
        return holder;
    // Decides whether httpd.conf gets User and Group lines.
    bool as_root = geteuid() == 0;
    if (as_root && getpwnam(kServerUser) == nullptr)
        return std::string("no user ") + kServerUser + " to run the server's children as";

    folder_ = make_folder();
    if (folder_.empty())
        return std::string("cannot make a temporary folder: ") + std::strerror(errno);
    std::string ha1 = digest_ha1(folder_, o);
    if (ha1.empty())
        return "cannot compute the password file's hash with md5sum";
    if (mkdir((folder_ + "/docs").c_str(), 0755) != 0 ||
        mkdir((folder_ + "/docs/admin").c_str(), 0755) != 0 ||
        !write_file(folder_ + "/docs/admin/advanced", page_html(o.page)) ||
        !write_file(folder_ + "/htdigest", o.user + ":" + o.realm + ":" + ha1 + "\n") ||
        !write_file(folder_ + "/httpd.conf", configuration(folder_, o, as_root)))
        return "cannot write the server's files in " + folder_;

    pid_ = spawn_server(folder_);
    if (pid_ < 0)
        return std::string("cannot start ") + kServer;
    // Polls every 20 ms. The server counts as ready only once its ready mark is in error.log, not
    // merely when its process exists.
    auto deadline = Clock::now() + std::chrono::milliseconds(kStartLimitMs);
    for (;;) {
        if (error_log().find(kReadyMark) != std::string::npos)
            return "";
        int status = 0;
        // Reaping here gives the exit status for the message. pid_ is reset so that stop() never
        // signals a pid that has already been reaped.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return "apache2 ended at its start (status " + std::to_string(status) + "):\n" +
                   file_text(folder_ + "/stderr.log") + error_log();
        }
        // On timeout pid_ stays set, so the constructor's stop() ends the server.
        if (Clock::now() >= deadline)
            return "apache2 did not start listening within 10 s:\n" +
                   file_text(folder_ + "/stderr.log") + error_log();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::vector<Request> Peer::requests() const
{
    std::vector<Request> out;
    // The whole log is reread on every call, so each call sees all the requests answered so far.
    std::ifstream in(folder_ + "/access.log");
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f = split_tabs(line);
        Request r;
        // A line that does not split into exactly seven fields is kept, not skipped. It then
        // counts in the request total and shows in failure messages.
        if (f.size() != 7) {
            r.request_line = "unreadable log line: " + line;
            out.push_back(r);
            continue;
        }
        r.client = f[0];
        // atoi turns a non-numeric status into 0.
        r.status = std::atoi(f[1].c_str());
        r.user = field(f[2]);
        r.request_line = field(f[3]);
        r.authorization = field(f[4]);
        r.challenge = field(f[5]);
        r.connection = field(f[6]);
        out.push_back(r);
    }
    return out;
}

std::string Peer::error_log() const
{
    // Empty before the folder exists and after stop() has removed it.
    return folder_.empty() ? "" : file_text(folder_ + "/error.log");
}

std::string Peer::stop()
{
    std::string left;
    if (pid_ > 0) {
        // The server ends its children itself on SIGTERM; whatever lingers
        // after it is ended by its group.
        kill(pid_, SIGTERM);
        // SIGKILL to the whole group only if the main process outlives SIGTERM for the full limit.
        if (!reap(pid_, kStopLimitMs)) {
            left += "apache2 (pid " + std::to_string(pid_) + ") ignored SIGTERM; killed. ";
            kill(-pid_, SIGKILL);
            reap(pid_, kStopLimitMs);
        }
        // Checked even after a clean exit, since children may outlive the main process.
        if (!group_gone(pid_, kStopLimitMs)) {
            left +=
                "processes of apache2's group " + std::to_string(pid_) + " outlived it; killed. ";
            kill(-pid_, SIGKILL);
        }
        // Reset so that a second stop() skips the signalling.
        pid_ = -1;
    }
    if (!folder_.empty()) {
        std::error_code error;
        // The error_code overload does not throw. The exists() check also catches a folder that is
        // still there with no error reported.
        std::filesystem::remove_all(folder_, error);
        if (error || std::filesystem::exists(folder_))
            left += "cannot remove " + folder_ + ": " + error.message();
        folder_.clear();
    }
    return left;
}

}  // namespace apache
