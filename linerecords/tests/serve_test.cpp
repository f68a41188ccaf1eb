// The line server as a line uses it: records written into the stations' folders the way
// the station writes them, seen on /live and raising their alerts, each handed once to
// the user's command, never again after a restart; and the server against hostile
// clients: malformed queries, a thousand idle connections, a client that reads nothing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include <httplib.h>

#include "line_records_fixture.h"

namespace linerecords::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kServeBound = 30s;  // what a loaded machine may take; the wait ends as soon as it holds
constexpr auto kWaitPoll = 50ms;
// How much the server's resident memory may grow while a thousand connections wait.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kResidentGrowthBoundKiB = 300 * 1024;
#else
constexpr long kResidentGrowthBoundKiB = 100 * 1024;
#endif

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds bound = kServeBound)
{
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(kWaitPoll);
    }
    return condition();
}

size_t Lines(const std::string& text)
{
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

long ResidentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

class LineServer : public LineRecordsFixture {
protected:
    // A record as the station writes it: under a temporary name, then renamed.
    void WriteLikeTheStation(const std::string& station, const TestRecord& record)
    {
        std::string staged = Path("staging");
        std::filesystem::create_directories(staged);
        std::string written = WriteRecord("staging/" + station, record);
        std::string relative = std::filesystem::relative(written, Path("staging/" + station)).string();
        std::string target = Path(station + "/" + relative);
        std::filesystem::create_directories(std::filesystem::path(target).parent_path());
        std::string temporary = target + "." + std::to_string(::getpid()) + ".tmp";
        std::filesystem::copy_file(written, temporary);
        std::filesystem::rename(temporary, target);
    }

    // `stations` adds station tables; `extra` adds to [alerts].
    void WriteConfig(const std::string& extra, const std::string& stations = "")
    {
        std::filesystem::create_directories(Path("st1"));
        std::filesystem::create_directories(Path("st2"));
        WriteFile(Path("alert.sh"), "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + Path("alerts.txt") + "'\ncat >> '" +
                                        Path("alerts.json") + "'\n");
        std::filesystem::permissions(Path("alert.sh"), std::filesystem::perms::owner_all);
        WriteFile(Path("line.toml"), "database = \"" + Db() +
                                         "\"\nlisten = \"127.0.0.1:0\"\npoll_seconds = 1\n"
                                         "[[station]]\nname = \"st1\"\nfolders = [\"" +
                                         Path("st1") +
                                         "\"]\n"
                                         "[[station]]\nname = \"st2\"\nfolders = [\"" +
                                         Path("st2") + "\"]\npoll = true\n" + stations + "[alerts]\ncommand = [\"" +
                                         Path("alert.sh") + "\"]\n" + extra);
    }

    // Starts the server and waits for it to listen; its port in m_port.
    void StartServer()
    {
        m_server = Start({"serve", "--config", Path("line.toml")});
        ASSERT_GT(m_server, 0);
        const std::string log = ErrorFile(m_server);
        const std::string mark = "stations on http://127.0.0.1:";
        ASSERT_TRUE(WaitUntil([&] { return ReadFile(log).find(mark) != std::string::npos; })) << ReadFile(log);
        std::string text = ReadFile(log);
        m_port = std::stoi(text.substr(text.find(mark) + mark.size()));
    }

    ProgramRun StopServer()
    {
        ::kill(m_server, SIGTERM);
        ProgramRun run = Wait(m_server);
        m_server = -1;
        return run;
    }

    void TearDown() override
    {
        if (m_server > 0) StopServer();
        LineRecordsFixture::TearDown();
    }

    httplib::Result Get(const std::string& path)
    {
        httplib::Client client("127.0.0.1", m_port);
        client.set_connection_timeout(5);
        client.set_read_timeout(10);
        return client.Get(path.c_str());
    }

    Json::Value Live()
    {
        Json::Value live;
        auto answer = Get("/live?after=0");
        if (!answer || answer->status != 200) return live;
        std::istringstream in(answer->body);
        Json::CharReaderBuilder builder;
        std::string errors;
        Json::parseFromStream(builder, in, &live, &errors);
        return live;
    }

    static std::vector<std::string> Kinds(const Json::Value& live, const std::string& type)
    {
        std::vector<std::string> kinds;
        for (const Json::Value& event : live["events"])
            if (event["type"].asString() == type)
                kinds.push_back(type == "alert" ? event["alert"]["kind"].asString() : event["path"].asString());
        return kinds;
    }

    pid_t m_server = -1;
    int m_port = 0;
};

// Today's local date and a time some minutes ago, for records the server looks at again.
TestRecord Recent(const std::string& address, bool passed, int secondsAgo)
{
    std::time_t at = std::time(nullptr) - secondsAgo;
    std::tm local{};
    ::localtime_r(&at, &local);
    return {address,       "26;-3",       passed,       local.tm_year + 1900, local.tm_mon + 1,
            local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

TEST_F(LineServer, NewRecordsRaiseTheirAlertsOnceEvenAfterARestart)
{
    if (Postgres()) GTEST_SKIP() << "the server is tested on SQLite; its statements are those of the ingest";
    // If the day began minutes ago, records of "a minute ago" would lie in yesterday.
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    if (local.tm_hour == 0 && local.tm_min < 5) GTEST_SKIP() << "the records would straddle midnight";
    WriteConfig("fail_streak = 3\n");
    StartServer();
    WriteLikeTheStation("st1", Recent("6B2D90000000", true, 60));  // blank, passed
    WriteLikeTheStation("st1", Recent("6B2D90ABCDEF", true, 50));
    WriteLikeTheStation("st2", Recent("6B2D90ABCDEF", true, 45));  // passed again, on the polled station
    WriteLikeTheStation("st1", Recent("6B2D90000101", false, 40));
    WriteLikeTheStation("st1", Recent("6B2D90000102", false, 30));
    WriteLikeTheStation("st1", Recent("6B2D90000103", false, 20));  // the third FAIL in a row
    WriteLikeTheStation("st2", Recent("", true, 10));               // empty, passed
    const std::vector<std::string> expected = {"identity", "duplicate", "fail_streak", "identity"};
    ASSERT_TRUE(WaitUntil([&] { return Kinds(Live(), "alert").size() >= expected.size(); })) << Live();
    // The command writes the argument, then what it reads: wait for both.
    ASSERT_TRUE(WaitUntil([&] {
        return Lines(ReadFile(Path("alerts.txt"))) >= expected.size() &&
               Lines(ReadFile(Path("alerts.json"))) >= expected.size();
    }));
    Json::Value live = Live();
    EXPECT_EQ(7u, Kinds(live, "record").size()) << live;
    std::vector<std::string> kinds = Kinds(live, "alert");
    std::sort(kinds.begin(), kinds.end());
    std::vector<std::string> sortedExpected = expected;
    std::sort(sortedExpected.begin(), sortedExpected.end());
    EXPECT_EQ(sortedExpected, kinds);
    // Each alert's text as the argument, its JSON on standard input.
    std::string texts = ReadFile(Path("alerts.txt"));
    EXPECT_NE(std::string::npos, texts.find("PASS of a blank address 6B2D90000000 on st1")) << texts;
    EXPECT_NE(std::string::npos, texts.find("PASS of an empty address")) << texts;
    EXPECT_NE(std::string::npos, texts.find("3 FAILs in a row on st1")) << texts;
    std::istringstream json(ReadFile(Path("alerts.json")));
    std::string line;
    size_t objects = 0;
    while (std::getline(json, line)) {
        Json::Value alert;
        std::istringstream one(line);
        Json::CharReaderBuilder builder;
        std::string errors;
        ASSERT_TRUE(Json::parseFromStream(builder, one, &alert, &errors)) << line;
        EXPECT_NE(std::string::npos, texts.find(alert["message"].asString())) << line;
        ++objects;
    }
    EXPECT_EQ(expected.size(), objects);

    ProgramRun first = StopServer();
    EXPECT_EQ(0, first.status) << first.err;
    StartServer();
    // Today's records are looked at again at the start; a record written after it is
    // seen once that look is over.
    WriteLikeTheStation("st1", Recent("6B2D90000104", true, 5));
    ASSERT_TRUE(WaitUntil([&] { return Kinds(Live(), "record").size() == 8; })) << Live();
    EXPECT_TRUE(Kinds(Live(), "alert").empty()) << Live();
    EXPECT_EQ(expected.size(), Lines(ReadFile(Path("alerts.txt"))));
    ProgramRun second = StopServer();
    EXPECT_EQ(0, second.status) << second.err;
}

// The Cpk of the residuals against ±limit, worked out the plain way.
double PlainCpk(const std::vector<double>& x, double limit)
{
    double mean = 0.0;
    for (double v : x) mean += v;
    mean /= static_cast<double>(x.size());
    double squares = 0.0;
    for (double v : x) squares += (v - mean) * (v - mean);
    const double sigma = std::sqrt(squares / static_cast<double>(x.size() - 1));
    return std::min(limit - mean, mean + limit) / (3.0 * sigma);
}

// The trim records the server's log says it took in.
size_t TrimRecordsTaken(const std::string& log)
{
    size_t taken = 0;
    const std::string mark = " new trim records";
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        size_t at = line.find(mark);
        size_t colon = line.rfind(": ", at);
        if (at != std::string::npos && colon != std::string::npos)
            taken += std::stoul(line.substr(colon + 2, at - colon - 2));
    }
    return taken;
}

TEST_F(LineServer, ACpkUnderItsBoundIsAnAlertOnceEachTimeItFallsEvenAfterARestart)
{
    if (Postgres()) GTEST_SKIP() << "the server is tested on SQLite";
    constexpr int kWindow = 10;
    constexpr double kLimit = 2000.0, kBound = 1.33;
    std::filesystem::create_directories(Path("rf1"));
    WriteConfig("cpk_below = 1.33\ncpk_records = 10\n",
                "[[station]]\nname = \"RF-1\"\ntrim_folders = [\"" + Path("rf1") + "\"]\n");
    // Each RF port's residuals in time order and the names of their files.
    std::map<int, std::vector<double>> residuals;
    std::map<int, std::vector<std::string>> names;
    int written = 0;
    auto write = [&](int port, double residual) {
        const int second = written++;
        char time[32];
        std::snprintf(time, sizeof time, "2026-12-17 08:%02d:%02d", second / 60, second % 60);
        char address[16];
        std::snprintf(address, sizeof address, "A4E317%06X", written);
        const std::string path = WriteTrimRecord(Path("rf1"), {"RF-1", port, kLimit, residual, address, time});
        residuals[port].push_back(residual);
        names[port].push_back(std::filesystem::path(path).filename().string());
    };
    // The first window of the port from its point `from` on whose Cpk is under the bound.
    auto fallsAt = [&](int port, size_t from) {
        const std::vector<double>& x = residuals[port];
        for (size_t end = std::max<size_t>(from, kWindow - 1); end < x.size(); ++end)
            if (PlainCpk({x.begin() + end + 1 - kWindow, x.begin() + end + 1}, kLimit) < kBound) return end;
        return x.size();
    };
    auto cpkAlerts = [&] {
        std::vector<Json::Value> alerts;
        const Json::Value live = Live();
        for (const Json::Value& event : live["events"])
            if (event["type"].asString() == "alert" && event["alert"]["kind"].asString() == "cpk")
                alerts.push_back(event["alert"]);
        return alerts;
    };
    auto checkAlert = [&](const Json::Value& alert, int port, size_t end) {
        ASSERT_LT(end, residuals[port].size());
        EXPECT_EQ(port, alert["rf_port"].asInt()) << alert;
        EXPECT_EQ(names[port][end], alert["record"].asString()) << alert;
        const std::vector<double>& x = residuals[port];
        const double cpk = PlainCpk({x.begin() + end + 1 - kWindow, x.begin() + end + 1}, kLimit);
        EXPECT_NEAR(cpk, alert["cpk"].asDouble(), 1e-9 * std::fabs(cpk)) << alert;
        EXPECT_EQ("RF-1", alert["station"].asString());
        EXPECT_NE(std::string::npos, alert["message"].asString().find("RF-1 RF port " + std::to_string(port))) << alert;
    };

    // Steady on both ports, then port 1 spreads: its Cpk falls under the bound at one
    // record, and stays under.
    for (int i = 0; i < kWindow; ++i) {
        write(1, i % 2 ? 100.0 : -100.0);
        write(2, i % 2 ? 80.0 : -60.0);
    }
    StartServer();
    for (int i = 0; i < 5; ++i) write(1, i % 2 ? 1500.0 : -1400.0);
    const size_t firstFall = fallsAt(1, 0);
    ASSERT_TRUE(WaitUntil([&] { return !cpkAlerts().empty(); })) << Live();
    for (int i = 0; i < 3; ++i) write(1, i % 2 ? 1500.0 : -1400.0);
    ASSERT_TRUE(WaitUntil([&] { return TrimRecordsTaken(ReadFile(ErrorFile(m_server))) == 28; }))
        << ReadFile(ErrorFile(m_server));
    std::vector<Json::Value> alerts = cpkAlerts();
    ASSERT_EQ(1u, alerts.size()) << Live();
    checkAlert(alerts[0], 1, firstFall);
    ASSERT_TRUE(WaitUntil([&] { return Lines(ReadFile(Path("alerts.txt"))) == 1; }));
    EXPECT_NE(std::string::npos, ReadFile(Path("alerts.txt")).find("Cpk ")) << ReadFile(Path("alerts.txt"));

    // After a restart port 1, still under, raises nothing; port 2 falls and raises its
    // own, which the first look at port 1 came before.
    ProgramRun stopped = StopServer();
    EXPECT_EQ(0, stopped.status) << stopped.err;
    StartServer();
    for (int i = 0; i < 4; ++i) write(2, i % 2 ? 1900.0 : -1800.0);
    ASSERT_TRUE(WaitUntil([&] { return !cpkAlerts().empty(); })) << Live();
    alerts = cpkAlerts();
    ASSERT_EQ(1u, alerts.size()) << Live();
    checkAlert(alerts[0], 2, fallsAt(2, 0));

    // Port 1 steady again climbs back over the bound; spread once more, it falls again: a
    // second alert, at the record it fell at this time.
    for (int i = 0; i < kWindow; ++i) write(1, i % 2 ? 50.0 : -50.0);
    const size_t recovered = residuals[1].size();
    for (int i = 0; i < 3; ++i) write(1, i % 2 ? 1500.0 : -1400.0);
    ASSERT_TRUE(WaitUntil([&] { return cpkAlerts().size() == 2; })) << Live();
    checkAlert(cpkAlerts()[1], 1, fallsAt(1, recovered));
    ASSERT_TRUE(WaitUntil([&] { return Lines(ReadFile(Path("alerts.txt"))) == 3; }));
    EXPECT_EQ(3u, Lines(ReadFile(Path("alerts.txt"))));
}

TEST_F(LineServer, AStationSilentWithinItsShiftIsAnAlertOnce)
{
    if (Postgres()) GTEST_SKIP() << "the server is tested on SQLite";
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    if (local.tm_hour * 60 + local.tm_min < 3) GTEST_SKIP() << "the shift began less than the silence ago";
    // st2's last record lies two minutes back, st1 has none today: both are silent for
    // a minute within a shift of the whole day.
    WriteLikeTheStation("st2", Recent("6B2D90000201", true, 120));
    WriteConfig("silent_minutes = 1\nshift = [\"00:00\", \"24:00\"]\n");
    StartServer();
    ASSERT_TRUE(WaitUntil([&] { return Kinds(Live(), "alert").size() >= 2; })) << Live();
    EXPECT_EQ((std::vector<std::string>{"silent", "silent"}), Kinds(Live(), "alert"));
    ASSERT_TRUE(WaitUntil([&] { return Lines(ReadFile(Path("alerts.txt"))) >= 2; }));
    StopServer();
    StartServer();
    // The first look after the start checks the silence again; a record written after
    // the start is seen in a later look.
    WriteLikeTheStation("st1", Recent("6B2D90000202", true, 1));
    ASSERT_TRUE(WaitUntil([&] { return Kinds(Live(), "record").size() == 2; })) << Live();
    EXPECT_TRUE(Kinds(Live(), "alert").empty()) << Live();
    EXPECT_EQ(2u, Lines(ReadFile(Path("alerts.txt"))));
}

TEST_F(LineServer, HostileClientsDoNotStopItServing)
{
    if (Postgres()) GTEST_SKIP() << "the server is tested on SQLite";
    WriteConfig("");
    {
        // The line's shifts, for the report per shift.
        std::ifstream in(Path("line.toml"));
        std::stringstream config;
        config << "shifts = \"06-18,18-06\"\n" << in.rdbuf();
        WriteFile(Path("line.toml"), config.str());
    }
    for (int i = 0; i < 50; ++i)
        WriteLikeTheStation("st1", Recent("6B2D90000" + std::to_string(300 + i), i % 5 != 0, 600 - i));
    StartServer();
    ASSERT_TRUE(WaitUntil([&] { return Kinds(Live(), "record").size() == 50; }));

    struct Query {
        std::string path;
        int status;
    };
    const std::vector<Query> queries = {
        {"/report.json", 200},
        {"/report.json?since=2026-13-45", 400},
        {"/report.json?since=yesterday", 400},
        {"/report.json?until=%zz", 400},
        {"/report.json?station=st1&station=st2", 400},
        {"/report.json?colour=red", 400},
        {"/report.json?shift=18-06", 200},
        {"/report.json?shift=18-06&shift=06-18", 400},
        {"/report.json?shift=25-06", 400},
        {"/report.json?shift=%3Cscript%3E", 400},
        {"/report.json?station=%00%ff<script>", 404},
        {"/report.json?station=nowhere", 404},
        {"/?since=2026-01-01&until=", 400},
        {"/live?after=-1", 400},
        {"/live?after=abc", 400},
        {"/live?after=99999999999999999999999", 400},
        {"/live?after=", 400},
        {"/trace?address=6B2D90000300", 200},
        {"/trace.json?address=6b2d90000300", 200},
        {"/trace.json?address=6B2D90FFFFFF", 404},
        {"/trace?address=6B2D90000300%27%20OR%20%271%27%3D%271", 400},
        {"/trace?address=%3Cscript%3E", 400},
        {"/trace?address=6B2D9000030%00", 400},
        {"/trace?address=6B2D90000300&address=6B2D90000301", 400},
        {"/trace?address=", 400},
        {"/trace", 400},
        {"/trace.json?address=6B2D90000300&station=st1", 400},
        {"/no-such-page", 404},
        {"/../../etc/passwd", 404},
    };
    for (const Query& query : queries) {
        SCOPED_TRACE(query.path);
        auto answer = Get(query.path);
        ASSERT_TRUE(answer);
        EXPECT_EQ(query.status, answer->status) << answer->body;
        EXPECT_EQ(std::string::npos, answer->body.find(Db())) << "the database's place is not served";
    }
    {
        auto night = Get("/report.json?shift=18-06");
        ASSERT_TRUE(night);
        Json::Value report;
        std::stringstream body(night->body);
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), body, &report, nullptr));
        EXPECT_EQ("18-06", report["filter"]["shift"].asString());
        EXPECT_EQ("06-18,18-06", report["shifts"]["shifts"].asString());
        const Json::Value& perShift = report["shifts"]["per_shift"];
        ASSERT_EQ(2u, perShift.size()) << report["shifts"].toStyledString();
        EXPECT_EQ("06-18", perShift[0]["shift"].asString());
        EXPECT_EQ(0, perShift[0]["runs"].asInt64()) << "the day's hours are not in the night's report";
        EXPECT_EQ("18-06", perShift[1]["shift"].asString());
    }
    {
        httplib::Client client("127.0.0.1", m_port);
        auto posted = client.Post("/report.json", "x", "text/plain");
        ASSERT_TRUE(posted);
        EXPECT_EQ(405, posted->status);
    }

    const long before = ResidentKiB(m_server);
    // A thousand connections that send nothing, and one that asks for the page and
    // reads nothing of it.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(m_port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // They connect while the server is stopped: the kernel completes each into the
    // listen queue on its own, as many as the queue holds. With a queue of a few, the
    // rest would wait for their SYN to be sent again, seconds apart, long after the
    // server was back.
    const size_t kIdle = 1000;
    ASSERT_EQ(0, ::kill(m_server, SIGSTOP));
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{m_server};
    std::vector<int> idle;
    for (size_t i = 0; i < kIdle; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
        int connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ASSERT_TRUE(connected == 0 || errno == EINPROGRESS) << i << ": " << std::strerror(errno);
    }
    size_t established = 0;
    EXPECT_TRUE(WaitUntil([&] {
        std::vector<pollfd> fds;
        for (int fd : idle) fds.push_back({fd, POLLOUT, 0});
        ::poll(fds.data(), fds.size(), 0);
        established = 0;
        for (const pollfd& fd : fds) established += (fd.revents & (POLLOUT | POLLERR | POLLHUP)) == POLLOUT;
        return established == kIdle;
    })) << established
        << " of " << kIdle << " connections taken into the listen queue";
    ASSERT_EQ(0, ::kill(m_server, SIGCONT));
    int stalled = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 1024;
    ::setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_EQ(0, ::connect(stalled, reinterpret_cast<sockaddr*>(&address), sizeof address));
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(static_cast<ssize_t>(request.size()), ::send(stalled, request.data(), request.size(), MSG_NOSIGNAL));

    // Served meanwhile, within the bound.
    for (int i = 0; i < 5; ++i) {
        auto answer = Get("/report.json?station=st1");
        ASSERT_TRUE(answer) << i;
        EXPECT_EQ(200, answer->status);
        auto live = Get("/live?after=0");
        ASSERT_TRUE(live) << i;
        EXPECT_EQ(200, live->status);
    }
    const long during = ResidentKiB(m_server);
    for (int fd : idle) ::close(fd);
    ::close(stalled);
    // Each waiting connection costs a small stack at most: far below 100 MiB for all. Under
    // AddressSanitizer every one of the server's threads also keeps the sanitizer's own caches
    // and guarded stacks (114 MiB seen for this load), so the bound there is three times as wide.
    EXPECT_LT(during - before, kResidentGrowthBoundKiB)
        << "resident KiB before " << before << ", with the connections " << during;
    WriteLikeTheStation("st1", Recent("6B2D90000999", true, 1));
    EXPECT_TRUE(WaitUntil([&] { return Kinds(Live(), "record").size() == 51; }));
    ProgramRun stopped = StopServer();
    EXPECT_EQ(0, stopped.status) << stopped.err;
}

// A headset's trace on the server, as JSON and as its page, against the records written:
// the same runs, in time order; the report page's duplicate case links to it.
TEST_F(LineServer, ServesTheTraceOfAHeadsetThatTheReportLinks)
{
    if (Postgres()) GTEST_SKIP() << "the server is tested on SQLite";
    WriteConfig("");
    TestRecord first = Recent("6B2D90000421", false, 900), second = Recent("6B2D90000421", true, 600),
               third = Recent("6B2D90000421", true, 300);
    third.trim = "25;1";
    WriteLikeTheStation("st1", first);
    WriteLikeTheStation("st1", second);
    WriteLikeTheStation("st2", third);
    WriteLikeTheStation("st1", Recent("6B2D90000422", true, 200));
    StartServer();
    ASSERT_TRUE(WaitUntil([&] { return Kinds(Live(), "record").size() == 4; }));

    auto json = Get("/trace.json?address=6b2d90000421");
    ASSERT_TRUE(json);
    ASSERT_EQ(200, json->status) << json->body;
    Json::Value trace;
    std::istringstream in(json->body);
    std::string errors;
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &trace, &errors)) << errors;
    EXPECT_EQ("6B2D90000421", trace["address"].asString());
    struct Expected {
        const TestRecord& record;
        const char* station;
    };
    const Expected expected[] = {{first, "st1"}, {second, "st1"}, {third, "st2"}};
    ASSERT_EQ(3u, trace["runs"].size());
    for (size_t i = 0; i < 3; ++i) {
        const TestRecord& r = expected[i].record;
        char time[32];
        std::snprintf(time, sizeof time, "%04d-%02d-%02d %02d:%02d:%02d", r.year, r.month, r.day, r.hour, r.minute,
                      r.second);
        const Json::Value& run = trace["runs"][static_cast<int>(i)];
        SCOPED_TRACE(i);
        EXPECT_EQ(time, run["time"].asString());
        EXPECT_EQ(expected[i].station, run["station"].asString());
        EXPECT_EQ(r.passed ? "PASS" : "FAIL", run["result"].asString());
        EXPECT_EQ(r.trim, run["trim"].asString());
    }

    auto page = Get("/trace?address=6B2D90000421");
    ASSERT_TRUE(page);
    EXPECT_EQ(200, page->status);
    EXPECT_EQ("text/html; charset=utf-8", page->get_header_value("Content-Type"));
    size_t rows = 0;
    for (size_t at = page->body.find("<tr class=\"trace-run\""); at != std::string::npos;
         at = page->body.find("<tr class=\"trace-run\"", at + 1))
        ++rows;
    EXPECT_EQ(3u, rows);
    auto unknown = Get("/trace?address=6B2D90FFFFFF");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(404, unknown->status);
    EXPECT_NE(std::string::npos, unknown->body.find("No run of 6B2D90FFFFFF is in the database."));

    // The report's page: the duplicate case links to the trace, and so do the retests.
    auto report = Get("/");
    ASSERT_TRUE(report);
    const std::string link = "<a class=\"trace-link\" href=\"trace?address=6B2D90000421\">";
    const size_t cases = report->body.find("<table id=\"duplicates\"");
    ASSERT_NE(std::string::npos, cases);
    EXPECT_NE(std::string::npos, report->body.find(link, cases)) << "the duplicate case links to its trace";
    EXPECT_LT(report->body.find(link), cases) << "the retest row links to the trace too";
}

}  // namespace
}  // namespace linerecords::test
