// Includes for the layer check: one goes up.
#pragma once
#include "tray/tray_icon.hpp"
