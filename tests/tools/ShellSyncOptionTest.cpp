// vlmsql -sync full|normal: the sync mode of the shell's session; any other
// value, or none, is a usage error.
#include <gtest/gtest.h>

#include "tools/ShellFixture.h"
#include "tools/vlmsql/Shell.h"

TEST(ShellSyncOption, TakesFullOrNormalOnly) {
  TTestDir dir;
  MakeSampleTable(dir.Path());
  for (const char *mode : {"full", "normal"}) {
    TShellRunResult r = VlmShellRun({"-sync", mode, dir.Path(), "SELECT COUNT(*) FROM Proba"});
    EXPECT_EQ(r.Status, 0) << mode << ": " << r.Err;
  }
  TShellRunResult bad = VlmShellRun({"-sync", "fast", dir.Path()});
  EXPECT_EQ(bad.Status, 2);
  EXPECT_EQ(bad.Err.rfind("Error: -sync takes full or normal, not \"fast\"\n", 0), 0u) << bad.Err;
  TShellRunResult missing = VlmShellRun({dir.Path(), "-sync"});
  EXPECT_EQ(missing.Status, 2);
  EXPECT_EQ(missing.Err.rfind("Error: -sync takes full or normal\n", 0), 0u) << missing.Err;
  EXPECT_NE(VlmShellRun({"-help"}).Out.find("-sync full|normal"), std::string::npos);
  TSessionList::Instance().DeleteAll();
}
