// The shared event header may come from config; nothing else of calendar may.
#pragma once
#include "calendar/event.hpp"
#include "calendar/scheduler.hpp"
