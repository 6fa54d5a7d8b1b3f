/*
 * Linux versions of the crash-reporting helpers. install_fatal_signal_handler stores one callback
 * and routes every fatal signal to on_signal, which calls it and then ends the process by the same
 * signal. Handlers run on an alternate stack: prepare() gives the calling thread a static buffer,
 * and ThreadSignalStack gives other threads an mmap'd stack with a guard page. Both must be in
 * place before a fault, since a thread without one cannot report a stack overflow. The file, time,
 * thread-name and directory helpers call the system directly and keep their buffers on the stack
 * or inside the object.
 */
#include "platform/crash.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace platform::crash {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Null until install_fatal_signal_handler runs; on_signal then only re-raises.
SignalHandler g_handler = nullptr;

// Enough for the report writer's buffers even when the ordinary stack has overflowed.
constexpr std::size_t kAltStackSize = 256 * 1024;
// Only the thread that calls prepare() uses this buffer; the other threads each map their own.
alignas(16) char g_alt_stack[kAltStackSize];

// Any number outside the handled set is named "signal".
const char* signal_name(int signal_number) {
    switch (signal_number) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        case SIGABRT: return "SIGABRT";
    }
    return "signal";
}

// die_by_signal makes the process end by the same signal, so its parent sees the real cause.
void on_signal(int signal_number, siginfo_t*, void*) {
    // SA_RESETHAND has already put the default action back, so a fault inside the handler ends
    // the process instead of looping.
    if (g_handler) g_handler(signal_number, signal_name(signal_number));
    die_by_signal(signal_number);
}

void set_default_action(int signal_number) {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ::sigaction(signal_number, &sa, nullptr);
}

}  // namespace

void prepare() {
    // The first backtrace() loads the unwinder library; do that now rather than in a handler.
    void* frames[2];
    ::backtrace(frames, 2);

    stack_t ss {};
    ss.ss_sp = g_alt_stack;
    ss.ss_size = kAltStackSize;
    ss.ss_flags = 0;
    ::sigaltstack(&ss, nullptr);
}

// The current alternate stack is read first so that the destructor can put it back. On any failure
// the constructor returns with mapping_ null, and the thread keeps its previous stack.
ThreadSignalStack::ThreadSignalStack() {
    stack_t previous{};
    if (::sigaltstack(nullptr, &previous) != 0) return;
    // A guard page below the stack turns an overflowing handler into a plain fault (the handler
    // is reset by then) instead of a write into whatever lies below.
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // With 4096-byte pages this maps 262144 + 4096 = 266240 bytes: the lowest page is made
    // inaccessible, and the stack starts just above it.
    const std::size_t size = kAltStackSize + page;
    void* mapping = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) return;
    if (::mprotect(mapping, page, PROT_NONE) != 0) {
        ::munmap(mapping, size);
        return;
    }
    stack_t ss{};
    ss.ss_sp = static_cast<char*>(mapping) + page;
    ss.ss_size = kAltStackSize;
    if (::sigaltstack(&ss, nullptr) != 0) {
        ::munmap(mapping, size);
        return;
    }
    mapping_ = mapping;
    mapping_size_ = size;
    previous_sp_ = previous.ss_sp;
    previous_size_ = previous.ss_size;
    // Only the disabled-or-enabled bit is kept; any other status bit the query reports is not put
    // back.
    previous_flags_ = previous.ss_flags & SS_DISABLE;
}

ThreadSignalStack::~ThreadSignalStack() {
    if (!mapping_) return;
    stack_t previous{};
    previous.ss_sp = previous_sp_;
    previous.ss_size = previous_size_;
    previous.ss_flags = previous_flags_;
    // If the old stack cannot be restored, the stack is switched off instead; when even that
    // fails, the mapping is left in place.
    if (::sigaltstack(&previous, nullptr) != 0) {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        // A stack the thread still has must stay mapped.
        if (::sigaltstack(&off, nullptr) != 0) return;
    }
    ::munmap(mapping_, mapping_size_);
}

// The callback is stored before any handler is installed, so a signal can never find it unset once
// handling has begun.
void install_fatal_signal_handler(SignalHandler handler) {
    g_handler = handler;
    for (const int signal_number : kFatalSignals) {
        struct sigaction sa {};
        sa.sa_sigaction = on_signal;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
        sigemptyset(&sa.sa_mask);
        ::sigaction(signal_number, &sa, nullptr);
    }
}

// The default action is restored and the signal unblocked, so raise() ends the process. _exit runs
// only if raise returns, and uses the shell's convention: SIGSEGV (11) gives status 139.
void die_by_signal(int signal_number) {
    set_default_action(signal_number);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal_number);
    ::_exit(128 + signal_number);
}

void abort_quietly() { die_by_signal(SIGABRT); }

// Each '/' after the first character, and the final NUL, cuts the copy at that point. "/a/b"
// creates "/a" and then "/a/b". EEXIST is accepted because a folder may already be there. The
// final stat rejects a file of that name, which also yields EEXIST.
bool make_dirs(const char* path) {
    char buf[4096];
    const std::size_t len = std::strlen(path);
    if (len == 0 || len >= sizeof buf) return false;
    std::memcpy(buf, path, len + 1);
    for (std::size_t i = 1; i <= len; ++i) {
        if (buf[i] != '/' && buf[i] != '\0') continue;
        const char saved = buf[i];
        buf[i] = '\0';
        if (::mkdir(buf, 0755) != 0 && errno != EEXIST) return false;
        buf[i] = saved;
    }
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

Handle create_file(const char* path) {
    // Not held by a FIFO put in the report's place: a crashing program must end.
    return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0600);
}

bool write_all(Handle file, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(static_cast<int>(file), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void close(Handle file) {
    if (file >= 0) ::close(static_cast<int>(file));
}

bool rename_file(const char* from, const char* to) { return ::rename(from, to) == 0; }

bool remove_file(const char* path) { return ::unlink(path) == 0; }

// A clock set before 1970 reports 0 seconds and 0 nanoseconds.
std::int64_t unix_seconds(std::uint32_t* nanos) {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    if (nanos) *nanos = ts.tv_sec < 0 ? 0 : static_cast<std::uint32_t>(ts.tv_nsec);
    return ts.tv_sec < 0 ? 0 : static_cast<std::int64_t>(ts.tv_sec);
}

std::int64_t thread_id() { return static_cast<std::int64_t>(::syscall(SYS_gettid)); }

// On Linux the main thread's id equals the process id.
bool on_main_thread() { return thread_id() == static_cast<std::int64_t>(::getpid()); }

// The kernel keeps at most 15 name bytes plus a NUL; the name is cut further when cap is smaller.
std::size_t current_thread_name(char* out, std::size_t cap) {
    if (cap == 0) return 0;
    char name[16] = {};
    ::prctl(PR_GET_NAME, name, 0, 0, 0);
    std::size_t len = ::strnlen(name, sizeof name - 1);
    if (len > cap - 1) len = cap - 1;
    std::memcpy(out, name, len);
    out[len] = '\0';
    return len;
}

// At most cap - 1 bytes are read, which leaves room for the NUL; the trailing newline that comm
// ends with is then dropped.
std::size_t default_thread_name(char* out, std::size_t cap) {
    if (cap == 0) return 0;
    // The kernel names a new program's first thread after the executable; /proc/self/comm is
    // that thread's name, which the start-up reads before anything renames it.
    std::size_t len = 0;
    const int fd = ::open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        const ssize_t n = ::read(fd, out, cap - 1);
        len = n > 0 ? static_cast<std::size_t>(n) : 0;
        ::close(fd);
    }
    while (len > 0 && out[len - 1] == '\n') --len;
    out[len] = '\0';
    return len;
}

Handle standard_error() { return STDERR_FILENO; }

// At most 128 frames. The symbol text is written straight to the file rather than built in memory.
void write_backtrace(Handle file) {
    void* frames[128];
    const int count = ::backtrace(frames, 128);
    ::backtrace_symbols_fd(frames, count, static_cast<int>(file));
}

// A failed open leaves fd_ negative, so ok() is false and next() returns false.
DirListing::DirListing(const char* path)
    : fd_(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

DirListing::~DirListing() {
    if (fd_ >= 0) ::close(fd_);
}

// Records still buffered are dropped, so the next call reads the folder again from its start.
void DirListing::rewind() {
    if (fd_ >= 0) ::lseek(fd_, 0, SEEK_SET);
    pos_ = len_ = 0;
}

// Each call takes one record from the buffer, refilling it when it is used up. The record length
// at byte 16 gives the step to the next record and bounds the name search. End of folder and read
// errors both return false.
bool DirListing::next(std::string_view& name) {
    // The kernel's record: inode (8), offset (8), record length (2), type (1), then the name.
    constexpr std::size_t kNameOffset = 19;
    for (;;) {
        if (fd_ < 0) return false;
        if (pos_ >= len_) {
            const long n = ::syscall(SYS_getdents64, fd_, buf_, sizeof buf_);
            if (n <= 0) return false;
            len_ = static_cast<std::size_t>(n);
            pos_ = 0;
        }
        unsigned short reclen;
        std::memcpy(&reclen, buf_ + pos_ + 16, sizeof reclen);
        const char* entry = buf_ + pos_ + kNameOffset;
        pos_ += reclen;
        const std::string_view entry_name(entry, ::strnlen(entry, reclen - kNameOffset));
        if (entry_name == "." || entry_name == "..") continue;
        name = entry_name;
        return true;
    }
}

}  // namespace platform::crash
