#pragma once

// Signal connections that end with their owner. A view that connects to a
// signal of something that outlives it (the AppState, a window, a timer)
// keeps the connection in one of these, so it is disconnected when the view
// goes and nobody disconnects by hand in a destructor.

#include <sigc++/connection.h>

#include <utility>
#include <vector>

namespace tavlo::ui {

// One connection, disconnected when this object goes or is given another.
class ScopedConnection {
  public:
    ScopedConnection() = default;
    ScopedConnection(sigc::connection connection) : connection_(connection) {}
    ~ScopedConnection() { connection_.disconnect(); }

    ScopedConnection(const ScopedConnection&) = delete;
    ScopedConnection& operator=(const ScopedConnection&) = delete;
    ScopedConnection(ScopedConnection&& other) noexcept
        : connection_(std::exchange(other.connection_, {})) {}
    ScopedConnection& operator=(ScopedConnection&& other) noexcept {
        if (this != &other) {
            connection_.disconnect();
            connection_ = std::exchange(other.connection_, {});
        }
        return *this;
    }
    ScopedConnection& operator=(sigc::connection connection) {
        connection_.disconnect();
        connection_ = connection;
        return *this;
    }

    void disconnect() { connection_.disconnect(); }
    bool connected() const { return connection_.connected(); }

  private:
    sigc::connection connection_;
};

// Any number of connections with one owner. Connections that ended by
// themselves (their slot tracked a widget that is gone) are dropped as new
// ones come, so a view that rebuilds its rows does not collect dead ones.
class Connections {
  public:
    void add(sigc::connection connection) {
        std::erase_if(held_, [](const ScopedConnection& held) { return !held.connected(); });
        held_.emplace_back(connection);
    }
    void clear() { held_.clear(); }
    std::size_t size() const { return held_.size(); }

  private:
    std::vector<ScopedConnection> held_;
};

}  // namespace tavlo::ui
