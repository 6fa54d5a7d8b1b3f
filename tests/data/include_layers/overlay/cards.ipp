// An .ipp is read like any source file.
#include "settings/window.hpp"
