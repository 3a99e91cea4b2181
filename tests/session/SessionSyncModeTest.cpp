// The session's sync mode through the flat interface: full by default,
// normal on request, anything else refused without a change.
#include <gtest/gtest.h>

#include "engine/foundation/VlmServices.h"
#include "engine/session/VlmFlatInterface.h"
#include "engine/session/VlmSession.h"

TEST(SessionSyncMode, IsFullUntilSetAndRefusesOtherModes) {
  const int16_t sess = VlmCreateSession(u"");
  ASSERT_GT(sess, 0);
  EXPECT_EQ(VlmSessGetSyncMode(sess), tsmFull);
  EXPECT_EQ(VlmSessSetSyncMode(sess, tsmNormal), vrcOk);
  EXPECT_EQ(VlmSessGetSyncMode(sess), tsmNormal);
  EXPECT_EQ(VlmFindSession(sess)->SyncMode, tsmNormal);
  EXPECT_EQ(VlmSessSetSyncMode(sess, 2), vrcInvalidAccess);
  EXPECT_EQ(VlmSessGetSyncMode(sess), tsmNormal);
  EXPECT_EQ(VlmSessSetSyncMode(sess, tsmFull), vrcOk);
  EXPECT_EQ(VlmSessGetSyncMode(sess), tsmFull);
  EXPECT_EQ(VlmSessDelete(sess), vrcOk);
  EXPECT_EQ(VlmSessSetSyncMode(sess, tsmNormal), vrcInvalidSessionHandle);
  EXPECT_EQ(VlmSessGetSyncMode(sess), vrcInvalidSessionHandle);
}
