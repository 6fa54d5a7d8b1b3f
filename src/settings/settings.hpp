// Everything a page of the settings window needs, in one include: Dear ImGui, the window state
// `SettingsApp` with its configuration, the widget kit with the palette, and the sections.
#pragma once

#include <imgui.h>

#include "config/config.hpp"
#include "settings/app.hpp"
#include "settings/kit.hpp"
#include "settings/sections.hpp"
