// The settings program's entry point.
#include <string>
#include <vector>

#include "settings/entry.hpp"

int main(int argc, char** argv) {
    return wrenbell_settings::main(std::vector<std::string>(argv, argv + argc));
}
