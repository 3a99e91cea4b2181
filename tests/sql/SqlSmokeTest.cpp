/*
 * Parses a mixed-case SELECT and checks that SqlText prints its keywords in upper case.
 */
#include <gtest/gtest.h>
#include "engine/sql/VlmSqlParser.h"
TEST(SqlSmoke, Parses) {
  TSqlParser p;
  p.SetStatementText("Select * FROM Tobrask ORDER By NEV");
  auto cmd = p.ParseFirstStatement(nullptr);
  EXPECT_EQ(cmd->SqlText(), "SELECT * FROM Tobrask ORDER BY NEV");
}
