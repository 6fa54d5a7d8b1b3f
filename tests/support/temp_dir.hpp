// Test helpers: a temporary folder that removes itself, and scoped environment variables.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace testing_support {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

// Sets (or with nullopt, unsets) an environment variable and restores the old value on exit.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A temporary XDG_CONFIG_HOME, so config.toml and the data folder land in a sandbox.
class ScopedConfigHome {
public:
    ScopedConfigHome();
    const std::filesystem::path& home() const { return dir_.path(); }
    // <home>/wrenbell
    std::filesystem::path data_dir() const { return dir_.path() / "wrenbell"; }

private:
    TempDir dir_;
    ScopedEnv xdg_;
};

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

}  // namespace testing_support
