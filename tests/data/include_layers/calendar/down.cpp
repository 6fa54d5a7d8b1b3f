// Down, and inside the folder: all fine.
#include "calendar/down.hpp"
#include "config/config.hpp"
#include "core/result.hpp"
