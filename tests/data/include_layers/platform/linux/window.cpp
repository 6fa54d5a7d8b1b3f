// Part of platform: down is fine, up is not.
#include "core/result.hpp"
#include "platform/fs.hpp"
#include "config/paths.hpp"
