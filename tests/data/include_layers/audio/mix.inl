// An .inl is read like any source file.
#include "accounts/account.hpp"
