// VlmSqlHooks: what the session layer asks of the SQL layer above it. The
// SQL layer registers these hooks at start-up (VlmSqlRegistration), so the
// session layer never links against it: the expression factories given to
// every new session's services, the SQL filter condition of a table handle,
// and the record walk of a table handle linked to a parent handle.
//
// Owns the registered hooks: process-wide, set during static
// initialisation, read afterwards from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class TVlmBookmarkList;
class TVlmCatalog;
class TVlmRelation;
class TVlmServices;

// An SQL search condition prepared against one relation; evaluated on any
// record image of that relation. Used by one thread at a time.
class IVlmRecordFilter {
public:
  virtual ~IVlmRecordFilter() = default;
  // Raises EVlmEngine for what evaluating raises.
  virtual bool Satisfied(const uint8_t *Record) = 0;
  virtual std::string Source() const = 0;
};

struct TVlmSqlHooks {
  // Gives Services the SQL calculation and condition factories.
  void (*InstallExpressionFactories)(TVlmServices &Services) = nullptr;
  // The filter Text over Relation, prepared with the flat filter Mode bits
  // (0x10 case-insensitive, 0x20 jokers, 0x40 local formats; ForLocate
  // leaves the native jokers out). Raises EVlmEngine for a text that does
  // not parse or prepare.
  std::unique_ptr<IVlmRecordFilter> (*CreateRecordFilter)(TVlmRelation &Relation, const std::string &Text,
                                                          int Mode, bool ForLocate) = nullptr;
  // Appends to List, each once and in the walk's order, the records of
  // relation RltnIdx that the catalog's link model joins to record
  // ParentRecNo of the model's primary relation. Raises EVlmEngine.
  void (*CollectLinkedRecords)(TVlmCatalog &Catalog, int RltnIdx, int32_t ParentRecNo,
                               TVlmBookmarkList &List) = nullptr;
};

// Called by the SQL layer during static initialisation.
void VlmRegisterSqlHooks(const TVlmSqlHooks &Hooks);
// Gives Services the registered expression factories; without an SQL layer
// it leaves them empty (what needs one reports that it is missing).
void VlmInstallExpressionFactories(TVlmServices &Services);
// The registered hooks; without an SQL layer they raise EVlmEngine
// vecNotSupported.
std::unique_ptr<IVlmRecordFilter> VlmCreateRecordFilter(TVlmRelation &Relation, const std::string &Text,
                                                        int Mode, bool ForLocate);
void VlmCollectLinkedRecords(TVlmCatalog &Catalog, int RltnIdx, int32_t ParentRecNo, TVlmBookmarkList &List);
