/*
 * Runs a loopback ONC RPC server on two ports, a portmapper and a VXI-11 core channel, each with
 * an acceptor thread that starts one Serve thread per connection. Serve gathers record-marked
 * fragments into whole calls and hands each to Answer. Answer builds the correct reply and sends
 * it, or, when the current case targets that call's procedure, sends a mangled form instead. The
 * case, counts, open descriptors and connection threads are shared under m_mutex, and each count
 * change is mirrored to the counts file when one is set. The destructor stops everything by
 * raising m_stop, shutting sockets down and joining every thread.
 */
#include "hostile_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

namespace hostile {
namespace {

// Top bit of a record-marking word, set on the last fragment of a record; the low 31 bits hold the
// fragment's length.
constexpr uint32_t kLast = 0x80000000u;
constexpr uint32_t kPortmapperProgram = 100000;
// Portmapper procedure GETPORT, the only portmapper call that TargetOf maps to a target.
constexpr uint32_t kProcGetPort = 3;
// What one call of a client may hold here: device_write pieces are at most 1 MiB.
constexpr size_t kMaxCallBytes = 2u << 20;
// Long mangled replies are streamed as zero bytes in pieces of this size, and the streamed count
// grows by each piece the socket took.
constexpr size_t kStreamChunk = 64 * 1024;
// 60 MiB of read data for big_reply, a multiple of 4, so the reply needs no padding.
constexpr uint32_t kBigReplyData = 60u << 20;
// Shorter than any one read's wait, so that only a deadline over the whole call ends it.
constexpr int kDripIntervalMs = 400;
// Poll timeout for accepts and reads, which bounds how long a thread takes to notice m_stop.
constexpr int kPollMs = 50;

// Appends value as four big-endian bytes, the XDR unsigned int: 1 becomes 00 00 00 01.
void Word(std::string& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

// Returns 0 when fewer than four bytes remain at `at`, so a short call reads as xid, procedure or
// size 0 instead of failing.
uint32_t WordAt(const std::string& in, size_t at)
{
    if (in.size() < at + 4) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(in.data() + at);
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Frames body as one record of one last fragment, a mark of kLast ORed with the length, then the
// bytes; an empty body gives the mark alone.
std::string Marked(const std::string& body)
{
    std::string out;
    Word(out, kLast | static_cast<uint32_t>(body.size()));
    return out + body;
}

// The accepted-success header of a reply.
std::string ReplyHeader(uint32_t xid)
{
    // Six words, 24 bytes: xid, REPLY (1), MSG_ACCEPTED (0), a null verifier as flavor 0 and
    // length 0, and accept_stat SUCCESS (0); the mangles below patch offsets 8 and 20 of this
    // layout.
    std::string out;
    for (uint32_t w : {xid, 1u, 0u, 0u, 0u, 0u}) Word(out, w);
    return out;
}

// The local static is built once, on first use, and only read after that.
const std::map<std::string, Target>& Targets()
{
    static const std::map<std::string, Target> names{{"none", Target::kNone},
                                                     {"getport", Target::kGetPort},
                                                     {"create_link", Target::kCreateLink},
                                                     {"write", Target::kWrite},
                                                     {"read", Target::kRead},
                                                     {"clear", Target::kClear},
                                                     {"destroy_link", Target::kDestroyLink}};
    return names;
}

const std::map<std::string, Mangle>& Mangles()
{
    static const std::map<std::string, Mangle> names{{"none", Mangle::kNone},
                                                     {"drip", Mangle::kDrip},
                                                     {"endless_fragments", Mangle::kEndlessFragments},
                                                     {"endless_empty_fragments", Mangle::kEndlessEmptyFragments},
                                                     {"huge_announced", Mangle::kHugeAnnounced},
                                                     {"big_reply", Mangle::kBigReply},
                                                     {"overlong_data", Mangle::kOverlongData},
                                                     {"eight_zero_bytes", Mangle::kEightZeroBytes},
                                                     {"two_empty_records", Mangle::kTwoEmptyRecords},
                                                     {"wrong_xid", Mangle::kWrongXid},
                                                     {"not_a_reply", Mangle::kNotAReply},
                                                     {"denied", Mangle::kDenied},
                                                     {"proc_unavailable", Mangle::kProcUnavailable},
                                                     {"unknown_reply_stat", Mangle::kUnknownReplyStat},
                                                     {"unknown_accept_stat", Mangle::kUnknownAcceptStat},
                                                     {"garbage", Mangle::kGarbage},
                                                     {"truncated", Mangle::kTruncated},
                                                     {"trailing", Mangle::kTrailing},
                                                     {"drop", Mangle::kDrop}};
    return names;
}

// A portmapper call is a target only for procedure 3; core procedures 10, 11, 12, 15 and 23 map as
// listed. Any other procedure maps to kNone, so a case whose target is kNone mangles exactly those
// calls.
Target TargetOf(bool portmapper, uint32_t procedure)
{
    if (portmapper) return procedure == kProcGetPort ? Target::kGetPort : Target::kNone;
    switch (procedure) {
    case 10: return Target::kCreateLink;
    case 11: return Target::kWrite;
    case 12: return Target::kRead;
    case 15: return Target::kClear;
    case 23: return Target::kDestroyLink;
    default: return Target::kNone;
    }
}

}  // namespace

// Splits at the first space: "read big_reply" gives read and big_reply, and text with no space
// gets mangle none. Only the mangle loses trailing CR, LF and spaces, which covers a line read
// with its ending. Unknown names return false and leave parsed as it was.
bool ParseCase(const std::string& text, Case& parsed)
{
    std::string target, mangle;
    size_t space = text.find(' ');
    target = text.substr(0, space);
    mangle = space == std::string::npos ? "none" : text.substr(space + 1);
    while (!mangle.empty() && (mangle.back() == '\n' || mangle.back() == '\r' || mangle.back() == ' '))
        mangle.pop_back();
    auto t = Targets().find(target);
    auto m = Mangles().find(mangle);
    if (t == Targets().end() || m == Mangles().end()) return false;
    parsed = Case{t->second, m->second};
    return true;
}

Server::Server(uint16_t portmapperPort)
{
    // Binds a loopback TCP listener on port, where 0 lets the system choose, and reads the port
    // actually bound back with getsockname. On failure it records errno's text in m_failure and
    // returns -1.
    auto listenOn = [this](uint16_t port, uint16_t& bound) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        {
            m_failure = "listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
            if (fd >= 0) close(fd);
            return -1;
        }
        bound = ntohs(address.sin_port);
        return fd;
    };
    uint16_t mapperPort = 0;
    m_mapperListener = listenOn(portmapperPort, mapperPort);
    // A failure here leaves m_listening false and starts no acceptor.
    if (m_mapperListener < 0) return;
    // The portmapper reports this system-chosen port in every answer. If this bind fails, the
    // portmapper listener stays open until the destructor closes it.
    m_coreListener = listenOn(0, m_corePort);
    if (m_coreListener < 0) return;
    m_listening = true;
    // Both acceptors start only after both ports are bound, so m_corePort is set before any call
    // can be answered.
    m_mapperAcceptor = std::thread(&Server::Accept, this, m_mapperListener, true);
    m_coreAcceptor = std::thread(&Server::Accept, this, m_coreListener, false);
}

Server::~Server()
{
    // Serve and Accept poll with a 50 ms timeout and check m_stop; the shutdown also unblocks a
    // thread stuck in send while streaming a long reply.
    m_stop = true;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (int fd : m_fds) shutdown(fd, SHUT_RDWR);
    }
    // Connection threads are added by the acceptors, which end first.
    if (m_mapperAcceptor.joinable()) m_mapperAcceptor.join();
    if (m_coreAcceptor.joinable()) m_coreAcceptor.join();
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // This second pass reaches connections accepted after the first pass but before their
        // acceptor saw m_stop.
        for (int fd : m_fds) shutdown(fd, SHUT_RDWR);
    }
    // No lock is needed here: with both acceptors joined, nothing adds to m_connections any more.
    for (std::thread& connection : m_connections) connection.join();
    // The listeners close last, after no thread can poll them.
    if (m_mapperListener >= 0) close(m_mapperListener);
    if (m_coreListener >= 0) close(m_coreListener);
}

void Server::SetCase(const Case& c)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // Answer copies the case once per call, so the new case applies from the next call on any
    // connection.
    m_case = c;
}

void Server::SetControlFiles(const std::string& control, const std::string& counts)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_controlFile = control;
    m_countsFile = counts;
    // Writing at once makes the counts file exist, with zeros on a fresh server, before the first
    // connection.
    WriteCountsLocked();
}

Counts Server::Snapshot() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_counts;
}

bool Server::AllClosed(int ms) const
{
    // Polls every 10 ms and always checks at least once: with ms 25 it checks at 0, 10, 20 and 30
    // ms before giving up.
    for (int waited = 0;; waited += 10) {
        if (Snapshot().open == 0) return true;
        if (waited >= ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void Server::Count(uint64_t Counts::*field, int64_t delta)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // A negative delta wraps through the unsigned cast and so subtracts.
    m_counts.*field += static_cast<uint64_t>(delta);
    WriteCountsLocked();
}

// The caller must hold m_mutex. It writes one key and value per line, the form the Windows test
// reads back with >>.
void Server::WriteCountsLocked()
{
    if (m_countsFile.empty()) return;
    // Whole or absent for a reader on the other side: written aside, then renamed.
    const std::string aside = m_countsFile + ".new";
    {
        std::ofstream out(aside, std::ios::trunc);
        out << "connections " << m_counts.connections << "\nopen " << m_counts.open << "\ncalls " << m_counts.calls
            << "\nstreamed " << m_counts.streamed << "\n";
    }
    std::rename(aside.c_str(), m_countsFile.c_str());
}

bool Server::Sleep(int ms) const
{
    // Sleeps in steps of at most 10 ms so that a stop is noticed quickly; Sleep(1) sleeps a single
    // millisecond. It returns false once m_stop is set.
    for (int slept = 0; slept < ms && !m_stop; slept += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10, ms - slept)));
    return !m_stop;
}

void Server::Accept(int listener, bool portmapper)
{
    while (!m_stop) {
        pollfd entry{listener, POLLIN, 0};
        // A poll timeout or a failed accept just loops again, until m_stop.
        if (poll(&entry, 1, kPollMs) <= 0) continue;
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> guard(m_mutex);
        // The standalone server takes its case afresh with every connection, so that a
        // client that writes the control file and then connects meets the new case.
        if (!m_controlFile.empty()) {
            std::ifstream in(m_controlFile);
            std::string line;
            Case c;
            if (std::getline(in, line) && ParseCase(line, c)) m_case = c;
        }
        // Counted under the same lock that records the fd and its thread, so the destructor's
        // shutdown pass sees every counted connection.
        ++m_counts.connections;
        ++m_counts.open;
        WriteCountsLocked();
        m_fds.push_back(fd);
        m_connections.emplace_back(&Server::Serve, this, fd, portmapper);
    }
}

namespace {

// Reads exactly `count` bytes, giving up when the peer closes or the server stops.
bool ReadExactly(int fd, char* out, size_t count, const std::atomic<bool>& stop)
{
    size_t got = 0;
    while (got < count) {
        if (stop) return false;
        pollfd entry{fd, POLLIN, 0};
        // A poll timeout loops, so a stop is seen even while the peer is silent.
        if (poll(&entry, 1, kPollMs) <= 0) continue;
        ssize_t n = recv(fd, out + got, count - got, 0);
        // 0 means the peer closed; it and any error end the read with false.
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

bool SendBytes(int fd, const char* bytes, size_t count)
{
    size_t sent = 0;
    while (sent < count) {
        // MSG_NOSIGNAL makes a closed peer an error return instead of SIGPIPE; partial sends loop,
        // and the call blocks while the peer does not read.
        ssize_t n = send(fd, bytes + sent, count - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool SendText(int fd, const std::string& bytes) { return SendBytes(fd, bytes.data(), bytes.size()); }

}  // namespace

void Server::Serve(int fd, bool portmapper)
{
    for (;;) {
        std::string call;
        bool whole = false;
        // Gathers fragments until one carries kLast. A short read, a stop, or growth past
        // kMaxCallBytes (2 MiB) leaves whole false and ends the connection.
        while (!whole) {
            char mark[4];
            if (!ReadExactly(fd, mark, 4, m_stop)) break;
            uint32_t word = WordAt(std::string(mark, 4), 0);
            uint32_t length = word & ~kLast;
            // Checked before allocating, so an announced length up to 2^31-1 never becomes a
            // buffer.
            if (call.size() + length > kMaxCallBytes) break;
            std::string fragment(length, '\0');
            if (length > 0 && !ReadExactly(fd, &fragment[0], length, m_stop)) break;
            call += fragment;
            whole = (word & kLast) != 0;
        }
        if (!whole) break;
        // A call is counted only once it is whole, before it is answered; a test compares this
        // count to see whether a client called on a lost link.
        Count(&Counts::calls, 1);
        // False means a send failed or the mangle left the connection unusable.
        if (!Answer(fd, portmapper, call)) break;
    }
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // The fd leaves m_fds before it is closed, so no shutdown pass can reach a descriptor
        // number the system has reused.
        m_fds.erase(std::remove(m_fds.begin(), m_fds.end(), fd), m_fds.end());
        --m_counts.open;
        WriteCountsLocked();
    }
    close(fd);
}

bool Server::Answer(int fd, bool portmapper, const std::string& call)
{
    // Call layout: xid at 0, message type at 4, RPC version, program and version, procedure at 20,
    // then the credential from 24.
    const uint32_t xid = WordAt(call, 0);
    const uint32_t procedure = WordAt(call, 20);
    // The arguments follow the credential and the verifier.
    size_t at = 24;
    // Each opaque_auth is a flavor, a length, then a body padded to 4 bytes. With two empty
    // entries, at goes from 24 to 32 to 40.
    for (int i = 0; i < 2; ++i) at += 8 + ((WordAt(call, at + 4) + 3) & ~3u);
    // For device_read this second argument word is the requested size; the read reply and
    // overlong_data use it.
    const uint32_t requestSize = WordAt(call, at + 4);

    std::string results;
    if (portmapper) {
        // Every portmapper call is answered with the core port, whatever its procedure.
        Word(results, m_corePort);
    } else {
        switch (procedure) {
        case 10:  // create_link: no error, link 1, no abort port, 1 MiB per write
            for (uint32_t w : {0u, 1u, 0u, 1u << 20}) Word(results, w);
            break;
        case 11:  // device_write: all of it taken
            Word(results, 0);
            // device_write arguments are link id, io_timeout, lock_timeout, flags, then the data
            // length at at+16, which is echoed as the size taken.
            Word(results, WordAt(call, at + 16));
            break;
        case 12: {  // device_read: a reply with END
            // "1\n" is cut to the requested size: size 1 gives "1", size 0 an empty string.
            // Padding rounds to 4, so two data bytes get two zeros.
            std::string data = std::string("1\n").substr(0, requestSize);
            Word(results, 0);
            Word(results, 4);
            Word(results, static_cast<uint32_t>(data.size()));
            results += data;
            results.append((4 - data.size() % 4) % 4, '\0');
            break;
        }
        default:  // device_clear, destroy_link
            Word(results, 0);
            break;
        }
    }
    const std::string body = ReplyHeader(xid) + results;

    Case c;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        c = m_case;
    }
    // Calls that the case does not target get the correct reply.
    if (c.target != TargetOf(portmapper, procedure)) return SendText(fd, Marked(body));

    switch (c.mangle) {
    case Mangle::kNone: return SendText(fd, Marked(body));
    case Mangle::kDrip: {
        // The connection's own thread sleeps between bytes; a stop or a failed send ends the
        // connection.
        const std::string marked = Marked(body);
        for (char byte : marked)
            if (!SendBytes(fd, &byte, 1) || !Sleep(kDripIntervalMs)) return false;
        return true;
    }
    case Mangle::kEndlessFragments:
    case Mangle::kEndlessEmptyFragments: {
        // Each fragment is a mark without kLast and 16 bytes of the reply, zero-padded if the
        // reply is shorter, or a zero mark alone. They are sent until a send fails or the server
        // stops, and then the connection ends.
        const uint32_t length = c.mangle == Mangle::kEndlessFragments ? 16 : 0;
        std::string fragment;
        Word(fragment, length);
        fragment += std::string(body + std::string(16, '\0')).substr(0, length);
        while (SendText(fd, fragment) && Sleep(1)) {
        }
        return false;
    }
    case Mangle::kHugeAnnounced:
    case Mangle::kBigReply: {
        std::string start;
        uint64_t toStream = 0;
        if (c.mangle == Mangle::kHugeAnnounced) {
            // This mark has kLast set and announces 2^31-1 bytes, all of which are then streamed
            // as zeros.
            Word(start, 0xFFFFFFFFu);
            toStream = 0x7FFFFFFFu;
        } else {
            // Header, error 0, reason 4 and the data length make 36 bytes, so the mark announces
            // 36 plus 60 MiB, followed by the data as zeros.
            std::string head = ReplyHeader(xid);
            Word(head, 0);
            Word(head, 4);
            Word(head, kBigReplyData);
            Word(start, kLast | static_cast<uint32_t>(head.size() + kBigReplyData));
            start += head;
            toStream = kBigReplyData;
        }
        if (!SendText(fd, start)) return false;
        const std::string chunk(kStreamChunk, '\0');
        // A stop is checked between pieces; 60 MiB takes 960 pieces of 64 KiB. Only pieces that
        // send fully took are counted.
        while (toStream > 0) {
            size_t piece = static_cast<size_t>(std::min<uint64_t>(toStream, chunk.size()));
            if (m_stop || !SendBytes(fd, chunk.data(), piece)) return false;
            toStream -= piece;
            Count(&Counts::streamed, static_cast<int64_t>(piece));
        }
        return true;
    }
    case Mangle::kOverlongData: {
        std::string overlong = ReplyHeader(xid);
        // 100 bytes more than asked: 256 asked gives 356 bytes of x, already a multiple of 4.
        const uint32_t length = requestSize + 100;
        Word(overlong, 0);
        Word(overlong, 4);
        Word(overlong, length);
        overlong.append((length + 3) & ~3u, 'x');
        return SendText(fd, Marked(overlong));
    }
    // Two non-last marks of length 0, then nothing more.
    case Mangle::kEightZeroBytes: return SendText(fd, std::string(8, '\0'));
    case Mangle::kTwoEmptyRecords: return SendText(fd, Marked("") + Marked(""));
    // XOR with a nonzero constant always changes the xid.
    case Mangle::kWrongXid: return SendText(fd, Marked(ReplyHeader(xid ^ 0x5A5A5A5Au) + results));
    case Mangle::kNotAReply: {
        std::string wrong = body;
        // Byte 7 is the low byte of the message-type word at 4.
        wrong[7] = 0;  // message type CALL
        return SendText(fd, Marked(wrong));
    }
    case Mangle::kDenied: {
        std::string denied;
        for (uint32_t w : {xid, 1u, 1u, 1u, 1u}) Word(denied, w);  // MSG_DENIED, AUTH_ERROR, AUTH_BADCRED
        return SendText(fd, Marked(denied));
    }
    case Mangle::kProcUnavailable: {
        std::string unavailable;
        // Accepted with a null verifier and accept_stat 3.
        for (uint32_t w : {xid, 1u, 0u, 0u, 0u, 3u}) Word(unavailable, w);
        return SendText(fd, Marked(unavailable));
    }
    case Mangle::kUnknownReplyStat:
    case Mangle::kUnknownAcceptStat: {
        std::string unknown = body;
        // The reply_stat word, or the accept_stat after the empty verifier.
        const size_t at = c.mangle == Mangle::kUnknownReplyStat ? 8 : 20;
        // Overwrites the word at the chosen offset with four fixed bytes; the record's length
        // stays the same.
        unknown.replace(at, 4, std::string("\x00\x45\x44\x2c", 4));
        return SendText(fd, Marked(unknown));
    }
    case Mangle::kGarbage: {
        std::string garbage;
        // Eight ASCII bytes after a correct xid make a 12-byte record.
        Word(garbage, xid);
        garbage += "garbage!";
        return SendText(fd, Marked(garbage));
    }
    // The mark announces the shortened length, so the framing stays whole while the reply lacks
    // its last word.
    case Mangle::kTruncated: return SendText(fd, Marked(body.substr(0, body.size() - 4)));
    case Mangle::kTrailing: return SendText(fd, Marked(body + std::string(4, '\0')));
    case Mangle::kDrop:
        // Only this side ends: whatever the client still sends is read and counted.
        shutdown(fd, SHUT_WR);
        return true;
    }
    return false;
}

}  // namespace hostile
