/*
 * Supplies a loader that does nothing and a translate that returns the key.
 */
#include "translate.hpp"
namespace qv_case { void loader() {} }
namespace qv_case::import::detail {
std::string translate(std::string_view key, const Args&) { return std::string(key); }
}
