// Angle brackets for headers of ours: a folder of ours, and a generated file at the top.
#pragma once
#include <string>
#include <fmt/format.h>
#include <core/result.hpp>
#include <build_settings.hpp>
