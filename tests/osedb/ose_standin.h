// A small OSE debug server of our own on loopback: answers the discovery
// broadcast on UDP and serves one TCP connection at a time, speaking the
// signal protocol. The answer to each request comes from a script the test
// sets (`respond`); the connect handshake has a default answer that the
// test shapes through `accepted`, `version` and `features`. Everything the
// server receives is kept for the test to look at.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "osedb/osedbinterface.h"

namespace ksx::test {

// Polls of 10 ms before a wait for the stand-in gives up: 30 s, far above
// what an idle machine needs, so that a loaded one does not fail a test.
inline constexpr int standin_patient_polls = 3000;

// One step of an answer: bytes to send, then an optional pause, or the end
// of the connection.
struct standin_action {
    std::vector<uint8_t> bytes;
    int pause_ms = 0;
    bool close = false;
};
using standin_script = std::vector<standin_action>;

inline standin_action send_sig(const osedb_signal& s) { return {s, 0, false}; }
inline standin_action pause_ms(int ms) { return {{}, ms, false}; }
inline standin_action close_link() { return {{}, 0, true}; }

class ose_standin {
public:
    // The server lives on address (host order, a loopback address); with
    // discovery it also answers hunts on a free UDP port (`udp_port`).
    explicit ose_standin(uint32_t address = 0x7F000001, bool discovery = false, std::string name = "OSE 5.2 board")
        : name_(std::move(name)), address_(address) {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = at(address, 0);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 80);
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        if (discovery) {
            udp_ = ::socket(AF_INET, SOCK_DGRAM, 0);
            ::setsockopt(udp_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in u = at(address, 0);
            ::bind(udp_, reinterpret_cast<sockaddr*>(&u), sizeof u);
            len = sizeof u;
            ::getsockname(udp_, reinterpret_cast<sockaddr*>(&u), &len);
            udp_port_ = ntohs(u.sin_port);
        }
        thread_ = std::thread([this] { run(); });
    }
    ~ose_standin() {
        stop_ = true;
        thread_.join();
        if (conn_ >= 0) ::close(conn_);
        ::close(listen_);
        if (udp_ >= 0) ::close(udp_);
    }

    uint16_t port() const { return port_; }
    uint16_t udp_port() const { return udp_port_; }
    std::string host() const {
        char b[16];
        std::snprintf(b, sizeof b, "%u.%u.%u.%u", address_ >> 24, (address_ >> 16) & 255, (address_ >> 8) & 255,
                      address_ & 255);
        return b;
    }

    // Handshake answers.
    std::atomic<uint32_t> accepted{1};
    std::atomic<uint32_t> version{2};
    std::vector<uint32_t> features{9, 4};
    std::atomic<bool> answer_hunt{true};
    std::atomic<bool> answer_connect{true};
    // Sent instead of the handshake's answers when not empty.
    standin_script connect_script;

    // The answer to a request other than connect and disconnect; the
    // default answers nothing.
    void respond(std::function<standin_script(const osedb_fields&)> f) {
        std::lock_guard<std::mutex> g(m_);
        respond_ = std::move(f);
    }

    std::vector<osedb_signal> received() {
        std::lock_guard<std::mutex> g(m_);
        return received_;
    }
    std::vector<uint32_t> received_numbers() {
        std::vector<uint32_t> out;
        for (const auto& s : received()) out.push_back(osedb_header_signo(s.data()));
        return out;
    }
    int hunts() const { return hunts_; }

    // Waits until n signals have arrived; the limit only ends a test whose
    // signal never comes (a busy machine may take seconds).
    void wait_received(size_t n) {
        for (int i = 0; i < standin_patient_polls && received().size() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

private:
    static sockaddr_in at(uint32_t address, uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(address);
        a.sin_port = htons(port);
        return a;
    }

    void run() {
        std::vector<uint8_t> pending;
        while (!stop_) {
            pollfd p[3];
            int n = 0;
            p[n++] = {listen_, POLLIN, 0};
            if (udp_ >= 0) p[n++] = {udp_, POLLIN, 0};
            const int ci = conn_ >= 0 ? n : -1;
            if (conn_ >= 0) p[n++] = {conn_, POLLIN, 0};
            if (::poll(p, nfds_t(n), 20) <= 0) continue;
            if (p[0].revents & POLLIN) {
                const int c = ::accept(listen_, nullptr, nullptr);
                if (conn_ >= 0) ::close(conn_);
                conn_ = c;
                pending.clear();
                continue;
            }
            if (udp_ >= 0 && (p[1].revents & POLLIN)) hunt();
            if (ci >= 0 && (p[ci].revents & (POLLIN | POLLHUP))) {
                uint8_t b[8192];
                const ssize_t r = ::recv(conn_, b, sizeof b, 0);
                if (r <= 0) {
                    ::close(conn_);
                    conn_ = -1;
                    continue;
                }
                pending.insert(pending.end(), b, b + r);
                while (pending.size() >= 8 && pending.size() >= osedb_header_size_of(pending.data())) {
                    const size_t size = osedb_header_size_of(pending.data());
                    if (size < 8) break;
                    osedb_signal s(pending.begin(), pending.begin() + long(size));
                    pending.erase(pending.begin(), pending.begin() + long(size));
                    {
                        std::lock_guard<std::mutex> g(m_);
                        received_.push_back(s);
                    }
                    answer(s);
                    if (conn_ < 0) break;
                }
            }
        }
    }

    void hunt() {
        uint8_t b[4096];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t r = ::recvfrom(udp_, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (r < 8 || osedb_header_signo(b) != ose_sig_hunt_request) return;
        ++hunts_;
        if (!answer_hunt) return;
        const osedb_signal reply = osedb_build(ose_sig_hunt_reply, {port_}, {osedb_part::of_text(name_.c_str())});
        ::sendto(udp_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }

    void answer(const osedb_signal& s) {
        osedb_fields f;
        osedb_convert(s.data(), s.size(), f);
        standin_script script;
        if (f.signo == ose_sig_connect_request) {
            if (!answer_connect) return;
            if (!connect_script.empty()) {
                script = connect_script;
            } else {
            script.push_back(send_sig(osedb_build(ose_sig_connect_reply, {accepted, 0, version, 0, 0, 0})));
            script.push_back(send_sig(osedb_build(ose_sig_features, {0, 0, 0x1234, 0x56789ABC, 0, 0},
                                                  {osedb_part::of_bytes(features.data(), 4 * features.size())})));
            }
        } else if (f.signo != ose_sig_disconnect) {
            std::function<standin_script(const osedb_fields&)> r;
            {
                std::lock_guard<std::mutex> g(m_);
                r = respond_;
            }
            if (r) script = r(f);
        }
        for (const standin_action& a : script) {
            if (a.close) {
                ::close(conn_);
                conn_ = -1;
                return;
            }
            if (!a.bytes.empty()) ::send(conn_, a.bytes.data(), a.bytes.size(), MSG_NOSIGNAL);
            if (a.pause_ms) std::this_thread::sleep_for(std::chrono::milliseconds(a.pause_ms));
        }
    }

    std::string name_;
    uint32_t address_;
    int listen_ = -1, udp_ = -1, conn_ = -1;
    uint16_t port_ = 0, udp_port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> hunts_{0};
    std::mutex m_;
    std::function<standin_script(const osedb_fields&)> respond_;
    std::vector<osedb_signal> received_;
};

}  // namespace ksx::test
