/*
 * Scope-bound test fixtures: a uniquely named folder under the system temp directory, deleted with
 * its contents on destruction; an environment variable set or unset and put back afterwards; a
 * config home joining both; and whole-file text helpers.
 */
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "wrenbell-test-XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in the buffer with the name it created, so tmpl holds the real
    // path afterwards.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // Copied now, since the pointer getenv returns need not stay valid once setenv or unsetenv
    // runs.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

// dir_ is declared before xdg_, so the folder exists before XDG_CONFIG_HOME names it, and the
// variable is restored before the folder is deleted.
ScopedConfigHome::ScopedConfigHome() : xdg_("XDG_CONFIG_HOME", dir_.path().string()) {}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace testing_support
