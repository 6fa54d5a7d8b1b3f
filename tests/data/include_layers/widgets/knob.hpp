// A folder the layer order does not know: it fails, and so does an include of it.
#pragma once
#include "core/result.hpp"
