// Linked only into the tray program that the update program test runs: before main, it points the
// update host at the test's loopback stand-in (trusting the test CA), takes the test's verifying
// key instead of the built-in ones, and shortens the first wait of the update-notice thread. The
// program itself is the real one.
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "accounts/http_client.hpp"
#include "tray/update_notice.hpp"
#include "tray/updater.hpp"

namespace {

const bool installed = [] {
    const char* port = std::getenv("WRENBELL_TEST_UPDATE_PORT");
    const char* ca = std::getenv("WRENBELL_TEST_CA_FILE");
    const char* key = std::getenv("WRENBELL_TEST_UPDATE_KEY");
    if (port == nullptr || ca == nullptr || key == nullptr) return false;
    http_client::set_test_route(http_client::TestRoute{{std::string("::127.0.0.1:") + port}, ca});
    updater::set_test_key_table(std::vector<std::string>{key});
    update_notice::set_test_first_wait(std::chrono::seconds(1));
    return true;
}();

}  // namespace
