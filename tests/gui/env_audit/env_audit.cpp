// Preloaded into a program under test (LD_PRELOAD): records every change of the environment that
// the program makes while it runs more than one thread, since another thread may be reading the
// environment at that moment, and a read racing a change can crash. Calls that change nothing
// (removing a name that is not there, not overwriting one that is) are not changes. The record
// goes to the file that WRENBELL_ENV_AUDIT names when the program starts, one line per change.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

char g_record[4096];

__attribute__((constructor)) void remember_record() {
    if (const char* path = std::getenv("WRENBELL_ENV_AUDIT")) {
        std::strncpy(g_record, path, sizeof g_record - 1);
    }
}

// The "Threads:" line of /proc/self/status.
int thread_count() {
    char status[4096];
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const ssize_t n = ::read(fd, status, sizeof status - 1);
    ::close(fd);
    if (n <= 0) return 0;
    status[n] = '\0';
    const char* line = std::strstr(status, "\nThreads:");
    return line ? std::atoi(line + std::strlen("\nThreads:")) : 0;
}

void note(const char* call, const char* what) {
    if (g_record[0] == '\0') return;
    const int threads = thread_count();
    if (threads <= 1) return;
    char line[512];
    const int length = std::snprintf(line, sizeof line, "%s(%.200s) with %d threads\n", call,
                                     what ? what : "", threads);
    const int fd = ::open(g_record, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (length > 0) (void)!::write(fd, line, static_cast<std::size_t>(length));
    ::close(fd);
}

template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int setenv(const char* name, const char* value, int overwrite) {
    if (overwrite || !std::getenv(name)) note("setenv", name);
    static const auto real = next<int (*)(const char*, const char*, int)>("setenv");
    return real(name, value, overwrite);
}

extern "C" int putenv(char* text) {
    note("putenv", text);
    static const auto real = next<int (*)(char*)>("putenv");
    return real(text);
}

extern "C" int unsetenv(const char* name) {
    if (std::getenv(name)) note("unsetenv", name);
    static const auto real = next<int (*)(const char*)>("unsetenv");
    return real(name);
}

extern "C" int clearenv() {
    if (environ && *environ) note("clearenv", nullptr);
    static const auto real = next<int (*)()>("clearenv");
    return real();
}
