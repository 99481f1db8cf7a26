#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace scope {

struct SpooledMessage {
    std::int64_t id = 0; // grows with every message ever appended: the sending order
    std::string topic;
    std::string payload;
};

// The messages that wait for the broker, in one SQLite file, so that nothing is lost while the
// broker is away or the logger restarts:
//
//   spool(id INTEGER PRIMARY KEY AUTOINCREMENT, topic TEXT, payload TEXT)
//
// AUTOINCREMENT keeps ids growing after the newest rows were deleted, so id order stays the
// order written. At most `capacity` messages wait: beyond it the oldest are dropped and counted.
// One thread uses it.
class MqttSpool {
public:
    struct Message {
        std::string topic;
        std::string payload;
    };

    MqttSpool() = default;
    ~MqttSpool();
    MqttSpool(const MqttSpool&) = delete;
    MqttSpool& operator=(const MqttSpool&) = delete;

    // Opens (creating) the file; what a previous run left waits there still. False with the
    // reason otherwise.
    bool open(const std::string& path, std::int64_t capacity, std::string* error = nullptr);
    // Appends in one transaction, then drops the oldest beyond the capacity.
    bool append(const std::vector<Message>& messages);
    // Up to `count` waiting messages with an id above afterId, oldest first.
    std::vector<SpooledMessage> next(std::int64_t afterId, int count);
    // Removes sent messages (ids no longer there are ignored).
    bool remove(const std::vector<std::int64_t>& ids);

    std::int64_t size() const { return size_; }
    std::int64_t dropped() const { return dropped_; } // since open()
    const std::string& error() const { return error_; }

private:
    bool exec(const char* sql);
    bool fail(const char* what);
    void close();

    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* select_ = nullptr;
    sqlite3_stmt* delete_ = nullptr;
    std::int64_t capacity_ = 0;
    std::int64_t size_ = 0;
    std::int64_t dropped_ = 0;
    std::string error_;
};

} // namespace scope
