// VlmSqlRegistration: the SQL layer's registration into the session layer
// below it (VlmSqlHooks). During static initialisation it registers the
// expression factories of new sessions, the SQL filters of table handles
// and the record walk of linked table handles.
//
// Nothing in the engine refers to this unit, so a static library would
// leave it out: every program that links the engine asks the linker for
// kVlmSqlLayerRegistered by name (engine/CMakeLists.txt).
#pragma once

// 1 once the SQL layer has registered its hooks.
extern "C" const int kVlmSqlLayerRegistered;
