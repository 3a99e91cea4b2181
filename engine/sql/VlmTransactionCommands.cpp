/*
 * Runs BEGIN, COMMIT and ROLLBACK as statement commands. The factory wraps a parsed transaction
 * command, and Setup refuses it when its statement holds other commands. Execute then checks the
 * catalog's transaction state before beginning or ending the transaction.
 */
#include "engine/sql/VlmTransactionCommands.h"

#include "engine/foundation/VlmGuard.h"
#include "engine/session/VlmCatalog.h"

namespace {

class TVlmTransactionCommand : public TVlmCommand {
public:
  using TVlmCommand::TVlmCommand;

  void Setup() override {
    if (FStatement.CommandCount() > 1)
      RaiseEngineError(vecNotSupported,
                       TVlmArgs{Command().SqlText() + " together with other commands in one statement"});
  }

  int32_t Execute() override {
    TVlmServices &services = FCatalog.Services();
    // Any state other than tilNone counts as a running transaction.
    const bool running = FCatalog.TransactionState() != tilNone;
    switch (Command().FKind) {
    case tstBegin:
      if (running)
        RaiseEngineError(vecTransactionRunning, std::string());
      VlmCheckRecorded(services, FCatalog.BeginTransaction());
      break;
    case tstCommit:
    case tstRollback:
      if (!running)
        RaiseEngineError(vecPlainMessage, TVlmArgs{std::string("No transaction is running")});
      // COMMIT passes true and ROLLBACK false; both first require a running transaction.
      VlmCheckRecorded(services, FCatalog.EndTransaction(Command().FKind == tstCommit));
      break;
    }
    return 0;
  }

private:
  const TVlmSqlTransactionCommand &Command() const {
    return static_cast<const TVlmSqlTransactionCommand &>(SqlCommand());
  }
};

} // namespace

std::unique_ptr<TVlmCommand> VlmCreateTransactionCommand(TVlmStatement &Statement,
                                                         std::unique_ptr<TVlmSqlCommand> &Command) {
  // For any other command this returns null, and Command stays with the caller because the move
  // happens only after this check.
  if (!dynamic_cast<TVlmSqlTransactionCommand *>(Command.get()))
    return nullptr;
  return std::make_unique<TVlmTransactionCommand>(Statement, std::move(Command));
}
