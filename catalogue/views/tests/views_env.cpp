// The catalogue views' tests open catalogue databases from the source
// tree's SQL scripts, wherever the test program runs from.
#include <gtest/gtest.h>

#include "SDK/ADOSimpleBridge.h"

namespace {

class TViewsEnvironment : public ::testing::Environment {
public:
    void SetUp() override { SetSqlResourceFolder(KYV_SOURCE_DIR "/res/sql/"); }
};

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new TViewsEnvironment);

}  // namespace
