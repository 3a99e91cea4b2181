// VlmMessages: the engine's error vocabulary. Every engine code (1..191)
// with its name and catalog text, and every result code of the flat handle
// interface with its name and text. Constant data: any thread may read it.
//
// Each code is one row of a list below, X(Name, Number, Text); the
// enumerations and the text tables are made from the same rows, so a code
// cannot have a name without a text or a text without a name. Numbers and
// texts are part of the interface (callers and stored logs rely on them):
// they never change. Catalog texts are format strings (VlmFormat) taking the
// arguments of the raise.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// Highest engine code with a catalog slot.
constexpr int16_t kVlmMaxEngineCode = 191;

// The engine codes; numbers without a row have no text. (The lists are kept
// one row a line, texts whole, outside the formatter.)
// clang-format off
#define VLM_ENGINE_CODES(X) \
  X(vecCannotOpenFile, 1, "Cannot open file \"%s\"") \
  X(vecReadError, 2, "Error while reading from file \"%s\"") \
  X(vecWriteError, 3, "Error while writing to file \"%s\"") \
  X(vecCannotInsertIntoIndex, 4, "Cannot insert into index \"%s\"") \
  X(vecCannotDeleteFromIndex, 5, "Cannot delete from index \"%s\"") \
  X(vecNoSuitableIndex, 6, "No suitable index found for \"%s\"") \
  X(vecInvalidSearchCondition, 7, "The search-condition is invalid: %s") \
  X(vecImportError, 8, "Import error") \
  X(vecOutputFormatError, 9, "Error in output format") \
  X(vecCloseError, 10, "Error while closing file \"%s\"") \
  X(vecIndexDataTooLarge, 11, "Index data too large: %s") \
  X(vecIndexOpenError, 12, "Error while opening index \"%s\"") \
  X(vecIndexDoesNotMatchTable, 13, "Index \"%s\" does not match table") \
  X(vecNotADataField, 14, "\"%s\" is not a data field") \
  X(vecLinkAcrossDatabases, 16, "Cannot link tables in different databases") \
  X(vecInvalidTextFileHandle, 18, "Invalid text file handle") \
  X(vecRecordNotFound, 19, "Record not found") \
  X(vecModuleNotFound, 20, "Module \"%s\" not found. (If this is a call to ExcecMacro, please replace it with a direct call, since ExecMacro is not recommended. Read the online-help on ExecMacro)") \
  X(vecIndexFileExists, 22, "Index file \"%s\" already exists") \
  X(vecIndexAlreadyOpen, 23, "Index \"%s\" already open") \
  X(vecSyntaxError, 25, "Syntax error in expression \"%s\"") \
  X(vecInvalidFileName, 26, "Invalid file name") \
  X(vecInconsistentIndexDefinition, 28, "Inconsistent definition for index \"%s\"") \
  X(vecWrongProgramVersion, 29, "Wrong program file version") \
  X(vecNotUnique, 30, "Records must be unique with respect to \"%s\"") \
  X(vecCannotOpenMemoFile, 31, "Cannot open memo file \"%s\"") \
  X(vecMemoBlobNotAllowed, 32, "Memo and blob fields not allowed") \
  X(vecMemoWriteError, 33, "Error while writing to memo file") \
  X(vecPermissionDenied, 34, "Permission to perform this operation not granted") \
  X(vecTableAlreadyOpen, 35, "A table named \"%s\" is already open") \
  X(vecIndexNotFound, 36, "Index \"%s\" was not found or is invalid") \
  X(vecFileNotFound, 37, "File not found or access denied: \"%s\"") \
  X(vecInvalidCredentials, 38, "The supplied user credentials are invalid") \
  X(vecExpressionIncomplete, 41, "Expression not complete") \
  X(vecOperatorNotAllowed, 42, "Operator not allowed for operand: %s") \
  X(vecValueOutOfRange, 43, "The value is outside the allowed range: \"%s\"") \
  X(vecTypeMismatch, 44, "Type mismatch: %s") \
  X(vecCharacterNotAllowed, 45, "The character \"%s\" is not allowed here") \
  X(vecInvalidNumber, 46, "\"%s\" is not a valid number") \
  X(vecNullNotAllowed, 47, "\"%s\" does not accept NULL values") \
  X(vecLogicalOperandMissing, 48, "Logical operand missing") \
  X(vecInvalidParameterValue, 49, "Parameter \"%s\" has an invalid value") \
  X(vecUnknownIdentifier, 50, "Unknown identifier \"%s\"") \
  X(vecArrayExpected, 51, "Array variable expected") \
  X(vecUnknownError, 52, "Unknown error: %s") \
  X(vecTooManyVariables, 53, "Too many variables") \
  X(vecEqualsMissing, 54, "'=' missing") \
  X(vecNumberExpected, 55, "Number expected") \
  X(vecTokenExpected, 56, "\"%s\" expected but \"%s\" found") \
  X(vecColumnCountMismatch, 57, "The number of columns given does not fit") \
  X(vecInvalidTableName, 58, "\"%s\" is not a valid table or index name. (These identifiers must be valid file names without extension.)") \
  X(vecTooManyColumns, 59, "Number of columns exceeds 1000 or total record size larger than 32 KB") \
  X(vecExpressionTooComplex, 60, "The expression is too long or contains too many nested levels") \
  X(vecTooManyIndexLevels, 61, "Hierarchical index has too many levels (maximum is 10 for table level 1-4 and 256 from table level 5 on)") \
  X(vecNoRecordIdColumn, 64, "Table \"%s\" has no record id column") \
  X(vecLinkedTableNotFound, 65, "Table not found for L(NAME) or R(NAME)") \
  X(vecNoRestructureRight, 66, "Right for restructuring the table \"%s\" is missing") \
  X(vecTooManyIndexes, 67, "Number of indexes per table exceeds the maximum") \
  X(vecSelectionEmpty, 68, "Selection is empty") \
  X(vecMissingFormula, 69, "Missing formula") \
  X(vecInvalidRangeConstraint, 70, "Invalid range constraint") \
  X(vecDuplicateIdentifier, 71, "Duplicate identifier \"%s\"") \
  X(vecFileExists, 72, "File or directory \"%s\" already exists") \
  X(vecTooManyLinkFields, 73, "Table may have up to 9 indexed link fields") \
  X(vecTooManyDigits, 74, "Up to 15 digits allowed") \
  X(vecExpressionTooLong, 75, "Expressions and statements must must not exceed 255 characters") \
  X(vecTooManyAutoIncFields, 76, "More than one auto increment field") \
  X(vecTooFewPlaceholders, 77, "Not enough place holders") \
  X(vecTooManyPlaceholders, 78, "Too many place holders") \
  X(vecPageFull, 79, "Not enough space on page") \
  X(vecTooManyStandardIndexes, 80, "More than one standard indexes") \
  X(vecRangeExceeded, 81, "Value %s of type %s exceeds the allowed range from %s to %s") \
  X(vecCommandNotAllowedHere, 82, "The command \"%s\" must not be used here") \
  X(vecDataFieldNotFound, 83, "Data field not found: %s") \
  X(vecNoStandardIndex, 84, "No standard index defined") \
  X(vecDefinitionMissing, 85, "Definition missing") \
  X(vecReportBandOrder, 86, "Report bands have to follow the sequence prologue, header, footer, group, data, epilogue and the module type (report, letter, class) must be found in the first line") \
  X(vecInvalidAccess, 87, "Invalid access") \
  X(vecTableNotFound, 88, "Table \"%s\" not found") \
  X(vecVariableExpected, 89, "Variable expected") \
  X(vecIndexWriteError, 90, "Error while writing to index") \
  X(vecIndexReadError, 91, "Error while reading from index \"%s\"") \
  X(vecSubreportEndMissing, 92, "End of subreport not found") \
  X(vecKeywordNotAllowed, 93, "Keyword not allowed in current area") \
  X(vecTooManyTables, 94, "Cannot open more than 255 tables per session") \
  X(vecIndexCorrupt, 95, "Index \"%s\" is corrupt and must be deleted") \
  X(vecBlockNotTerminated, 97, "The block \"%s\" is not terminated correctly") \
  X(vecInvalidIndexDefinition, 98, "Invalid index specification \"%s\"") \
  X(vecNotEnoughMemory, 99, "Not enough memory") \
  X(vecLocalProcedure, 101, "Local procedures not permitted") \
  X(vecEndprocExpected, 102, "\"endproc\" expected") \
  X(vecTableInUse, 103, "Table \"%s\" is still in use by this or another application") \
  X(vecTableLocked, 104, "Table is locked by another session") \
  X(vecRecordBeingEdited, 105, "Record is being edited by another user") \
  X(vecLoginError, 106, "Error in login") \
  X(vecInvalidConnectionId, 107, "Invalid connection id") \
  X(vecTimeout, 108, "Timeout") \
  X(vecNetworkError, 109, "Unknown network error") \
  X(vecLockingError, 110, "Locking error") \
  X(vecCannotOpenBlobFile, 111, "Cannot open blob storage of table \"%s\"") \
  X(vecMemoDamaged, 112, "Memo storage of tables \"%s\" is damaged. Try to repair the table") \
  X(vecBlobDamaged, 113, "Blob storage of table \"%s\" is damaged. Try to repair the table") \
  X(vecOperationCanceled, 114, "Operation canceled") \
  X(vecNoWriteAccess, 115, "No write access to file \"%s\"") \
  X(vecIndexInUse, 116, "Index is in use") \
  X(vecUnsupportedByLevel, 117, "\"%s\" uses a feature that is not supported by tables of this level: %s") \
  X(vecExternalProcedureFailed, 118, "The external procedure \"%s\" has either thrown an exception or the dllproc declaration is incorrect") \
  X(vecExternalProcedureNotFound, 119, "External procedure not found: %s") \
  X(vecOdbcInitError, 120, "Cannot inititialize ODBC") \
  X(vecOdbcSourceError, 121, "Cannot open ODBC data source") \
  X(vecSqlQueryError, 122, "Error in SQL query") \
  X(vecException, 123, "Exception: %s") \
  X(vecOldTableVersion, 124, "Old version of table file. Please repair/upgrade with a current version of Velmora Viewer and try again") \
  X(vecAssignToConstant, 125, "Cannot assign to constant") \
  X(vecObjectNeeded, 126, "This procedures needs an object, for which it can be executed") \
  X(vecArrayTooLarge, 127, "Array to large (up to 16 MB allowed)") \
  X(vecFullTextConditionError, 128, "Full-text search condition contains an error") \
  X(vecUnknownDbaseVersion, 129, "The version of the dBase file is unknown") \
  X(vecFileInUse, 130, "The file is in use by another user") \
  X(vecUnknownClass, 132, "Unknown class \"%s\"") \
  X(vecInvalidObjectReference, 133, "Invalid object reference") \
  X(vecHeaderCorrupt, 134, "Table is of an unknown version (level > 6) or table file header is corrupt") \
  X(vecPlainMessage, 135, "%s") \
  X(vecNotAMember, 136, "\"%s\" is not a method or property of class \"%s\"") \
  X(vecInvalidDate, 137, "\"%s\" is not a valid date") \
  X(vecCollationUnknown, 138, "Collation \"%s\" does not exist") \
  X(vecAggregateNotNumeric, 139, "The argument of an aggregate must be a numeric expression") \
  X(vecInvalidTime, 140, "\"%s\" is not a valid time") \
  X(vecCreatePermissionDenied, 141, "Permission denied to create file \"%s\"") \
  X(vecReadPermissionDenied, 142, "Permission denied to read file %s") \
  X(vecZeroFieldSize, 143, "Field size of field \"%s\" is zero") \
  X(vecTypeUnknown, 144, "Type of column, parameter or variable \"%s\" is not known") \
  X(vecAutoIncUndefined, 145, "Indication for AutoInc field \"%s\" undefined") \
  X(vecIncompatibleJoinFields, 146, "The join \"%s\" contains an incompatible field pair") \
  X(vecLanguageDriverMismatch, 147, "All tables within one session must use the same language driver") \
  X(vecNoIndexRight, 149, "Permission denied to create an index") \
  X(vecTooManyValues, 150, "The value list contains more items the the column list") \
  X(vecInvalidEquateJoin, 151, "Equate join has exactly one table on each side of the =") \
  X(vecDbaseStructure, 152, "DBase III files unable to hold this data structure") \
  X(vecExternalTableError, 153, "External table error: %s") \
  X(vecRelationTableNotOpened, 154, "Relation table for \"%s\" could not be opened") \
  X(vecCannotDeleteFiles, 155, "At least one file could not be deleted (\"%s\")") \
  X(vecBlobStorageFull, 156, "Memo/blob storage of table \"%s\" exceeds maximum size") \
  X(vecAutoIncModified, 157, "AutoInc field must not be modified") \
  X(vecInvalidTimestamp, 158, "\"%s\" is not a valid timestamp") \
  X(vecLanguageDriverUnsupported, 159, "LanguageDriver \"%s\" not supported by operating system") \
  X(vecNoWritePermission, 160, "Write permission for table %s is missing") \
  X(vecNoValue, 161, "The expression does not evaluate to a value") \
  X(vecWrongFieldType, 162, "The data field \"%s\" is not of the required type") \
  X(vecUnknownVariableType, 164, "\"%s\" is not a known type for variables and parameters") \
  X(vecOleError, 165, "Error in OLE function call: %s") \
  X(vecModuleRecursion, 166, "Module uses indirectly itself") \
  X(vecConstraintViolated, 167, "The record violates a constraint: \"%s\"") \
  X(vecBlobFieldExpected, 168, "Blob field expected") \
  X(vecMemoFieldExpected, 169, "Memo field expected") \
  X(vecTableHasLocks, 170, "There are locks on table \"%s\"") \
  X(vecCapacityReached, 171, "The maximimum capacity for \"%s\" is reached") \
  X(vecGroupByMismatch, 172, "The GROUP BY clause must list all aggregated SELECT elements but no non-aggregated SELECT element. \"%s\" does not satisfy this rule") \
  X(vecInvalidIdentifier, 173, "\"%s\" is not a valid identifier (maximum length is 40 and column names for level 3 and below may not contain spaces or other special characters)") \
  X(vecAmbiguousIdentifier, 174, "The identifier \"%s\" is ambigous. Please prefix field names by the table and add a dollar sign ($) to differentiate between fields and variables or procedures") \
  X(vecTableStillAccessed, 175, "The table \"%s\" is still accessed by this session") \
  X(vecInvalidIndexName, 176, "\"%s\" is not a valid index name. Index names must be valid Velmora identifiers and must not start with \"sys\" or \"tmpIdx\"") \
  X(vecTooFewArguments, 177, "Not enough arguments given for procedure call") \
  X(vecDivisionByZero, 178, "Division by zero") \
  X(vecNoParentRow, 179, "No row could be found in the parent table for integrity rule \"%s\"") \
  X(vecIntegrityViolated, 180, "The operation violates integrity rule \"%s\"") \
  X(vecNotInEditMode, 181, "The record ist not in edit mode (call NewRec or ModfiyRec)") \
  X(vecNoCurrentRecord, 182, "The cursor is not positioned on a valid record") \
  X(vecTransactionRunning, 183, "There is already a transaction running") \
  X(vecParentTableNotFound, 184, "Parent table \"%s\" could not be found or opened") \
  X(vecInvalidLockFile, 185, "The locking file \"%s\" is either invalid or is not compatible with this application. Delete it and try again") \
  X(vecInvalidPassword, 186, "The password is invalid (too short, too long or misses the numeric code part for classic encryption)") \
  X(vecNotSupported, 187, "This feature is not supported: %s") \
  X(vecOrderByNotInResult, 188, "Items in the ORDER BY clause must refer to the columns of the result table") \
  X(vecStringLengthOutOfRange, 189, "String type has a length of %d, which is outside the allowed range of %d to %d") \
  X(vecInvalidRelationTable, 190, "Ungültige Relationstabelle") \
  X(vecInvalidDatabaseName, 191, "Invalid database name \"%s\". Using a relative file path is not allowed")
// clang-format on

// An engine code: the number of an EVlmEngine, of a session's last error and,
// negated, the failure result of internal routines.
enum TVlmEngineCode : int16_t {
// Turns each row into the enumerator Name = Number and ignores the Text argument. Numbers skipped
// by the list (15, 17, 21 and others) get no enumerator.
#define VLM_ENGINE_CODE_ENUMERATOR(Name, Number, Text) Name = Number,
  // The enumerators follow list order. VlmMessages.cpp asserts at compile time that the numbers
  // ascend, each used once, within 1..kVlmMaxEngineCode.
  VLM_ENGINE_CODES(VLM_ENGINE_CODE_ENUMERATOR)
#undef VLM_ENGINE_CODE_ENUMERATOR
};

// The result codes of the flat handle interface. The first row is also the
// text of a result that has no row.
// clang-format off
#define VLM_FLAT_RESULTS(X) \
  X(vrcUnknownError, 1, "Unknown error") \
  X(vrcOk, 0, "No error") \
  X(vrcCannotOpenTable, -1, "Cannot open table") \
  X(vrcNoFreeRelation, -2, "Out of memory") \
  X(vrcCannotOpenModule, -3, "Cannot open module") \
  X(vrcInvalidRecord, -5, "Record is invalid") \
  X(vrcInvalidExpression, -7, "Invalid expression") \
  X(vrcUnknownColumn, -10, "Unknown table column") \
  X(vrcRecordDoesNotExist, -11, "The record does not exist") \
  X(vrcWrongPassword, -12, "Wrong password") \
  X(vrcCouldNotCreateTable, -14, "Could not create table") \
  X(vrcInvalidAccess, -15, "Invalid access") \
  X(vrcIndexDoesNotExist, -16, "The index does not exist") \
  X(vrcInvalidRelationHandle, -17, "Invalid relation handle") \
  X(vrcInvalidIndexDefinition, -18, "Invalid index definition") \
  X(vrcWrongContext, -19, "Function can not be called in this context") \
  X(vrcCannotDelete, -20, "Cannot delete record") \
  X(vrcRestructureFailed, -21, "Restructuring of table failed") \
  X(vrcNoRecordIdColumn, -22, "Relation does not have a record id column") \
  X(vrcUnknownColumnType, -23, "Column has not the correct data type") \
  X(vrcCannotWrite, -25, "Could not write record to table") \
  X(vrcNotUnique, -26, "Record violates unique constraint") \
  X(vrcIndexInUse, -27, "The index is still in use") \
  X(vrcTableReadOnly, -30, "The database table is read-only") \
  X(vrcTableLocked, -31, "Table access not possible at this time") \
  X(vrcIndexNotAvailable, -32, "Index is not available") \
  X(vrcRecordIsNull, -33, "Record is null") \
  X(vrcRecordUnchanged, -38, "Record is unchanged") \
  X(vrcProcedureNotFound, -40, "The procedure does not exist") \
  X(vrcModuleNotFound, -41, "The module does not exist") \
  X(vrcProcedureExists, -42, "The procedure already exists") \
  X(vrcInvalidIdentifier, -43, "The identifier is not a valid Velmora identifier") \
  X(vrcInvalidCondition, -44, "Search-condition is invalid") \
  X(vrcRelationAlreadyOpen, -45, "The relation is already open") \
  X(vrcSqlExecutionError, -46, "Error while executing SQL command") \
  X(vrcDatabaseTableLocked, -47, "The database table is locked") \
  X(vrcCannotDeleteIndex, -48, "Cannot delete index") \
  X(vrcCannotCloseRelation, -49, "Could not close relation") \
  X(vrcInvalidEquateJoin, -50, "Invalid equate join") \
  X(vrcCouldNotDeleteTable, -51, "Could not delete table") \
  X(vrcRelationTableNotFound, -52, "Relation table (*.rel) not found") \
  X(vrcCouldNotCreateSession, -53, "Could not create session") \
  X(vrcCannotCreateDatabase, -54, "File already exists, directory not found or no write access") \
  X(vrcTransferActive, -55, "There is already a blob/memo transfer active") \
  X(vrcNoTransfer, -56, "There is no active blob/memo transfer") \
  X(vrcNotEditing, -57, "Record is not in edit mode") \
  X(vrcDatabaseNotFound, -58, "Database not found") \
  X(vrcSqlError, -59, "The SQL command has an error at row %d, column %d") \
  X(vrcCannotExecuteSql, -60, "Cannot execute SQL command") \
  X(vrcCompilerError, -61, "Compiler error") \
  X(vrcProgramError, -62, "Error while executing program") \
  X(vrcTransactionFailed, -63, "Cannot begin or end the transaction") \
  X(vrcCannotPrepareSql, -64, "SQL command could not be prepared") \
  X(vrcEngineError, -100, "Error in Velmora Engine") \
  X(vrcInvalidTableHandle, -101, "The table handle is invalid") \
  X(vrcInternalError, -102, "An error occured in the database engine. Please save your work and re-start the application") \
  X(vrcBufferTooSmall, -103, "The passed buffer is too small for the data.") \
  X(vrcInvalidStatementHandle, -104, "The statement handle is invalid") \
  X(vrcInvalidSessionHandle, -105, "The session handle is invalid") \
  X(vrcServerTimeout, -106, "A timeout occured during the server communication. Check whether the server is available and the timeout setting is correct") \
  X(vrcNotSupportedRemote, -107, "This function is not supported by the remote server") \
  X(vrcCommunicationError, -108, "A communication error with the remote server has been detected") \
  X(vrcTableReadError, -201, "Error while reading from table") \
  X(vrcVersionMismatch, -202, "The program versions of Velmora server and client are not compatible") \
  X(vrcUnclassifiedError, -203, "Unspecified error") \
  X(vrcExportFailed, -204, "Export failed") \
  X(vrcImportFailed, -205, "Import failed")
// clang-format on

// A result of a flat interface function: >= 0 success, < 0 the failure (the
// engine code behind it is the session's last error).
enum TVlmFlatResult : int16_t {
// Same expansion for the flat results. The first row, vrcUnknownError = 1, is positive although
// failures are negative. It stays first because VlmResultText uses the first table row as the
// fallback text, and VlmMessages.cpp asserts this order.
#define VLM_FLAT_RESULT_ENUMERATOR(Name, Number, Text) Name = Number,
  // The values here neither ascend nor are contiguous; lookups search the table row by row, so
  // only the first row's position matters.
  VLM_FLAT_RESULTS(VLM_FLAT_RESULT_ENUMERATOR)
#undef VLM_FLAT_RESULT_ENUMERATOR
};

// The catalog text of engine code Code; an empty string for codes without
// text and for codes outside 1..191.
const std::string &VlmMessageText(int Code);

// One row of a list above: the code, its name and its text.
struct TVlmMessageRow {
  // int16_t covers both the engine codes 1..191 and the flat results -205..1.
  int16_t Code;
  // The stringized enumerator name, e.g. "vecReadError".
  const char *Name;
  // Points to a string literal of the list, so rows can be constexpr and the spans below stay
  // valid for the whole run. Engine texts are format strings whose placeholders match the
  // arguments of the raise.
  const char *Text;
};

// The rows of the engine codes in ascending order, and of the flat results
// in the order of their list.
std::span<const TVlmMessageRow> VlmEngineCodeRows();
// Rows in list order; the first row is the fallback text of VlmResultText.
std::span<const TVlmMessageRow> VlmFlatResultRows();

// The text of flat-interface result Result; the text of result 1
// ("Unknown error") for a result not in the table.
std::string VlmResultText(int16_t Result);

// Copies the text of Result into Buffer (at most MaxLen characters plus a
// terminator). Returns 0.
int16_t ErrorText(int16_t Result, char *Buffer, int MaxLen);
