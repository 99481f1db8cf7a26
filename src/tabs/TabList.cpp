/*
 * Keeps the window's device tabs in strip order with ids that never repeat, picks the tab that
 * replaces a closed one, and applies the duplicate rule when one instrument is open in two tabs.
 * duplicateOf reduces each tab to a TabIdentity taken from its session and passes the list to
 * findDuplicate, so the rule itself works on plain values. take reports the position that
 * neighbourAt then turns into the successor.
 */
#include "tabs/TabList.h"

#include <algorithm>

namespace scope {

std::optional<TabMerge> findDuplicate(const std::vector<TabIdentity>& tabs, int changedId) {
    const auto changed =
        std::find_if(tabs.begin(), tabs.end(), [&](const TabIdentity& t) { return t.id == changedId; });
    // Only a ready tab with a known unique id starts a merge; a tab still connecting, or with
    // uniqueId 0, never does.
    if (changed == tabs.end() || !changed->hasSession || !changed->ready || changed->uniqueId == 0)
        return std::nullopt;
    int closeId = -1;
    for (const TabIdentity& other : tabs) {
        if (other.id == changedId || !other.hasSession || other.uniqueId != changed->uniqueId)
            continue;
        // Only the first matching tab is weighed. Ids grow with age, so when both are ready the
        // larger id, the newer tab, closes: tab 3 ready and tab 7 just ready gives close 7. A
        // match that is not ready closes instead of the changed tab.
        closeId = other.ready ? std::max(other.id, changedId) : other.id;
        break;
    }
    if (closeId < 0)
        return std::nullopt;
    // The first other tab of the instrument stays.
    for (const TabIdentity& other : tabs)
        if (other.id != closeId && other.hasSession && other.uniqueId == changed->uniqueId)
            return TabMerge{closeId, other.id};
    return TabMerge{closeId, -1};
}

bool waitingTabTakes(const DeviceKey& waiting, const DeviceKey& opened) {
    if (waiting == opened)
        return true;
    // The '@' right after the prefix stops waiting id "X7" from taking "X70@…", which only shares
    // its first characters.
    return waiting.isCloud() && opened.isWifi() && opened.id.size() > waiting.id.size() &&
           opened.id.compare(0, waiting.id.size(), waiting.id) == 0 && opened.id[waiting.id.size()] == '@';
}

DeviceTab& TabList::add(const DeviceKey& key, std::shared_ptr<DeviceSession> session) {
    auto tab = std::make_unique<DeviceTab>();
    tab->id = nextId_++;
    tab->key = key;
    // One false entry per channel; a negative channel count gives an empty vector, and a tab
    // without a session gets no entries.
    if (session)
        tab->acCoupling.assign(static_cast<std::size_t>(std::max(0, session->channelCount())), false);
    tab->session = std::move(session);
    tabs_.push_back(std::move(tab));
    return *tabs_.back();
}

std::unique_ptr<DeviceTab> TabList::take(int id, std::size_t* position) {
    const auto it = std::find_if(tabs_.begin(), tabs_.end(), [id](const auto& t) { return t->id == id; });
    if (it == tabs_.end())
        return nullptr;
    // The position is read before erase, while the iterator is still valid.
    if (position)
        *position = static_cast<std::size_t>(it - tabs_.begin());
    auto tab = std::move(*it);
    tabs_.erase(it);
    return tab;
}

int TabList::neighbourAt(std::size_t position) const {
    if (tabs_.empty())
        return -1;
    // After take, the tab that followed the removed one stands at its old position; past the end,
    // the last tab is chosen.
    return tabs_[std::min(position, tabs_.size() - 1)]->id;
}

bool TabList::neighbourTakesOver(int closedId, bool compositeHasContent) const {
    return activeId_ == closedId || (activeId_ == 0 && !compositeHasContent);
}

DeviceTab* TabList::find(int id) const {
    for (const auto& t : tabs_)
        if (t->id == id)
            return t.get();
    return nullptr;
}

std::optional<TabMerge> TabList::duplicateOf(int changedId) const {
    std::vector<TabIdentity> ids;
    ids.reserve(tabs_.size());
    for (const auto& t : tabs_) {
        TabIdentity i;
        i.id = t->id;
        if (t->session) {
            i.hasSession = true;
            i.ready = t->session->state() == SessionState::Ready;
            i.uniqueId = t->session->uniqueId();
        }
        ids.push_back(i);
    }
    return findDuplicate(ids, changedId);
}

bool TabList::online(const DeviceTab& tab) {
    return tab.session && tab.session->state() == SessionState::Ready && !tab.silence.silent();
}

} // namespace scope
