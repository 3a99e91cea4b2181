// VlmRelationListener: the listener list of a relation.
#include "engine/tables/VlmRelationListener.h"

#include <algorithm>

template <class F> void TVlmRelationListenerList::ForEach(F Call) const {
  // A snapshot keeps every listener alive while the list changes under the
  // calls; one removed meanwhile is not told any more.
  std::vector<TVlmListenerRef> snapshot = FItems;
  // The snapshot is taken before the loop, so a listener added during the calls is not told this
  // time.
  for (const TVlmListenerRef &l : snapshot)
    if (Contains(l.get()))
      Call(*l);
}

void TVlmRelationListenerList::Add(TVlmListenerRef Listener) {
  // A null reference is dropped. Duplicates are detected by pointer identity, so each listener is
  // held at most once.
  if (Listener && !Contains(Listener.get()))
    FItems.push_back(std::move(Listener));
}

void TVlmRelationListenerList::Remove(const IRelationListener *Listener) {
  // Add keeps entries unique, so erasing only the first match removes the listener completely.
  auto it = std::find_if(FItems.begin(), FItems.end(),
                         [Listener](const TVlmListenerRef &l) { return l.get() == Listener; });
  if (it != FItems.end())
    FItems.erase(it);
}

bool TVlmRelationListenerList::Contains(const IRelationListener *Listener) const {
  return std::any_of(FItems.begin(), FItems.end(),
                     [Listener](const TVlmListenerRef &l) { return l.get() == Listener; });
}

void TVlmRelationListenerList::EnableNotifications(bool Enabled) {
  if (!Enabled) {
    // Disables nest, and each one needs its own enable.
    ++FDisableCount;
    return;
  }
  if (FDisableCount == 0)
    return;
  // Listeners are told while the count is still 1. Any Notify call that a listener makes from
  // inside RecordsAppended is therefore skipped.
  if (FDisableCount == 1)
    ForEach([](IRelationListener &l) { l.RecordsAppended(); });
  --FDisableCount;
}

void TVlmRelationListenerList::NotifyRecordDeleted(int32_t RecNo, int32_t MovedRecNo) {
  if (NotificationsEnabled())
    ForEach([&](IRelationListener &l) { l.RecordDeleted(RecNo, MovedRecNo); });
}

void TVlmRelationListenerList::NotifyRecordReplaced(int32_t RecNo) {
  if (NotificationsEnabled())
    ForEach([&](IRelationListener &l) { l.RecordReplaced(RecNo); });
}

void TVlmRelationListenerList::NotifyRecordsAppended() {
  if (NotificationsEnabled())
    ForEach([](IRelationListener &l) { l.RecordsAppended(); });
}

void TVlmRelationListenerList::NotifyRelationEmptied() {
  if (NotificationsEnabled())
    ForEach([](IRelationListener &l) { l.RelationEmptied(); });
}

bool TVlmRelationListenerList::AskIndexRemoval(int IndexNo) {
  bool all = true;
  // Each listener is asked with a fresh true flag, and asking goes on after a refusal. The disable
  // count does not gate this question.
  ForEach([&](IRelationListener &l) {
    bool permitted = true;
    l.IndexRemoving(IndexNo, permitted);
    all = all && permitted;
  });
  return all;
}

void TVlmRelationListenerList::NotifyIndexRemoved(int IndexNo) {
  ForEach([&](IRelationListener &l) { l.IndexRemoved(IndexNo); });
}

bool TVlmRelationListenerList::AnyOtherEditing(int32_t RecNo, const IRelationListener *Excluded) {
  bool editing = false;
  ForEach([&](IRelationListener &l) {
    // Once one listener reports editing, the rest are not asked. Excluded is matched by address.
    if (!editing && &l != Excluded && l.IsEditing(RecNo))
      editing = true;
  });
  return editing;
}
