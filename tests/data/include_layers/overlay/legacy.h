// A .h is read like any source file, and an include of an .inl is checked like any other.
#pragma once
#include "overlay/cards.hpp"
#include "tray/menu.inl"
