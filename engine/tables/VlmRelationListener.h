// VlmRelationListener: IRelationListener, the interface through which an
// accessor follows the changes of its relation, and the relation's list of
// listeners with the nesting count of disabled notifications.
//
// Each listener is held by a counted reference (std::shared_ptr): the list
// keeps a listener alive while it is registered, and a notification runs
// over a snapshot of the list, so a listener may register or remove
// listeners (itself included) while it is being told something; a listener
// removed meanwhile is not told any more.
//
// Thread-safety: a relation and its listener list are used by one session
// at a time; the list is not locked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Operations in slot order (positions 1 to 8). Positions 2 to 5 are not
// called while notifications are disabled; 6 is called whenever the relation
// is active; 7 and 8 always.
class IRelationListener {
public:
  virtual ~IRelationListener() = default;

  // 1: never called by relations; an accessor answers its tag here.
  virtual std::string GetListenerTag() const = 0;
  // 2: record RecNo was deleted, or changed its number. MovedRecNo is the
  // former number of the record that now occupies RecNo, or 0.
  virtual void RecordDeleted(int32_t RecNo, int32_t MovedRecNo) = 0;
  // 3: record RecNo was replaced.
  virtual void RecordReplaced(int32_t RecNo) = 0;
  // 4: records were appended, or notifications were enabled again.
  virtual void RecordsAppended() = 0;
  // 5: the relation was emptied.
  virtual void RelationEmptied() = 0;
  // 6: index IndexNo is about to be removed; clear Permitted (true on entry)
  // to refuse.
  virtual void IndexRemoving(int IndexNo, bool &Permitted) = 0;
  // 7: index IndexNo was removed and the relation's definitions changed.
  virtual void IndexRemoved(int IndexNo) = 0;
  // 8: record RecNo is about to be locked for editing; true when this
  // listener edits that record already.
  virtual bool IsEditing(int32_t RecNo) = 0;
};

using TVlmListenerRef = std::shared_ptr<IRelationListener>;

class TVlmRelationListenerList {
public:
  // Registers Listener (once; a second Add of the same listener is ignored).
  void Add(TVlmListenerRef Listener);
  // Unregisters Listener; nothing when it is not registered.
  void Remove(const IRelationListener *Listener);
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  bool Contains(const IRelationListener *Listener) const;

  // false: increments the disable count. true: decrements it; when it goes
  // from 1 to 0 every listener is told at position 4 first. An enable
  // without a matching disable changes nothing (the count never goes below
  // 0, so a later disable really disables).
  void EnableNotifications(bool Enabled);
  int32_t DisableCount() const { return FDisableCount; }
  bool NotificationsEnabled() const { return FDisableCount == 0; }

  // Positions 2 to 5, skipped while notifications are disabled.
  void NotifyRecordDeleted(int32_t RecNo, int32_t MovedRecNo);
  void NotifyRecordReplaced(int32_t RecNo);
  void NotifyRecordsAppended();
  void NotifyRelationEmptied();
  // Position 6, every listener, each with the flag true on entry: true when
  // none refused.
  bool AskIndexRemoval(int IndexNo);
  // Position 7, always.
  void NotifyIndexRemoved(int IndexNo);
  // Position 8, always, every listener but Excluded: true when one of them
  // edits RecNo already.
  bool AnyOtherEditing(int32_t RecNo, const IRelationListener *Excluded);

private:
  template <class F> void ForEach(F Call) const;

  std::vector<TVlmListenerRef> FItems;
  int32_t FDisableCount = 0;
};
