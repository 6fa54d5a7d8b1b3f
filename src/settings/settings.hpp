// Everything a page of the settings window needs, in one include: Dear ImGui, the window state
// `SettingsApp` with its configuration, and the widget kit with the palette.
#pragma once

#include <imgui.h>

#include "config/config.hpp"
#include "settings/app.hpp"
#include "settings/kit.hpp"
