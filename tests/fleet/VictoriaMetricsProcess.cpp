/*
 * Runs a VictoriaMetrics server as a child process for tests and talks to it over HTTP through
 * libcurl. The constructor picks the loopback port once, so a Start after a Stop listens on the
 * same address. Start forks and execs the server with storage, listen and optional basic-auth
 * flags, then polls /health until it answers, the child exits or time runs out. Stop asks with
 * SIGTERM and falls back to SIGKILL, reaping the child either way. Flush and Export go through
 * HttpGet with the same login, and Export reads the export lines by plain string search.
 */
#include "fleet/VictoriaMetricsProcess.h"
#include "support/LoopbackPort.h"

#include <curl/curl.h>

#include <csignal>
#include <memory>
#include <sstream>
#include <vector>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace ambrevo::test {

namespace {

using namespace std::chrono_literals;

// libcurl write callback: appends each chunk to the std::string set as WRITEDATA and returns the
// whole byte count, since returning less makes libcurl abort the transfer.
size_t Collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

} // namespace

// The status stays 0 when the transfer itself fails (refused, timed out), so callers comparing it
// with 200 take that as no answer; the unique_ptr frees the handle on every path.
HttpAnswer HttpGet(const std::string& url, const std::string& login) {
    HttpAnswer answer;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!login.empty())
        curl_easy_setopt(curl.get(), CURLOPT_USERPWD, login.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 10L);
    // Keeps libcurl from using signals to enforce the 10 s timeout.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer.body);
    if (curl_easy_perform(curl.get()) == CURLE_OK)
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
}

VictoriaMetricsProcess::VictoriaMetricsProcess(std::filesystem::path storage)
    : storage_(std::move(storage)), port_(FreeLoopbackPort()) {}

VictoriaMetricsProcess::~VictoriaMetricsProcess() {
    Stop();
}

bool VictoriaMetricsProcess::Start(std::chrono::milliseconds within) {
    // A running server makes Start return true at once; a port of 0 makes it fail without forking.
    if (pid_ > 0 || port_ == 0)
        return pid_ > 0;
    const std::string storageArg = "-storageDataPath=" + storage_.string();
    const std::string listenArg = "-httpListenAddr=127.0.0.1:" + std::to_string(port_);
    pid_ = fork();
    if (pid_ == 0) {
        // A test that crashes must not leave a server behind.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        std::vector<std::string> args = {"victoria-metrics", storageArg, listenArg, "-loggerLevel=ERROR",
                                         "-retentionPeriod=100y"};
        // Split at the first colon: "u:p:q" gives user u and password p:q; an empty login adds no
        // auth flags.
        if (const size_t colon = login_.find(':'); colon != std::string::npos) {
            args.push_back("-httpAuth.username=" + login_.substr(0, colon));
            args.push_back("-httpAuth.password=" + login_.substr(colon + 1));
        }
        std::vector<char*> argv;
        // argv points into the strings of args, which stay alive in this scope until execvp
        // replaces the process.
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when exec fails, e.g. the binary is not on PATH; the parent then sees the
        // exit through waitpid and Start returns false.
        _exit(127);
    }
    if (pid_ < 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
        // A refused connection returns quickly, but one stalled request can hold the loop up to
        // curl's 10 s, so the deadline can be overrun by that much.
        if (HttpGet(Url() + "/health", login_).status == 200)
            return true;
        int status = 0;
        // The child has already ended, e.g. a bad flag; it is reaped here and pid_ reset so
        // Running() is false and Stop does nothing.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    // On timeout the child keeps running with pid_ set; Stop or the destructor ends it.
    return false;
}

void VictoriaMetricsProcess::Stop() {
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    int status = 0;
    // WNOHANG returns 0 while the child lives; its pid or -1 on error ends the loop.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    pid_ = -1;
}

bool VictoriaMetricsProcess::Flush() {
    return HttpGet(Url() + "/internal/force_flush", login_).status == 200;
}


// The device id is pasted into the URL unescaped.
Exported VictoriaMetricsProcess::Export(const std::string& device) const {
    // match[]={device="<device>"}
    const auto answer =
        HttpGet(Url() + "/api/v1/export?match%5B%5D=%7Bdevice%3D%22" + device + "%22%7D", login_);
    Exported out;
    // One JSON object a line: {"metric":{"__name__":"...",...},"values":[...],"timestamps":[...]}.
    auto field = [](const std::string& text, const std::string& key, char close) -> std::string {
        const size_t at = text.find(key);
        if (at == std::string::npos)
            return {};
        const size_t from = at + key.size();
        return text.substr(from, text.find(close, from) - from);
    };
    std::stringstream lines(answer.body);
    for (std::string text; std::getline(lines, text);) {
        // Lines without a series name, such as the empty one after the last newline, are skipped.
        const std::string name = field(text, "\"__name__\":\"", '"');
        if (name.empty())
            continue;
        // Lines with the same name merge into one multimap.
        auto& series = out[name];
        std::vector<double> values;
        std::stringstream v(field(text, "\"values\":[", ']')), t(field(text, "\"timestamps\":[", ']'));
        for (std::string item; std::getline(v, item, ',');)
            values.push_back(std::stod(item));
        size_t i = 0;
        // Pairs values with timestamps up to the shorter list; the multimap keeps duplicate
        // timestamps.
        for (std::string item; std::getline(t, item, ',') && i < values.size(); ++i)
            series.emplace(std::stoll(item), values[i]);
    }
    return out;
}

} // namespace ambrevo::test
