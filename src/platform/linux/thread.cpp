#include "platform/thread.hpp"

#include <pthread.h>

#include <string>

namespace platform {

void set_current_thread_name(std::string_view name) {
    // Linux refuses names of 16 bytes or more outright; keep the first 15.
    const std::string cut(name.substr(0, 15));
    pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace platform
