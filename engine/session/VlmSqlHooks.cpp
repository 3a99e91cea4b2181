/*
 * Routes the session layer's SQL needs through one process-wide hook set filled by
 * VlmRegisterSqlHooks; a missing filter or link hook raises vecNotSupported instead.
 */
#include "engine/session/VlmSqlHooks.h"

#include "engine/foundation/VlmCommon.h"

namespace {

// Constant-initialised, so registration during another unit's static
// initialisation finds it ready.
constinit TVlmSqlHooks gHooks{};

// The message joins What with a fixed suffix, e.g. "SQL filters without the SQL layer".
[[noreturn]] void Missing(const char *What) {
  throw EVlmEngine(vecNotSupported, std::string(What) + " without the SQL layer");
}

} // namespace

void VlmRegisterSqlHooks(const TVlmSqlHooks &Hooks) {
  // The whole set is copied, so a later registration replaces every hook, including with null
  // ones.
  gHooks = Hooks;
}

void VlmInstallExpressionFactories(TVlmServices &Services) {
  // A null hook installs nothing and raises nothing here.
  if (gHooks.InstallExpressionFactories)
    gHooks.InstallExpressionFactories(Services);
}

std::unique_ptr<IVlmRecordFilter> VlmCreateRecordFilter(TVlmRelation &Relation, const std::string &Text,
                                                        int Mode, bool ForLocate) {
  if (!gHooks.CreateRecordFilter)
    Missing("SQL filters");
  return gHooks.CreateRecordFilter(Relation, Text, Mode, ForLocate);
}

void VlmCollectLinkedRecords(TVlmCatalog &Catalog, int RltnIdx, int32_t ParentRecNo, TVlmBookmarkList &List) {
  if (!gHooks.CollectLinkedRecords)
    Missing("Linked tables");
  gHooks.CollectLinkedRecords(Catalog, RltnIdx, ParentRecNo, List);
}
