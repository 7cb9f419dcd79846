// The level lists of the list-based DIRECT: sorted insertion, unlinking and
// moving of boxes, and the index by which a run finds places without walking.
#include "algs/direct/direct_internal.h"

#include <cmath>
#include <cstdio>
#include <iterator>

namespace zefra_direct {

// ---- the index ----

void LevelIndex::reset(const BoxStore &s) {
    const std::size_t slots = static_cast<std::size_t>(s.maxfunc) + 1;
    prev_.assign(slots, 0);
    level_of_.assign(slots, kUnlisted);
    key_.assign(slots, 0);
    borrowed_.assign(slots, 0);
    tail_.assign(static_cast<std::size_t>(s.maxdeep) + 2, 0);
    groups_.clear();
    crowded_.clear();
    by_value_ = true;
    deepest_ = s.maxdeep;
    for (int L = -1; L <= s.maxdeep; ++L) {
        int q = 0;
        for (int b = s.head(L); b != 0; q = b, b = s.next(b)) {
            const auto slot = static_cast<std::size_t>(b);
            prev_[slot] = q;
            level_of_[slot] = L;
            tail_[static_cast<std::size_t>(L + 1)] = b;
            if (by_value_ && std::isnan(s.value(b))) drop_groups();
            if (by_value_) join_group(s, b);
        }
    }
}

int LevelIndex::last_not_above(int L, double v) const {
    auto it = groups_.upper_bound(Key(L, v));
    if (it == groups_.begin()) return 0;
    --it;
    return it->first.first == L ? it->second.last : 0;
}

void LevelIndex::link_behind(const BoxStore &s, int L, int q, int x) {
    const auto slot = static_cast<std::size_t>(x);
    const int after = q == 0 ? s.head(L) : s.next(q);
    s.next(x) = after;
    if (q == 0)
        s.head(L) = x;
    else
        s.next(q) = x;
    prev_[slot] = q;
    level_of_[slot] = L;
    if (L > deepest_) deepest_ = L;
    if (after == 0)
        tail_[static_cast<std::size_t>(L + 1)] = x;
    else
        prev_[static_cast<std::size_t>(after)] = x;
    if (by_value_ && std::isnan(s.value(x))) drop_groups();
    if (by_value_) join_group(s, x);
}

void LevelIndex::unlink(const BoxStore &s, int b) {
    const auto slot = static_cast<std::size_t>(b);
    const int L = level_of_[slot];
    if (by_value_) leave_group(b);
    const int before = prev_[slot], after = s.next(b);
    if (before == 0)
        s.head(L) = after;
    else
        s.next(before) = after;
    if (after == 0)
        tail_[static_cast<std::size_t>(L + 1)] = before;
    else
        prev_[static_cast<std::size_t>(after)] = before;
    level_of_[slot] = kUnlisted;
}

int LevelIndex::deepest_listed(const BoxStore &s) {
    while (deepest_ >= 0 && s.head(deepest_) == 0) --deepest_;
    return deepest_;
}

void LevelIndex::relabel(const BoxStore &s, int b) {
    if (!by_value_) return;
    leave_group(b);
    if (std::isnan(s.value(b)))
        drop_groups();
    else
        join_group(s, b);
}

// Box x, already linked at its place, joins the group of its value: it is
// the group's last box unless a box of equal value follows it.
void LevelIndex::join_group(const BoxStore &s, int x) {
    const auto slot = static_cast<std::size_t>(x);
    const double v = s.value(x);
    key_[slot] = v;
    borrowed_[slot] = s.status(x) == 1;
    const Key key(level_of_[slot], v);
    Group &g = groups_[key];
    const int after = s.next(x);
    if (after == 0 || !(key_[static_cast<std::size_t>(after)] == v)) g.last = x;
    ++g.count;
    g.borrowed += borrowed_[slot];
    update_crowded(key, g);
}

// Box b, still linked, leaves the group of the value it was listed with.
void LevelIndex::leave_group(int b) {
    const auto slot = static_cast<std::size_t>(b);
    const Key key(level_of_[slot], key_[slot]);
    const auto it = groups_.find(key);
    Group &g = it->second;
    --g.count;
    g.borrowed -= borrowed_[slot];
    if (g.count == 0) {
        if (g.crowded) crowded_.erase(key);
        groups_.erase(it);
        return;
    }
    if (g.last == b) g.last = prev_[slot];  // a box of the same value stands before b
    update_crowded(key, g);
}

void LevelIndex::update_crowded(const Key &key, Group &g) {
    const bool crowded = g.count >= 2 && g.borrowed >= 1;
    if (crowded == g.crowded) return;
    g.crowded = crowded;
    if (crowded)
        crowded_.insert(key);
    else
        crowded_.erase(key);
}

void LevelIndex::drop_groups() {
    groups_.clear();
    crowded_.clear();
    by_value_ = false;
}

void LevelIndex::crowded_boxes(std::vector<int> &out) const {
    for (const Key &key : crowded_) {
        const Group &g = groups_.at(key);
        int b = g.last;
        for (int k = 1; k < g.count; ++k) {
            b = prev_[static_cast<std::size_t>(b)];
            if (borrowed_[static_cast<std::size_t>(b)]) out.push_back(b);
        }
    }
}

bool LevelIndex::agrees_with(const BoxStore &s) const {
    std::size_t listed = 0, groups = 0, crowded = 0;
    for (int L = -1; L <= s.maxdeep; ++L) {
        int q = 0;
        for (int b = s.head(L); b != 0; q = b, b = s.next(b)) {
            const auto slot = static_cast<std::size_t>(b);
            ++listed;
            if (prev_[slot] != q || level_of_[slot] != L) return false;
            if (!by_value_) continue;
            if (!(key_[slot] == s.value(b)) || borrowed_[slot] != (s.status(b) == 1))
                return false;
            const int after = s.next(b);
            if (after != 0 && s.value(after) == s.value(b)) continue;
            // b ends a run of equal values: its group.
            int count = 0, borrowed = 0;
            for (int r = b; r != 0 && s.value(r) == s.value(b); r = prev_[static_cast<std::size_t>(r)]) {
                ++count;
                borrowed += s.status(r) == 1;
            }
            const auto it = groups_.find(Key(L, s.value(b)));
            if (it == groups_.end() || it->second.last != b || it->second.count != count ||
                it->second.borrowed != borrowed)
                return false;
            ++groups;
            if (count >= 2 && borrowed >= 1) {
                if (!crowded_.count(Key(L, s.value(b)))) return false;
                ++crowded;
            }
        }
        if (tail_[static_cast<std::size_t>(L + 1)] != q) return false;
    }
    std::size_t in_lists = 0;
    for (int L : level_of_) in_lists += L != kUnlisted;
    if (in_lists != listed) return false;
    return !by_value_ || (groups == groups_.size() && crowded == crowded_.size());
}

// ---- writes to the lists ----

void LevelLists::link_behind(int L, int q, int x) {
    if (ix_) {
        ix_->link_behind(s_, L, q, x);
        return;
    }
    if (q == 0) {
        s_.next(x) = s_.head(L);
        s_.head(L) = x;
    } else {
        s_.next(x) = s_.next(q);
        s_.next(q) = x;
    }
}

void LevelLists::insert_after(int &q, int L, int x) {
    if (ix_ && ix_->by_value() && !std::isnan(s_.value(x))) {
        // In a sorted list without NaN the walk stops behind the last box
        // whose value is not above value(x).
        const int place = ix_->last_not_above(L, s_.value(x));
        if (place != 0) {
            q = place;
            link_behind(L, q, x);
            return;
        }
    }
    for (int step = 0; step < s_.maxfunc; ++step) {
        const int after = s_.next(q);
        if (after == 0 || s_.value(x) < s_.value(after)) {
            link_behind(L, q, x);
            return;
        }
        q = after;
    }
}

void LevelLists::insert_sorted(int L, int x) {
    int h = s_.head(L);
    if (h == 0 || s_.value(x) < s_.value(h))
        link_behind(L, 0, x);
    else
        insert_after(h, L, x);
}

bool LevelLists::unlink(int L, int b) {
    if (ix_) {
        if (!ix_->listed_in(b, L)) return false;
        ix_->unlink(s_, b);
        return true;
    }
    if (s_.head(L) == b) {
        s_.head(L) = s_.next(b);
        return true;
    }
    for (int q = s_.head(L), step = 0; q != 0 && step < s_.maxfunc; q = s_.next(q), ++step) {
        if (s_.next(q) == b) {
            s_.next(q) = s_.next(b);
            return true;
        }
    }
    return false;
}

void LevelLists::insert_pair(int p1, int p2, int rule) {
    const BoxStore &s = s_;
    const int L = size_level(s, p1, rule);
    const int h = s.head(L);
    if (h == 0) {
        const bool second_first = s.value(p2) < s.value(p1);
        const int a = second_first ? p2 : p1, b = second_first ? p1 : p2;
        link_behind(L, 0, a);
        link_behind(L, a, b);
        return;
    }
    int q = h;
    if (s.value(p2) < s.value(p1)) {
        if (s.value(p2) < s.value(h)) {
            link_behind(L, 0, p2);
            if (s.value(p1) < s.value(h))
                link_behind(L, p2, p1);
            else
                insert_after(q, L, p1);
        } else {
            insert_after(q, L, p2);
            insert_after(q, L, p1);
        }
    } else {
        if (s.value(p1) < s.value(h)) {
            link_behind(L, 0, p1);
            if (s.value(p2) > s.value(h))
                insert_after(q, L, p2);
            else
                link_behind(L, p1, p2);
        } else {
            insert_after(q, L, p1);
            insert_after(q, L, p2);
        }
    }
}

// A head that became worse than its successor moves too: the head of a
// level must stay its best box, or the level's feasible boxes drop out of
// the selection.
void LevelLists::resort(int i, int rule, FILE *logfile) {
    const int L = size_level(s_, i, rule);
    if (s_.head(L) == i) {
        const int after = s_.next(i);
        if (after == 0 || s_.value(i) <= s_.value(after)) {
            if (ix_) ix_->relabel(s_, i);
            return;
        }
    }
    if (!unlink(L, i))
        log_line(logfile, "Error in DIRREsortlist: We went through the whole list\n"
                          "and could not find the point to replace!!\n");
    insert_sorted(L, i);
}

// The boxes before i are not above old_value and those after it not below,
// so a value that grew is placed by a walk forward (+inf straight behind the
// last box), one that shrank by a walk back; with the groups by value, both
// end behind the last box whose value is not above the new one.
void LevelLists::move_in_order(int i, int L, double old_value) {
    const BoxStore &s = s_;
    if (s.head(L) == i) {
        const int after = s.next(i);
        if (after == 0 || s.value(i) <= s.value(after)) {
            ix_->relabel(s, i);
            return;
        }
    }
    const int before = ix_->pred(i);
    ix_->unlink(s, i);
    const double v = s.value(i);
    int q = before;  // i goes behind q (0: at the head)
    if (ix_->by_value() && !std::isnan(v)) {
        q = ix_->last_not_above(L, v);
    } else if (v < old_value) {
        while (q != 0 && s.value(q) > v) q = ix_->pred(q);
    } else if (v == HUGE_VAL) {
        q = ix_->last(L);
    } else {
        if (q == 0) q = s.head(L) != 0 && !(s.value(s.head(L)) > v) ? s.head(L) : 0;
        if (q != 0)
            while (s.next(q) != 0 && !(s.value(s.next(q)) > v)) q = s.next(q);
    }
    ix_->link_behind(s, L, q, i);
}

void insert_new_boxes(const BoxStore &s, LevelIndex *index, int start, int sample, int maxi,
                      int rule) {
    LevelLists lists(s, index);
    int pos = start;
    for (int j = 1; j <= maxi && pos != 0; ++j) {
        const int p1 = pos, p2 = s.next(p1);
        if (p2 == 0) break;
        pos = s.next(p2);
        lists.insert_pair(p1, p2, rule);
    }
    // The divided box: its level's list holds at least the last pair.
    lists.insert_sorted(size_level(s, sample, rule), sample);
}

}  // namespace zefra_direct
