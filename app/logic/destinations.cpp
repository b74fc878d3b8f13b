/*
 * Answers who may see a destination, which one is selected and what the badge shows, with
 * functions that depend on their arguments alone.
 */
#include "logic/destinations.h"

#include <algorithm>

namespace tavlo::logic {

bool admits(Audience audience, const Access& access) {
    switch (audience) {
        case Audience::Everyone:
            return true;
        case Audience::Owners:
            return access.owner;
        case Audience::OwnersAndAdmins:
            return access.owner || access.admin;
    }
    return false;
}

namespace {

int roleRank(const std::string& role) {
    if (role == "reader")
        return 1;
    if (role == "editor")
        return 2;
    if (role == "owner")
        return 3;
    return 0;
}

}  // namespace

bool roleSatisfies(const std::string& role, const std::string& required) {
    // The floor of 1 turns an unknown requirement into reader, while an unknown role keeps rank 0
    // and fails.
    return roleRank(role) >= std::max(roleRank(required), 1);
}

int selectedIndex(int page, std::size_t count) {
    const int last = static_cast<int>(count) - 1;
    // An empty list makes last -1; raising it to 0 keeps clamp's bounds in order. Page 7 of 5
    // gives 4.
    return std::clamp(page, 0, std::max(last, 0));
}

std::optional<std::string> reviewBadge(int count) {
    if (count <= 0)
        return std::nullopt;
    return std::to_string(count);
}

}  // namespace tavlo::logic
