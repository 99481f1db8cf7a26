#pragma once

#include <string>

namespace scope {

// The per-user profile as the core's rules see it: text values by section and key; a missing
// value reads as empty. The window's implementation is app/Profile (QSettings).
class ProfileValues {
public:
    virtual ~ProfileValues() = default;
    virtual std::string value(const char* section, const std::string& key) const = 0;
    virtual void setValue(const char* section, const std::string& key, const std::string& value) = 0;
    // Writes pending values through to storage.
    virtual void sync() = 0;
};

} // namespace scope
