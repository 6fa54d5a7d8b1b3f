// Across one rank: not fine.
#include "audio/across.hpp"

#include "update/update.hpp"
