#include "platform/posix_output.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

#include "platform/posix_signals.h"

namespace ksx {
namespace {

// How long one wait for a blocked descriptor lasts before the signals are
// looked at again (a signal also ends the wait at once: the handlers do
// not restart interrupted calls).
constexpr int blocked_slice_ms = 100;
constexpr size_t put_area_size = 16384;
// Output kept while the reader lags; past it writing waits for the reader.
constexpr size_t backlog_max = size_t(1) << 20;

class signal_aware_output : public std::streambuf {
public:
    explicit signal_aware_output(int fd) : fd_(fd) { setp(area_, area_ + put_area_size); }

protected:
    int_type overflow(int_type c) override {
        keep_put_area();
        drain(waiting_.size() > backlog_max ? backlog_max / 2 : waiting_.size());
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    int sync() override {
        keep_put_area();
        drain(waiting_.size());
        return 0;
    }

public:
    // Waits for the reader until nothing waits, or a signal comes.
    void finish() {
        keep_put_area();
        drain(0);
    }

private:
    // Moves the put area's bytes behind those still waiting.
    void keep_put_area() {
        waiting_.append(pbase(), size_t(pptr() - pbase()));
        setp(area_, area_ + put_area_size);
    }

    // Writes what waits. While more than `keep` bytes wait, a blocked
    // descriptor is waited for, as far as the signals let it; down to
    // `keep`, only what it takes at once is written.
    void drain(size_t keep) {
        size_t done = 0;
        while (done < waiting_.size()) {
            pollfd p{};
            p.fd = fd_;
            p.events = POLLOUT;
            const bool wait = waiting_.size() - done > keep && !posix_signal_end_requested();
            const int ready = poll(&p, 1, wait ? blocked_slice_ms : 0);
            if (ready > 0) {
                // At most PIPE_BUF bytes: a pipe that polls writable takes
                // them without blocking.
                const size_t n = std::min(waiting_.size() - done, size_t(PIPE_BUF));
                const ssize_t w = write(fd_, waiting_.data() + done, n);
                if (w > 0) {
                    done += size_t(w);
                    continue;
                }
                if (w < 0 && errno != EINTR && errno != EAGAIN) {
                    // The descriptor is gone (closed, an error): what waits
                    // cannot be written anywhere.
                    done = waiting_.size();
                    break;
                }
            } else if (ready < 0 && errno != EINTR) {
                done = waiting_.size();
                break;
            }
            // Blocked (or interrupted): an end drops the rest, a user break
            // keeps it for the next flush, and so does a flush that need
            // not wait.
            if (posix_signal_end_requested()) {
                done = waiting_.size();
                break;
            }
            if (!wait || posix_signal_pending()) break;
        }
        waiting_.erase(0, done);
    }

    int fd_;
    char area_[put_area_size];
    std::string waiting_;
};

signal_aware_output* stdout_buffer() {
    // Never destroyed: the standard streams may flush it after main returns.
    static signal_aware_output* const buffer = new signal_aware_output(STDOUT_FILENO);
    return buffer;
}

}  // namespace

std::streambuf* posix_stdout_buffer() { return stdout_buffer(); }

void posix_stdout_finish() { stdout_buffer()->finish(); }

}  // namespace ksx
