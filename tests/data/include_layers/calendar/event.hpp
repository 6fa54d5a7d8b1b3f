// Config includes this header, so it includes nothing of config, nor another calendar file.
#pragma once
#include <string>
#include "core/result.hpp"
#include "config/config.hpp"
#include "calendar/time.hpp"
