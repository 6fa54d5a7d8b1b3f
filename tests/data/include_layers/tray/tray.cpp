// Includes of folders without a rank: one under src/, and a path from beside this file.
#include "tray/tray.hpp"
#include "widgets/knob.hpp"
#include "linux/menu.hpp"
