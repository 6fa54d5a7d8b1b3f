// Building blocks of the crash reporter that may run inside a fatal-signal handler: they neither
// allocate nor take locks nor use buffered streams, and they work on plain character buffers.
// Only prepare(), ThreadSignalStack and the installers must be used outside a handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform::crash {

// A file or folder handle of the operating system; negative when there is none.
using Handle = std::intptr_t;

// Called once at start-up, before any crash: loads what capturing a backtrace needs (so that the
// first capture does not have to load a library inside a signal handler) and gives the calling
// thread an alternate signal stack, so that a stack overflow can still be reported.
void prepare();

// Gives the calling thread an alternate signal stack of its own for as long as the object lives,
// so that a stack overflow on that thread can still be reported: the handler cannot run on the
// stack that overflowed. Every thread the programs start makes one first (the named-thread
// helper does); the previous alternate stack, if any, is put back when it goes.
class ThreadSignalStack {
public:
    ThreadSignalStack();
    ~ThreadSignalStack();
    ThreadSignalStack(const ThreadSignalStack&) = delete;
    ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;

private:
    // Nothing when the system refused the stack: the thread then runs without one.
    void* mapping_ = nullptr;
    std::size_t mapping_size_ = 0;
    // The alternate stack the thread had before (the sanitizers give threads their own).
    void* previous_sp_ = nullptr;
    std::size_t previous_size_ = 0;
    int previous_flags_ = 0;
};

// Called by a fatal signal (segmentation fault, bus error, illegal instruction, arithmetic error,
// abort) on the thread that caused it, with the signal's number and its name ("SIGSEGV").
using SignalHandler = void (*)(int signal_number, const char* signal_name);
void install_fatal_signal_handler(SignalHandler handler);

// Ends the process by the given signal with the system's default action; our handler does not
// run again for it.
[[noreturn]] void die_by_signal(int signal_number);

// Ends the process abnormally (SIGABRT) without running our signal handler.
[[noreturn]] void abort_quietly();

// Creates the folder and its missing parents. `path` must be shorter than 4096 bytes.
bool make_dirs(const char* path);

// Creates (or truncates) a file for writing, readable by the user only.
Handle create_file(const char* path);
bool write_all(Handle file, std::string_view bytes);
void close(Handle file);
bool rename_file(const char* from, const char* to);
bool remove_file(const char* path);

// Seconds since 1970-01-01 UTC, and the nanoseconds of the current second.
std::int64_t unix_seconds(std::uint32_t* nanos = nullptr);

// The calling thread's id as the system numbers threads.
std::int64_t thread_id();
bool on_main_thread();

// The name the system gives the program's threads until they are named (the program's file name,
// cut to the system's limit), written like current_thread_name.
std::size_t default_thread_name(char* out, std::size_t cap);

// Where a process writes its errors when it has no log file.
Handle standard_error();

// Writes the calling thread's name into `out` (at most `cap` - 1 bytes, NUL-terminated) and
// returns its length.
std::size_t current_thread_name(char* out, std::size_t cap);

// Writes the calling thread's stack backtrace as text, one frame per line.
void write_backtrace(Handle file);

// The entries of one folder, read without allocating. "." and ".." are skipped.
class DirListing {
public:
    explicit DirListing(const char* path);
    ~DirListing();
    DirListing(const DirListing&) = delete;
    DirListing& operator=(const DirListing&) = delete;

    bool ok() const { return fd_ >= 0; }
    // Starts over from the first entry.
    void rewind();
    // The next entry's name, valid until the next call; false at the end or on a read error.
    bool next(std::string_view& name);

private:
    int fd_ = -1;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    alignas(8) char buf_[4096];
};

}  // namespace platform::crash
