/*
 * Keeps each alert as one database row under its alert_key, with a handed flag that goes from 0 to
 * 1 only once the alert has been passed on. Raise inserts the row, or keeps the existing one, then
 * reads back its id and flag; a row not yet handed and not yet shown by this object is logged,
 * added to the event log and handed. HandLeftOver does the same for every row still at handed = 0
 * and is meant for the start. Hand runs the configured command, if any, and marks the row only
 * when the command started; ReapCommands collects finished commands without waiting.
 */
#include "line_alerts.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace linerecords {

using nlohmann::json;

Alerts::Alerts(Database& db, const AlertConfig& config, EventLog& events, std::ostream& log)
    : m_db(db), m_config(config), m_events(events), m_log(log)
{}

// Raises the alert unless its key was raised before (by this run or an earlier one).
void Alerts::Raise(const std::string& key, const std::string& kind, const std::string& station,
                   const std::string& message, json detail)
{
    json alert = {{"kind", kind}, {"station", station}, {"message", message}, {"raised_at", UtcStamp()}};
    for (auto& [name, value] : detail.items()) alert[name] = value;
    const std::string text = alert.dump();
    // Read from the JSON, so the row's raised_at and the text handed out carry the same single
    // UtcStamp.
    const std::string raisedAt = alert["raised_at"];
    m_db.Begin();
    try {
        // On a repeated key the first row stays as it was, with its earlier raised_at and detail;
        // the read below then finds that row.
        m_db.Session() << "INSERT INTO alert (alert_key, raised_at, kind, station, message, detail, handed)"
                          " VALUES (:k, :t, :kind, :s, :m, :d, 0) ON CONFLICT (alert_key) DO NOTHING",
            soci::use(key), soci::use(raisedAt), soci::use(kind), soci::use(station), soci::use(message),
            soci::use(text);
        m_db.Commit();
    } catch (...) {
        m_db.Rollback();
        throw;
    }
    long long handed = 1;
    long long id = 0;
    m_db.Session() << "SELECT id, handed FROM alert WHERE alert_key = :k", soci::use(key), soci::into(id),
        soci::into(handed);
    // m_shown stops a second Raise of a still unhanded key in the same run, for instance after the
    // command could not start, from showing and handing it again.
    if (handed != 0 || m_shown.count(id)) return;
    m_shown.insert(id);
    m_log << UtcStamp() << " alert " << kind << " " << station << ": " << message << std::endl;
    json event = {{"type", "alert"}, {"alert", alert}};
    m_events.Add(event);
    Hand(id, message, text);
}

// Alerts raised but not handed (the server stopped between the two) go now.
void Alerts::HandLeftOver()
{
    // The rows are all collected, and the statement closed, before Hand runs its own UPDATE on the
    // same session.
    std::vector<long long> ids;
    std::vector<std::string> messages, details;
    {
        long long id = 0;
        std::string message, detail;
        soci::statement st = (m_db.Session().prepare << "SELECT id, message, detail FROM alert WHERE handed = 0"
                                                        " ORDER BY id",
                              soci::into(id), soci::into(message), soci::into(detail));
        st.execute();
        while (st.fetch()) {
            ids.push_back(id);
            messages.push_back(message);
            details.push_back(detail);
        }
    }
    for (size_t i = 0; i < ids.size(); ++i) {
        m_shown.insert(ids[i]);
        m_events.Add({{"type", "alert"}, {"alert", json::parse(details[i])}});
        Hand(ids[i], messages[i], details[i]);
    }
}

void Alerts::ReapCommands()
{
    int status = 0;
    // -1 waits for any child; WNOHANG makes waitpid return 0 when none has finished, which ends
    // the loop, so a command still running is collected on a later call.
    while (::waitpid(-1, &status, WNOHANG) > 0) {
    }
}

void Alerts::Hand(long long id, const std::string& message, const std::string& detail)
{
    if (!m_config.command.empty()) {
        // Returning before the UPDATE leaves handed at 0, so HandLeftOver hands the alert at the
        // next start.
        if (!RunCommand(message, detail)) return;  // left for the next start
    }
    m_db.Begin();
    try {
        m_db.Session() << "UPDATE alert SET handed = 1 WHERE id = :i", soci::use(id);
        m_db.Commit();
    } catch (...) {
        m_db.Rollback();
        throw;
    }
}

// The command with the alert's text as its last argument and its JSON on standard
// input, started without a shell.
bool Alerts::RunCommand(const std::string& message, const std::string& detail)
{
    int pipeFds[2];
    // Close-on-exec keeps both ends out of the command; the read end still reaches it as standard
    // input because dup2 onto descriptor 0 clears that flag there.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        m_log << UtcStamp() << " alert command: no pipe: " << std::strerror(errno) << std::endl;
        return false;
    }
    std::vector<std::string> arguments = m_config.command;
    arguments.push_back(message);
    std::vector<char*> argv;
    // argv points into the strings of `arguments`, which must outlive the spawn call.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    pid_t pid = 0;
    // posix_spawnp looks up the first word on PATH and returns its error number rather than
    // setting errno.
    int error = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[0]);
    if (error != 0) {
        ::close(pipeFds[1]);
        m_log << UtcStamp() << " alert command " << m_config.command.front()
              << " cannot be started: " << std::strerror(error) << std::endl;
        return false;
    }
    // An alert's JSON is far below a pipe's buffer: the write does not wait for the
    // command to read it.
    std::string input = detail + "\n";
    size_t done = 0;
    while (done < input.size()) {
        ssize_t wrote = ::write(pipeFds[1], input.data() + done, input.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        // On an error or a zero write the rest of the input is dropped, yet the command still
        // counts as started and the alert as handed.
        if (wrote <= 0) break;
        done += static_cast<size_t>(wrote);
    }
    ::close(pipeFds[1]);
    return true;
}

}  // namespace linerecords
