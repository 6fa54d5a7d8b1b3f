// Paths with .. reach a folder without naming it.
#pragma once
#include "../tray/tray_icon.hpp"
#include <core/../tray/tray_icon.hpp>
