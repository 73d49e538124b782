/*
 * Changes environment variables through set() and restores them in the destructor. The environment
 * belongs to the whole process, so a change left behind would reach later tests.
 */
#pragma once
// Environment variables set for one test and put back after it.

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace vd_cloud::test {

class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    // Nothing unsets the variable.
    ScopedEnv& set(const std::string& name, std::optional<std::string> value) {
        // Only the first change saves the old value: after set to "1" and then to "2", the value
        // from before "1" comes back. nullopt records that the variable was unset.
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name.c_str());
            // The value is copied because a later setenv may invalidate getenv's pointer.
            saved_[name] = old ? std::optional<std::string>{old} : std::nullopt;
        }
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
        return *this;
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace vd_cloud::test
