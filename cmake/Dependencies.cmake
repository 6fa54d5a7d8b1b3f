# Every outside library the programs and tests use. Debian packages are listed in scripts/deps.txt.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(tl-expected REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(tomlplusplus REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(GTest REQUIRED)
# The iCalendar reader: zones from the system's zoneinfo (date's imported target defines
# USE_OS_TZDB=1), libical's recurrence iterator, RE2 for join links, ICU for Unicode classes.
find_package(date REQUIRED CONFIG)
pkg_check_modules(LIBICAL REQUIRED IMPORTED_TARGET libical)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET icu-uc)
